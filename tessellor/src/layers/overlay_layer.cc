#include "layers/overlay_layer.h"

#include <vector>

#include "layers/stopwatch.h"
#include "overlay.h"

namespace tessellor {

void OverlayLayer::Draw(MapFrame& frame) {
  Stopwatch watch;
  Image* out = frame.image;
  const int w = out->width, h = out->height;
  const Config& config = *frame.config;
  // Whatever the overlays draw, the names keep clear of their labels and
  // boxes: a byte of each pixel before, to tell what they drew.
  auto digest = [](Pixel p) { return static_cast<uint8_t>((p * 0x9E3779B1u) >> 24); };
  std::vector<uint8_t> before;
  if (!frame.labels.empty()) {
    before.resize(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < before.size(); ++i) before[i] = digest(out->px[i]);
  }
  taken_ = OverlayBoxes();
  DrawOverlays(frame.area, frame.magnify, config.grid, config.scaleBar, frame.attributions, out,
               &taken_);
  if (!before.empty()) {
    // What they drew, less the lines across the whole map, is taken.
    std::vector<uint8_t>& taken = before;
    std::vector<int> rowChanged(h, 0), colChanged(w, 0);
    for (int y = 0; y < h; ++y) {
      uint8_t* m = &taken[static_cast<size_t>(y) * w];
      const Pixel* p = &out->px[static_cast<size_t>(y) * w];
      for (int x = 0; x < w; ++x) {
        m[x] = m[x] != digest(p[x]);
        rowChanged[y] += m[x];
        colChanged[x] += m[x];
      }
    }
    for (int y = 0; y < h; ++y) {
      uint8_t* m = &taken[static_cast<size_t>(y) * w];
      const bool across = rowChanged[y] * 10 >= w * 6;
      for (int x = 0; x < w; ++x) m[x] = m[x] && !across && colChanged[x] * 10 < h * 6;
    }
    frame.taken = std::move(taken);
  }
  frame.info->overlayMs += watch.Lap();
}

void OverlayLayer::Finish(MapFrame& frame) {
  Stopwatch watch;
  // A place's name says more than a grid square's, which its neighbours
  // tell as well.
  for (const PlacedLabel& l : frame.placed) taken_.Add(l.box);
  DrawCellLabels(frame.area, frame.magnify, frame.config->grid, &taken_, frame.image);
  frame.info->overlayMs += watch.Lap();
}

}  // namespace tessellor
