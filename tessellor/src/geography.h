// The built-in offline geography: land, sea, lakes, coastlines, rivers,
// national and state borders and towns from the data file that ships beside
// tessellor.exe, drawn on the map's linear degree scale; and the graticule
// and attribution drawn on top of any map.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image.h"
#include "label_candidate.h"

namespace tessellor {

// What an image shows: its left edge is lon1, right edge lon2, top edge lat1,
// bottom edge lat2, linear in degrees on both axes. Either pair may be
// inverted (the picture is then mirrored). Pixel (x, y) covers
// lon1 + [x, x+1) * (lon2 - lon1) / width, likewise for latitude.
struct Area {
  double lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
};

// True when an area can be drawn: finite corners apart on both axes and
// longitudes within a hundred turns of Greenwich; any other area draws as
// plain sea without overlays.
bool Drawable(const Area& area);

// File name of the geography data, beside tessellor.exe.
constexpr const wchar_t kGeographyFile[] = L"geography.dat";

// The offline map's colours (OpenStreetMap-like).
constexpr Pixel kSeaColour = Rgb(170, 211, 223);
constexpr Pixel kLandColour = Rgb(242, 239, 233);
constexpr Pixel kRiverColour = Rgb(105, 160, 200);
constexpr Pixel kStateColour = Rgb(165, 125, 175);
constexpr Pixel kTownColour = Rgb(40, 40, 40);

// A town of the gazetteer.
struct Town {
  double lon = 0, lat = 0;
  uint32_t population = 0;
  bool capital = false;
  std::string name;  // ASCII
};

// A town as placed on a map: its dot, its name, and the box both take with
// their halo (no other label may come into it).
struct TownLabel {
  const Town* town = nullptr;
  double dotX = 0, dotY = 0;  // the dot's centre, pixels
  int textX = 0, textY = 0;   // the name's top-left corner
  Rect box;
};

class Geography {
 public:
  // Reads the data file; false with a reason when it is missing or damaged
  // (Draw then shows plain land-less sea, and there are no towns).
  bool Load(const std::wstring& path, std::string* error);
  // Fills the whole image with the area: sea, land, lakes, rivers, state and
  // national borders and coastlines, at the resolution and with the rivers
  // and borders that suit the area; lines are thicker at magnify 2 and 4.
  void Draw(const Area& area, int magnify, Image* image) const;
  // The data's source, to be named on a map drawn from it ("" before a
  // successful Load); with `towns`, the towns' source too.
  std::wstring Attribution(bool towns = false) const;

  // The resolution Draw picks for `area` on a width x height image: 'c'rude,
  // 'l'ow or 'i'ntermediate; 0 when nothing is loaded.
  char ResolutionFor(const Area& area, int width, int height) const;
  // The finest river class Draw shows there (0 river-lakes, 1 major rivers
  // ... 4 minor rivers), and whether it shows state borders.
  int RiverClassFor(const Area& area, int width, int height) const;
  bool StatesFor(const Area& area, int width, int height) const;

  // The least population of a town shown on such a map: the more ground a
  // pixel covers, the larger (magnify 2 and 4 leave room for fewer names).
  static double LeastPopulationFor(const Area& area, int width, int height, int magnify);
  // The towns in the area of at least that population, the ones to be named
  // first first: capitals, then by population.
  std::vector<const Town*> TownsFor(const Area& area, int width, int height, int magnify) const;
  // The towns as names to place (label_candidate.h): each at its dot on a
  // width x height map of the area, capitals first, then by population.
  static std::vector<LabelCandidate> TownCandidates(const std::vector<const Town*>& towns,
                                                    const Area& area, int magnify, int width,
                                                    int height);
  // The towns placed by the map's one label placement (label_placement.h),
  // alone on the map but for what `blocked` marks (width * height bytes,
  // non-zero taken; null: none).
  static std::vector<TownLabel> PlaceTowns(const std::vector<const Town*>& towns, const Area& area,
                                           int magnify, int width, int height,
                                           const std::vector<uint8_t>* blocked);
  // Draws placed towns: a dot and the name in a white halo.
  static void DrawTowns(const std::vector<TownLabel>& labels, int magnify, Image* image);

 private:
  // Coordinates are integers in units_ per degree, longitude then latitude;
  // longitudes run on past +-180 where a shore crosses the antimeridian.
  struct Shape {
    int level = 1;                           // shores: 1 land, 2 lake, 3 island in a lake, 4 pond
    bool polar = false;                      // a shore once around the globe, closed along -90
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounding box
    uint32_t begin = 0, end = 0;             // point range in xy / 2
  };
  struct Shapes {
    std::vector<Shape> shapes;
    std::vector<int32_t> xy;
    std::vector<Town> towns;
  };
  struct SectionCache;
  enum Kind { kShores = 1, kBorders, kStates, kRivers, kTowns };
  // One part of the file: a kind of shape at one resolution (rivers of one
  // class), or the towns of one tier of population. Load checks the file's
  // header and table of sections; a section is read, checked against its
  // checksum and decoded when a map first needs it (copies of a Geography
  // share it), so a map reads only what it shows.
  struct Section {
    int kind = 0;
    char resolution = 0;
    int cls = 0;  // river class or town tier
    uint32_t count = 0, points = 0;
    uint32_t offset = 0, length = 0, crc = 0;
    std::shared_ptr<SectionCache> cache;
  };
  char Pick(const Area& area, int width, int height) const;
  const Section* Find(int kind, char resolution, int cls) const;
  const Shapes& ShapesOf(const Section& section) const;
  // Reads a section's shapes from its bytes into `out`; false if they are
  // not as the table says.
  bool Decode(const Section& section, const std::vector<uint8_t>& bytes, Shapes* out) const;

  double units_ = 1, townUnits_ = 1;
  std::wstring path_;
  std::vector<Section> sections_;
};

// Lines of latitude and longitude with degree labels, larger at magnify 2
// and 4.
void DrawGraticule(const Area& area, int magnify, Image* image);
// `text` legibly in a box in the bottom-right corner; `line` 0 is the bottom
// line, 1 the one above it (so two attributions can be stacked).
void DrawAttribution(const std::wstring& text, int magnify, int line, Image* image);

}  // namespace tessellor
