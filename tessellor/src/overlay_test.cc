#include "overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "font.h"
#include "geography.h"
#include "paint.h"

namespace tessellor {
namespace {

const Pixel kPlain = Rgb(170, 211, 223);

bool Dark(Pixel p) { return ((p >> 16) & 255) < 110 && ((p >> 8) & 255) < 110 && (p & 255) < 110; }

// Dark pixels in [x0, x1) x [y0, y1).
int DarkIn(const Image& image, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += Dark(image.at(x, y));
  return n;
}

TEST(Graticule, StepIsTheNextNiceOne) {
  struct Case {
    double least, step;
  } cases[] = {{0.00031, 0.0005}, {0.0011, 0.002}, {0.3, 0.5}, {0.7, 1}, {1, 1},   {1.2, 2}, {3, 5},
               {6, 10},           {12, 15},        {16, 30},   {40, 45}, {50, 90}, {400, 90}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(GraticuleStep(c.least), c.step) << c.least;
}

TEST(Graticule, Labels) {
  struct Case {
    double value, step;
    bool latitude;
    const wchar_t* text;
  } cases[] = {
      {52, 1, true, L"52\u00B0N"},
      {-33, 1, true, L"33\u00B0S"},
      {0, 30, true, L"0\u00B0"},
      {4.5, 0.5, false, L"4.5\u00B0E"},
      {4.0, 0.5, false, L"4\u00B0E"},
      {-0.25, 0.05, false, L"0.25\u00B0W"},
      {180, 30, false, L"180\u00B0"},
      {-180, 30, false, L"180\u00B0"},
      {210, 30, false, L"150\u00B0W"},
      {-390, 30, false, L"30\u00B0W"},
      {51.0005, 0.0005, true, L"51.0005\u00B0N"},
      {0.1 + 0.2, 0.1, true, L"0.3\u00B0N"},
  };
  for (const Case& c : cases) EXPECT_EQ(DegreeLabel(c.value, c.step, c.latitude), c.text);
}

TEST(Graticule, LinesAndLabelsOnTheMap) {
  const Area world{90, -180, -90, 180};
  for (int magnify : {0, 2}) {
    Image image(1024, 768, kPlain);
    DrawGraticule(world, magnify, &image);
    const int meridian = 512, equator = 384, mid = 600;
    // The 0° meridian and the equator cross the map; the map between lines
    // is untouched.
    int wide = 0;
    for (int x = meridian - 3; x <= meridian + 3; ++x) wide += image.at(x, mid) != kPlain;
    EXPECT_EQ(wide, magnify ? 2 : 1) << "meridian width at magnify " << magnify;
    EXPECT_NE(image.at(100, equator), kPlain);
    EXPECT_EQ(image.at(meridian + 20, mid), kPlain);
    // A longitude label at the top just east of its line, a latitude label
    // at the left edge just above its line; none in the middle of the map.
    EXPECT_GT(DarkIn(image, meridian + 1, 0, meridian + 40, 30), 5);
    EXPECT_GT(DarkIn(image, 0, equator - 30, 40, equator), 5);
    EXPECT_EQ(DarkIn(image, 600, 300, 700, 360), 0);
    // Labels grow with magnify.
    int rows = 0;
    for (int y = 0; y < 40; ++y) rows += DarkIn(image, meridian + 1, y, meridian + 60, y + 1) > 0;
    EXPECT_EQ(rows, magnify ? 14 : 7);
  }
}

TEST(Font, EveryCharacterHasItsOwnGlyphAndScales) {
  auto draw = [](const std::wstring& text, int scale) {
    Image image(60, 40, kPlain);
    DrawText(&image, 2, 2, text, scale, Rgb(0, 0, 0));
    return image;
  };
  const Image unknown = draw(L"?", 1);
  std::wstring all;
  for (wchar_t c = 33; c < 127; ++c) all += c;
  all += L"\u00B0\u00A9";
  for (wchar_t c : all) {
    if (c == L'?') continue;
    EXPECT_NE(draw(std::wstring(1, c), 1).px, unknown.px) << "no glyph for " << char(c);
  }
  EXPECT_EQ(draw(L"\u4E2D", 1).px, unknown.px);
  EXPECT_EQ(draw(L"\u00E9\u00DC\u00E7", 1).px, draw(L"eUc", 1).px);
  // 'H' is 5 x 7; at scale 2 its box is 10 x 14.
  for (int scale : {1, 2, 3}) {
    Image image = draw(L"H", scale);
    int x0 = 99, y0 = 99, x1 = -1, y1 = -1;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if (image.at(x, y) != kPlain) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    EXPECT_EQ(x1 - x0 + 1, 5 * scale);
    EXPECT_EQ(y1 - y0 + 1, 7 * scale);
    EXPECT_EQ(TextWidth(L"HH", scale), 11 * scale);
  }
}

TEST(Attribution, BoxInTheBottomRightCornerStacksUpwards) {
  const std::wstring text = L"\u00A9 OpenStreetMap contributors";
  // Rows touched at the right edge, from the bottom up.
  auto boxRows = [](const Image& image) {
    int top = image.height;
    while (top > 0 && image.at(image.width - 1, top - 1) != kPlain) --top;
    return image.height - top;
  };
  int height[2] = {};
  for (int magnify : {0, 2}) {
    Image image(400, 300, kPlain);
    DrawAttribution(text, magnify, 0, &image);
    int h = boxRows(image);
    height[magnify / 2] = h;
    int w = TextWidth(text, magnify ? 2 : 1);
    EXPECT_GT(DarkIn(image, 400 - w - 10, 300 - h, 400, 300), 30);
    EXPECT_EQ(image.at(400 - w - 20, 300 - 1), kPlain);  // left of the box
    EXPECT_EQ(image.at(399, 300 - h - 1), kPlain);       // above it
    // Lighter than the map under it, so the text reads.
    EXPECT_GT(image.at(399, 299) & 255, kPlain & 255);

    Image two(400, 300, kPlain);
    DrawAttribution(text, magnify, 0, &two);
    DrawAttribution(L"Coastlines: GSHHG", magnify, 1, &two);
    EXPECT_EQ(boxRows(two), 2 * h);
    EXPECT_GT(DarkIn(two, 300, 300 - 2 * h, 400, 300 - h), 10);
  }
  EXPECT_EQ(height[1], 2 * height[0]);
  EXPECT_GE(height[0], kFontHeight);
}

TEST(Locator, TextOfKnownPlaces) {
  struct Case {
    double lat, lon;
    int pairs;
    const wchar_t* text;
  } cases[] = {
      {52.0001, 4.0001, 2, L"JO22"},        // the square's south-west corner
      {52.9999, 5.9999, 2, L"JO22"},        // and its north-east one
      {41.70834, -72.74999, 3, L"FN31pr"},  // the subsquare's south-west corner
      {41.7147, -72.7272, 4, L"FN31pr21"},  // Newington, Connecticut
      {51.4779, -0.0015, 3, L"IO91xl"},     // Greenwich
      {-33.8688, 151.2093, 3, L"QF56od"},   // Sydney
      {48.1372, 11.5756, 1, L"JN"},         // Munich
      {-90, -180, 4, L"AA00aa00"},
      {89.99999, 179.99999, 4, L"RR99xx99"},
      {90, 180, 3, L"AR09ax"},    // the pole's row; 180° is -180°
      {52.5, 364.5, 2, L"JO22"},  // longitudes wrap
      {52.5, -355.5, 2, L"JO22"},
      {-0.0001, -0.0001, 2, L"II99"},
      {0, 0, 2, L"JJ00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Locator(c.lat, c.lon, c.pairs), c.text) << c.lat << " " << c.lon;
  EXPECT_DOUBLE_EQ(LocatorCellLon(3) * 60, 5);    // 5'
  EXPECT_DOUBLE_EQ(LocatorCellLat(3) * 60, 2.5);  // 2.5'
}

// The changed pixels across a line through (x, y) (a column when
// `vertical`), as first and last; -1 when none within `reach` pixels.
std::pair<int, int> LineAround(const Image& image, int x, int y, bool vertical, int reach) {
  const int at = vertical ? x : y;
  int first = -1, last = -1;
  for (int d = -reach; d <= reach; ++d) {
    int px = vertical ? x + d : x, py = vertical ? y : y + d;
    if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
    if (image.at(px, py) != kPlain) {
      if (first < 0) first = at + d;
      last = at + d;
    }
  }
  return {first, last};
}

TEST(Locator, LinesLandWhereTheLinearScalePutsTheCorners) {
  struct Case {
    const char* name;
    Area area;
    int width, height, magnify;
    int level;        // the finest level drawn
    double lat, lon;  // a cell corner on the map
    int cornerLevel;  // the coarsest level whose corner it is
  };
  const Case cases[] = {
      {"fields, world", {90, -180, -90, 180}, 1024, 768, 0, 1, 50, 0, 1},
      {"fields, FN", {90, -180, -90, 180}, 1024, 768, 0, 1, 40, -80, 1},
      {"squares, Europe", {60, -10, 35, 30}, 1024, 768, 0, 2, 52, 4, 2},
      {"squares, New England", {50, -90, 30, -60}, 1024, 768, 0, 2, 41, -74, 2},
      {"subsquares, JO22", {52.6, 3.5, 51.6, 5.5}, 1024, 768, 0, 3, 52, 4, 2},
      {"subsquares, FN31pr",
       {42.0, -73.3, 41.2, -71.9},
       1024,
       768,
       0,
       3,
       41 + 17 / 24.0,
       -72.75,
       3},
      {"extended, JO22", {52.03, 3.98, 51.99, 4.06}, 1024, 768, 0, 4, 52, 4, 2},
      {"extended, FN31pr",
       {41.73, -72.79, 41.69, -72.71},
       1024,
       768,
       0,
       4,
       41 + 17 / 24.0,
       -72.75,
       3},
      {"squares, magnify 2", {55, -2, 48, 12}, 1024, 768, 2, 2, 52, 4, 2},
      {"subsquares, magnify 4", {52.3, 3.8, 51.8, 4.6}, 1024, 768, 4, 3, 52, 4, 2},
  };
  for (const Case& c : cases) {
    // As asked, and mirrored east-west, north-south and both.
    for (int mirror = 0; mirror < 4; ++mirror) {
      Area a = c.area;
      if (mirror & 1) std::swap(a.lon1, a.lon2);
      if (mirror & 2) std::swap(a.lat1, a.lat2);
      SCOPED_TRACE(std::string(c.name) + " mirror " + std::to_string(mirror));
      ASSERT_EQ(LocatorLevel(a, c.width, c.height, c.magnify), c.level);
      Image image(c.width, c.height, kPlain);
      DrawLocatorGrid(a, c.magnify, &image);
      const double sx = c.width / (a.lon2 - a.lon1), sy = c.height / (a.lat2 - a.lat1);
      // The pixel holding the corner; one exactly on a pixel edge (here by
      // decimal rounding) counts to the pixel after it.
      const int x = static_cast<int>(std::floor((c.lon - a.lon1) * sx + 1e-6));
      const int y = static_cast<int>(std::floor((c.lat - a.lat1) * sy + 1e-6));
      // Coarse lines (the level above the finest, or fields alone) are two
      // line widths, fine ones one; a line width is 1, 2, 3 pixels at
      // magnify 0, 2, 4.
      const int s = MagnifyScale(c.magnify);
      const bool coarse = c.cornerLevel < c.level || c.level == 1;
      const int width = (coarse ? 2 : 1) * s;
      // Looked at a third of a fine cell away from the corner, clear of the
      // labels in the corners.
      const int across = static_cast<int>(std::lround(LocatorCellLat(c.level) / 3 * sy));
      const int down = static_cast<int>(std::lround(LocatorCellLon(c.level) * 2 / 3 * sx));
      // Labels keep two line widths from the lines.
      auto [x0, x1] = LineAround(image, x, y + across, true, s + 1);
      auto [y0, y1] = LineAround(image, x + down, y, false, s + 1);
      EXPECT_LE(x0, x);
      EXPECT_GE(x1, x);
      EXPECT_EQ(x1 - x0 + 1, width) << x0 << ".." << x1 << " around " << x;
      EXPECT_LE(y0, y);
      EXPECT_GE(y1, y);
      EXPECT_EQ(y1 - y0 + 1, width) << y0 << ".." << y1 << " around " << y;
      // The cell north-east of the corner has its label in that corner:
      // to its right and above, or to the left / below on a mirrored map.
      const int dx = sx > 0 ? 1 : -1, dy = sy < 0 ? -1 : 1;
      int label = 0;
      for (int j = 1; j < 16 * s; ++j)
        for (int i = 1; i < 60 * s; ++i) {
          int px = x + dx * i, py = y + dy * j;
          if (px < 0 || py < 0 || px >= c.width || py >= c.height) continue;
          Pixel p = image.at(px, py);
          label += ((p >> 16) & 255) > 120 && ((p >> 8) & 255) < 40;
        }
      EXPECT_GT(label, 15 * s * s);
    }
  }
}

TEST(Locator, NoGridWhereFieldsWouldCrowd) {
  EXPECT_EQ(LocatorLevel({90, -180, -90, 180}, 640, 480, 0), 1);
  EXPECT_EQ(LocatorLevel({90, -180, -90, 180}, 640, 480, 4), 0);
  EXPECT_EQ(LocatorLevel({90, -180, -90, 180}, 100, 80, 0), 0);
  EXPECT_EQ(LocatorLevel({1, 1, 1, 2}, 100, 80, 0), 0);  // no extent
}

TEST(ScaleBar, RoundLengthsOnTheLinearScaleAtTheCentreLatitude) {
  struct Case {
    Area area;
    int width, height, magnify;
    const wchar_t *km, *mi;  // null: no bar
  } cases[] = {
      {{1, 0, -1, 10}, 1024, 768, 0, L"100 km", L"100 mi"},
      {{61, 0, 59, 10}, 1024, 768, 0, L"50 km", L"50 mi"},
      {{-59, 0, -61, 10}, 1024, 768, 0, L"50 km", L"50 mi"},
      {{1, 10, -1, 0}, 1024, 768, 2, L"200 km", L"200 mi"},  // mirrored, longer bar
      {{52.6, 4.6, 52.2, 5.2}, 640, 480, 0, L"5 km", L"5 mi"},
      {{52.0020, 4.3500, 52.0000, 4.3540}, 500, 350, 0, L"50 m", L"200 ft"},
      {{60, -10, 35, 30}, 1024, 768, 4, L"1000 km", L"500 mi"},
      {{60, -10, 0, 30}, 1024, 768, 0, L"500 km", L"200 mi"},  // 60° of latitude
      {{61, -10, 0, 30}, 1024, 768, 0, nullptr, nullptr},      // more
      {{90, -180, -90, 180}, 1024, 768, 0, nullptr, nullptr},
      {{1, 0, -1, 10}, 40, 30, 0, nullptr, nullptr},  // too small for a bar
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.area.lat1 << " " << c.area.lon1 << " " << c.width);
    ScaleBar bar = ChooseScaleBar(c.area, c.width, c.height, c.magnify);
    ASSERT_EQ(bar.shown, c.km != nullptr);
    if (!c.km) continue;
    EXPECT_EQ(bar.metric.label, c.km);
    EXPECT_EQ(bar.imperial.label, c.mi);
    // Metres a pixel along the centre latitude: a degree of longitude is
    // cos(latitude) times a degree of the equator.
    const double lat = (c.area.lat1 + c.area.lat2) / 2;
    const double perPixel = 6371008.8 * 3.14159265358979 / 180 *
                            std::cos(lat * 3.14159265358979 / 180) *
                            std::fabs(c.area.lon2 - c.area.lon1) / c.width;
    const double most = std::min(c.width / 3.0, 150.0 * MagnifyScale(c.magnify));
    for (const ScaleLength* l : {&bar.metric, &bar.imperial}) {
      EXPECT_NEAR(l->pixels, l->metres / perPixel, 1e-6 * l->pixels);
      EXPECT_LE(l->pixels, most + 1e-9);
      // The next round length up would not fit: 1 -> 2 -> 5 -> 10.
      const double unit = l == &bar.metric ? (l->metres >= 1000 ? 1000 : 1)
                                           : (l->metres >= 1609.344 ? 1609.344 : 0.3048);
      const double n = l->metres / unit, lead = n / std::pow(10, std::floor(std::log10(n) + 1e-9));
      EXPECT_TRUE(std::fabs(lead - 1) < 1e-9 || std::fabs(lead - 2) < 1e-9 ||
                  std::fabs(lead - 5) < 1e-9)
          << n;
      EXPECT_GT(l->pixels * (std::fabs(lead - 2) < 1e-9 ? 2.5 : 2), most);
    }
  }
}

TEST(ScaleBar, DrawnTicksAreTheLengthApart) {
  for (int magnify : {0, 2, 4}) {
    SCOPED_TRACE(magnify);
    const Area a{53, 3, 51, 7};
    Image image(1024, 768, kPlain);
    DrawScaleBar(a, magnify, {}, &image);
    const Rect box = ScaleBarRect(a, magnify, 1024, 768, {});
    const ScaleBar bar = ChooseScaleBar(a, 1024, 768, magnify);
    ASSERT_FALSE(box.Empty());
    EXPECT_EQ(box.x0, 0);
    EXPECT_EQ(box.y1, 768);
    const int s = MagnifyScale(magnify);
    // The km ticks cross the upper row, the miles ticks the lower one.
    const int rows[2] = {box.y0 + 3 * s, box.y1 - 3 * s - 1};
    const ScaleLength* parts[2] = {&bar.metric, &bar.imperial};
    for (int r = 0; r < 2; ++r) {
      std::vector<int> starts;  // where dark runs begin along the row
      for (int x = box.x0; x < box.x1; ++x)
        if (Dark(image.at(x, rows[r])) && (x == box.x0 || !Dark(image.at(x - 1, rows[r]))))
          starts.push_back(x);
      ASSERT_GE(starts.size(), 3u);  // two ticks, then the label
      EXPECT_EQ(starts[1] - starts[0], std::lround(parts[r]->pixels));
      EXPECT_EQ(DarkIn(image, starts[0], rows[r], starts[0] + s, rows[r] + 1), s);  // tick width
    }
    // Nothing outside its box.
    EXPECT_EQ(DarkIn(image, box.x1, 0, 1024, 768) + DarkIn(image, 0, 0, box.x1, box.y0), 0);
  }
}

TEST(Attribution, WrapsOrShrinksButNeverCuts) {
  const std::vector<std::wstring> texts = {L"\u00A9 OpenStreetMap contributors",
                                           L"Coastlines: GSHHG (Wessel & Smith)"};
  // The glyphs' pixels at a scale, drawn on one long line each.
  auto glyphPixels = [&](int magnify) {
    Image wide(2000, 100, kPlain);
    DrawAttributions(texts, magnify, &wide);
    return DarkIn(wide, 0, 0, 2000, 100);
  };
  struct Case {
    int width, height, magnify, scaleOf;  // the glyphs come out at scaleOf's size
  } cases[] = {{320, 240, 2, 2}, {320, 240, 4, 4}, {200, 200, 0, 0},
               {90, 200, 2, 0},  {40, 300, 0, 0},  {1024, 768, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " magnify " << c.magnify);
    Image image(c.width, c.height, kPlain);
    DrawAttributions(texts, c.magnify, &image);
    const Rect r = AttributionRect(texts, c.magnify, c.width, c.height);
    EXPECT_GE(r.x0, 0);
    EXPECT_EQ(r.x1, c.width);
    EXPECT_EQ(r.y1, c.height);
    EXPECT_GE(r.y0, 0);
    // Every glyph pixel is on the map, none beyond the box.
    EXPECT_EQ(DarkIn(image, 0, 0, c.width, c.height), glyphPixels(c.scaleOf));
    EXPECT_EQ(DarkIn(image, r.x0, r.y0, r.x1, r.y1), glyphPixels(c.scaleOf));
  }
  // 320 x 240 at magnify 2: the geography's line wraps at a blank.
  const Rect r = AttributionRect(texts, 2, 320, 240);
  EXPECT_EQ(r.y1 - r.y0, 3 * (kFontHeight + 2) * 2);
}

TEST(Overlays, NoLabelUnderTheScaleBarOrTheAttribution) {
  const Area europe{60, -10, 35, 30};
  const std::vector<std::wstring> texts = {L"\u00A9 OpenStreetMap contributors",
                                           L"Coastlines: GSHHG (Wessel & Smith)"};
  for (int magnify : {0, 2}) {
    Image image(1024, 768, kPlain);
    DrawOverlays(europe, magnify, GridKind::kBoth, true, texts, &image);
    Image bare(1024, 768, kPlain);
    DrawScaleBar(europe, magnify, texts, &bare);
    DrawAttributions(texts, magnify, &bare);
    for (const Rect& r : {ScaleBarRect(europe, magnify, 1024, 768, texts),
                          AttributionRect(texts, magnify, 1024, 768)}) {
      ASSERT_FALSE(r.Empty());
      int redLabel = 0;
      for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
          Pixel p = image.at(x, y);
          redLabel += ((p >> 16) & 255) > 120 && ((p >> 8) & 255) < 40;
        }
      EXPECT_EQ(redLabel, 0);
      EXPECT_EQ(DarkIn(image, r.x0, r.y0, r.x1, r.y1), DarkIn(bare, r.x0, r.y0, r.x1, r.y1));
    }
    EXPECT_FALSE(ScaleBarRect(europe, magnify, 1024, 768, texts)
                     .Overlaps(AttributionRect(texts, magnify, 1024, 768)));
  }
  // Where the attribution reaches into the bar's corner, a shorter bar
  // stays beside it while one fits, else the bar goes above it.
  struct Case {
    int width, magnify;
    bool beside;
  } cases[] = {{800, 4, true}, {640, 4, false}, {640, 2, true}, {320, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " magnify " << c.magnify);
    const Area a{60.4, 24.0, 59.6, 26.0};
    const std::vector<std::wstring> osm = {texts[0]};
    const Rect bar = ScaleBarRect(a, c.magnify, c.width, 600, osm);
    const Rect text = AttributionRect(osm, c.magnify, c.width, 600);
    ASSERT_FALSE(bar.Empty());
    EXPECT_FALSE(bar.Overlaps(text));
    EXPECT_EQ(bar.y1 == 600, c.beside);
    EXPECT_EQ(bar.y1 == text.y0, !c.beside);
  }
}

}  // namespace
}  // namespace tessellor
