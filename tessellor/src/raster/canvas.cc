#include "raster/canvas.h"

#include <agg_basics.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_rasterizer_sl_clip.h>
#include <agg_scanline_u.h>

#include <algorithm>
#include <cmath>

#include "raster/coverage.h"
#include "raster/stroker.h"

namespace tessellor {
namespace {

// Anti-Grain Geometry's scanline rasterizer: exact area coverage per pixel
// (256 levels), clipping in floating point before its 24.8 fixed point.
using Rasterizer = agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl>;

// Cells the rasterizer may hold for one path: 4096 a block, 16 bytes a
// cell, so 64 MB at most; a path with more edges than that is drawn in part.
constexpr unsigned kCellBlocks = 1024;

// Pulls a coordinate in to where the rasterizer's arithmetic stays exact;
// nothing drawn lies there.
double Near(double v) { return std::clamp(v, -1e9, 1e9); }

// Adds the path's subpaths as closed polygons; non-finite points are left
// out.
void AddPath(Rasterizer* ras, const Path& path) {
  for (const Path::Subpath& s : path.subpaths()) {
    bool started = false;
    for (const Path::Point& p : s.points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      if (!started) {
        ras->move_to_d(Near(p.x), Near(p.y));
        started = true;
      } else {
        ras->line_to_d(Near(p.x), Near(p.y));
      }
    }
    if (started) ras->close_polygon();
  }
}

// Calls span(y, x, length, covers) for every run of covered pixels.
template <typename Span>
void Sweep(const Path& path, FillRule rule, int x0, int y0, int x1, int y1, Span span) {
  if (x1 <= x0 || y1 <= y0 || path.Empty()) return;
  Rasterizer ras(kCellBlocks);
  ras.clip_box(x0, y0, x1, y1);
  ras.filling_rule(rule == FillRule::kEvenOdd ? agg::fill_even_odd : agg::fill_non_zero);
  AddPath(&ras, path);
  if (!ras.rewind_scanlines()) return;
  agg::scanline_u8 sl;
  sl.reset(ras.min_x(), ras.max_x());
  while (ras.sweep_scanline(sl)) {
    int y = sl.y();
    if (y < y0 || y >= y1) continue;
    unsigned n = sl.num_spans();
    for (auto it = sl.begin(); n--; ++it) {
      int x = it->x, len = it->len;
      const uint8_t* covers = it->covers;
      // The clip box keeps spans inside; this keeps a rounding at its edge
      // from writing past it.
      if (x < x0) {
        covers += x0 - x;
        len -= x0 - x;
        x = x0;
      }
      if (x + len > x1) len = x1 - x;
      if (len > 0) span(y, x, len, covers);
    }
  }
}

unsigned Alpha(double opacity) {
  if (!(opacity > 0)) return 0;
  if (opacity >= 1) return 255;
  return static_cast<unsigned>(std::lround(opacity * 255));
}

void Fill(Image* image, const Path& path, FillRule rule, Pixel colour, unsigned alpha) {
  if (!image || alpha == 0 || image->width <= 0 || image->height <= 0) return;
  Sweep(path, rule, 0, 0, image->width, image->height,
        [&](int y, int x, int len, const uint8_t* covers) {
          Pixel* row = &image->at(x, y);
          for (int i = 0; i < len; ++i) {
            BlendPixel(row + i, colour, (covers[i] * alpha + 127) / 255);
          }
        });
}

}  // namespace

void FillPath(Image* image, const Path& path, FillRule rule, Pixel colour, double opacity) {
  Fill(image, path, rule, colour, Alpha(opacity));
}

void StrokePath(Image* image, const Path& path, const Stroke& stroke, Pixel colour,
                double opacity) {
  unsigned alpha = Alpha(opacity);
  if (!image || alpha == 0) return;
  Path outline;
  StrokeOutline(path, stroke, &outline);
  Fill(image, outline, FillRule::kNonZero, colour, alpha);
}

void RasterizeMask(const Path& path, FillRule rule, int x0, int y0, int x1, int y1,
                   CoverageMask* mask) {
  *mask = CoverageMask{};
  // Spans arrive row by row; they are kept, then laid into the box they
  // span.
  struct Run {
    int y, x, len;
    size_t at;
  };
  std::vector<Run> runs;
  std::vector<uint8_t> covers;
  int minX = x1, maxX = x0, minY = y1, maxY = y0;
  Sweep(path, rule, x0, y0, x1, y1, [&](int y, int x, int len, const uint8_t* c) {
    runs.push_back({y, x, len, covers.size()});
    covers.insert(covers.end(), c, c + len);
    minX = std::min(minX, x);
    maxX = std::max(maxX, x + len);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y + 1);
  });
  if (runs.empty()) return;
  mask->x = minX;
  mask->y = minY;
  mask->width = maxX - minX;
  mask->height = maxY - minY;
  mask->cover.assign(static_cast<size_t>(mask->width) * mask->height, 0);
  for (const Run& r : runs) {
    std::copy(covers.begin() + r.at, covers.begin() + r.at + r.len,
              mask->cover.begin() + static_cast<size_t>(r.y - minY) * mask->width +
                  (r.x - minX));
  }
}

void BlendMask(Image* image, const CoverageMask& mask, int dx, int dy, Pixel colour,
               unsigned alpha) {
  if (!image || alpha == 0) return;
  int left = mask.x + dx, top = mask.y + dy;
  int xa = std::max(0, left), xb = std::min(image->width, left + mask.width);
  int ya = std::max(0, top), yb = std::min(image->height, top + mask.height);
  for (int y = ya; y < yb; ++y) {
    const uint8_t* c = &mask.cover[static_cast<size_t>(y - top) * mask.width];
    Pixel* row = &image->px[static_cast<size_t>(y) * image->width];
    for (int x = xa; x < xb; ++x) {
      BlendPixel(row + x, colour, (c[x - left] * alpha + 127) / 255);
    }
  }
}

}  // namespace tessellor
