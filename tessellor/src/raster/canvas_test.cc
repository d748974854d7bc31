#include "raster/canvas.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "raster/stroker.h"

namespace tessellor {
namespace {

constexpr int kW = 200, kH = 160;
constexpr Pixel kWhite = 0xFFFFFFFF;

// One shape drawn by both: a fill or a stroke of a path.
struct Drawing {
  std::string name;
  Path path;
  bool stroke = false;
  FillRule rule = FillRule::kNonZero;
  Stroke style;
  Pixel colour = Rgb(20, 60, 160);
  double opacity = 1;
};

Image DrawOurs(const Drawing& d) {
  Image image(kW, kH, kWhite);
  if (d.stroke) {
    StrokePath(&image, d.path, d.style, d.colour, d.opacity);
  } else {
    FillPath(&image, d.path, d.rule, d.colour, d.opacity);
  }
  return image;
}

Image DrawCairo(const Drawing& d) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  for (const Path::Subpath& sp : d.path.subpaths()) {
    for (size_t i = 0; i < sp.points.size(); ++i) {
      if (i == 0) {
        cairo_move_to(cr, sp.points[i].x, sp.points[i].y);
      } else {
        cairo_line_to(cr, sp.points[i].x, sp.points[i].y);
      }
    }
    if (sp.closed) cairo_close_path(cr);
  }
  cairo_set_source_rgba(cr, ((d.colour >> 16) & 255) / 255.0, ((d.colour >> 8) & 255) / 255.0,
                        (d.colour & 255) / 255.0, d.opacity);
  if (d.stroke) {
    cairo_set_line_width(cr, d.style.width);
    cairo_set_line_join(cr, d.style.join == LineJoin::kRound   ? CAIRO_LINE_JOIN_ROUND
                            : d.style.join == LineJoin::kMiter ? CAIRO_LINE_JOIN_MITER
                                                               : CAIRO_LINE_JOIN_BEVEL);
    cairo_set_line_cap(cr, d.style.cap == LineCap::kRound  ? CAIRO_LINE_CAP_ROUND
                           : d.style.cap == LineCap::kButt ? CAIRO_LINE_CAP_BUTT
                                                           : CAIRO_LINE_CAP_SQUARE);
    cairo_set_miter_limit(cr, d.style.miterLimit);
    cairo_set_dash(cr, d.style.dashes.data(), static_cast<int>(d.style.dashes.size()),
                   d.style.dashOffset);
    cairo_stroke(cr);
  } else {
    cairo_set_fill_rule(cr, d.rule == FillRule::kEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                         : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  }
  cairo_surface_flush(s);
  Image image(kW, kH);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < kH; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < kW; ++x) image.at(x, y) = row[x];  // opaque: premultiplied is plain
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return image;
}

struct Difference {
  double mean = 0;  // mean |difference| over every channel of every pixel
  int max = 0;      // largest |difference| of one channel
  double inkOurs = 0, inkCairo = 0;  // summed darkness (255 − channel)
};

Difference Compare(const Image& a, const Image& b) {
  Difference d;
  double sum = 0;
  for (size_t i = 0; i < a.px.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      int ca = (a.px[i] >> shift) & 255, cb = (b.px[i] >> shift) & 255;
      sum += std::abs(ca - cb);
      d.max = std::max(d.max, std::abs(ca - cb));
      d.inkOurs += 255 - ca;
      d.inkCairo += 255 - cb;
    }
  }
  d.mean = sum / (a.px.size() * 3.0);
  return d;
}

Path Polyline(std::initializer_list<Path::Point> points, bool closed = false) {
  Path p;
  bool first = true;
  for (auto q : points) {
    if (first) {
      p.MoveTo(q.x, q.y);
      first = false;
    } else {
      p.LineTo(q.x, q.y);
    }
  }
  if (closed) p.Close();
  return p;
}

void AddRing(Path* p, double x0, double y0, double x1, double y1, bool clockwise) {
  p->MoveTo(x0, y0);
  if (clockwise) {
    p->LineTo(x1, y0);
    p->LineTo(x1, y1);
    p->LineTo(x0, y1);
  } else {
    p->LineTo(x0, y1);
    p->LineTo(x1, y1);
    p->LineTo(x1, y0);
  }
  p->Close();
}

