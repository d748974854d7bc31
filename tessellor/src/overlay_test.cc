#include "overlay.h"

#include <gtest/gtest.h>

#include <string>

#include "font.h"
#include "geography.h"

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

}  // namespace
}  // namespace tessellor
