// A plain, slow FillPath and StrokePath for the vector drawing's tests until
// the renderer's own canvas is in the tree: 4 x 4 samples a pixel, winding
// numbers for fills, distance to the segments for pens (round joins and caps,
// no dashes). It only needs to put paint where a path is.
#include <algorithm>
#include <cmath>

#include "paint.h"
#include "raster/canvas.h"

namespace tessellor {
namespace {

// Starts inverted so that the first point sets all four edges.
struct Bounds {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
};

// `grow` widens the box by half the pen plus a pixel for strokes; fills pass 0.
Bounds Of(const Path& path, double grow) {
  Bounds b;
  for (const auto& s : path.subpaths())
    for (const auto& p : s.points) {
      b.x0 = std::min(b.x0, p.x - grow);
      b.y0 = std::min(b.y0, p.y - grow);
      b.x1 = std::max(b.x1, p.x + grow);
      b.y1 = std::max(b.y1, p.y + grow);
    }
  return b;
}

template <typename Inside>
void Cover(Image* image, const Bounds& b, Pixel colour, double opacity, Inside inside) {
  // Clamping to -1 and 1e6 before the cast keeps far-off coordinates within int range; the loops
  // then stay inside the image.
  int x0 = std::max(0, static_cast<int>(std::floor(std::max(b.x0, -1.0))));
  int y0 = std::max(0, static_cast<int>(std::floor(std::max(b.y0, -1.0))));
  int x1 = std::min(image->width, static_cast<int>(std::ceil(std::min(b.x1, 1e6))));
  int y1 = std::min(image->height, static_cast<int>(std::ceil(std::min(b.y1, 1e6))));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      int n = 0;
      // Sixteen samples at quarter-pixel centres: pixel x = 3 samples 3.125, 3.375, 3.625 and
      // 3.875.
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) n += inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
      // Eight samples inside blend at half the opacity.
      if (n) Blend(image, x, y, colour, opacity * n / 16.0);
    }
}

}  // namespace

void FillPath(Image* image, const Path& path, FillRule rule, Pixel colour, double opacity) {
  Cover(image, Of(path, 0), colour, opacity, [&](double px, double py) {
    int winding = 0;
    for (const auto& s : path.subpaths()) {
      const auto& p = s.points;
      // `j` trails `i` and starts at the last point, so every subpath is filled as if closed.
      for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        // The half-open comparison counts a vertex lying exactly on the sample's row only once.
        if ((p[j].y <= py) != (p[i].y <= py)) {
          double x = p[j].x + (py - p[j].y) / (p[i].y - p[j].y) * (p[i].x - p[j].x);
          if (x > px) winding += p[i].y > p[j].y ? 1 : -1;
        }
      }
    }
    // Even-odd paints odd counts only; non-zero paints any winding left over.
    return rule == FillRule::kEvenOdd ? (winding & 1) != 0 : winding != 0;
  });
}

void StrokePath(Image* image, const Path& path, const Stroke& stroke, Pixel colour,
                double opacity) {
  const double r = stroke.width / 2;
  Cover(image, Of(path, r + 1), colour, opacity, [&](double px, double py) {
    for (const auto& s : path.subpaths()) {
      const auto& p = s.points;
      size_t n = p.size();
      // An open subpath of n points has n − 1 segments, and a closed one adds the segment back to
      // its first point.
      for (size_t i = 0; i + 1 < n + (s.closed ? 1 : 0); ++i) {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % n];
        double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        // Clamping t to 0..1 measures past a segment's ends to its nearest endpoint, which rounds
        // caps and joins; a zero-length segment uses t = 0.
        double t = len2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len2, 0.0, 1.0) : 0;
        if (std::hypot(px - a.x - t * dx, py - a.y - t * dy) <= r) return true;
      }
      // A lone point draws a dot of radius r.
      if (n == 1 && std::hypot(px - p[0].x, py - p[0].y) <= r) return true;
    }
    return false;
  });
}

}  // namespace tessellor