std::vector<Drawing> Drawings() {
  std::vector<Drawing> all;
  auto fill = [&](std::string name, Path p, FillRule rule, double opacity = 1) {
    Drawing d;
    d.name = std::move(name);
    d.path = std::move(p);
    d.rule = rule;
    d.opacity = opacity;
    all.push_back(std::move(d));
  };
  auto stroke = [&](std::string name, Path p, Stroke s, double opacity = 1) {
    Drawing d;
    d.name = std::move(name);
    d.path = std::move(p);
    d.stroke = true;
    d.style = std::move(s);
    d.opacity = opacity;
    all.push_back(std::move(d));
  };

  // Polygons with a hole: the hole stays empty under even-odd both ways
  // round, under non-zero only when it runs the other way.
  for (bool sameWay : {true, false}) {
    Path p;
    AddRing(&p, 20.3, 15.6, 170.2, 140.4, true);
    AddRing(&p, 60.7, 50.2, 120.5, 100.9, sameWay);
    fill(std::string("hole, inner ring ") + (sameWay ? "same way" : "other way") + ", even-odd", p,
         FillRule::kEvenOdd);
    fill(std::string("hole, inner ring ") + (sameWay ? "same way" : "other way") + ", non-zero", p,
         FillRule::kNonZero);
  }
  // A star crossing itself: its middle is outside under even-odd only.
  {
    Path star;
    for (int k = 0; k < 5; ++k) {
      double a = -M_PI / 2 + k * 4 * M_PI / 5;
      double x = 100 + 70 * std::cos(a), y = 82 + 70 * std::sin(a);
      if (k == 0) {
        star.MoveTo(x, y);
      } else {
        star.LineTo(x, y);
      }
    }
    star.Close();
    fill("star, even-odd", star, FillRule::kEvenOdd);
    fill("star, non-zero", star, FillRule::kNonZero);
    fill("star, non-zero, 40 %", star, FillRule::kNonZero, 0.4);
  }
  // A polygon at sub-pixel offsets.
  for (double off : {0.0, 0.25, 0.5, 0.8}) {
    fill("slanted quad +" + std::to_string(off),
         Polyline({{30 + off, 20 + off}, {160 + off, 40.5 + off}, {140.3 + off, 130 + off},
                   {15 + off, 110.7 + off}},
                  true),
         FillRule::kNonZero);
  }

  // Thick polylines, every join with every cap, over a sharp corner (past
  // the miter limit), a right angle and a gentle bend.
  Path zigzag = Polyline({{20, 130}, {60, 30}, {75, 135}, {140, 135}, {140, 70}, {185, 40}});
  for (LineJoin join : {LineJoin::kRound, LineJoin::kMiter, LineJoin::kBevel}) {
    for (LineCap cap : {LineCap::kRound, LineCap::kButt, LineCap::kSquare}) {
      Stroke s;
      s.width = 14;
      s.join = join;
      s.cap = cap;
      stroke("zigzag join " + std::to_string(static_cast<int>(join)) + " cap " +
                 std::to_string(static_cast<int>(cap)),
             zigzag, s);
    }
  }
  {
    // A miter limit wide enough for the sharp corner.
    Stroke s;
    s.width = 8;
    s.join = LineJoin::kMiter;
    s.miterLimit = 10;
    stroke("zigzag, miter limit 10", zigzag, s);
  }
  // Dashes running on across corners, with an offset, round and butt caps,
  // on an open line and round a closed ring (its first and last dash join).
  {
    Stroke s;
    s.width = 5;
    s.dashes = {22, 9, 4, 9};
    s.dashOffset = 7;
    stroke("dashes, round caps", zigzag, s);
    s.cap = LineCap::kButt;
    s.join = LineJoin::kMiter;
    stroke("dashes, butt caps", zigzag, s);
    Stroke r;
    r.width = 6;
    r.dashes = {25, 10};
    r.dashOffset = 15;
    stroke("dashed closed ring", Polyline({{30, 30}, {170, 30}, {170, 130}, {30, 130}}, true), r);
    r.dashes = {17};  // an odd list is taken twice
    stroke("dashed ring, odd pattern", Polyline({{40, 20}, {160, 60}, {60, 140}}, true), r);
  }
  // A semi-transparent line crossing itself: no darker where it crosses.
  {
    Stroke s;
    s.width = 12;
    stroke("self-crossing, 50 %",
           Polyline({{20, 80}, {180, 80}, {150, 20}, {100, 140}, {60, 20}, {40, 150}}), s, 0.5);
    Stroke ring;
    ring.width = 9;
    ring.join = LineJoin::kMiter;
    stroke("closed ring, 60 %", Polyline({{40, 30}, {160, 40}, {150, 130}, {50, 120}}, true),
           ring, 0.6);
  }
  // Hairlines at sub-pixel offsets, and a road-like curve of short segments.
  for (double w : {0.5, 1.0, 1.5}) {
    for (double off : {0.0, 0.3, 0.5}) {
      Stroke s;
      s.width = w;
      stroke("hairline " + std::to_string(w) + " +" + std::to_string(off),
             Polyline({{10 + off, 10 + off},
                       {190 + off, 25 + off},
                       {100 + off, 150 + off},
                       {100 + off, 60 + off},
                       {30 + off, 60 + off}}),
             s);
    }
  }
  {
    Path curve;
    for (int i = 0; i <= 60; ++i) {
      double t = i / 60.0;
      double x = 15 + 170 * t, y = 80 + 50 * std::sin(t * 7) + 3 * std::sin(t * 41);
      if (i == 0) {
        curve.MoveTo(x, y);
      } else {
        curve.LineTo(x, y);
      }
    }
    Stroke s;
    s.width = 3;
    stroke("curve of short segments", curve, s);
    s.width = 7;
    stroke("curve of short segments, 50 %", curve, s, 0.5);
  }
  return all;
}

