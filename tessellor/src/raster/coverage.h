// Coverage of a filled path as 8-bit values, for what draws a shape more
// than once (the text's glyphs): rasterized once, blended many times.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/canvas.h"

namespace tessellor {

// Coverage 0..255 of the pixels [x, x + width) × [y, y + height).
struct CoverageMask {
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<uint8_t> cover;
};

// Rasterizes the fill of `path` within the pixels [x0, x1) × [y0, y1) into
// `mask`, whose box is that of the covered pixels (empty when none is).
void RasterizeMask(const Path& path, FillRule rule, int x0, int y0, int x1, int y1,
                   CoverageMask* mask);

// Blends `colour` over the image with each pixel's coverage times `alpha`
// (0..255); `mask` is placed with its origin moved by (dx, dy).
void BlendMask(Image* image, const CoverageMask& mask, int dx, int dy, Pixel colour,
               unsigned alpha);

// Source over, for a pixel stored unpremultiplied: `colour` (its own alpha
// ignored) with coverage `a` (0..255) over `*dst`.
inline void BlendPixel(Pixel* dst, Pixel colour, unsigned a) {
  if (a == 0) return;
  if (a >= 255) {
    *dst = colour | 0xFF000000u;
    return;
  }
  uint32_t d = *dst;
  unsigned da = d >> 24;
  unsigned na = 255 - a;
  if (da == 255) {
    uint32_t r = (((colour >> 16) & 255) * a + ((d >> 16) & 255) * na + 127) / 255;
    uint32_t g = (((colour >> 8) & 255) * a + ((d >> 8) & 255) * na + 127) / 255;
    uint32_t b = ((colour & 255) * a + (d & 255) * na + 127) / 255;
    *dst = 0xFF000000u | (r << 16) | (g << 8) | b;
    return;
  }
  // Over a partly transparent pixel: colours weighted by their alphas.
  uint32_t oa = a * 255 + da * na;  // the result's alpha, times 255
  if (oa == 0) {
    *dst = 0;
    return;
  }
  auto mix = [&](int shift) {
    uint32_t cs = (colour >> shift) & 255, cd = (d >> shift) & 255;
    return (cs * a * 255 + cd * da * na + oa / 2) / oa;
  };
  *dst = (((oa + 127) / 255) << 24) | (mix(16) << 16) | (mix(8) << 8) | mix(0);
}

}  // namespace tessellor
