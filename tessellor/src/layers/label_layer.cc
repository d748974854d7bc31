#include "layers/label_layer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "layers/stopwatch.h"
#include "paint.h"

namespace tessellor {

void LabelLayer::Draw(MapFrame& frame) {
  if (frame.labels.empty()) return;
  Stopwatch watch;
  Image* out = frame.image;
  const int w = out->width, h = out->height, s = MagnifyScale(frame.magnify);
  // Names are placed as on a map without tiles, so they do not move as
  // tiles come and go.
  frame.placed =
      PlaceLabels(frame.labels, w, h, s, font_, frame.taken.empty() ? nullptr : &frame.taken);
  // A name beneath the tiles is given up where they hide all of it; the
  // tile pixels under the rest are put back after drawing.
  std::vector<std::pair<size_t, Pixel>> kept;
  const std::vector<uint8_t>& tiles = frame.tilePixels;
  if (!tiles.empty()) {
    auto hidden = [&](const PlacedLabel& l) {
      if (!frame.labels[l.candidate].beneathTiles) return false;
      bool shows = false;
      for (int y = l.box.y0; y < l.box.y1; ++y)
        for (int x = l.box.x0; x < l.box.x1; ++x) {
          const size_t i = static_cast<size_t>(y) * w + x;
          if (tiles[i])
            kept.emplace_back(i, out->px[i]);
          else
            shows = true;
        }
      return !shows;
    };
    frame.placed.erase(std::remove_if(frame.placed.begin(), frame.placed.end(), hidden),
                       frame.placed.end());
  }
  DrawLabels(frame.labels, frame.placed, s, font_, out);
  for (const auto& [i, p] : kept) out->px[i] = p;
  frame.info->overlayMs += watch.Lap();
}

}  // namespace tessellor
