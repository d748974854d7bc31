/*
 * Anti-aliased drawing primitives over an Image. Blend mixes one pixel, FillRect blends a
 * rectangle trimmed to the image, and ClipSegment trims a line to a box. Stroke draws one clipped
 * straight piece. PolylinePainter keeps the last point and the dash phase across calls, so LineTo
 * draws from the previous point, which is (0, 0) until MoveTo sets it.
 */
#include "paint.h"

#include <algorithm>
#include <cmath>

namespace tessellor {

// Magnify 0 gives 1, 2 gives 2 and 4 gives 3; values in between take the lower step, so 3 gives 2.
int MagnifyScale(int magnify) { return magnify >= 4 ? 3 : magnify >= 2 ? 2 : 1; }

void Blend(Image* image, int x, int y, Pixel colour, double alpha) {
  // Written as !(alpha > 0) so that a NaN alpha is skipped too.
  if (x < 0 || y < 0 || x >= image->width || y >= image->height || !(alpha > 0)) return;
  Pixel& p = image->at(x, y);
  if (alpha >= 1) {
    p = colour | 0xFF000000u;
    return;
  }
  auto mix = [&](int shift) {
    double a = (p >> shift) & 255, b = (colour >> shift) & 255;
    // Linear mix per channel: a = 100, b = 200, alpha 0.25 gives 125.
    return static_cast<uint32_t>(std::lround(a + (b - a) * alpha)) << shift;
  };
  p = 0xFF000000u | mix(16) | mix(8) | mix(0);
}

void FillRect(Image* image, int x0, int y0, int x1, int y1, Pixel colour, double alpha) {
  // Bounds are clamped to the image so the loop visits only pixels that exist; an inverted or
  // empty range draws nothing.
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, image->width);
  y1 = std::min(y1, image->height);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) Blend(image, x, y, colour, alpha);
}

// Liang-Barsky: trims the segment to the box; false when nothing is left.
bool ClipSegment(double& x0, double& y0, double& x1, double& y1, double lo_x, double lo_y,
                 double hi_x, double hi_y) {
  double t0 = 0, t1 = 1, dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - lo_x, hi_x - x0, y0 - lo_y, hi_y - y0};
  for (int i = 0; i < 4; ++i) {
    // A zero p means the segment runs parallel to this edge: it is wholly outside when q < 0,
    // otherwise this edge does not limit it.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    double t = q[i] / p[i];
    // A negative p enters through this edge and raises t0; a positive p leaves through it and
    // lowers t1.
    if (p[i] < 0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
  }
  // The new start is kept aside because x1 and y1 are computed from the original x0 and y0.
  double ax = x0 + t0 * dx, ay = y0 + t0 * dy;
  x1 = x0 + t1 * dx;
  y1 = y0 + t1 * dy;
  x0 = ax;
  y0 = ay;
  return true;
}

namespace {

// One straight piece. Walks the major axis one pixel centre at a time
// (half-open, so the pieces of a polyline do not overlap) and covers the
// pen's width across it with fractional coverage at both edges.
void Stroke(Image* image, const Pen& pen, double x0, double y0, double x1, double y1) {
  // The margin keeps the part of a wide pen just off the picture, so edge pixels still get their
  // coverage.
  double m = pen.width + 2;
  if (!ClipSegment(x0, y0, x1, y1, -m, -m, image->width + m, image->height + m)) return;
  bool steep = std::fabs(y1 - y0) > std::fabs(x1 - x0);
  if (steep) {
    std::swap(x0, y0);
    std::swap(x1, y1);
  }
  if (x0 > x1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  if (x1 - x0 <= 0) return;
  double k = (y1 - y0) / (x1 - x0);
  // Half the pen measured across the major axis: a width of 2 at slope 1 gives about 1.41.
  double half = pen.width * std::sqrt(1 + k * k) / 2;
  int from = static_cast<int>(std::ceil(x0 - 0.5)), to = static_cast<int>(std::ceil(x1 - 0.5));
  for (int i = from; i < to; ++i) {
    double c = y0 + (i + 0.5 - x0) * k;
    double top = c - half, bottom = c + half;
    for (int j = static_cast<int>(std::floor(top)); j <= static_cast<int>(std::floor(bottom));
         ++j) {
      // With top 3.3 and bottom 5.7, row 3 gets 0.7, row 4 gets 1 and row 5 gets 0.7.
      double cover = std::min(bottom, j + 1.0) - std::max(top, static_cast<double>(j));
      if (cover <= 0) continue;
      double a = pen.opacity * std::min(cover, 1.0);
      if (steep)
        Blend(image, j, i, pen.colour, a);
      else
        Blend(image, i, j, pen.colour, a);
    }
  }
}

}  // namespace

void PolylinePainter::MoveTo(double x, double y) {
  x_ = x;
  y_ = y;
  dashPos_ = 0;
}

void PolylinePainter::LineTo(double x, double y) {
  Segment(x_, y_, x, y);
  x_ = x;
  y_ = y;
}

void PolylinePainter::Segment(double x0, double y0, double x1, double y1) {
  if (!(pen_.dashOn > 0)) {
    Stroke(image_, pen_, x0, y0, x1, y1);
    return;
  }
  const double len = std::hypot(x1 - x0, y1 - y0), period = pen_.dashOn + pen_.dashOff;
  if (!(len > 0) || !std::isfinite(len)) return;
  // Dashes are laid out along the part on the picture only, keeping the
  // pattern's place from the segment's start.
  double m = pen_.width + 2, cx0 = x0, cy0 = y0, cx1 = x1, cy1 = y1;
  // Taken before clipping so the pattern advances by the whole length even when the segment is off
  // the picture.
  const double endPos = dashPos_ + len;
  if (ClipSegment(cx0, cy0, cx1, cy1, -m, -m, image_->width + m, image_->height + m)) {
    double t = std::hypot(cx0 - x0, cy0 - y0), stop = std::hypot(cx1 - x0, cy1 - y0);
    double pos = std::fmod(dashPos_ + t, period);
    for (int guard = 0; t < stop && guard < 1000000; ++guard) {  // rounding cannot stall it
      // Steps to the next change from on to off or back, never past the clipped end.
      double step = pos < pen_.dashOn ? pen_.dashOn - pos : period - pos;
      step = std::min(step, stop - t);
      if (pos < pen_.dashOn) {
        double a = t / len, b = (t + step) / len;
        Stroke(image_, pen_, x0 + (x1 - x0) * a, y0 + (y1 - y0) * a, x0 + (x1 - x0) * b,
               y0 + (y1 - y0) * b);
      }
      t += step;
      pos = std::fmod(pos + step, period);
    }
  }
  dashPos_ = std::fmod(endPos, period);
}

}  // namespace tessellor
