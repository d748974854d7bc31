#include "layers/geography_layer.h"

#include "layers/stopwatch.h"

namespace tessellor {

void GeographyLayer::Draw(MapFrame& frame) {
  // A map wholly covered by opaque tiles or by the map files does without
  // (and without reading the data file).
  if (frame.coveredByTiles || frame.coveredByVector) return;
  Stopwatch watch;
  const Geography& geography = geography_();
  geography.Draw(frame.area, frame.magnify, frame.image);
  frame.info->geographyMs += watch.Lap();
  // The tiles say where the geography still shows once they are drawn.
  frame.info->geographyShows = true;

  const int w = frame.image->width, h = frame.image->height;
  towns_ = geography.TownsFor(frame.area, w, h, frame.magnify);
  firstLabel_ = frame.labels.size();
  for (LabelCandidate& c : Geography::TownCandidates(towns_, frame.area, frame.magnify, w, h))
    frame.labels.push_back(std::move(c));
  const std::wstring credit = geography.Attribution(!towns_.empty());
  if (!credit.empty()) frame.attributions.push_back(credit);
  frame.info->overlayMs += watch.Lap();
}

void GeographyLayer::Finish(MapFrame& frame) {
  for (const PlacedLabel& p : frame.placed) {
    if (p.candidate < firstLabel_ || p.candidate - firstLabel_ >= towns_.size()) continue;
    const LabelCandidate& c = frame.labels[p.candidate];
    frame.info->towns.push_back(
        TownLabel{towns_[p.candidate - firstLabel_], c.x, c.y, p.textX, p.textY, p.box});
  }
}

}  // namespace tessellor
