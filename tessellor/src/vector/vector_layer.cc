#include "vector/vector_layer.h"

#include <algorithm>
#include <cmath>

#include "layers/stopwatch.h"
#include "vector/style.h"

namespace tessellor {

void VectorLayer::Prepare(MapFrame& frame) {
  read_ = false;
  if (!topmost_) return;
  Read(frame);
  read_ = true;
  frame.coveredByVector =
      !covered_.empty() &&
      std::all_of(covered_.begin(), covered_.end(), [](uint8_t c) { return c == 255; });
}

void VectorLayer::Read(MapFrame& frame) {
  covered_.clear();
  drawn_ = {};
  log_.clear();
  ms_ = 0;
  batch_ = FeatureBatch();
  if (frame.coveredByTiles || !source_) return;
  Stopwatch watch;
  Image* out = frame.image;
  const int w = out->width, h = out->height;
  const Area& area = frame.area;

  // Where the source may show, in the map's degrees (longitudes possibly
  // past ±180), and the box around all of it.
  const std::vector<Rect> pixels =
      frame.tilesPlanned ? frame.withoutTiles : std::vector<Rect>{Rect{0, 0, w, h}};
  std::vector<GeoBox> region;
  GeoBox whole{1e300, 1e300, -1e300, -1e300};
  for (const Rect& r : pixels) {
    if (r.Empty()) continue;
    const double lonA = area.lon1 + r.x0 * (area.lon2 - area.lon1) / w;
    const double lonB = area.lon1 + r.x1 * (area.lon2 - area.lon1) / w;
    const double latA = area.lat1 + r.y0 * (area.lat2 - area.lat1) / h;
    const double latB = area.lat1 + r.y1 * (area.lat2 - area.lat1) / h;
    const GeoBox g{std::min(latA, latB), std::min(lonA, lonB), std::max(latA, latB),
                   std::max(lonA, lonB)};
    if (!(std::isfinite(g.west) && std::isfinite(g.east) && std::isfinite(g.south) &&
          std::isfinite(g.north)))
      continue;
    region.push_back(g);
    whole = GeoBox{std::min(whole.south, g.south), std::min(whole.west, g.west),
                   std::max(whole.north, g.north), std::max(whole.east, g.east)};
  }
  if (region.empty()) return;

  // The zoom the tiles would have on this map, without their cap.
  const int zoom = ChooseZoom(area, w, h, frame.magnify, 22, 1 << 20);
  if (!frame.tilesPlanned) frame.info->zoom = zoom;
  FeatureBatch& batch = batch_;
  source_->Read(Area{whole.north, whole.west, whole.south, whole.east}, zoom,
                std::chrono::steady_clock::now() + budget_, &batch, &log_);
  if (frame.tilesPlanned) {
    // Only where the tiles leave the map uncovered, at each turn of the
    // world that brings a box of the source onto it.
    std::vector<GeoBox> kept;
    for (const GeoBox& c : batch.coverage)
      for (const GeoBox& g : region)
        ForEachTurn(g, c, [&kept](const GeoBox& m) { kept.push_back(m); });
    batch.coverage = std::move(kept);
  }
  ms_ += watch.Lap();
  if (batch.coverage.empty()) return;
  coverage_ = CoverageOf(batch, area, w, h);
  covered_.resize(coverage_.size());
  for (size_t i = 0; i < coverage_.size(); ++i)
    covered_[i] = static_cast<uint8_t>(coverage_[i] * 255 + 0.5f);
  ms_ += watch.Lap();
}

void VectorLayer::Draw(MapFrame& frame) {
  if (!read_) Read(frame);
  read_ = false;  // the next map reads again
  if (covered_.empty()) return;  // the source shows nowhere on the map
  Stopwatch watch;
  const FeatureBatch& batch = batch_;
  Image* out = frame.image;
  const int w = out->width, h = out->height;
  const Area& area = frame.area;
  const size_t first = frame.labels.size();
  drawn_ = DrawFeatures(batch, area, frame.magnify, out, &frame.labels, &coverage_);
  // Its names show only where no tile hides them.
  for (size_t i = first; i < frame.labels.size(); ++i) frame.labels[i].beneathTiles = true;
  // The places named beneath it (the geography's towns) it names itself.
  for (size_t i = 0; i < first; ++i) {
    LabelCandidate& c = frame.labels[i];
    if (!(c.x >= 0 && c.y >= 0 && c.x < w && c.y < h)) continue;
    if (covered_[static_cast<size_t>(c.y) * w + static_cast<size_t>(c.x)] >= 128)
      c.withdrawn = true;
  }
  if (std::any_of(covered_.begin(), covered_.end(), [](uint8_t c) { return c > 0; })) {
    // A map it covers whole shows nothing of what lies beneath: with no
    // tile drawn, the credits before its own are those layers'.
    if (frame.info->tilesUsed == 0 &&
        std::all_of(covered_.begin(), covered_.end(), [](uint8_t c) { return c == 255; }))
      frame.attributions.clear();
    const std::wstring credit = source_->Attribution();
    if (!credit.empty()) frame.attributions.push_back(credit);
  }
  // What was read is not needed once drawn.
  batch_ = FeatureBatch();
  coverage_ = std::vector<float>();
  ms_ += watch.Lap();
}

}  // namespace tessellor