// The same paths drawn by cairo 1.16 and by the canvas, on white, differ
// by less than 0.6 levels a channel on average over the picture; at most 4
// pixels by more than 48 levels (where a dash ends within half a line's
// width of a corner and the outlines of the two overlap at the edge of the
// line: measured 84 at most), none by more than 96; the amount of ink is
// the same within 2.5 % (hairlines: cairo's 15 sub-rows against the exact
// area; 1.9 % measured).
TEST(Canvas, DrawsWhatCairoDraws) {
  for (const Drawing& d : Drawings()) {
    SCOPED_TRACE(d.name);
    Image ours = DrawOurs(d), theirs = DrawCairo(d);
    Difference diff = Compare(ours, theirs);
    int far = 0;
    for (size_t i = 0; i < ours.px.size(); ++i) {
      for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((ours.px[i] >> shift) & 255) -
                     static_cast<int>((theirs.px[i] >> shift) & 255)) > 48) {
          ++far;
          break;
        }
      }
    }
    EXPECT_LT(diff.mean, 0.6);
    EXPECT_LE(diff.max, 96);
    EXPECT_LE(far, 4);
    EXPECT_GT(diff.inkCairo, 0);
    EXPECT_NEAR(diff.inkOurs, diff.inkCairo, 0.025 * diff.inkCairo);
    std::printf("%-42s mean %.3f max %3d (%d over 48) ink %+.3f %%\n", d.name.c_str(), diff.mean,
                diff.max, far, 100 * (diff.inkOurs - diff.inkCairo) / diff.inkCairo);
  }
}

// A dash of no length is a dot with round caps, a square with square caps
// (cairo's documented rule, which cairo 1.16's own image backend does not
// keep), nothing with butt caps.
TEST(Canvas, DashesOfNoLengthAreDots) {
  for (LineCap cap : {LineCap::kRound, LineCap::kSquare, LineCap::kButt}) {
    Stroke s;
    s.width = 4;
    s.cap = cap;
    s.dashes = {0, 10};
    Image image(100, 20, kWhite);
    StrokePath(&image, Polyline({{5, 10}, {95, 10}}), s, Rgb(0, 0, 0));
    for (int k = 0; k < 9; ++k) {
      int x = 5 + 10 * k;
      SCOPED_TRACE(x);
      if (cap == LineCap::kButt) {
        EXPECT_EQ(image.at(x, 10), kWhite);
      } else {
        EXPECT_EQ(image.at(x, 10), Rgb(0, 0, 0));
        EXPECT_EQ(image.at(x - 1, 9), Rgb(0, 0, 0));
      }
      EXPECT_EQ(image.at(x + 5, 10), kWhite);  // between the dots
      EXPECT_EQ(image.at(x, 5), kWhite);
    }
    // The pixel [6, 7) × [11, 12) lies inside the square about (5, 10) and
    // across the edge of the disc.
    Pixel corner = image.at(6, 11);
    if (cap == LineCap::kSquare) EXPECT_EQ(corner, Rgb(0, 0, 0));
    if (cap == LineCap::kRound) EXPECT_TRUE(corner != Rgb(0, 0, 0) && corner != kWhite);
  }
}

