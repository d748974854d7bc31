// Vector map data drawn straight from degrees onto a map's linear degree
// scale: the source's land and sea, then its features in the style's order,
// anti-aliased, at any size and magnify, mirrored maps included; and the
// names the features offer, handed on for the map's one label placement.
#pragma once

#include <cstdint>
#include <vector>

#include "../geography.h"
#include "../image.h"
#include "../label_candidate.h"
#include "feature.h"

namespace tessellor {

// Degrees to pixels on a map of width x height: pixel (x, y) covers
// lon1 + [x, x+1) * (lon2 - lon1) / width, likewise for latitude, so a
// point lands in the pixel whose cell holds it (mirrored when the corners
// are inverted).
struct DegreeProjection {
  DegreeProjection(const Area& area, int width, int height);
  double X(double lon) const { return (lon - lon1) * perLon; }
  double Y(double lat) const { return (lat - lat1) * perLat; }
  double lon1 = 0, lat1 = 0, perLon = 0, perLat = 0;
};

struct FeatureDrawInfo {
  int drawn = 0;  // features with something drawn on the map
  int named = 0;  // names offered for the labels
};

// Draws `batch` onto `image`, which has the map's size: within the batch's
// coverage, land, the sea boxes and sea areas as water, then every feature
// the style draws at this scale, in its order. Nothing outside the coverage
// changes. The names the features offer (places with their dots, water,
// peaks with their heights, roads along their lines, contour heights) are
// appended to `labels` when it is not null, in pixels, only where they
// belong to a point on the covered part of the map.
// `coverage`: the batch's CoverageOf for this map where it is already had.
FeatureDrawInfo DrawFeatures(const FeatureBatch& batch, const Area& area, int magnify, Image* image,
                             std::vector<LabelCandidate>* labels,
                             const std::vector<float>* coverage = nullptr);

// How much of each pixel the batch's coverage holds, 0 to 1, row by row
// (width x height): where the source's picture shows on the map.
std::vector<float> CoverageOf(const FeatureBatch& batch, const Area& area, int width, int height);

}  // namespace tessellor
