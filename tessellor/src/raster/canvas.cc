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

// Cells the rasterizer may hold at once: 4096 a block, 16 bytes a cell, so
// 32 MB at most (past that AGG drops cells). A path is drawn in bands of
// rows that each make about kBandCells cells, far below that bound, so
// memory stays small however long the path is.
constexpr unsigned kCellBlocks = 512;
constexpr double kBandCells = 1 << 19;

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
  // The scanline keeps x in 16 bits: wider pictures are drawn in their
  // first 32 000 columns (a map is at most 20 000 wide).
  x0 = std::max(x0, -32000);
  x1 = std::min(x1, 32000);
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

// Where the rows [0, height) are cut into bands: the rasterizer makes about
// one cell for each pixel an edge passes (|dx| + |dy| of the edge within the
// picture), spread here over the rows the edge spans.
std::vector<int> Bands(const Path& path, int width, int height) {
  std::vector<double> perRow(static_cast<size_t>(height) + 1, 0);
  double total = 0;
  auto edge = [&](Path::Point a, Path::Point b) {
    double top = std::max(std::min(a.y, b.y), 0.0);
    double bottom = std::min(std::max(a.y, b.y), static_cast<double>(height));
    if (bottom < top || top >= height) return;
    double dy = std::fabs(b.y - a.y);
    // The part of the edge within the rows, and its width clamped to the
    // picture's (clipped edges run along its side).
    double share = dy > 0 ? (bottom - top) / dy : 1;
    double dx = std::min(std::fabs(b.x - a.x) * share, static_cast<double>(width) + 2);
    double cells = dx + (bottom - top) + 2;
    int r0 = static_cast<int>(top), r1 = std::min(static_cast<int>(bottom), height - 1);
    double each = cells / (r1 - r0 + 1);
    perRow[r0] += each;
    perRow[r1 + 1] -= each;
    total += cells;
  };
  for (const Path::Subpath& s : path.subpaths()) {
    const Path::Point* first = nullptr;
    const Path::Point* last = nullptr;
    for (const Path::Point& p : s.points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      if (last) edge(*last, p);
      if (!first) first = &p;
      last = &p;
    }
    if (first && last != first) edge(*last, *first);
  }
  std::vector<int> cuts{0};
  if (total > kBandCells) {
    double load = 0, running = 0;
    for (int y = 0; y < height; ++y) {
      running += perRow[y];
      if (load > 0 && load + running > kBandCells) {
        cuts.push_back(y);
        load = 0;
      }
      load += running;
    }
  }
  cuts.push_back(height);
  return cuts;
}

void Fill(Image* image, const Path& path, FillRule rule, Pixel colour, unsigned alpha) {
  if (!image || alpha == 0 || image->width <= 0 || image->height <= 0) return;
  std::vector<int> cuts = Bands(path, image->width, image->height);
  for (size_t b = 0; b + 1 < cuts.size(); ++b) {
    Sweep(path, rule, 0, cuts[b], image->width, cuts[b + 1],
          [&](int y, int x, int len, const uint8_t* covers) {
            Pixel* row = &image->at(x, y);
            for (int i = 0; i < len; ++i) {
              BlendPixel(row + i, colour, (covers[i] * alpha + 127) / 255);
            }
          });
  }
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
  ClipBox box{0, 0, static_cast<double>(image->width), static_cast<double>(image->height)};
  StrokeOutline(path, stroke, &outline, &box);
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
