/*
 * Turns a feature's tags, its kind and a fractional zoom into the paints that draw it and the one
 * name it offers for labels, by looking its tags up in constant rule tables. StyleFeature
 * dispatches by kind. Points try places and then peaks. Areas try the area table and then place or
 * peak names. Lines, unfilled areas and areas tagged highway or boundary go through the road,
 * waterway, railway, border and contour stylers in that order. A styler returning true has claimed
 * the feature even when it draws nothing, which ends that chain. Whether a thing appears is
 * decided on the zoom rounded half up, widths on the fractional zoom, and every pixel size is
 * multiplied by the magnify scale.
 */
#include "style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "../paint.h"

namespace tessellor {
namespace {

// ---------------------------------------------------------------- the tables

// A width in pixels (at magnify 0) at zooms 8, 12, 14, 16 and 18; between
// them it runs linearly, below 8 it narrows to half, above 18 it doubles with
// each zoom (the ground itself does) up to 20.
struct Widths {
  // Pixels at magnify 0, read only by WidthAt; callers multiply its result by the magnify scale.
  double z8, z12, z14, z16, z18;
};

// Areas filled in one colour, with an outline where one is given.
struct AreaRule {
  const char* key;
  const char* values;  // '|' between values; "*" any value but "no"
  // Compared by Shows against the rounded zoom; a matching rule below its zoom still ends
  // StyleArea's search.
  double minZoom;
  // Also selects the water name: only rules whose order is kOrderWaterArea name their feature, so
  // the sea is never named.
  int order;
  Pixel fill;
  Pixel outline;  // 0: none
  double outlineWidth;
};

// Marks a missing outline or casing; StyleArea skips an outline equal to it, while roads without a
// casing rely on casingFrom being kNever instead.
constexpr Pixel kNone = 0;
constexpr Pixel kWater = kVectorWaterColour;

// The first rule that matches decides.
constexpr AreaRule kAreas[] = {
    {"natural", "sea", 0, kOrderSea, kWater, kNone, 0},
    {"natural", "nosea", 0, kOrderNoSea, kVectorLandColour, kNone, 0},
    {"natural", "water|bay", 0, kOrderWaterArea, kWater, kNone, 0},
    {"waterway", "riverbank|dock", 0, kOrderWaterArea, kWater, kNone, 0},
    {"landuse", "reservoir|basin", 0, kOrderWaterArea, kWater, kNone, 0},
    {"building", "*", 14, kOrderBuilding, Rgb(0xd9, 0xd0, 0xc9), Rgb(0xc4, 0xb6, 0xab), 0.6},
    {"landuse", "farmland|farm|orchard|vineyard|greenhouse_horticulture", 10, kOrderLandUse + 0,
     Rgb(0xee, 0xf0, 0xd5), kNone, 0},
    {"landuse", "farmyard", 10, kOrderLandUse + 1, Rgb(0xf5, 0xdc, 0xba), kNone, 0},
    {"landuse", "meadow|grass|village_green|recreation_ground", 10, kOrderLandUse + 2,
     Rgb(0xcd, 0xeb, 0xb0), kNone, 0},
    {"natural", "grassland", 10, kOrderLandUse + 2, Rgb(0xcd, 0xeb, 0xb0), kNone, 0},
    {"natural", "heath", 10, kOrderLandUse + 2, Rgb(0xd6, 0xd9, 0x9f), kNone, 0},
    {"natural", "scrub", 10, kOrderLandUse + 2, Rgb(0xc8, 0xd7, 0xab), kNone, 0},
    {"natural", "beach|sand", 10, kOrderLandUse + 2, Rgb(0xff, 0xf1, 0xba), kNone, 0},
    {"natural", "bare_rock|scree", 10, kOrderLandUse + 2, Rgb(0xee, 0xe5, 0xdc), kNone, 0},
    {"natural", "glacier", 6, kOrderLandUse + 2, Rgb(0xdd, 0xec, 0xec), kNone, 0},
    {"landuse", "residential", 10, kOrderLandUse + 3, Rgb(0xe0, 0xdf, 0xdf), kNone, 0},
    {"landuse", "commercial", 10, kOrderLandUse + 3, Rgb(0xf2, 0xda, 0xd9), kNone, 0},
    {"landuse", "retail", 10, kOrderLandUse + 3, Rgb(0xff, 0xd6, 0xd1), kNone, 0},
    {"landuse", "industrial|railway", 10, kOrderLandUse + 3, Rgb(0xeb, 0xdb, 0xe8), kNone, 0},
    {"landuse", "cemetery", 10, kOrderLandUse + 4, Rgb(0xaa, 0xcb, 0xaf), kNone, 0},
    {"landuse", "allotments", 10, kOrderLandUse + 4, Rgb(0xc9, 0xe1, 0xbf), kNone, 0},
    {"landuse", "forest", 8, kOrderLandUse + 5, Rgb(0xad, 0xd1, 0x9e), kNone, 0},
    {"natural", "wood", 8, kOrderLandUse + 5, Rgb(0xad, 0xd1, 0x9e), kNone, 0},
    {"leisure", "park|garden", 10, kOrderLandUse + 6, Rgb(0xc8, 0xfa, 0xcc), kNone, 0},
    {"leisure", "pitch", 14, kOrderLandUse + 7, Rgb(0xaa, 0xe0, 0xcb), kNone, 0},
    {"amenity", "parking", 14, kOrderLandUse + 7, Rgb(0xee, 0xee, 0xee), kNone, 0},
};

// Roads, highest class first. A casing is a wider line in the darker colour
// beneath the fill; dashed classes (tracks, paths) have none.
struct RoadRule {
  const char* values;  // highway=...
  int rank;            // 9 motorway ... 0 paths: drawn over lower ranks
  double minZoom;
  double casingFrom;  // zoom
  Pixel fill, casing;
  Widths width;            // the fill's
  double dashOn, dashOff;  // 0: solid
  double nameFrom;         // zoom from which its name is offered
};

// Stands for never in the tables: Shows opens a gate at 99 only when the rounded zoom reaches 99.
constexpr double kNever = 99;

// No highway value appears in two lists, so FirstRule's scan order does not change the result;
// rank, not position, sets the draw order and name priority.
constexpr RoadRule kRoads[] = {
    {"motorway|motorway_link",
     9,
     5,
     12,
     Rgb(0xe8, 0x92, 0xa2),
     Rgb(0xdc, 0x2a, 0x67),
     {1.0, 2.5, 6, 10, 18},
     0,
     0,
     13},
    {"trunk|trunk_link",
     8,
     5,
     12,
     Rgb(0xf9, 0xb2, 0x9c),
     Rgb(0xc8, 0x4e, 0x2f),
     {1.0, 2.5, 6, 10, 18},
     0,
     0,
     13},
    {"primary|primary_link",
     7,
     8,
     12,
     Rgb(0xfc, 0xd6, 0xa4),
     Rgb(0xa0, 0x6b, 0x00),
     {0.8, 2.2, 5.5, 9, 17},
     0,
     0,
     13},
    {"secondary|secondary_link",
     6,
     9,
     12,
     Rgb(0xf7, 0xfa, 0xbf),
     Rgb(0x70, 0x7d, 0x05),
     {0.6, 1.8, 5, 9, 17},
     0,
     0,
     14},
    {"tertiary|tertiary_link",
     5,
     10,
     13,
     Rgb(0xff, 0xff, 0xff),
     Rgb(0x8f, 0x8f, 0x8f),
     {0.5, 1.2, 4, 8, 16},
     0,
     0,
     14},
    {"unclassified|residential|road",
     4,
     12,
     13,
     Rgb(0xff, 0xff, 0xff),
     Rgb(0xbb, 0xbb, 0xbb),
     {0.4, 0.8, 3, 7, 14},
     0,
     0,
     15},
    {"living_street",
     3,
     13,
     13,
     Rgb(0xed, 0xed, 0xed),
     Rgb(0xc6, 0xc6, 0xc6),
     {0.4, 0.8, 3, 7, 14},
     0,
     0,
     15},
    {"pedestrian",
     3,
     13,
     13,
     Rgb(0xdd, 0xdd, 0xe8),
     Rgb(0x99, 0x99, 0x99),
     {0.4, 0.8, 3, 6, 12},
     0,
     0,
     15},
    {"service",
     2,
     14,
     14,
     Rgb(0xff, 0xff, 0xff),
     Rgb(0xbb, 0xbb, 0xbb),
     {0.3, 0.6, 1.5, 3.5, 7},
     0,
     0,
     16},
    {"track", 1, 13, kNever, Rgb(0x99, 0x66, 0x00), kNone, {0.3, 0.6, 1.2, 1.5, 2}, 5, 3, 16},
    {"footway|path|steps|bridleway",
     0,
     14,
     kNever,
     Rgb(0xfa, 0x80, 0x72),
     kNone,
     {0.3, 0.6, 1, 1.3, 1.6},
     2,
     2,
     16},
    {"cycleway", 0, 14, kNever, Rgb(0x00, 0x00, 0xff), kNone, {0.3, 0.6, 1, 1.3, 1.6}, 2, 2, 16},
};

// Waterways by size: a larger one is wider, appears earlier and is drawn
// over a smaller one.
struct WaterwayRule {
  const char* values;
  // Offsets the draw order from kOrderWaterway and adds 20 per step to the name's priority: a
  // river's name gets 310.
  int size;
  double minZoom;
  Widths width;
  double nameFrom;
};

constexpr WaterwayRule kWaterways[] = {
    {"river", 3, 8, {0.7, 2, 4, 7, 12}, 12},
    {"canal", 2, 11, {0.5, 1.5, 3, 6, 10}, 13},
    {"stream", 1, 13, {0.3, 0.6, 1.2, 2, 3}, 15},
    {"ditch|drain", 0, 15, {0.3, 0.5, 0.8, 1.2, 2}, kNever},
};

// Railways: a grey line, from its second zoom with white dashes inside.
struct RailRule {
  const char* values;
  double minZoom;
  // Zoom from which the white dashes are drawn, provided the line is also wider than 2 pixels.
  double dashesFrom;
  Pixel colour;
  Widths width;
};

constexpr RailRule kRails[] = {
    {"rail|preserved", 8, 13, Rgb(0x70, 0x70, 0x70), {0.6, 1.2, 3, 3.5, 4.5}},
    {"narrow_gauge|light_rail|funicular", 12, 15, Rgb(0x70, 0x70, 0x70), {0.4, 0.8, 2, 2.5, 3}},
    {"tram", 13, kNever, Rgb(0x6e, 0x6e, 0x6e), {0.4, 0.6, 1, 1.5, 2}},
};

// Administrative borders by level: purple, half transparent, dashed below
// the national ones.
struct BorderRule {
  // Matched as text against the admin_level tag, so a level that no rule lists, such as 9, is not
  // drawn.
  const char* levels;
  double minZoom;
  Widths width;
  bool dashed;
};

constexpr Pixel kBorderColour = Rgb(0x8d, 0x61, 0x8b);
// Level 2 is solid only below zoom 10; StyleBorder dashes every level from there on.
constexpr BorderRule kBorders[] = {
    {"2", 0, {1.6, 2.5, 3, 4, 5}, false},
    {"3|4", 4, {1, 1.5, 2, 2.5, 3}, true},
    {"5|6", 10, {0.8, 1, 1.5, 2, 2.5}, true},
    {"7|8", 12, {0.6, 0.8, 1.2, 1.5, 2}, true},
};

// Places: the kind before the population. A place's priority is its
// population, as the built-in geography's towns have it, held within its
// kind's range (a place without one counts as the range's least), and 1000
// more, so that every place comes before the other names.
struct PlaceRule {
  const char* values;  // place=...
  double minZoom;
  // The population is clamped into this range. The ranges do not overlap and fall down the table,
  // so apart from capitals any place of an earlier kind outranks any place of a later one.
  double least, most;  // the kind's range of population
  double sizePx;       // the name's size where it first appears
  // StylePlace grows the size linearly from sizePx to this over the four zooms after minZoom.
  double largerPx;     // four zooms later
  Pixel colour;
  double dot;  // the dot's radius, drawn while the map is small
};

constexpr double kPlacePriority = 1000;
constexpr double kCapitalPriority = 4294967296.0;  // a country's capital before any other place

constexpr PlaceRule kPlaces[] = {
    {"city", 4, 100000, 1e12, 12, 16, Rgb(0, 0, 0), 3},
    {"town", 8, 10000, 99999, 11, 14, Rgb(0, 0, 0), 2.5},
    {"village", 11, 1000, 9999, 10, 12, Rgb(0x22, 0x22, 0x22), 2},
    {"suburb", 12, 500, 999, 11, 13, Rgb(0x55, 0x55, 0x55), 0},
    {"neighbourhood|quarter", 14, 300, 499, 10, 11, Rgb(0x55, 0x55, 0x55), 0},
    {"hamlet", 13, 100, 299, 10, 11, Rgb(0x22, 0x22, 0x22), 0},
    {"isolated_dwelling|locality|farm", 15, 0, 99, 9, 10, Rgb(0x44, 0x44, 0x44), 0},
};

// Dots mark places while streets do not yet show where they are.
constexpr double kDotsUntil = 12;

constexpr Pixel kContourColour = Rgb(0xb0, 0x8c, 0x6e);
constexpr Pixel kContourText = Rgb(0x8a, 0x68, 0x4c);
// Major contours appear from zoom 11 and minor ones from 13, and heights are labelled from 13.
constexpr double kMajorContourFrom = 11, kMinorContourFrom = 13, kContourNamesFrom = 13;
constexpr double kPeaksFrom = 11;
constexpr Pixel kPeakColour = Rgb(0x6b, 0x45, 0x22);
constexpr Pixel kWaterText = Rgb(0x4d, 0x80, 0xb3);
constexpr Pixel kRoadText = Rgb(0x22, 0x22, 0x22);
constexpr double kWaterNamesFrom = 10;

// -------------------------------------------------------------- the helpers

bool ValueIn(const std::string& value, const char* values) {
  // A '*' list accepts any non-empty value except "no", so building=no draws nothing.
  if (std::strcmp(values, "*") == 0) return !value.empty() && value != "no";
  const char* p = values;
  // Otherwise one '|'-separated part must equal the whole value: "farm" fails against "farmland"
  // by length, then matches the next part "farm".
  while (*p) {
    const char* end = std::strchr(p, '|');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (value.size() == n && value.compare(0, n, p, n) == 0) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

// The zoom the tile map would show: zooms are whole there, rounded half up.
bool Shows(double zoom, double minZoom) { return std::floor(zoom + 0.5) >= minZoom; }

double WidthAt(const Widths& w, double z) {
  // Below 8 the width shrinks by an eighth per zoom and stops at half at zoom 4: a z8 of 1.0 is
  // 0.75 at zoom 6 and 0.5 at zoom 4 and below.
  if (!(z > 8)) return w.z8 * std::max(0.5, 1 - (8 - z) / 8);
  const double zs[5] = {8, 12, 14, 16, 18};
  const double ws[5] = {w.z8, w.z12, w.z14, w.z16, w.z18};
  // Linear between neighbouring anchors: a motorway at zoom 13 is 2.5 + (6 - 2.5) * 1 / 2 = 4.25.
  for (int i = 1; i < 5; ++i)
    if (z <= zs[i]) return ws[i - 1] + (ws[i] - ws[i - 1]) * (z - zs[i - 1]) / (zs[i] - zs[i - 1]);
  // Above 18 the width doubles with each zoom, held from zoom 20: a motorway is 36 at zoom 19 and
  // 72 from 20 on.
  return w.z18 * std::exp2(std::min(z, 20.0) - 18);
}

// A pen paint with fill left false; callers set caps and dashes on the result.
Paint Pen(int order, Pixel colour, double width, double opacity = 1) {
  Paint p;
  p.order = order;
  p.colour = colour;
  p.opacity = opacity;
  p.stroke.width = width;
  return p;
}

Paint Fill(int order, Pixel colour) {
  Paint p;
  p.order = order;
  p.fill = true;
  p.colour = colour;
  return p;
}

std::string FormatMetres(double ele) {
  char buf[32];
  // Rounds to whole metres: 1141.2 gives "1141 m".
  std::snprintf(buf, sizeof buf, "%d m", static_cast<int>(std::lround(ele)));
  return buf;
}

// A population: digits, allowing thousands separators ("12,345", "12 345").
double Population(const Feature& f) {
  const std::string* p = f.Find("population");
  if (!p) return 0;
  // Reads digits up to the first other character, skipping ',', '.', ' ' and '\'' once a digit has
  // been read. "120 000" gives 120000, "8,000" gives 8000 and "1x" gives 1. A text that does not
  // start with a digit gives 0, as do a missing tag and more than twelve digits.
  double n = 0;
  int digits = 0;
  for (char c : *p) {
    if (c >= '0' && c <= '9') {
      if (++digits > 12) return 0;
      n = n * 10 + (c - '0');
    } else if (!(digits > 0 && (c == ',' || c == '.' || c == ' ' || c == '\''))) {
      break;
    }
  }
  return n;
}

// The first of `rules` whose list (`field`: "a|b|c") holds `value`, or null.
template <typename Rule, size_t N>
const Rule* FirstRule(const Rule (&rules)[N], const char* Rule::*field, const std::string& value) {
  // Table order decides when a value sits in several lists; the pointer to member picks the list
  // field, so one template serves every table.
  for (const Rule& r : rules)
    if (ValueIn(value, r.*field)) return &r;
  return nullptr;
}

const std::string& NameOf(const Feature& f) {
  // Function-local static, so the returned reference stays valid when the feature has no name.
  static const std::string kEmpty;
  const std::string* n = f.Find("name");
  return n ? *n : kEmpty;
}

bool Has(const Feature& f, const char* key, const char* values) {
  const std::string* v = f.Find(key);
  return v && ValueIn(*v, values);
}

// --------------------------------------------------------------- the looks

void StyleArea(const Feature& f, double zoom, double scale, FeatureStyle* out) {
  // Rules are tried in table order, and the first one whose tag matches ends the loop.
  for (const AreaRule& r : kAreas) {
    if (!Has(f, r.key, r.values)) continue;
    // Returns rather than continues. A feature tagged building=yes and landuse=farmland at zoom 12
    // matches the building rule, which needs 14, and so gets no farmland fill either.
    if (!Shows(zoom, r.minZoom)) return;
    out->paints.push_back(Fill(r.order, r.fill));
    if (r.outline != kNone) out->paints.push_back(Pen(r.order, r.outline, r.outlineWidth * scale));
    // Only lakes, bays, riverbanks, docks, reservoirs and basins are named; the sea and land rules
    // have orders of their own.
    if (r.order == kOrderWaterArea && Shows(zoom, kWaterNamesFrom) && !NameOf(f).empty()) {
      NameOffer& n = out->name;
      n.kind = LabelCandidate::Kind::kWater;
      n.text = NameOf(f);
      n.priority = 250;
      // An area grows with the square of the scale, so at scale 2 a name needs 6000 pixels instead
      // of 1500.
      n.minAreaPx = 1500 * scale * scale;
      n.priorityPerDoubling = 40;
      n.colour = kWaterText;
      n.sizePx = 11 * scale;
    }
    return;
  }
}

// True when the feature was a road.
bool StyleRoad(const Feature& f, double zoom, double scale, FeatureStyle* out) {
  const std::string* v = f.Find("highway");
  // Returns false only without a highway tag, which lets the other line stylers try.
  if (!v) return false;
  const RoadRule* rule = FirstRule(kRoads, &RoadRule::values, *v);
  if (!rule) return true;  // a highway of another kind (a platform, a bus stop): not drawn
  const RoadRule& r = *rule;
  // Returning true while hidden ends StyleFeature's chain, so a hidden road is not drawn under any
  // other tag it carries.
  if (!Shows(zoom, r.minZoom)) return true;
  double w = WidthAt(r.width, zoom) * scale;
  Paint fill = Pen(kOrderRoadFill + r.rank, r.fill, w);
  // Solid lines get round caps; dashed classes switch to butt caps so that each dash keeps its
  // length.
  fill.stroke.cap = LineCap::kRound;
  if (r.dashOn > 0) {
    fill.stroke.dashes = {r.dashOn * scale, r.dashOff * scale};
    fill.stroke.cap = LineCap::kButt;
  }
  if (Shows(zoom, r.casingFrom)) {
    // This is how far the casing shows beyond each side of the fill: half a pixel up to zoom 12,
    // then 0.15 more per zoom up to 1.5 from about zoom 18.7. At zoom 15 a motorway fill of 8
    // pixels gets a casing of 8 + 2 * 0.95 = 9.9.
    double edge = std::clamp(0.5 + (zoom - 12) * 0.15, 0.5, 1.5) * scale;
    Paint casing = Pen(kOrderRoadCasing + r.rank, r.casing, w + 2 * edge);
    if (Has(f, "tunnel", "*")) casing.stroke.dashes = {4 * scale, 3 * scale};
    // Pushed before the fill, so the casing is paints[0] whenever there is one.
    out->paints.push_back(casing);
  }
  // A tunnel gets a dashed casing above and a faded fill here.
  if (Has(f, "tunnel", "*")) fill.opacity = 0.6;
  out->paints.push_back(fill);
  if (Shows(zoom, r.nameFrom)) {
    const std::string* text = &NameOf(f);
    // Motorways, trunks and primaries (rank 7 and up) fall back to their ref when unnamed; Find
    // may return null, hence the check below.
    if (text->empty() && r.rank >= 7) text = f.Find("ref");
    if (text && !text->empty()) {
      NameOffer& n = out->name;
      n.kind = LabelCandidate::Kind::kRoad;
      n.text = *text;
      n.along = true;
      // Motorways offer 190 and paths 100, so major roads get label places first.
      n.priority = 100 + r.rank * 10;
      n.colour = kRoadText;
      n.sizePx = 10 * scale;
    }
  }
  return true;
}

bool StyleWaterway(const Feature& f, double zoom, double scale, FeatureStyle* out) {
  const std::string* v = f.Find("waterway");
  if (!v) return false;
  const WaterwayRule* rule = FirstRule(kWaterways, &WaterwayRule::values, *v);
  // An unlisted waterway value returns false, unlike roads, so the stylers after this one still
  // get the feature.
  if (!rule) return false;
  const WaterwayRule& r = *rule;
  if (!Shows(zoom, r.minZoom)) return true;
  // A river draws at order 303, over a stream at 301.
  Paint p = Pen(kOrderWaterway + r.size, kWater, WidthAt(r.width, zoom) * scale);
  if (Has(f, "tunnel", "*")) p.stroke.dashes = {4 * scale, 2 * scale};
  out->paints.push_back(p);
  if (Shows(zoom, r.nameFrom) && !NameOf(f).empty()) {
    NameOffer& n = out->name;
    n.kind = LabelCandidate::Kind::kWater;
    n.text = NameOf(f);
    n.along = true;
    n.priority = 250 + r.size * 20;
    n.colour = kWaterText;
    n.sizePx = 10 * scale;
  }
  return true;
}

bool StyleRailway(const Feature& f, double zoom, double scale, FeatureStyle* out) {
  const std::string* v = f.Find("railway");
  if (!v) return false;
  const RailRule* rule = FirstRule(kRails, &RailRule::values, *v);
  // An unlisted value such as abandoned claims the feature without drawing it.
  if (!rule) return true;
  const RailRule& r = *rule;
  if (!Shows(zoom, r.minZoom)) return true;
  double w = WidthAt(r.width, zoom) * scale;
  Paint line = Pen(kOrderRailway, r.colour, w);
  if (Has(f, "tunnel", "*")) line.opacity = 0.4;
  out->paints.push_back(line);
  // The dashes need room inside the line. A rail at zoom 15 is 3.25 pixels wide, so its white
  // dashes are 3.25 - 1.2 = 2.05 wide, which leaves a grey edge of 0.6 pixels on each side.
  if (Shows(zoom, r.dashesFrom) && w > 2) {
    Paint dashes = Pen(kOrderRailway + 1, Rgb(255, 255, 255), w - 2 * scale * 0.6);
    dashes.stroke.cap = LineCap::kButt;
    dashes.stroke.dashes = {6 * scale, 6 * scale};
    out->paints.push_back(dashes);
  }
  return true;
}

bool StyleBorder(const Feature& f, double zoom, double scale, FeatureStyle* out) {
  if (!Has(f, "boundary", "administrative")) return false;
  const std::string* level = f.Find("admin_level");
  // An administrative boundary without a level, or with a level no rule lists, is claimed but not
  // drawn.
  if (!level) return true;
  const BorderRule* rule = FirstRule(kBorders, &BorderRule::levels, *level);
  if (!rule) return true;
  const BorderRule& r = *rule;
  if (!Shows(zoom, r.minZoom)) return true;
  Paint p = Pen(kOrderBorder, kBorderColour, WidthAt(r.width, zoom) * scale, 0.5);
  // The line is dashed when its rule says so, and at every level from zoom 10 on.
  if (r.dashed || Shows(zoom, 10)) {
    p.stroke.dashes = {6 * scale, 3 * scale};
    p.stroke.cap = LineCap::kButt;
  }
  out->paints.push_back(p);
  return true;
}

// Contour lines: "contour=elevation" with "ele" in metres; the major ones
// (every 100 m, or as "contour_ext" says) appear first and carry their
// height.
bool StyleContour(const Feature& f, double zoom, double scale, FeatureStyle* out) {
  if (!Has(f, "contour", "elevation")) return false;
  const std::string* e = f.Find("ele");
  // NaN when the tag is missing or holds no number, which makes the height test below fail.
  double ele = e ? LeadingNumber(*e) : std::numeric_limits<double>::quiet_NaN();
  bool major;
  // An explicit contour_ext decides alone: any value other than elevation_major makes the line
  // minor, whatever its height.
  if (const std::string* ext = f.Find("contour_ext"))
    major = *ext == "elevation_major";
  else
    major = std::isfinite(ele) && std::fmod(std::fabs(ele), 100) < 0.5;
  if (!Shows(zoom, major ? kMajorContourFrom : kMinorContourFrom)) return true;
  // A major line is 0.8 pixels and a minor one 0.5, each 0.1 wider per zoom past 13 for up to five
  // zooms: a major line at zoom 16 is 1.1.
  double w = (major ? 0.8 : 0.5) + std::clamp(zoom - 13, 0.0, 5.0) * 0.1;
  out->paints.push_back(Pen(kOrderContour, kContourColour, w * scale, 0.8));
  // Only major lines with a readable height are labelled, with the rounded height and no unit.
  if (major && std::isfinite(ele) && Shows(zoom, kContourNamesFrom)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(std::lround(ele)));
    NameOffer& n = out->name;
    n.kind = LabelCandidate::Kind::kOther;
    n.text = buf;
    n.along = true;
    n.priority = 10;
    n.colour = kContourText;
    n.sizePx = 9 * scale;
  }
  return true;
}

bool StylePeak(const Feature& f, double zoom, double scale, FeatureStyle* out) {
  if (!Has(f, "natural", "peak|volcano")) return false;
  if (!Shows(zoom, kPeaksFrom)) return true;
  const std::string* e = f.Find("ele");
  double ele = e ? LeadingNumber(*e) : std::numeric_limits<double>::quiet_NaN();
  // Heights outside -500 to 9000 metres are treated as unknown, as is a missing one.
  if (!(ele > -500 && ele < 9000)) ele = std::numeric_limits<double>::quiet_NaN();
  std::string text = NameOf(f);
  // Name and height are joined by a space, or the height stands alone: "Brocken 1141 m", "2962 m".
  if (std::isfinite(ele)) text += (text.empty() ? "" : " ") + FormatMetres(ele);
  if (text.empty()) return true;
  NameOffer& n = out->name;
  n.kind = LabelCandidate::Kind::kPeak;
  n.text = text;
  // Higher peaks rank higher, by 1 per 25 metres up to 400: 1141.2 m gives 545.6 and 2962 m gives
  // 618.5.
  n.priority = 500 + (std::isfinite(ele) ? std::clamp(ele / 25, 0.0, 400.0) : 0);
  n.dotRadius = 2 * scale;
  n.colour = kPeakColour;
  n.sizePx = 10 * scale;
  return true;
}

bool StylePlace(const Feature& f, double zoom, double scale, FeatureStyle* out) {
  const std::string* v = f.Find("place");
  if (!v) return false;
  const PlaceRule* rule = FirstRule(kPlaces, &PlaceRule::values, *v);
  // An unlisted place kind is claimed but offers no name.
  if (!rule) return true;
  const PlaceRule& r = *rule;
  if (!Shows(zoom, r.minZoom) || NameOf(f).empty()) return true;
  NameOffer& n = out->name;
  n.kind = LabelCandidate::Kind::kPlace;
  n.text = NameOf(f);
  // An unknown population reads as 0 and rises to the kind's least. An unnumbered city gets
  // 101000. That is below a city of 120000 (121000) but above a town of 150000, which is held at
  // 99999 (100999).
  n.priority = kPlacePriority + std::clamp(Population(f), r.least, r.most);
  if (Has(f, "capital", "yes|2")) n.priority += kCapitalPriority;
  // Dots are drawn only while the rounded zoom is 12 or less; kinds with a dot of 0 never get one.
  if (!Shows(zoom, kDotsUntil + 1)) n.dotRadius = r.dot * scale;
  // A city, shown from zoom 4, has size 14 at zoom 6 and 16 from zoom 8 on.
  double grow = std::clamp((zoom - r.minZoom) / 4, 0.0, 1.0);
  n.sizePx = (r.sizePx + (r.largerPx - r.sizePx) * grow) * scale;
  n.colour = r.colour;
  return true;
}

}  // namespace

double StyleZoom(const Area& area, int width, int magnify) {
  double degrees = std::fabs(area.lon2 - area.lon1);
  // Tiles at zoom z span 256 * 2^z pixels over 360 degrees, so z = log2(pixels per degree * 360 /
  // 256): 640 pixels over 1.5 degrees give log2(600), about 9.23.
  double z = std::log2(width / degrees * 360.0 / 256.0);
  // Magnified tiles are drawn larger, so the same pixels per degree come from a zoom one or two
  // lower; other magnify values change nothing.
  if (magnify == 2) z -= 1;
  if (magnify == 4) z -= 2;
  // A zero span or a zero width gives an infinite zoom, which is returned as 0.
  return std::isfinite(z) ? z : 0;
}

double LeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (negative || (i < text.size() && text[i] == '+')) ++i;
  double n = 0, unit = 0;
  int digits = 0;
  // Reading stops after 15 digits.
  for (; i < text.size() && digits < 15; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
      if (unit > 0) {
        unit /= 10;
        n += (c - '0') * unit;
      } else {
        n = n * 10 + (c - '0');
      }
    } else if ((c == '.' || c == ',') && unit == 0 && digits > 0) {
      unit = 1;
    } else {
      break;
    }
  }
  if (digits == 0) return std::numeric_limits<double>::quiet_NaN();
  return negative ? -n : n;
}

