#include "vector/vector_layer.h"

#include <algorithm>
#include <cmath>

#include "layers/stopwatch.h"
#include "vector/style.h"

namespace tessellor {

void VectorLayer::Draw(MapFrame& frame) {
  covered_.clear();
  drawn_ = {};
  log_.clear();
  ms_ = 0;
  if (frame.coveredByTiles || !source_) return;
  Stopwatch watch;
  Image* out = frame.image;
  const double z = StyleZoom(frame.area, out->width, frame.magnify);
  const int zoom = static_cast<int>(std::clamp(std::floor(z + 0.5), 0.0, 22.0));
  FeatureBatch batch;
  source_->Read(frame.area, zoom, std::chrono::steady_clock::now() + budget_, &batch, &log_);
  if (batch.coverage.empty()) return;
  const size_t first = frame.labels.size();
  drawn_ = DrawFeatures(batch, frame.area, frame.magnify, out, &frame.labels);
  // Its names show only where no tile hides them.
  for (size_t i = first; i < frame.labels.size(); ++i) frame.labels[i].beneathTiles = true;
  covered_ = CoverageMask(batch, frame.area, out->width, out->height);
  if (std::any_of(covered_.begin(), covered_.end(), [](uint8_t c) { return c > 0; })) {
    const std::wstring credit = source_->Attribution();
    if (!credit.empty()) frame.attributions.push_back(credit);
  }
  ms_ = watch.Lap();
}

}  // namespace tessellor
