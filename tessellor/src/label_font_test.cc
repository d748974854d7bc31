#include "label_font.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster/text.h"

namespace tessellor {
namespace {

const Pixel kBlank = Rgb(1, 2, 3);

// The box of every pixel drawn over a blank picture; empty when none.
Rect Inked(const Image& image) {
  Rect r{image.width, image.height, 0, 0};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.at(x, y) != kBlank)
        r = Rect{std::min(r.x0, x), std::min(r.y0, y), std::max(r.x1, x + 1), std::max(r.y1, y + 1)};
  return r;
}

LabelCandidate Name(const std::string& text, double sizePx, bool bold) {
  LabelCandidate c;
  c.text = text;
  c.sizePx = sizePx;
  c.bold = bold;
  return c;
}

// A name's cell as measured holds all it draws, halo included, within the
// line-width the placement keeps around it; the baseline is where the cell
// says, so names of one size stand on one line.
TEST(TypefaceLabelFont, TheCellHoldsWhatIsDrawn) {
  const LabelFont font = TypefaceLabelFont();
  for (double size : {9.0, 9.5, 18.0, 28.5})
    for (bool bold : {false, true})
      for (const char* text : {"Paris", "Ålesund", "Gdynia", "Köln", "Zürich", "Бережани",
                               "Θεσσαλονίκη", "Saint John’s"}) {
        SCOPED_TRACE(std::string(text) + " at " + std::to_string(size) + (bold ? " bold" : ""));
        const LabelCandidate c = Name(text, size, bold);
        const TextSize cell = font.measure(c);
        const int s = size < 15 ? 1 : size < 25 ? 2 : 3;  // the placement's margin
        Image image(600, 120, kBlank);
        font.draw(&image, 50, 40, c);
        const Rect ink = Inked(image);
        ASSERT_FALSE(ink.Empty());
        EXPECT_GE(ink.x0, 50 - s);
        EXPECT_GE(ink.y0, 40 - s);
        EXPECT_LE(ink.x1, 50 + cell.width + s);
        EXPECT_LE(ink.y1, 40 + cell.height + s);
        // Not much larger than the ink either.
        EXPECT_LE(cell.width, ink.x1 - ink.x0 + 2);
        EXPECT_LE(cell.height, ink.y1 - ink.y0 + 2);
        // The capitals' tops a cell's ascent above the baseline.
        const TextSize caps = font.measure(Name("H", size, bold));
        EXPECT_GE(cell.ascent, caps.ascent);
      }
}

// Names along lines: laid out letter by letter, placed after the names
// beside their points and clear of them and of each other, drawn along
// their lines; a line too short or too bent for its name has none.
TEST(TypefaceLabelFont, NamesAlongLinesKeepClearOfOtherLabels) {
  const LabelFont font = TypefaceLabelFont();
  auto road = [](const char* name, std::vector<double> line, double priority) {
    LabelCandidate c = Name(name, 10, false);
    c.kind = LabelCandidate::Kind::kRoad;
    c.along = std::move(line);
    c.priority = priority;
    return c;
  };
  LabelCandidate town = Name("Town", 10, true);
  town.kind = LabelCandidate::Kind::kPlace;
  town.x = 150;
  town.y = 100;
  town.dotRadius = 2.5;
  town.priority = 1;
  const std::vector<LabelCandidate> list = {
      road("High Street", {20, 40, 280, 40}, 0.5),
      // Crosses the first: the lower one gives way.
      road("Bridge Road", {150, 8, 151, 76}, 0.4),
      // Over the town: comes after it, and finds no room there.
      road("Long Lane", {100, 100, 200, 101}, 0.9),
      road("Old Way Far Too Long", {30, 160, 60, 160}, 0.3),
      road("Zigzag", {30, 180, 40, 170, 50, 180, 60, 170, 70, 180, 80, 170}, 0.2),
      road("Diagonal Road", {20, 190, 120, 110}, 0.1),
      town,
  };
  const std::vector<PlacedLabel> placed = PlaceLabels(list, 300, 200, 1, font, nullptr);
  std::vector<size_t> named;
  for (const PlacedLabel& p : placed) named.push_back(p.candidate);
  EXPECT_EQ(named, (std::vector<size_t>{6, 0, 5}));
  for (size_t i = 0; i < placed.size(); ++i)
    for (size_t j = i + 1; j < placed.size(); ++j) {
      if (list[placed[i].candidate].along.empty() || list[placed[j].candidate].along.empty())
        EXPECT_FALSE(placed[i].box.Overlaps(placed[j].box));
    }
  // Each letter's box, as laid out, inside the box it was placed by.
  for (const PlacedLabel& p : placed) {
    std::vector<Rect> boxes;
    if (list[p.candidate].along.empty()) continue;
    ASSERT_TRUE(font.layoutAlong(list[p.candidate], &boxes));
    for (const Rect& b : boxes)
      EXPECT_TRUE(b.x0 >= p.box.x0 && b.y0 >= p.box.y0 && b.x1 <= p.box.x1 && b.y1 <= p.box.y1);
  }
  // Drawn along the road: High Street's letters about its line at y 40.
  Image image(300, 200, kBlank);
  DrawLabels(list, placed, 1, font, &image);
  Image road0(300, 200, kBlank);
  DrawLabels(list, {placed[1]}, 1, font, &road0);
  const Rect ink = Inked(road0);
  EXPECT_LT(ink.y0, 40);
  EXPECT_GT(ink.y1, 40);
  EXPECT_GT(ink.x1 - ink.x0, 50);
  EXPECT_LT(ink.y1 - ink.y0, 20);
  // The diagonal one turned with its road: its ink spans both ways.
  Image road2(300, 200, kBlank);
  DrawLabels(list, {placed[2]}, 1, font, &road2);
  const Rect slant = Inked(road2);
  EXPECT_GT(slant.x1 - slant.x0, 40);
  EXPECT_GT(slant.y1 - slant.y0, 30);
  // A font without the layout leaves such names out.
  LabelFont plain = BitmapLabelFont();
  EXPECT_EQ(PlaceLabels(list, 300, 200, 1, plain, nullptr).size(), 1u);
}

}  // namespace
}  // namespace tessellor
