// Anti-aliased vector drawing on an Image: filled paths with holes and
// stroked paths with joins, caps and dashes. Coordinates are pixels, pixel
// (x, y) covering [x, x+1) x [y, y+1); anything outside the image is clipped.
#pragma once

#include <vector>

#include "../image.h"

namespace tessellor {

// Subpaths of points in pixels. A fill closes every subpath; a stroke closes
// only those ended with Close().
class Path {
 public:
  struct Point {
    double x = 0, y = 0;
  };
  struct Subpath {
    std::vector<Point> points;
    bool closed = false;
  };
  void MoveTo(double x, double y) { subpaths_.push_back({{{x, y}}, false}); }
  void LineTo(double x, double y) {
    if (subpaths_.empty()) subpaths_.push_back({});
    subpaths_.back().points.push_back({x, y});
  }
  void Close() {
    if (!subpaths_.empty()) subpaths_.back().closed = true;
  }
  void Clear() { subpaths_.clear(); }
  bool Empty() const { return subpaths_.empty(); }
  const std::vector<Subpath>& subpaths() const { return subpaths_; }

 private:
  std::vector<Subpath> subpaths_;
};

enum class FillRule { kNonZero, kEvenOdd };
enum class LineJoin { kRound, kMiter, kBevel };
enum class LineCap { kRound, kButt, kSquare };

struct Stroke {
  double width = 1;
  LineJoin join = LineJoin::kRound;
  LineCap cap = LineCap::kRound;
  double miterLimit = 4;
  // Alternate on and off lengths in pixels; empty draws the line solid.
  std::vector<double> dashes;
  double dashOffset = 0;
};

// Fills the path's inside with `colour` at `opacity` (0..1), blended over
// what is there (source over; `colour`'s own alpha byte is not used).
void FillPath(Image* image, const Path& path, FillRule rule, Pixel colour, double opacity = 1);
// Strokes the path: the whole outline is covered once, so a semi-transparent
// line does not darken where it crosses itself.
void StrokePath(Image* image, const Path& path, const Stroke& stroke, Pixel colour,
                double opacity = 1);

}  // namespace tessellor
