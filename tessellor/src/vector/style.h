// The look of vector map data: from a feature's tags, its kind and the scale
// of the map, whether it is drawn, how (fills and pens, in what order), and
// which name it offers for the map's labels. The colours and the zooms at
// which things appear follow the standard OpenStreetMap map, so a user who
// knows the online map recognises the offline one.
#pragma once

#include <string>
#include <vector>

#include "../geography.h"
#include "../image.h"
#include "../label_candidate.h"
#include "../raster/canvas.h"
#include "feature.h"

namespace tessellor {

// Colours the drawing uses beyond a feature's own look.
constexpr Pixel kVectorLandColour = Rgb(0xf2, 0xef, 0xe9);
constexpr Pixel kVectorWaterColour = Rgb(0xaa, 0xd3, 0xdf);

// The Web Mercator zoom whose tiles, drawn 1:1 (2:1, 4:1 at magnify 2, 4),
// have the map's pixels per degree of longitude; fractional and unclamped.
// Everything the style decides by zoom is decided by this number, rounded
// the way the tile map rounds it, so a feature appears on the same maps as
// on the online tiles.
double StyleZoom(const Area& area, int width, int magnify);

// Draw order across a whole map, lowest first. Roads, railways and their
// casings are drawn by the feature's layer first (a bridge over the road
// beneath it), everything else by this order alone.
enum DrawOrder : int {
  kOrderSea = 10,         // the files' sea areas
  kOrderNoSea = 20,       // land drawn back over them
  kOrderLandUse = 100,    // + the kind's rank: farmland beneath forest beneath parks
  kOrderContour = 190,    // on the ground, beneath water and everything built
  kOrderWaterArea = 200,  // lakes, reservoirs, riverbanks
  kOrderWaterway = 300,   // + size: ditches beneath streams beneath rivers
  kOrderBuilding = 400,
  kOrderRoadCasing = 500,  // + class rank (paths 0 ... motorways 9)
  kOrderRoadFill = 600,    // + class rank
  kOrderRailway = 700,     // + 0 the line, 1 its white dashes
  kOrderTransportEnd = 800,
  kOrderBorder = 800,
};

// One thing drawn for a feature: its area filled, or a pen along its lines
// (along an area's rings too).
struct Paint {
  int order = 0;
  bool fill = false;
  Pixel colour = Rgb(0, 0, 0);
  double opacity = 1;
  Stroke stroke;  // pixels, for a pen
};

// The name a feature offers the map's labels.
struct NameOffer {
  LabelCandidate::Kind kind = LabelCandidate::Kind::kOther;
  std::string text;  // empty: the feature offers none
  double priority = 0;
  double dotRadius = 0;
  Pixel colour = Rgb(0, 0, 0);
  Pixel halo = Rgb(255, 255, 255);
  double sizePx = 11;
  // Written along the feature's line instead of beside a point.
  bool along = false;
  // An area's name only when it covers at least this many pixels; its
  // priority then grows by this much for each doubling of its pixels.
  double minAreaPx = 0;
  double priorityPerDoubling = 0;
};

// Label priorities, one scale for every kind of name, larger placed first:
// places 1000 and more (1000 + the population, held within the kind's range:
// cities from 100 000, towns 10 000 to 99 999, villages 1000 to 9999, then
// suburbs, neighbourhoods and hamlets; a country's capital 2^32 more), as
// the built-in geography ranks its towns by population; peaks 500 to 900
// (higher first); water 250 to 700 (larger first); roads 100 to 200 (major
// first); contour heights 10.
struct FeatureStyle {
  std::vector<Paint> paints;  // none: the feature is not drawn
  NameOffer name;
};

// How `feature` looks on a map of `zoom` (StyleZoom) at `magnify`.
FeatureStyle StyleFeature(const Feature& feature, double zoom, int magnify);

// The number at the start of a tag's text ("1234", "1234.5 m", "12,5"), or
// NaN.
double LeadingNumber(const std::string& text);

}  // namespace tessellor