TEST(Canvas, HolesFollowTheFillRule) {
  Path p;
  AddRing(&p, 10, 10, 90, 90, true);
  AddRing(&p, 30, 30, 70, 70, true);
  Image a(100, 100, kWhite), b(100, 100, kWhite);
  FillPath(&a, p, FillRule::kEvenOdd, Rgb(0, 0, 0));
  FillPath(&b, p, FillRule::kNonZero, Rgb(0, 0, 0));
  EXPECT_EQ(a.at(50, 50), kWhite);
  EXPECT_EQ(a.at(20, 20), Rgb(0, 0, 0));
  EXPECT_EQ(b.at(50, 50), Rgb(0, 0, 0));
  EXPECT_EQ(a.at(5, 5), kWhite);
}

// A semi-transparent stroke is laid once: where the line crosses itself,
// turns back or its round joins overlap the segments, the colour is the
// same as along a plain stretch.
TEST(Canvas, StrokeCoversItsAreaOnce) {
  Stroke s;
  s.width = 10;
  Image image(100, 100, kWhite);
  StrokePath(&image,
             Polyline({{10, 50}, {90, 50}, {50, 10}, {50, 90}, {70, 90}, {55, 85}, {80, 20}}), s,
             Rgb(0, 0, 0), 0.5);
  Pixel plain = image.at(25, 50);
  EXPECT_EQ(plain, Rgb(127, 127, 127)) << std::hex << plain;
  EXPECT_EQ(image.at(50, 50), plain);  // the crossing
  EXPECT_EQ(image.at(88, 50), plain);  // the sharp corner's round join
  EXPECT_EQ(image.at(60, 88), plain);  // the turn back
  EXPECT_EQ(image.at(5, 5), kWhite);
  // Dashes that overlap where the line crosses itself.
  Image dashed(100, 100, kWhite);
  s.dashes = {40, 5};
  StrokePath(&dashed, Polyline({{10, 50}, {90, 50}, {50, 10}, {50, 90}}), s, Rgb(0, 0, 0), 0.5);
  EXPECT_EQ(dashed.at(50, 50), plain);
}

