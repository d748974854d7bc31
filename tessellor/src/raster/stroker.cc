#include "raster/stroker.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace tessellor {
namespace {

using Point = Path::Point;

constexpr double kPi = 3.14159265358979323846;
// Points further out than this many pixels are pulled in to it: no picture
// comes near, and the rasterizer's arithmetic stays finite.
constexpr double kFar = 1e9;
// A dash pattern that would cut one stroke into more pieces than this is
// drawn solid (its gaps would be far below a pixel anyway), and so is the
// rest of a stroke once it has this many dashes in the picture: the time
// and memory a stroke takes stay bounded.
constexpr double kMaxDashPieces = 1e6;
constexpr size_t kMaxDashesDrawn = 200000;
// The widest stroke drawn: wider ones are drawn this wide (it covers any
// picture from anywhere in it).
constexpr double kMaxWidth = 1e6;

struct Vec {
  double x = 0, y = 0;
};

Vec Unit(Point a, Point b, double* length) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double l = std::sqrt(dx * dx + dy * dy);
  *length = l;
  return l > 0 ? Vec{dx / l, dy / l} : Vec{1, 0};
}

// The outline of one open polyline, one closed ring or one dot.
class Outliner {
 public:
  Outliner(const Stroke& s, Path* out)
      : h_(std::min(s.width, kMaxWidth) / 2), join_(s.join), cap_(s.cap), out_(out) {
    miterLimit_ = std::isfinite(s.miterLimit) ? s.miterLimit : 4;
    // Chords of a circle of radius h stay within the tolerance of the arc
    // when each spans at most 2·acos(1 − tolerance / h).
    step_ = h_ > kStrokeTolerance ? 2 * std::acos(1 - kStrokeTolerance / h_) : kPi / 2;
    step_ = std::max(step_, 2 * kPi / 1024);
    cosStep_ = std::cos(step_);
  }

  // `p` has at least two points, no two neighbours equal.
  void Open(const std::vector<Point>& p) {
    contour_.clear();
    Side(p);
    std::vector<Point> r(p.rbegin(), p.rend());
    Side(r);
    Flush();
  }

  // `p` has at least two points, no two neighbours (nor last and first)
  // equal; the segment from the last point back to the first is implied.
  void Closed(const std::vector<Point>& p) {
    contour_.clear();
    Ring(p);
    Flush();
    std::vector<Point> r(p.rbegin(), p.rend());
    Ring(r);
    Flush();
  }

  // A line of no length: a round cap draws a disc, a square cap a square
  // turned along `d`, a butt cap nothing.
  void Dot(Point p, Vec d) {
    contour_.clear();
    Vec n{-d.y, d.x};
    if (cap_ == LineCap::kRound) {
      Arc(p, n, -2 * kPi);
    } else if (cap_ == LineCap::kSquare) {
      Push(p, h_ * (n.x + d.x), h_ * (n.y + d.y));
      Push(p, h_ * (-n.x + d.x), h_ * (-n.y + d.y));
      Push(p, h_ * (-n.x - d.x), h_ * (-n.y - d.y));
      Push(p, h_ * (n.x - d.x), h_ * (n.y - d.y));
    }
    Flush();
  }

 private:
  void Push(Point p, double dx, double dy) { contour_.push_back({p.x + dx, p.y + dy}); }

