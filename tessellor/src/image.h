// A plain 32-bit raster: the one picture type every stage of the renderer
// hands to the next (tiles, the composed map, the offline geography).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessellor {

// 0xAARRGGBB, rows top to bottom.
using Pixel = uint32_t;

constexpr Pixel Rgb(int r, int g, int b) {
  return 0xFF000000u | (static_cast<uint32_t>(r & 255) << 16) |
         (static_cast<uint32_t>(g & 255) << 8) | static_cast<uint32_t>(b & 255);
}

// A pixel rectangle [x0, x1) x [y0, y1); empty when x0 >= x1 or y0 >= y1.
struct Rect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  bool Overlaps(const Rect& o, int gap = 0) const {
    return !Empty() && !o.Empty() && x0 < o.x1 + gap && o.x0 < x1 + gap && y0 < o.y1 + gap &&
           o.y0 < y1 + gap;
  }
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<Pixel> px;

  Image() = default;
  Image(int w, int h, Pixel fill = 0)
      : width(w), height(h), px(static_cast<size_t>(w) * h, fill) {}
  Pixel& at(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
  Pixel at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

}  // namespace tessellor
