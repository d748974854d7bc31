// What a vector map source hands to the drawing: features with their
// geometry in degrees (WGS 84) and their OpenStreetMap tags, whatever file
// format they were read from. A reader turns its file into features; the
// style decides from the tags how (and whether) a feature is drawn; the
// drawing puts it on the map's linear degree scale.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tessellor {

struct GeoPoint {
  double lat = 0, lon = 0;
};

// A box in degrees: south <= north, west <= east (no box crosses 180°).
struct GeoBox {
  double south = 0, west = 0, north = 0, east = 0;
  bool Intersects(const GeoBox& o) const {
    return south <= o.north && o.south <= north && west <= o.east && o.west <= east;
  }
  // The part both share; not Proper when they share no area.
  GeoBox Meet(const GeoBox& o) const {
    return GeoBox{std::max(south, o.south), std::max(west, o.west), std::min(north, o.north),
                  std::min(east, o.east)};
  }
  bool Proper() const { return south < north && west < east; }
};

// Calls `each` with every part of `box` (a map's box, whose longitudes may
// run past ±180) that a turn of the world brings onto `bounds` (a source's
// box, within ±180), in `bounds`' longitudes; at most four turns.
template <typename F>
void ForEachTurn(const GeoBox& box, const GeoBox& bounds, F each) {
  constexpr int kMostTurns = 4;
  const double k0 = std::ceil((box.west - bounds.east) / 360);
  const double k1 = std::floor((box.east - bounds.west) / 360);
  for (double k = k0; k <= k1 && k < k0 + kMostTurns; ++k) {
    const GeoBox m =
        GeoBox{box.south, box.west - k * 360, box.north, box.east - k * 360}.Meet(bounds);
    if (m.Proper()) each(m);
  }
}

// Key and value, UTF-8.
struct Tag {
  std::string key, value;
};

struct Feature {
  enum class Kind : uint8_t { kPoint, kLine, kArea };
  Kind kind = Kind::kPoint;
  // Drawing order within the source, lowest first (ground level 0).
  int layer = 0;
  // Every tag, the well-known ones included: "name", "addr:housenumber",
  // "ref" and "ele" (metres, as text) where the source keeps them apart.
  std::vector<Tag> tags;
  // A point: one part of one point. A line: each part a polyline. An area:
  // the outer ring first, then its holes; rings close on their own (the last
  // point need not repeat the first).
  std::vector<std::vector<GeoPoint>> parts;
  // Where the source wants the feature's label, if it says.
  bool hasLabelPosition = false;
  GeoPoint labelPosition;

  // The tag's value, or null.
  const std::string* Find(const char* key) const {
    for (const Tag& t : tags)
      if (t.key == key) return &t.value;
    return nullptr;
  }
};

// The features one source has for one map, and what it knows of the ground
// it covers.
struct FeatureBatch {
  std::vector<Feature> features;
  // Where the source has data (its bounds, within the map): beyond these
  // boxes the map comes from elsewhere.
  std::vector<GeoBox> coverage;
  // Parts of the coverage the source marks as open sea with nothing on it.
  std::vector<GeoBox> sea;
};

}  // namespace tessellor
