// Anti-aliased vector drawing on an Image: filled paths with holes and
// stroked paths with joins, caps and dashes. Coordinates are pixels, pixel
// (x, y) covering [x, x+1) x [y, y+1); anything outside the image is clipped.
#pragma once

#include <cstddef>
#include <vector>

#include "../image.h"

namespace tessellor {

// Subpaths of points in pixels. A fill closes every subpath; a stroke closes
// only those ended with Close(). The points of all subpaths are kept in one
// array, so a path of many short lines costs few allocations, and Clear()
// keeps the room for the next path.
class Path {
 public:
  struct Point {
    double x = 0, y = 0;
  };
  // A subpath's points, valid while the path is not changed.
  class Points {
   public:
    Points(const Point* first, size_t count) : first_(first), count_(count) {}
    const Point* begin() const { return first_; }
    const Point* end() const { return first_ + count_; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const Point& operator[](size_t i) const { return first_[i]; }
    const Point& front() const { return first_[0]; }
    const Point& back() const { return first_[count_ - 1]; }

   private:
    const Point* first_;
    size_t count_;
  };
  struct Subpath {
    Points points;
    bool closed = false;
  };
  void MoveTo(double x, double y) {
    starts_.push_back({points_.size(), false});
    points_.push_back({x, y});
  }
  void LineTo(double x, double y) {
    if (starts_.empty()) starts_.push_back({points_.size(), false});
    points_.push_back({x, y});
  }
  void Close() {
    if (!starts_.empty()) starts_.back().closed = true;
  }
  void Clear() {
    points_.clear();
    starts_.clear();
  }
  bool Empty() const { return starts_.empty(); }
  std::vector<Subpath> subpaths() const {
    std::vector<Subpath> out;
    out.reserve(starts_.size());
    for (size_t i = 0; i < starts_.size(); ++i) {
      const size_t end = i + 1 < starts_.size() ? starts_[i + 1].at : points_.size();
      out.push_back({Points(points_.data() + starts_[i].at, end - starts_[i].at),
                     starts_[i].closed});
    }
    return out;
  }

 private:
  struct Start {
    size_t at;  // its first point in points_
    bool closed;
  };
  std::vector<Point> points_;
  std::vector<Start> starts_;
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