FeatureStyle StyleFeature(const Feature& f, double zoom, int magnify) {
  FeatureStyle out;
  const double scale = MagnifyScale(magnify);
  // Points only ever offer names: a place, or else a peak.
  if (f.kind == Feature::Kind::kPoint) {
    if (!StylePlace(f, zoom, scale, &out)) StylePeak(f, zoom, scale, &out);
    return out;
  }
  if (f.kind == Feature::Kind::kArea) {
    // The area's fill comes first; if it offers a name (only water does), that name is kept over
    // any later one.
    StyleArea(f, zoom, scale, &out);
    // A place or a peak drawn as an area still offers its name.
    if (out.name.text.empty() && !StylePlace(f, zoom, scale, &out)) StylePeak(f, zoom, scale, &out);
    // An area's ring may also be a line of its own kind (a border, a
    // roundabout); its pen is drawn besides any fill.
    if (!out.paints.empty() && !f.Find("highway") && !f.Find("boundary")) return out;
  }
  // Features that reach here are lines, unfilled areas, or filled areas tagged highway or
  // boundary. The || stops at the first styler that returns true.
  FeatureStyle line;
  if (StyleRoad(f, zoom, scale, &line) || StyleWaterway(f, zoom, scale, &line) ||
      StyleRailway(f, zoom, scale, &line) || StyleBorder(f, zoom, scale, &line) ||
      StyleContour(f, zoom, scale, &line)) {
    // Line paints follow the area's paints, and the area's name wins if it has one.
    out.paints.insert(out.paints.end(), line.paints.begin(), line.paints.end());
    if (out.name.text.empty()) out.name = line.name;
  }
  return out;
}

}  // namespace tessellor
