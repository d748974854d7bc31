// Draws a fixed picture with the renderer's canvas and text (fills with a
// hole, strokes with every join and cap, dashes, transparency, text in
// Latin, Greek and Cyrillic with halos, a name along a curved road) into a
// PPM file, and says how long it took. Built natively and for Windows: the
// two pictures are the same, byte for byte.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "raster/canvas.h"
#include "raster/text.h"

using namespace tessellor;

// Exits 2 on a wrong argument count, and 1 when the bundled typeface will not load or the file
// cannot be opened or closed. Otherwise it exits 0.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rastersample OUT.ppm\n");
    return 2;
  }
  std::string error;
  Typeface* sans = BundledSans(&error);
  if (!sans) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The clock starts after the typeface has loaded and stops before the file is written, so only
  // the drawing is timed.
  auto start = std::chrono::steady_clock::now();
  Image image(640, 400, Rgb(242, 239, 233));
  // Two closed subpaths make up the lake: a quadrilateral, and a rectangle lying inside it from x
  // 400 to 480 and y 110 to 160. With even-odd filling the rectangle is crossed twice, so it stays
  // unfilled as a hole.
  Path lake;
  lake.MoveTo(330.2, 60.7);
  lake.LineTo(610.5, 90.1);
  lake.LineTo(560.3, 230.9);
  lake.LineTo(350.6, 200.4);
  lake.Close();
  lake.MoveTo(400, 110);
  lake.LineTo(400, 160);
  lake.LineTo(480, 160);
  lake.LineTo(480, 110);
  lake.Close();
  FillPath(&image, lake, FillRule::kEvenOdd, Rgb(170, 211, 223));
  Stroke shore;
  shore.width = 1.5;
  // The dash pattern runs 7 on, 3 off, 1 on, 3 off, a period of 14. The offset of 2.5 moves where
  // that pattern starts.
  shore.dashes = {7, 3, 1, 3};
  shore.dashOffset = 2.5;
  StrokePath(&image, lake, shore, Rgb(60, 90, 160), 0.8);
  std::vector<Path::Point> road;
  Path roadPath;
  // This gives 65 points, with x from 20 to 620 and y = 330 - 70·sin(3.1t), about 260 at the
  // middle and about 327 at the end. They are kept both as a point list for DrawAlong and as a
  // path for the strokes.
  for (int i = 0; i <= 64; ++i) {
    double t = i / 64.0;
    Path::Point p{20 + 600 * t, 330 - 70 * std::sin(t * 3.1)};
    road.push_back(p);
    if (i == 0) {
      roadPath.MoveTo(p.x, p.y);
    } else {
      roadPath.LineTo(p.x, p.y);
    }
  }
  // The dark 15-wide stroke lies under the light 12-wide one, which leaves a 1.5-pixel border on
  // each side.
  Stroke casing;
  casing.width = 15;
  StrokePath(&image, roadPath, casing, Rgb(190, 150, 80));
  casing.width = 12;
  StrokePath(&image, roadPath, casing, Rgb(252, 214, 164));
  int row = 0;
  // Rows go by join and columns by cap, one zigzag per pair. For example, row 2 and column 2 start
  // at (220.3, 280.6).
  for (LineJoin join : {LineJoin::kRound, LineJoin::kMiter, LineJoin::kBevel}) {
    int column = 0;
    for (LineCap cap : {LineCap::kRound, LineCap::kButt, LineCap::kSquare}) {
      Stroke s;
      s.width = 7;
      s.join = join;
      s.cap = cap;
      double x = 30.3 + 95 * column, y = 130.6 + 60 * row;
      Path zig;
      zig.MoveTo(x, y + 30);
      zig.LineTo(x + 20, y);
      zig.LineTo(x + 40, y + 30);
      zig.LineTo(x + 70, y + 10);
      StrokePath(&image, zig, s, Rgb(120, 40, 140), 0.6);
      ++column;
    }
    ++row;
  }
  sans->Draw(&image, 12, 30, "Köln · Zürich · Łódź · Ærøskøbing", 18, Rgb(0, 0, 0),
             Rgb(255, 255, 255), 2);
  sans->Draw(&image, 12.25, 55, "Αθήνα Θεσσαλονίκη · Москва Київ", 14.5, Rgb(70, 0, 90),
             Rgb(255, 255, 255), 1.5);
  sans->Draw(&image, 12.5, 75, "9 px: Санкт-Петербург \xFF\xE2\x82 \xEE\x80\x80", 9,
             Rgb(0, 0, 0), Rgb(255, 255, 255), 1);
  // The halo has the road's fill colour, so it blends into the road under the name.
  sans->DrawAlong(&image, road, "Hauptstraße — Москва — Αθήνα", 11, Rgb(40, 40, 40),
                  Rgb(252, 214, 164), 1);
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  // This is a binary PPM header. Each pixel is written as three bytes taken from its bits 16–23,
  // 8–15 and 0–7, and any higher bits are dropped.
  std::fprintf(out, "P6\n%d %d\n255\n", image.width, image.height);
  for (Pixel p : image.px) {
    unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16),
                            static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)};
    std::fwrite(rgb, 1, 3, out);
  }
  // Checking fclose turns a failed final write into exit 1. The time is printed either way.
  bool ok = std::fclose(out) == 0;
  std::printf("drawn in %.1f ms\n", ms);
  return ok ? 0 : 1;
}