// Transparency over a partly transparent picture: the colours are weighed
// by their alphas, as in source-over.
TEST(Canvas, BlendsOverTransparentPixels) {
  Path square = Polyline({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, true);
  Image clear(4, 4, 0x00000000);
  FillPath(&clear, square, FillRule::kNonZero, Rgb(200, 100, 50), 0.5);
  EXPECT_EQ(clear.at(1, 1), 0x80C86432u);  // the colour itself at half alpha
  Image half(4, 4, 0x800000FFu);           // blue at half alpha
  FillPath(&half, square, FillRule::kNonZero, Rgb(255, 0, 0), 0.5);
  // alpha 128 + 128 · 127 / 255 = 192; red 255 · 128 / 192, blue 255 · 64 / 192
  EXPECT_EQ(half.at(2, 2), 0xC0AA0055u) << std::hex << half.at(2, 2);
}

// What comes from outside the canvas's own arithmetic: points that are no
// numbers, far away, widths of nothing or everything, dashes too fine to
// count.
TEST(Canvas, BearsOutlandishInput) {
  const double inf = INFINITY, nan = NAN;
  Stroke s;
  s.width = 10;
  // A line through the picture from far outside it lies where it should.
  Image far(100, 100, kWhite);
  StrokePath(&far, Polyline({{-1e12, 50}, {1e12, 50}}), s, Rgb(0, 0, 0));
  for (int x : {0, 50, 99}) {
    EXPECT_EQ(far.at(x, 50), Rgb(0, 0, 0));
    EXPECT_EQ(far.at(x, 44), kWhite);
    EXPECT_EQ(far.at(x, 45), Rgb(0, 0, 0));
    EXPECT_EQ(far.at(x, 54), Rgb(0, 0, 0));
    EXPECT_EQ(far.at(x, 55), kWhite);
  }
  // Points that are not numbers are left out; the rest is drawn.
  Image holes(100, 100, kWhite);
  StrokePath(&holes, Polyline({{10, 20}, {nan, 3}, {90, 20}, {inf, -inf}}), s, Rgb(0, 0, 0));
  EXPECT_EQ(holes.at(50, 20), Rgb(0, 0, 0));
  FillPath(&holes, Polyline({{nan, nan}, {inf, 0}}, true), FillRule::kNonZero, Rgb(0, 0, 0));
  // Nothing drawn for no width, a width or opacity that is no number.
  Image none(50, 50, kWhite);
  Path line = Polyline({{0, 25}, {50, 25}});
  for (double w : {0.0, -3.0, nan, inf}) {
    Stroke t;
    t.width = w;
    StrokePath(&none, line, t, Rgb(0, 0, 0));
  }
  StrokePath(&none, line, s, Rgb(0, 0, 0), nan);
  FillPath(&none, Path(), FillRule::kNonZero, Rgb(0, 0, 0));
  StrokePath(nullptr, line, s, Rgb(0, 0, 0));
  for (Pixel p : none.px) ASSERT_EQ(p, kWhite);
  // Dashes too fine to count are drawn as a solid line (a million dashes
  // at most), and bad dash lists as no dashes.
  for (std::vector<double> dashes : std::vector<std::vector<double>>{
           {1e-9, 1e-9}, {0, 0}, {-1, 5}, {nan, 2}, {inf, 1}}) {
    Image fine(100, 100, kWhite);
    Stroke t;
    t.width = 4;
    t.dashes = dashes;
    auto start = std::chrono::steady_clock::now();
    StrokePath(&fine, Polyline({{-1e6, 50}, {1e6, 50}}), t, Rgb(0, 0, 0));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(fine.at(50, 50), Rgb(0, 0, 0));
  }
  // A stroke wider than the picture covers it.
  Image wide(40, 40, kWhite);
  Stroke huge;
  huge.width = 1e300;
  StrokePath(&wide, Polyline({{20, 20}, {21, 21}}), huge, Rgb(0, 0, 0));
  EXPECT_EQ(wide.at(0, 0), Rgb(0, 0, 0));
  EXPECT_EQ(wide.at(39, 39), Rgb(0, 0, 0));
}

// Timing: 10 000 short road segments (three-point polylines of about 20
// pixels, 3 pixels wide, round joins and caps) on 1024 × 768, as one path
// (laid once) and one call each. Printed, not judged (this build carries
// the sanitizers).
TEST(Canvas, StrokeTiming) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(0, 1024), y(0, 768), step(-12, 12);
  std::vector<Path> roads;
  Path all;
  for (int i = 0; i < 10000; ++i) {
    Path p;
    double px = x(rng), py = y(rng);
    p.MoveTo(px, py);
    all.MoveTo(px, py);
    for (int k = 0; k < 2; ++k) {
      px += step(rng);
      py += step(rng);
      p.LineTo(px, py);
      all.LineTo(px, py);
    }
    roads.push_back(std::move(p));
  }
  Stroke s;
  s.width = 3;
  Image image(1024, 768, kWhite);
  auto t0 = std::chrono::steady_clock::now();
  StrokePath(&image, all, s, Rgb(200, 80, 40));
  auto t1 = std::chrono::steady_clock::now();
  for (const Path& p : roads) StrokePath(&image, p, s, Rgb(40, 80, 200));
  auto t2 = std::chrono::steady_clock::now();
  std::printf("10 000 road segments on 1024 x 768: %.1f ms as one path, %.1f ms one by one\n",
              std::chrono::duration<double, std::milli>(t1 - t0).count(),
              std::chrono::duration<double, std::milli>(t2 - t1).count());
  size_t drawn = 0;
  for (Pixel p : image.px) drawn += p != kWhite;
  EXPECT_GT(drawn, 100000u);
}

}  // namespace
}  // namespace tessellor