  // Points on the circle of radius h about `c`, from direction `from` (a
  // unit vector) turning by `sweep` radians, both ends included.
  // Each point is the one before turned by the step: two sines and cosines
  // an arc, not two a point.
  void Arc(Point c, Vec from, double sweep) {
    int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / step_)));
    const double t = sweep / n, ct = std::cos(t), st = std::sin(t);
    Push(c, h_ * from.x, h_ * from.y);
    Vec v = from;
    for (int k = 1; k < n; ++k) {
      v = Vec{v.x * ct - v.y * st, v.x * st + v.y * ct};
      Push(c, h_ * v.x, h_ * v.y);
    }
    const double cs = std::cos(sweep), ss = std::sin(sweep);
    Push(c, h_ * (from.x * cs - from.y * ss), h_ * (from.x * ss + from.y * cs));
  }

  // The left side's corner at `p` between a segment in direction `din` (of
  // length `lin`) and one in `dout` (`lout`).
  void Join(Point p, Vec din, double lin, Vec dout, double lout) {
    Vec nin{-din.y, din.x}, nout{-dout.y, dout.x};
    double cross = din.x * dout.y - din.y * dout.x;
    double dot = din.x * dout.x + din.y * dout.y;
    if (cross > 0) {
      // Turning towards this side: it is the inner one. The two offset
      // lines meet at h·tan(θ/2) from the corner; when that lies within
      // both segments the outline takes the meeting point, else it goes
      // round through the corner itself, which keeps the winding positive
      // where a short segment's outline folds back.
      double t = h_ * cross / (1 + dot);
      if (1 + dot > 1e-12 && t <= 0.5 * lin && t <= 0.5 * lout) {
        double k = h_ / (1 + dot);
        Push(p, k * (nin.x + nout.x), k * (nin.y + nout.y));
      } else {
        Push(p, h_ * nin.x, h_ * nin.y);
        Push(p, 0, 0);
        Push(p, h_ * nout.x, h_ * nout.y);
      }
      return;
    }
    if (cross == 0 && dot > 0) {
      Push(p, h_ * nin.x, h_ * nin.y);
      return;
    }
    // The outer side (a turn back on itself counts as one on both sides).
    switch (join_) {
      case LineJoin::kRound:
        // A turn within one step of the arc is its two ends, with no
        // angle to work out.
        if (dot >= cosStep_) {
          Push(p, h_ * nin.x, h_ * nin.y);
          Push(p, h_ * nout.x, h_ * nout.y);
          return;
        }
        Arc(p, nin, -std::fabs(std::atan2(cross, dot)));
        return;
      case LineJoin::kMiter:
        // The miter's length over the line's width is 1 / cos(θ/2), and
        // cos²(θ/2) = (1 + cos θ) / 2.
        if (1 + dot > 1e-12 && 2 <= miterLimit_ * miterLimit_ * (1 + dot)) {
          double k = h_ / (1 + dot);
          Push(p, h_ * nin.x, h_ * nin.y);
          Push(p, k * (nin.x + nout.x), k * (nin.y + nout.y));
          Push(p, h_ * nout.x, h_ * nout.y);
          return;
        }
        [[fallthrough]];
      case LineJoin::kBevel:
        Push(p, h_ * nin.x, h_ * nin.y);
        Push(p, h_ * nout.x, h_ * nout.y);
        return;
    }
  }

  // The cap at the end `p` of a segment in direction `d`, from the left
  // side to the right.
  void Cap(Point p, Vec d) {
    Vec n{-d.y, d.x};
    switch (cap_) {
      case LineCap::kButt:
        return;
      case LineCap::kSquare:
        Push(p, h_ * (n.x + d.x), h_ * (n.y + d.y));
        Push(p, h_ * (-n.x + d.x), h_ * (-n.y + d.y));
        return;
      case LineCap::kRound:
        Arc(p, n, -kPi);
        return;
    }
  }

  // The left side of an open polyline, then the cap at its end.
  void Side(const std::vector<Point>& p) {
    size_t m = p.size();
    double lin = 0, lout = 0;
    Vec din = Unit(p[0], p[1], &lin);
    Push(p[0], -h_ * din.y, h_ * din.x);
    for (size_t j = 1; j + 1 < m; ++j) {
      Vec dout = Unit(p[j], p[j + 1], &lout);
      Join(p[j], din, lin, dout, lout);
      din = dout;
      lin = lout;
    }
    Push(p[m - 1], -h_ * din.y, h_ * din.x);
    Cap(p[m - 1], din);
  }

  // The left side of a closed ring, as one closed contour.
  void Ring(const std::vector<Point>& p) {
    size_t m = p.size();
    double lin = 0, lout = 0;
    Vec din = Unit(p[m - 1], p[0], &lin);
    for (size_t j = 0; j < m; ++j) {
      Vec dout = Unit(p[j], p[(j + 1) % m], &lout);
      Join(p[j], din, lin, dout, lout);
      din = dout;
      lin = lout;
    }
  }

  void Flush() {
    if (contour_.size() >= 3) {
      out_->MoveTo(contour_[0].x, contour_[0].y);
      for (size_t i = 1; i < contour_.size(); ++i) out_->LineTo(contour_[i].x, contour_[i].y);
      out_->Close();
    }
    contour_.clear();
  }

  double h_;
  LineJoin join_;
  LineCap cap_;
  double miterLimit_ = 4;
  double step_ = kPi / 2;
  double cosStep_ = 0;  // cos(step_)
  Path* out_;
  std::vector<Point> contour_;
};

