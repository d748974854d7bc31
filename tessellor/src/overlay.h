// What is drawn over any map, tiles or offline geography alike: the degree
// graticule, the Maidenhead locator grid, the scale bar and the attributions.
// (DrawGraticule and DrawAttribution are declared in geography.h.)
#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "geography.h"
#include "image.h"

namespace tessellor {

// --- Degree graticule ---

// The smallest step of at least `least` degrees among 1-2-5 steps up to a
// degree and 1, 2, 5, 10, 15, 30, 45, 90 above.
double GraticuleStep(double least);
// A line's label: "52°N", "4.5°E", "0°", "180°", with as many decimals as
// `step` needs and no trailing zeros; longitudes are taken into (-180, 180].
std::wstring DegreeLabel(double value, double step, bool latitude);

// --- Maidenhead locator grid ---

// Pairs of a locator: 1 field (20° x 10°, "JO"), 2 square (2° x 1°,
// "JO22"), 3 subsquare (5' x 2.5', "JO22dk"), 4 extended square
// (30" x 15", "JO22dk45").
constexpr int kLocatorPairs = 4;
// A cell's size at that many pairs, degrees of longitude and latitude.
double LocatorCellLon(int pairs);
double LocatorCellLat(int pairs);
// The locator of the cell holding a point, `pairs` 1..4; longitudes wrap,
// latitudes are taken into [-90, 90].
std::wstring Locator(double lat, double lon, int pairs);
// The finest level a map shows (its cells far enough apart at its scale),
// 1..4, or 0 when even fields would be too close together. The level above
// it is drawn too, with thicker lines.
int LocatorLevel(const Area& area, int width, int height, int magnify);
// The grid's lines and each cell's locator in its south-west corner where
// it fits, larger at magnify 2 and 4.
void DrawLocatorGrid(const Area& area, int magnify, Image* image);

// --- Scale bar ---

struct ScaleLength {
  double metres = 0;   // a round length: 1, 2 or 5 x 10^n of its unit
  double pixels = 0;   // its length on the map along the centre latitude
  std::wstring label;  // "200 km", "500 m", "100 mi", "2000 ft"
};
struct ScaleBar {
  bool shown = false;  // false where the map spans more than 60° of latitude
  ScaleLength metric, imperial;
};
// The lengths a bar shows on a map of that size: each the longest round
// length that takes at most about a third of the width (and no more than
// 150 pixels, times 2 and 3 at magnify 2 and 4), measured along the map's
// centre latitude on a sphere of the Earth's mean radius.
ScaleBar ChooseScaleBar(const Area& area, int width, int height, int magnify);
// Where the scale bar goes: the bottom-left corner; where the attributions
// reach that far, a shorter bar beside them (if one of at least 30 pixels
// fits), or else the bar above them; empty when it is not shown.
Rect ScaleBarRect(const Area& area, int magnify, int width, int height,
                  const std::vector<std::wstring>& attributions);
void DrawScaleBar(const Area& area, int magnify, const std::vector<std::wstring>& attributions,
                  Image* image);

// --- Attributions ---

// The box the attributions take in the bottom-right corner (the first one
// lowest), each wrapped onto as many lines as the map's width needs and
// drawn smaller when a word would not fit; empty when there is none. What
// else is placed on a map (labels) keeps out of it.
Rect AttributionRect(const std::vector<std::wstring>& attributions, int magnify, int width,
                     int height);
void DrawAttributions(const std::vector<std::wstring>& attributions, int magnify, Image* image);

// --- All of them ---

// The boxes the overlays' labels and corners take, for what is drawn later
// to keep clear of.
class OverlayBoxes {
 public:
  void Add(const Rect& r) {
    if (!r.Empty()) rects_.push_back(r);
  }
  // The box `r` meets (with `gap` pixels around it), or null.
  const Rect* Blocker(const Rect& r, int gap) const;

 private:
  std::vector<Rect> rects_;
};

// The chosen grids, the scale bar (if on) and the attributions, in that
// order, with no label over another. With `deferCellLabels`, the locator
// grid's cells are left unlabelled and the boxes taken so far go there:
// DrawCellLabels labels the cells once the map's names are placed, so that
// a grid's label never takes a town's room.
void DrawOverlays(const Area& area, int magnify, GridKind grid, bool scaleBar,
                  const std::vector<std::wstring>& attributions, Image* image,
                  OverlayBoxes* deferCellLabels = nullptr);
// The locator grid's cell labels (where `grid` has it), each in its cell
// clear of the boxes in `taken` (the other overlays' and the names placed),
// moved aside in its cell or left out where there is no room.
void DrawCellLabels(const Area& area, int magnify, GridKind grid, OverlayBoxes* taken,
                    Image* image);

}  // namespace tessellor
