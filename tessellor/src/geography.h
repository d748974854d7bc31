// The built-in offline geography: land, sea, lakes, coastlines and national
// borders from the data file that ships beside tessellor.exe, drawn on the
// map's linear degree scale; and the graticule and attribution drawn on top
// of any map.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image.h"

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

class Geography {
 public:
  // Reads the data file; false with a reason when it is missing or damaged
  // (Draw then shows plain land-less sea).
  bool Load(const std::wstring& path, std::string* error);
  // Fills the whole image with the area: sea, land, lakes, coastlines and
  // borders, at the resolution that suits the area; lines are thicker at
  // magnify 2 and 4.
  void Draw(const Area& area, int magnify, Image* image) const;
  // The data's source, to be named on a map drawn from it ("" before a
  // successful Load).
  std::wstring Attribution() const;

  // The resolution Draw picks for `area` on a width x height image: 'c'rude,
  // 'l'ow or 'i'ntermediate; 0 when nothing is loaded.
  char ResolutionFor(const Area& area, int width, int height) const;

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
    std::vector<Shape> shores;
    std::vector<Shape> borders;
    std::vector<int32_t> xy;
  };
  struct LevelCache;
  // One resolution. Load checks the file's checksum and layout; a level's
  // shapes are decoded when a map first needs them (copies of a Geography
  // share them).
  struct Level {
    char resolution = 0;
    uint32_t shores = 0, borders = 0, points = 0;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    std::shared_ptr<LevelCache> cache;
  };
  const Level* Pick(const Area& area, int width, int height) const;
  const Shapes& ShapesOf(const Level& level) const;
  // Reads a level's shapes into `out`; false if they are not as the table says.
  bool Decode(const Level& level, Shapes* out) const;

  double units_ = 1;
  std::shared_ptr<const std::vector<uint8_t>> data_;
  std::vector<Level> levels_;
};

// Lines of latitude and longitude with degree labels, larger at magnify 2
// and 4.
void DrawGraticule(const Area& area, int magnify, Image* image);
// `text` legibly in a box in the bottom-right corner; `line` 0 is the bottom
// line, 1 the one above it (so two attributions can be stacked).
void DrawAttribution(const std::wstring& text, int magnify, int line, Image* image);

}  // namespace tessellor