// The subpath's finite points, pulled in to ±kFar, without repeats (nor the
// first point repeated at the end of a closed one).
std::vector<Point> Clean(const Path::Subpath& s) {
  std::vector<Point> p;
  p.reserve(s.points.size());
  for (Point q : s.points) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
    q.x = std::clamp(q.x, -kFar, kFar);
    q.y = std::clamp(q.y, -kFar, kFar);
    if (!p.empty() && p.back().x == q.x && p.back().y == q.y) continue;
    p.push_back(q);
  }
  if (s.closed)
    while (p.size() > 1 && p.back().x == p.front().x && p.back().y == p.front().y) p.pop_back();
  return p;
}

struct Piece {
  std::vector<Point> points;
  Vec dir;  // the direction of the line where the piece has no length
};

// The dash pattern made even (an odd list is taken twice over), or empty
// when it does not describe dashes (a negative or non-finite length, or no
// length at all).
std::vector<double> Pattern(const Stroke& s) {
  std::vector<double> d = s.dashes;
  double sum = 0;
  for (double v : d) {
    if (!std::isfinite(v) || v < 0) return {};
    sum += v;
  }
  if (d.empty() || !(sum > 0) || !std::isfinite(sum)) return {};
  if (d.size() % 2) d.insert(d.end(), s.dashes.begin(), s.dashes.end());
  return d;
}

// Cuts the polyline (closed: with its closing segment) into the pattern's
// dashes. The pattern starts afresh on every subpath, `offset` into it. On
// a closed ring a dash running over the start joins the one ending there.
// Returns false when the whole ring is one dash.
bool Dash(const std::vector<Point>& p, bool closed, const std::vector<double>& pattern,
          double offset, const std::function<bool(const Piece&)>& keep,
          std::vector<Piece>* pieces) {
  size_t n = pattern.size();
  double period = 0;
  for (double v : pattern) period += v;
  offset = std::fmod(offset, period);
  if (offset < 0) offset += period;
  size_t i = 0;
  // offset < period, so this ends within one round of the pattern.
  while (offset > 0 && offset >= pattern[i]) {
    offset -= pattern[i];
    i = (i + 1) % n;
  }
  double left = pattern[i] - offset;
  bool on = i % 2 == 0;
  bool startedOn = on;
  size_t first = pieces->size();
  bool headKept = false;  // the dash from the start of a ring is in `pieces`
  size_t toggles = 0;
  Piece cur;
  if (on) cur.points.push_back(p[0]);
  size_t segments = closed ? p.size() : p.size() - 1;
  for (size_t s = 0; s < segments; ++s) {
    Point a = p[s], b = p[(s + 1) % p.size()];
    double len = 0;
    Vec d = Unit(a, b, &len);
    double pos = 0;
    while (len - pos > left) {
      pos += left;
      Point q{a.x + d.x * pos, a.y + d.y * pos};
      if (on) {
        cur.points.push_back(q);
        cur.dir = d;
        if (keep(cur)) {
          pieces->push_back(std::move(cur));
          if (startedOn && toggles == 0) headKept = true;
        }
        cur = Piece{};
      } else {
        cur.points.assign(1, q);
      }
      on = !on;
      ++toggles;
      i = (i + 1) % n;
      left = pattern[i];
    }
    left -= len - pos;
    if (on) {
      cur.points.push_back(b);
      cur.dir = d;
    }
  }
  if (on && !cur.points.empty()) {
    if (closed && startedOn && toggles > 0 && headKept) {
      // The last dash runs on into the first one.
      Piece& head = (*pieces)[first];
      cur.points.insert(cur.points.end(), head.points.begin() + 1, head.points.end());
      head = std::move(cur);
    } else if (keep(cur)) {
      // (A first dash left out lies outside the picture, and so does the
      // corner where this one would have joined it.)
      pieces->push_back(std::move(cur));
    }
  }
  return !(closed && toggles == 0 && on);
}

