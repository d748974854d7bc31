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
