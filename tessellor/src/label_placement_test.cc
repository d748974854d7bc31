#include "label_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "geography.h"

namespace tessellor {
namespace {

// A font of fixed cells, 6 pixels a letter, 9 high, baseline at 7: sizes
// the test can work out, and proof that the placement measures through it.
LabelFont CellFont() {
  LabelFont font;
  font.measure = [](const LabelCandidate& c) {
    return TextSize{6 * static_cast<int>(c.text.size()), 9, 7};
  };
  font.draw = [](Image*, int, int, const LabelCandidate&) {};
  return font;
}

LabelCandidate Place(const char* text, double x, double y, double priority) {
  LabelCandidate c;
  c.kind = LabelCandidate::Kind::kPlace;
  c.text = text;
  c.x = x;
  c.y = y;
  c.priority = priority;
  c.dotRadius = 1.8;
  return c;
}

// Whether two placed labels keep apart as the map needs: no box (dot,
// name and halo) over another, a name 3 pixels from another label's box,
// dots a pixel apart.
bool Apart(const LabelSpots& a, const LabelSpot& as, const LabelSpots& b, const LabelSpot& bs,
           int s) {
  return !as.box.Overlaps(bs.box) && !as.text.Overlaps(bs.box, 3 * s) &&
         !as.box.Overlaps(bs.text, 3 * s) && !a.dot.Overlaps(b.dot, s);
}

// Checks what any placement must hold and returns the problems found:
// every name wholly on the picture, clear of `taken` and apart from every
// other; and no candidate left out that had a place (on the picture,
// clear) where only names of lower priority stand in its way, unless a dot
// of higher priority lies closer to its own than a line of text.
std::vector<std::string> Problems(const std::vector<LabelCandidate>& cands,
                                  const std::vector<PlacedLabel>& placed, int w, int h, int s,
                                  const LabelFont& font, const std::vector<uint8_t>* taken) {
  std::vector<std::string> out;
  auto clear = [&](const Rect& r) {
    if (r.x0 < 0 || r.y0 < 0 || r.x1 > w || r.y1 > h) return false;
    if (!taken) return true;
    for (int y = std::max(r.y0 - s, 0); y < std::min(r.y1 + s, h); ++y)
      for (int x = std::max(r.x0 - s, 0); x < std::min(r.x1 + s, w); ++x)
        if ((*taken)[static_cast<size_t>(y) * w + x]) return false;
    return true;
  };
  std::vector<LabelSpots> spots;
  for (const LabelCandidate& c : cands) spots.push_back(SpotsFor(c, font.measure(c), s));
  // Which spot each placed label took.
  std::vector<int> at(cands.size(), -1);
  for (const PlacedLabel& p : placed) {
    const LabelSpots& sp = spots[p.candidate];
    for (size_t k = 0; k < sp.spots.size(); ++k)
      if (sp.spots[k].box.x0 == p.box.x0 && sp.spots[k].box.y0 == p.box.y0 &&
          sp.spots[k].box.x1 == p.box.x1 && sp.spots[k].box.y1 == p.box.y1 &&
          sp.spots[k].text.x0 + s == p.textX && sp.spots[k].text.y0 + s == p.textY)
        at[p.candidate] = static_cast<int>(k);
    if (at[p.candidate] < 0) out.push_back(cands[p.candidate].text + " is at no place of its own");
  }
  for (size_t i = 0; i < cands.size(); ++i) {
    if (at[i] < 0) continue;
    const LabelSpot& a = spots[i].spots[at[i]];
    if (!clear(a.box)) out.push_back(cands[i].text + " is off the picture or on a taken pixel");
    for (size_t j = i + 1; j < cands.size(); ++j)
      if (at[j] >= 0 && !Apart(spots[i], a, spots[j], spots[j].spots[at[j]], s))
        out.push_back(cands[i].text + " and " + cands[j].text + " overlap");
  }
  // Left out with a place taken only by lower ones?
  std::vector<size_t> order(cands.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return cands[a].priority > cands[b].priority; });
  std::vector<size_t> dots;  // candidates whose dots count, in order
  for (size_t i : order) {
    if (!clear(spots[i].dot)) continue;
    const double apart = font.measure(cands[i]).height + s;
    bool shadowed = false;
    for (size_t d : dots)
      shadowed = shadowed || std::hypot(cands[d].x - cands[i].x, cands[d].y - cands[i].y) < apart;
    if (shadowed) {
      if (at[i] >= 0) out.push_back(cands[i].text + " is named beside a larger place's dot");
      continue;
    }
    dots.push_back(i);
    if (at[i] >= 0) continue;
    for (const LabelSpot& k : spots[i].spots) {
      if (!clear(k.box)) continue;
      bool held = false;  // by a name of at least its priority
      for (size_t j = 0; j < cands.size() && !held; ++j)
        held = at[j] >= 0 && cands[j].priority >= cands[i].priority &&
               !Apart(spots[i], k, spots[j], spots[j].spots[at[j]], s);
      if (!held) {
        out.push_back(cands[i].text + " is left out where only smaller places stand");
        break;
      }
    }
  }
  return out;
}

std::vector<std::string> Named(const std::vector<LabelCandidate>& cands,
                               const std::vector<PlacedLabel>& placed) {
  std::vector<std::string> names;
  for (const PlacedLabel& p : placed) names.push_back(cands[p.candidate].text);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LabelPlacement, NamesGoAroundTheirPointInOrderOfPreference) {
  const LabelFont font = CellFont();
  const LabelCandidate c = Place("abcd", 100.4, 50.4, 1);
  const LabelSpots sp = SpotsFor(c, font.measure(c), 1);
  ASSERT_EQ(sp.spots.size(), 10u);
  // The text box, halo included, is the measured 24 x 9 plus a pixel a side.
  // The letters keep off the dot itself.
  const Rect disc{98, 48, 103, 53};
  for (const LabelSpot& k : sp.spots) {
    EXPECT_EQ(k.text.x1 - k.text.x0, 26);
    EXPECT_EQ(k.text.y1 - k.text.y0, 11);
    const Rect letters{k.text.x0 + 1, k.text.y0 + 1, k.text.x1 - 1, k.text.y1 - 1};
    EXPECT_FALSE(letters.Overlaps(disc)) << "the name over its own dot";
  }
  struct Case {
    int spot;
    int side;   // -1 left of the dot, 0 over it, 1 right
    int level;  // -1 above, 0 level, 1 below
  } cases[] = {{0, 1, 0}, {1, -1, 0},  {2, 0, -1}, {3, 0, 1},  {4, 1, -1},
               {5, 1, 1}, {6, -1, -1}, {7, -1, 1}, {8, 0, -1}, {9, 0, 1}};
  for (const Case& k : cases) {
    const Rect& t = sp.spots[k.spot].text;
    const double midX = (t.x0 + t.x1) / 2.0, midY = (t.y0 + t.y1) / 2.0;
    if (k.side == 0) {
      EXPECT_NEAR(midX, c.x, 1.5) << k.spot;
    } else {
      EXPECT_TRUE(k.side > 0 ? t.x0 > c.x : t.x1 < c.x) << k.spot;
    }
    if (k.level == 0) {
      EXPECT_NEAR(midY, c.y, 2) << k.spot;
    } else {
      EXPECT_TRUE(k.level > 0 ? midY > c.y + 5 : midY < c.y - 5) << k.spot;
    }
  }
  // Further off above and below than the plain places there.
  EXPECT_LT(sp.spots[8].text.y1, sp.spots[2].text.y1);
  EXPECT_GT(sp.spots[9].text.y0, sp.spots[3].text.y0);
}

// Small scenes, each with the names it must end with.
TEST(LabelPlacement, ATableOfScenes) {
  struct Case {
    const char* name;
    int w, h;
    std::vector<LabelCandidate> cands;
    Rect taken;  // empty: nothing taken
    std::vector<std::string> named;
  };
  const std::vector<Case> cases = {
      {"alone", 200, 100, {Place("Solo", 100, 50, 1)}, {}, {"Solo"}},
      {"a name too long for the picture", 60, 40, {Place("Muchtoolonganame", 30, 20, 1)}, {}, {}},
      {"a dot on a taken pixel", 200, 100, {Place("Under", 100, 50, 1)}, {90, 40, 110, 60}, {}},
      // Of two dots closer than a line of text only the larger is shown,
      // even when its own name fits nowhere.
      {"dots too close: the larger stays",
       60,
       40,
       {Place("Largetownname", 30, 20, 5), Place("S", 30, 26, 1)},
       {},
       {}},
      // The larger place's name would take the smaller one's whole room:
      // every place of B's name is held by A's, which first took the room
      // right of its dot and moves left, where there is room too.
      {"a neighbour moves aside",
       200,
       60,
       {Place("Aaaaaaaaaa", 60, 30, 9), Place("Bbbbbbbbbb", 104, 30, 5)},
       {},
       {"Aaaaaaaaaa", "Bbbbbbbbbb"}},
      // The big town between two larger ones and above a smaller one, as
      // Manchester between Liverpool, Sheffield and Stoke: the smaller one
      // is given up before the big town.
      {"a big town between larger ones keeps its name over a smaller one",
       240,
       100,
       {Place("Lllllll", 60, 50, 9), Place("Sssssss", 160, 50, 8), Place("Mmmmmmmmm", 110, 50, 7),
        Place("Tttttttttttt", 110, 66, 2)},
       {},
       {"Lllllll", "Mmmmmmmmm", "Sssssss", "Tttttttttttt"}},
  };
  const LabelFont font = CellFont();
  for (const Case& c : cases) {
    std::vector<uint8_t> taken;
    if (!c.taken.Empty()) {
      taken.assign(static_cast<size_t>(c.w) * c.h, 0);
      for (int y = c.taken.y0; y < c.taken.y1; ++y)
        for (int x = c.taken.x0; x < c.taken.x1; ++x) taken[static_cast<size_t>(y) * c.w + x] = 1;
    }
    const std::vector<uint8_t>* t = taken.empty() ? nullptr : &taken;
    const std::vector<PlacedLabel> placed = PlaceLabels(c.cands, c.w, c.h, 1, font, t);
    EXPECT_EQ(Named(c.cands, placed), c.named) << c.name;
    for (const std::string& p : Problems(c.cands, placed, c.w, c.h, 1, font, t))
      ADD_FAILURE() << c.name << ": " << p;
  }
}

// Crowded scenes of random places: whatever the crowd, no two labels meet
// and no place is left out where only smaller ones stand in its way.
TEST(LabelPlacement, CrowdsKeepApartAndLargerPlacesFirst) {
  std::mt19937 rng(24);
  const LabelFont font = CellFont();
  int named = 0;
  for (int scene = 0; scene < 40; ++scene) {
    const int w = 160 + static_cast<int>(rng() % 200), h = 100 + static_cast<int>(rng() % 150);
    const int s = scene % 4 == 3 ? 2 : 1;
    std::vector<LabelCandidate> cands;
    const int count = 20 + static_cast<int>(rng() % 120);
    for (int i = 0; i < count; ++i) {
      std::string text(1 + rng() % 12, 'a' + static_cast<char>(i % 26));
      cands.push_back(Place("", rng() % (w * 100) / 100.0, rng() % (h * 100) / 100.0,
                            static_cast<double>(rng() % 50)));
      cands.back().text = text + std::to_string(i);
      cands.back().dotRadius = (rng() % 2 ? 1.8 : 2.5) * s;
    }
    const std::vector<PlacedLabel> placed = PlaceLabels(cands, w, h, s, font, nullptr);
    named += static_cast<int>(placed.size());
    for (const std::string& p : Problems(cands, placed, w, h, s, font, nullptr))
      ADD_FAILURE() << "scene " << scene << ": " << p;
  }
  EXPECT_GT(named, 200);
}

// The same on the offline geography's own maps, with the bitmap font.
TEST(LabelPlacement, TownsOnRealMapsKeepApartAndLargerPlacesFirst) {
  Geography geo;
  std::string error;
  ASSERT_TRUE(geo.Load(std::filesystem::path(TESSELLOR_GEOGRAPHY_DAT).wstring(), &error)) << error;
  struct Case {
    const char* name;
    Area area;
    int w, h, magnify;
  } cases[] = {{"world", {90, -180, -90, 180}, 640, 480, 0},
               {"North Sea", {56, -4, 46, 10}, 640, 480, 0},
               {"Western Europe", {56, -10, 36, 20}, 1024, 768, 0},
               {"Western Europe x2", {56, -10, 36, 20}, 1024, 768, 2}};
  const LabelFont font = BitmapLabelFont();
  for (const Case& c : cases) {
    const std::vector<LabelCandidate> cands = Geography::TownCandidates(
        geo.TownsFor(c.area, c.w, c.h, c.magnify), c.area, c.magnify, c.w, c.h);
    const int s = c.magnify ? 2 : 1;
    const std::vector<PlacedLabel> placed = PlaceLabels(cands, c.w, c.h, s, font, nullptr);
    EXPECT_GT(placed.size(), 10u) << c.name;
    for (const std::string& p : Problems(cands, placed, c.w, c.h, s, font, nullptr))
      ADD_FAILURE() << c.name << ": " << p;
  }
}

}  // namespace
}  // namespace tessellor