double Length(const std::vector<Point>& p, bool closed) {
  double sum = 0, l = 0;
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    Unit(p[i], p[i + 1], &l);
    sum += l;
  }
  if (closed && p.size() > 1) {
    Unit(p.back(), p.front(), &l);
    sum += l;
  }
  return sum;
}

// The piece's points without repeats (dashes cut at a vertex repeat it).
void Dedupe(std::vector<Point>* p) {
  p->erase(std::unique(p->begin(), p->end(),
                       [](Point a, Point b) { return a.x == b.x && a.y == b.y; }),
           p->end());
}

}  // namespace

void StrokeOutline(const Path& path, const Stroke& stroke, Path* out, const ClipBox* clip) {
  if (!(stroke.width > 0) || !std::isfinite(stroke.width)) return;
  Outliner outliner(stroke, out);
  // How far the outline reaches from the line: a miter up to its limit, a
  // square cap by √2, everything else by half the width.
  double h = std::min(stroke.width, kMaxWidth) / 2;
  double reach = h * std::max(stroke.join == LineJoin::kMiter && std::isfinite(stroke.miterLimit)
                                  ? stroke.miterLimit
                                  : 1.0,
                              1.5) +
                 2;
  auto visible = [&](const std::vector<Point>& p) {
    if (!clip) return true;
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point& q : p) {
      x0 = std::min(x0, q.x);
      x1 = std::max(x1, q.x);
      y0 = std::min(y0, q.y);
      y1 = std::max(y1, q.y);
    }
    return x1 + reach >= clip->x0 && x0 - reach <= clip->x1 && y1 + reach >= clip->y0 &&
           y0 - reach <= clip->y1;
  };
  size_t dashesDrawn = 0;
  bool tooMany = false;
  auto keep = [&](const Piece& piece) {
    if (!visible(piece.points)) return false;
    if (++dashesDrawn > kMaxDashesDrawn) tooMany = true;
    return !tooMany;
  };
  std::vector<double> pattern = Pattern(stroke);
  double dashOffset = std::isfinite(stroke.dashOffset) ? stroke.dashOffset : 0;
  // Dashes are counted over the whole path: past the bound, the rest is
  // drawn solid.
  double dashBudget = kMaxDashPieces;
  std::vector<Piece> pieces;
  for (const Path::Subpath& s : path.subpaths()) {
    std::vector<Point> p = Clean(s);
    if (p.empty() || !visible(p)) continue;
    if (p.size() == 1) {
      outliner.Dot(p[0], {1, 0});
      continue;
    }
    bool solid = pattern.empty() || tooMany;
    if (!solid) {
      double period = 0;
      for (double v : pattern) period += v;
      double count = Length(p, s.closed) / period * static_cast<double>(pattern.size()) + 2;
      if (count > dashBudget) {
        solid = true;
      } else {
        dashBudget -= count;
      }
    }
    if (!solid) {
      pieces.clear();
      bool whole = !Dash(p, s.closed, pattern, dashOffset, keep, &pieces);
      if (!whole && !tooMany) {
        for (Piece& piece : pieces) {
          Dedupe(&piece.points);
          if (piece.points.size() >= 2) {
            outliner.Open(piece.points);
          } else if (piece.points.size() == 1) {
            outliner.Dot(piece.points[0], piece.dir);
          }
        }
        continue;
      }
    }
    if (s.closed) {
      outliner.Closed(p);
    } else {
      outliner.Open(p);
    }
  }
}

}  // namespace tessellor
