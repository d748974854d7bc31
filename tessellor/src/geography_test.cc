#include "geography.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "compose.h"
#include "label_font.h"
#include "raster/text.h"
#include "overlay.h"
#include "paint.h"
#include "tiles/tile_provider.h"

namespace tessellor {
namespace {

namespace fs = std::filesystem;

// With TESSELLOR_PPM_DIR set, the pictures the tests draw are written there
// to be looked at.
void MaybeDump(const std::string& name, const Image& image) {
  const char* dir = std::getenv("TESSELLOR_PPM_DIR");
  if (!dir) return;
  std::ofstream out(fs::path(dir) / (name + ".ppm"), std::ios::binary);
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  for (Pixel p : image.px) out << char(p >> 16) << char(p >> 8) << char(p);
}

int Column(const Area& a, int w, double lon) {
  return static_cast<int>(std::floor((lon - a.lon1) / (a.lon2 - a.lon1) * w));
}
int Row(const Area& a, int h, double lat) {
  return static_cast<int>(std::floor((lat - a.lat1) / (a.lat2 - a.lat1) * h));
}
Pixel At(const Image& image, const Area& a, double lat, double lon) {
  return image.at(Column(a, image.width, lon), Row(a, image.height, lat));
}
bool IsFill(Pixel p) { return p == kSeaColour || p == kLandColour; }

const Area kWorld{90, -180, -90, 180};

class RealData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    geo_ = new Geography;
    std::string error;
    loaded_ = geo_->Load(fs::path(TESSELLOR_GEOGRAPHY_DAT).wstring(), &error);
    if (!loaded_) std::fprintf(stderr, "%s\n", error.c_str());
  }
  static void TearDownTestSuite() { delete geo_; }
  void SetUp() override { ASSERT_TRUE(loaded_) << "the build writes " TESSELLOR_GEOGRAPHY_DAT; }
  static Image Draw(const Area& a, int w, int h, int magnify = 0) {
    Image image(w, h);
    geo_->Draw(a, magnify, &image);
    return image;
  }
  static Geography* geo_;
  static bool loaded_;
};
Geography* RealData::geo_ = nullptr;
bool RealData::loaded_ = false;

TEST_F(RealData, KnownPlacesAreLandOrWater) {
  const Area africa{5, 15, -5, 25}, atlantic{5, -35, -5, -25}, victoria{1, 30, -4, 36},
      europe{62, -12, 42, 28}, caspian{48, 45, 36, 56}, pacific{70, 150, -10, 250},
      belowPole{-80, -30, -100, 30}, arctic{90, -40, 80, 40};
  struct Case {
    const char* place;
    Area area;
    int w, h;
    double lat, lon;
    bool land;
  } cases[] = {
      {"Congo basin, world", kWorld, 1024, 768, 0, 20, true},
      {"mid-Atlantic, world", kWorld, 1024, 768, 0, -30, false},
      {"Sahara, world", kWorld, 1024, 768, 23, 10, true},
      {"Caspian, world", kWorld, 1024, 768, 42, 50.5, false},
      {"East Antarctica, world", kWorld, 1024, 768, -80, 100, true},
      {"Near the South Pole, world", kWorld, 1024, 768, -89.5, 0, true},
      {"Arctic Ocean, world", kWorld, 1024, 768, 87, 0, false},
      {"Congo basin, regional", africa, 800, 800, 0, 20, true},
      {"mid-Atlantic, regional", atlantic, 800, 800, 0, -30, false},
      {"Lake Victoria", victoria, 900, 750, -1.5, 32.5, false},
      {"Uganda beside Lake Victoria", victoria, 900, 750, 1, 32.5, true},
      {"Germany", europe, 1024, 512, 51, 10, true},
      {"North Sea", europe, 1024, 512, 56, 3, false},
      {"Baltic Sea", europe, 1024, 512, 58, 20, false},
      {"Caspian Sea", caspian, 880, 960, 42, 50.5, false},
      {"Kazakhstan", caspian, 880, 960, 47, 54, true},
      {"Utah, across the antimeridian", pacific, 1000, 800, 40, 360 - 112, true},
      {"Hawaiian waters, across the antimeridian", pacific, 1000, 800, 25, 360 - 160, false},
      {"Chukotka, across the antimeridian", pacific, 1000, 800, 66, 360 - 175, true},
      {"Japan", pacific, 1000, 800, 36.5, 138.5, true},
      {"Rows past the pole clamp to it", belowPole, 300, 300, -95, 0, true},
      {"High Arctic sea", arctic, 400, 200, 88, 0, false},
      {"Congo, two turns east", {80, -180, -80, 900}, 1800, 400, 0, 20 + 720, true},
      {"Atlantic, a turn west", {80, -540, -80, 0}, 1200, 400, 0, -30 - 360, false},
      {"A few hundred metres of Hesse", {51.002, 9.997, 50.998, 10.003}, 640, 480, 51, 10, true},
      {"A few hundred metres of the North Sea",
       {54.002, 4.997, 53.998, 5.003},
       640,
       480,
       54,
       5,
       false},
  };
  for (const Case& c : cases) {
    Image image = Draw(c.area, c.w, c.h);
    EXPECT_EQ(At(image, c.area, c.lat, c.lon), c.land ? kLandColour : kSeaColour) << c.place;
  }
  MaybeDump("world", Draw(kWorld, 1024, 768));
  MaybeDump("victoria", Draw(victoria, 900, 750));
  MaybeDump("pacific", Draw(pacific, 1000, 800));
}

TEST_F(RealData, AreasWithoutExtentDrawPlainSeaWithoutGraticule) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  const Area cases[] = {{nan, 0, -10, 10}, {10, -inf, -10, 10}, {10, 0, -10, inf},
                        {10, 5, -10, 5},   {10, 0, 10, 30},     {10, -1e300, -10, 1e300}};
  for (const Area& a : cases) {
    Image image = Draw(a, 64, 48);
    DrawGraticule(a, 0, &image);
    for (Pixel p : image.px) ASSERT_EQ(p, kSeaColour);
  }
}

TEST_F(RealData, ResolutionSuitsTheArea) {
  struct Case {
    Area area;
    int w, h;
    char want;
  } cases[] = {
      {kWorld, 1024, 768, 'c'},
      {{62, -12, 42, 28}, 1024, 512, 'l'},
      {{53, 3, 50, 7}, 1024, 768, 'i'},
      {{52.01, 4.99, 52, 5}, 640, 480, 'i'},
  };
  for (const Case& c : cases) EXPECT_EQ(geo_->ResolutionFor(c.area, c.w, c.h), c.want);
}

TEST_F(RealData, InvertedCornersDrawMirrored) {
  const Area a{60, -20, 30, 30};
  const int w = 500, h = 300;
  Image plain = Draw(a, w, h);
  struct Case {
    const char* name;
    bool flipX, flipY;
  } cases[] = {{"east to west", true, false}, {"south up", false, true}, {"both", true, true}};
  for (const Case& c : cases) {
    Area m = a;
    if (c.flipX) std::swap(m.lon1, m.lon2);
    if (c.flipY) std::swap(m.lat1, m.lat2);
    Image mirrored = Draw(m, w, h);
    int differ = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        differ += plain.at(x, y) != mirrored.at(c.flipX ? w - 1 - x : x, c.flipY ? h - 1 - y : y);
    // Anti-aliased line edges may round differently; the map must not.
    EXPECT_LT(differ, w * h / 200) << c.name;
  }
}

TEST_F(RealData, LinesThickenWithMagnify) {
  const Area a{56, 2, 50, 12};  // North Sea coast with borders inland
  // Ink: how far the pixels are from the land or sea under them.
  auto ink = [&](int magnify) {
    Image image = Draw(a, 800, 480, magnify);
    MaybeDump("lines_x" + std::to_string(magnify), image);
    long total = 0;
    for (Pixel p : image.px) {
      long best = 1 << 30;
      for (Pixel fill : {kSeaColour, kLandColour}) {
        long d = 0;
        for (int shift : {0, 8, 16})
          d += std::abs(int(p >> shift & 255) - int(fill >> shift & 255));
        best = std::min(best, d);
      }
      total += best;
    }
    return total;
  };
  long m0 = ink(0), m2 = ink(2), m4 = ink(4);
  EXPECT_GT(m0, 100000);
  EXPECT_GT(m2, m0 * 17 / 10);
  EXPECT_GT(m4, m2 * 13 / 10);
}

TEST_F(RealData, AttributionNamesTheSource) {
  EXPECT_NE(geo_->Attribution().find(L"GSHHG"), std::wstring::npos);
  EXPECT_EQ(geo_->Attribution().find(L"GeoNames"), std::wstring::npos);
  EXPECT_NE(geo_->Attribution(true).find(L"GeoNames"), std::wstring::npos);
}

// How far apart two colours are, channel by channel.
int Distance(Pixel a, Pixel b) {
  int d = 0;
  for (int shift : {0, 8, 16}) d += std::abs(int(a >> shift & 255) - int(b >> shift & 255));
  return d;
}
// Pixels within `radius` of a place for which `is` holds.
template <typename F>
int Near(const Image& image, const Area& a, double lat, double lon, int radius, F&& is) {
  int cx = Column(a, image.width, lon), cy = Row(a, image.height, lat), n = 0;
  for (int y = cy - radius; y <= cy + radius; ++y)
    for (int x = cx - radius; x <= cx + radius; ++x)
      if (x >= 0 && y >= 0 && x < image.width && y < image.height && is(image.at(x, y))) ++n;
  return n;
}
bool IsRiver(Pixel p) { return Distance(p, kRiverColour) < 40; }
// The state borders' dashes over land.
bool IsStateBorder(Pixel p) {
  int r = p >> 16 & 255, g = p >> 8 & 255, b = p & 255;
  return b - g >= 10 && r - g >= 8;  // purple over the land's grey
}

TEST_F(RealData, RiversFollowTheirKnownCourse) {
  const Area rhine{52, 5, 47, 10};  // 200 pixels a degree: every river class
  Image local = Draw(rhine, 1000, 1000);
  MaybeDump("rhine", local);
  EXPECT_EQ(geo_->RiverClassFor(rhine, 1000, 1000), 4);
  struct Case {
    const char* place;
    double lat, lon;
  } onTheRhine[] = {{"Basel", 47.56, 7.59},   {"Kehl", 48.575, 7.80},    {"Mainz", 50.005, 8.275},
                    {"Koblenz", 50.36, 7.605}, {"Cologne", 50.94, 6.965}, {"Duesseldorf", 51.225, 6.77}};
  // Within 6 pixels, about 3 km.
  for (const Case& c : onTheRhine) EXPECT_GT(Near(local, rhine, c.lat, c.lon, 6, IsRiver), 0) << c.place;
  // Away from any river the land stays plain: the middle of Lake Constance
  // and of the Palatinate's forest ridge are not river.
  EXPECT_EQ(Near(local, rhine, 47.63, 9.38, 4, IsRiver), 0) << "Lake Constance";

  // A world map shows the major rivers only.
  Image world = Draw(kWorld, 1024, 768);
  EXPECT_EQ(geo_->RiverClassFor(kWorld, 1024, 768), 1);
  EXPECT_GT(Near(world, kWorld, -1.92, -55.52, 2, IsRiver), 0) << "the Amazon at Obidos";
  EXPECT_GT(Near(world, kWorld, 30.0, 31.25, 2, IsRiver), 0) << "the Nile at Cairo";
}

TEST_F(RealData, StateBordersRunBetweenTheirKnownPoints) {
  const Area west{44, -112, 38, -100};  // 100 pixels a degree
  Image image = Draw(west, 1200, 600);
  MaybeDump("states", image);
  ASSERT_TRUE(geo_->StatesFor(west, 1200, 600));
  // Along a line from one point to another, the share of pixels near it
  // (one pixel either side) that show a state border.
  auto share = [&](double lat0, double lon0, double lat1, double lon1) {
    int hits = 0, steps = 400;
    for (int i = 0; i <= steps; ++i) {
      double t = static_cast<double>(i) / steps;
      hits += Near(image, west, lat0 + (lat1 - lat0) * t, lon0 + (lon1 - lon0) * t, 1,
                   IsStateBorder) > 0;
    }
    return static_cast<double>(hits) / (steps + 1);
  };
  // Colorado and Wyoming meet along 41N from 102.05W to 109.05W; Utah and
  // Colorado along 109.05W; Nebraska and Kansas along 40N. The lines are
  // dashed, so about half their length shows.
  EXPECT_GT(share(41, -108.5, 41, -102.6), 0.4) << "Colorado-Wyoming";
  EXPECT_GT(share(38.5, -109.05, 40.8, -109.05), 0.4) << "Utah-Colorado";
  EXPECT_GT(share(40, -101.9, 40, -100.2), 0.4) << "Nebraska-Kansas";
  EXPECT_LT(share(41.5, -108.5, 41.5, -102.6), 0.05) << "inside Wyoming";
  EXPECT_LT(share(39.5, -108.5, 39.5, -102.6), 0.05) << "inside Colorado";
  // Not on a world map.
  EXPECT_FALSE(geo_->StatesFor(kWorld, 1024, 768));
}

// The map as the renderer makes it without tiles.
ComposeInfo ComposeOffline(const Geography& geo, const Area& a, int w, int h, int magnify,
                           Image* image, const Config& config = Config()) {
  *image = Image(w, h);
  return Compose(a, magnify, config, [&]() -> const Geography& { return geo; }, nullptr, image);
}

const Area kWesternEurope{56, -10, 36, 20};

// A placed town's text cell, as the map's label font measures its name.
Rect TextCell(const TownLabel& l, const Area& a, int magnify, int w, int h) {
  const LabelCandidate c = Geography::TownCandidates({l.town}, a, magnify, w, h).at(0);
  const TextSize size = TypefaceLabelFont().measure(c);
  return Rect{l.textX, l.textY, l.textX + size.width, l.textY + size.height};
}

// Near the towns' text colour: a letter's stroke.
bool Dark(Pixel p) {
  auto near = [](int a, int b) { return std::abs(a - b) < 48; };
  return near(p >> 16 & 255, kTownColour >> 16 & 255) && near(p >> 8 & 255, kTownColour >> 8 & 255) &&
         near(p & 255, kTownColour & 255);
}

TEST_F(RealData, TownsAreNamedBesideTheirPlace) {
  Image image;
  // With both grids, as a new user has them.
  ComposeInfo info = ComposeOffline(*geo_, kWesternEurope, 1024, 768, 0, &image);
  MaybeDump("western_europe", image);
  struct Case {
    const char* name;
    double lat, lon;
  } cases[] = {{"Paris", 48.853, 2.349},   {"Madrid", 40.417, -3.704}, {"London", 51.509, -0.126},
               {"Berlin", 52.524, 13.411}, {"Rome", 41.892, 12.511},   {"Amsterdam", 52.374, 4.890}};
  for (const Case& c : cases) {
    auto it = std::find_if(info.towns.begin(), info.towns.end(),
                           [&](const TownLabel& l) { return l.town->name == c.name; });
    ASSERT_NE(it, info.towns.end()) << c.name << " is not on the map";
    // The dot where the linear scale puts the town.
    EXPECT_NEAR(it->dotX, (c.lon - kWesternEurope.lon1) / 30 * 1024, 1.0) << c.name;
    EXPECT_NEAR(it->dotY, (c.lat - kWesternEurope.lat1) / -20 * 768, 1.0) << c.name;
    // The name beside it, drawn: dark letters in its box, within a few
    // pixels of the dot.
    const Rect text = TextCell(*it, kWesternEurope, 0, 1024, 768);
    double dx = std::max({text.x0 - it->dotX, it->dotX - text.x1, 0.0});
    double dy = std::max({text.y0 - it->dotY, it->dotY - text.y1, 0.0});
    EXPECT_LT(std::hypot(dx, dy), 8) << c.name;
    int ink = 0;
    for (int y = text.y0; y < text.y1; ++y)
      for (int x = text.x0; x < text.x1; ++x) ink += Dark(image.at(x, y));
    EXPECT_GT(ink, 3 * static_cast<int>(std::strlen(c.name))) << c.name;
  }
  EXPECT_NE(geo_->Attribution(true).find(L"GeoNames"), std::wstring::npos);
}

TEST_F(RealData, NoLabelsOverlapOnACrowdedMap) {
  for (int magnify : {0, 2}) {
    Image image;
    ComposeInfo info = ComposeOffline(*geo_, kWesternEurope, 1024, 768, magnify, &image);
    // Crowded enough for the check to mean something; at magnify 2 the
    // locator labels take part of the room.
    EXPECT_GT(info.towns.size(), magnify ? 40u : 200u);
    // The other labels, from the same overlays drawn on a blank picture,
    // the locator cells' round the towns' names: what differs from blank,
    // less the lines across the whole map.
    const Pixel blank = Rgb(1, 2, 3);
    Image others(1024, 768, blank);
    const Config config;
    OverlayBoxes taken;
    DrawOverlays(kWesternEurope, magnify, config.grid, config.scaleBar, {geo_->Attribution(true)},
                 &others, &taken);
    for (const TownLabel& t : info.towns) taken.Add(t.box);
    DrawCellLabels(kWesternEurope, magnify, config.grid, &taken, &others);
    int cellLabelInk = 0;  // the cell labels' letters
    for (Pixel p : others.px) cellLabelInk += p == Rgb(160, 0, 40);
    EXPECT_GT(cellLabelInk, 500) << "the cells are labelled round the names";
    std::vector<int> rowInk(768), colInk(1024);
    for (int y = 0; y < 768; ++y)
      for (int x = 0; x < 1024; ++x)
        if (others.at(x, y) != blank) ++rowInk[y], ++colInk[x];
    int checked = 0;
    for (size_t i = 0; i < info.towns.size(); ++i) {
      const Rect& b = info.towns[i].box;
      ASSERT_TRUE(b.x0 >= 0 && b.y0 >= 0 && b.x1 <= 1024 && b.y1 <= 768);
      for (size_t j = i + 1; j < info.towns.size(); ++j)
        EXPECT_FALSE(b.Overlaps(info.towns[j].box))
            << info.towns[i].town->name << " and " << info.towns[j].town->name;
      for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
          bool line = rowInk[y] > 1024 / 2 || colInk[x] > 768 / 2;
          if (others.at(x, y) != blank && !line) {
            ADD_FAILURE() << info.towns[i].town->name << " over another label at " << x << ","
                          << y;
            y = b.y1;
            break;
          }
          ++checked;
        }
    }
    EXPECT_GT(checked, 10000);
  }
}

// The locator grid's cell labels make room for the towns: a map names the
// same towns with the grid as without it (at 640 x 480 the labels of 2° by
// 1° cells once hid London while Oxford and Brighton were named).
TEST_F(RealData, TheLocatorGridLeavesTheTownsTheirNames) {
  auto named = [&](int w, int h, GridKind grid) {
    Config config;
    config.grid = grid;
    Image image;
    std::set<std::string> names;
    for (const TownLabel& t : ComposeOffline(*geo_, kWesternEurope, w, h, 0, &image, config).towns)
      names.insert(t.town->name);
    return names;
  };
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1024, 768}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::set<std::string> plain = named(w, h, GridKind::kNone);
    EXPECT_EQ(named(w, h, GridKind::kLocator), plain);
    EXPECT_TRUE(plain.count("London") && plain.count("Paris"));
  }
}

// Every name is drawn inside the box the placement kept for it: the
// placement measures with the font that draws.
TEST_F(RealData, EachNameIsDrawnInsideItsBox) {
  const LabelFont font = TypefaceLabelFont();
  std::vector<double> tallest;  // the tallest text cell at each magnify
  for (int magnify : {0, 2, 4}) {
    tallest.push_back(0);
    Image image;
    ComposeInfo info = ComposeOffline(*geo_, kWesternEurope, 1024, 768, magnify, &image);
    ASSERT_GT(info.towns.size(), 20u);
    const int s = MagnifyScale(magnify);
    for (const TownLabel& l : info.towns) {
      // Drawn alone on a blank picture around the box, 10 pixels each side.
      const int ox = l.box.x0 - 10, oy = l.box.y0 - 10;
      const Pixel blank = Rgb(1, 2, 3);
      Image alone(l.box.x1 - l.box.x0 + 20, l.box.y1 - l.box.y0 + 20, blank);
      std::vector<LabelCandidate> c =
          Geography::TownCandidates({l.town}, kWesternEurope, magnify, 1024, 768);
      c[0].x -= ox;
      c[0].y -= oy;
      DrawLabels(c, {PlacedLabel{0, l.textX - ox, l.textY - oy, l.box}}, s, font, &alone);
      int inside = 0, outside = 0;
      for (int y = 0; y < alone.height; ++y)
        for (int x = 0; x < alone.width; ++x) {
          if (alone.at(x, y) == blank) continue;
          const bool in = x >= 10 && y >= 10 && x < alone.width - 10 && y < alone.height - 10;
          (in ? inside : outside)++;
        }
      EXPECT_GT(inside, 20) << l.town->name;
      EXPECT_EQ(outside, 0) << l.town->name << " at magnify " << magnify;
      const Rect cell = TextCell(l, kWesternEurope, magnify, 1024, 768);
      tallest.back() = std::max<double>(tallest.back(), cell.y1 - cell.y0);
    }
  }
  // Magnify 2 and 4 write the names twice and three times as large.
  EXPECT_NEAR(tallest[1] / tallest[0], 2, 0.35);
  EXPECT_NEAR(tallest[2] / tallest[0], 3, 0.5);
}

// The towns' names as written where they are: accented Latin and Cyrillic
// letters drawn with their own glyphs, not in plain letters or as the
// font's missing-glyph boxes.
TEST_F(RealData, TownsAreNamedInTheirOwnSpelling) {
  Typeface* face = BundledSans();
  ASSERT_NE(face, nullptr);
  // A character DejaVu Sans does not have (Tibetan), drawn as its box.
  const std::string missing = "\u0F40";
  ASSERT_FALSE(face->Covers(missing));
  struct Case {
    const char* name;
    double lat, lon;
    const char* otherwise;  // what the map would show without the letters; "" boxes
  } cases[] = {{"Köln", 50.933, 6.95, "Koln"},
               {"Zürich", 47.367, 8.55, "Zurich"},
               {"Бережани", 49.45, 24.933, ""}};  // Berezhany, Ukraine
  const LabelFont font = TypefaceLabelFont();
  for (int magnify : {0, 4})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at magnify " + std::to_string(magnify));
    EXPECT_TRUE(face->Covers(c.name));
    const Area area{c.lat + 0.6, c.lon - 0.8, c.lat - 0.6, c.lon + 0.8};
    Config config;
    config.grid = GridKind::kNone;
    Image image;
    ComposeInfo info = ComposeOffline(*geo_, area, 640, 480, magnify, &image, config);
    MaybeDump(std::string("own_spelling_") + c.otherwise + std::to_string(magnify), image);
    auto it = std::find_if(info.towns.begin(), info.towns.end(),
                           [&](const TownLabel& l) { return l.town->name == c.name; });
    ASSERT_NE(it, info.towns.end()) << "not named";
    // The name as written, and as it would otherwise be, each drawn alone
    // where the map put it.
    std::vector<LabelCandidate> cands =
        Geography::TownCandidates({it->town}, area, magnify, 640, 480);
    std::string other = c.otherwise;
    if (other.empty())
      for (size_t n = DecodeUtf8(c.name).size(); n > 0; --n) other += missing;
    const Pixel blank = kLandColour;
    Image written(640, 480, blank), otherwise(640, 480, blank);
    font.draw(&written, it->textX, it->textY, cands[0]);
    cands[0].text = other;
    font.draw(&otherwise, it->textX, it->textY, cands[0]);
    // Where the two differ in a letter's stroke, the map shows the name
    // as written.
    auto light = [](Pixel p) { return int(p >> 16 & 255) + int(p >> 8 & 255) + int(p & 255); };
    int differ = 0, asWritten = 0;
    for (int y = it->box.y0; y < it->box.y1; ++y)
      for (int x = it->box.x0; x < it->box.x1; ++x) {
        const int w = light(written.at(x, y)), o = light(otherwise.at(x, y));
        if (std::abs(w - o) < 120) continue;
        ++differ;
        const int m = light(image.at(x, y));
        asWritten += std::abs(m - w) < std::abs(m - o);
      }
    // Two dots of an umlaut at the smallest size are a few pixels.
    EXPECT_GE(differ, magnify ? 10 : 2);
    EXPECT_GE(asWritten * 10, differ * 9) << asWritten << " of " << differ;
  }
}

// The data keeps a town's own spelling only in the scripts the renderer
// writes: every name in it has glyphs of its own in both faces.
TEST_F(RealData, EveryTownsNameHasItsGlyphs) {
  // A map so large that every town of the gazetteer is on it.
  const std::vector<const Town*> all = geo_->TownsFor(kWorld, 200000, 100000, 0);
  ASSERT_GT(all.size(), 100000u);
  size_t beyondAscii = 0;
  for (const Town* t : all) {
    EXPECT_TRUE(BundledSans()->Covers(t->name) && BundledSansBold()->Covers(t->name)) << t->name;
    beyondAscii += std::any_of(t->name.begin(), t->name.end(), [](char c) { return c & 0x80; });
  }
  EXPECT_GT(beyondAscii, 10000u);
}

// Where names compete for room the larger town is named, and a name gives
// way to the dot of a town still to come. The North Sea at 640 x 480: The
// Hague beside Rotterdam, with Maassluis, a smaller town, between them;
// Liverpool's name right of its dot would cover Manchester.
TEST_F(RealData, NamesGiveWayToTheLargerTownsAndToTheirDots) {
  const Area area{56, -4, 46, 10};
  Config config;
  config.grid = GridKind::kNone;
  Image image;
  ComposeInfo info = ComposeOffline(*geo_, area, 640, 480, 0, &image, config);
  MaybeDump("north_sea", image);
  auto find = [&](const char* name) {
    return std::find_if(info.towns.begin(), info.towns.end(),
                        [&](const TownLabel& l) { return l.town->name == name; });
  };
  for (const char* name : {"The Hague", "Rotterdam", "Amsterdam", "Liverpool", "London"})
    EXPECT_NE(find(name), info.towns.end()) << name;
  EXPECT_EQ(find("Maassluis"), info.towns.end());

  auto liverpool = find("Liverpool");
  ASSERT_NE(liverpool, info.towns.end());
  const std::vector<const Town*> all = geo_->TownsFor(area, 640, 480, 0);
  auto manchester =
      std::find_if(all.begin(), all.end(), [](const Town* t) { return t->name == "Manchester"; });
  ASSERT_NE(manchester, all.end());
  const double x = ((*manchester)->lon - area.lon1) / (area.lon2 - area.lon1) * 640;
  const double y = ((*manchester)->lat - area.lat1) / (area.lat2 - area.lat1) * 480;
  Rect text = TextCell(*liverpool, area, 0, 640, 480);
  text = Rect{text.x0 - 3, text.y0 - 3, text.x1 + 3, text.y1 + 3};
  EXPECT_FALSE(text.x0 <= x && x < text.x1 && text.y0 <= y && y < text.y1)
      << "Liverpool's name over Manchester";
}

// The default world map, with both grids: the capitals whose names fit
// between the locator labels are named.
TEST_F(RealData, CapitalsAreNamedOnAWorldMap) {
  Image image;
  ComposeInfo info = ComposeOffline(*geo_, kWorld, 640, 480, 0, &image);
  MaybeDump("world_640", image);
  const auto capitals = std::count_if(info.towns.begin(), info.towns.end(),
                                      [](const TownLabel& l) { return l.town->capital; });
  EXPECT_GE(capitals, 12);
  // Capitals first: a map that names a town that is none names capitals.
  EXPECT_GE(capitals * 2, static_cast<long>(info.towns.size()));
}

// Serves plain grey tiles, except those it is told to lose.
class GreyTiles : public TileProvider {
 public:
  std::vector<TileKey> lost;
  void Plan(const std::vector<TileKey>&) override {}
  bool Get(const TileKey& k, Image* out) override {
    for (const TileKey& l : lost)
      if (l.z == k.z && l.x == k.x && l.y == k.y) return false;
    *out = Image(256, 256, Rgb(128, 128, 128));
    return true;
  }
  TileCounts Counts() const override { return {}; }
};

TEST_F(RealData, TownsShowOnlyWhereTilesAreMissing) {
  const Area a{53, 0, 47, 10};
  Config config;
  config.offlineOnly = false;
  GreyTiles tiles;
  Image image(1024, 768);
  const int z = ChooseZoom(a, 1024, 768, 0, config.maxZoom, config.maxTilesPerMap);
  // Lose the tiles over the map's western half.
  for (const TileKey& k : TilesFor(a, 1024, 768, z))
    if (k.x < TileX(5, z) - 1) tiles.lost.push_back(k);
  ASSERT_FALSE(tiles.lost.empty());
  config.grid = GridKind::kNone;
  config.scaleBar = false;
  ComposeInfo info =
      Compose(a, 0, config, [&]() -> const Geography& { return *geo_; }, &tiles, &image);
  MaybeDump("half_tiles", image);
  ASSERT_EQ(info.zoom, z);
  ASSERT_GT(info.towns.size(), 5u);
  // Every pixel of a town's dot and name on a tile that is there shows the
  // tile; the towns show on the lost tiles.
  int onLost = 0;
  for (const TownLabel& l : info.towns)
    for (int y = l.box.y0; y < l.box.y1; ++y)
      for (int x = l.box.x0; x < l.box.x1; ++x) {
        double lon = a.lon1 + (x + 0.5) / 1024 * (a.lon2 - a.lon1);
        double lat = a.lat1 + (y + 0.5) / 768 * (a.lat2 - a.lat1);
        int tx = static_cast<int>(std::floor(TileX(lon, z)));
        int ty = static_cast<int>(std::floor(TileY(lat, z)));
        bool lost = std::any_of(tiles.lost.begin(), tiles.lost.end(),
                                [&](const TileKey& k) { return k.x == tx && k.y == ty; });
        // Pixels on a tile's edge mix it with the geography beside it.
        double fx = TileX(lon, z) - tx, fy = TileY(lat, z) - ty;
        bool edge = fx < 0.02 || fx > 0.98 || fy < 0.02 || fy > 0.98;
        if (!lost && !edge) {
          EXPECT_EQ(image.at(x, y), Rgb(128, 128, 128)) << l.town->name << " over a tile";
        }
        onLost += lost && image.at(x, y) == kTownColour;
      }
  EXPECT_GT(onLost, 100);
  // All tiles there: no towns, and no credit for them.
  tiles.lost.clear();
  info = Compose(a, 0, config, [&]() -> const Geography& { return *geo_; }, &tiles, &image);
  EXPECT_TRUE(info.towns.empty());
}

// A small file written by hand in the data file's layout, so the reader's
// handling of every part of it can be checked without the real data.
class HandMade : public ::testing::Test {
 protected:
  static constexpr int kUnits = 100, kTownUnits = 10;
  using Points = std::vector<std::pair<double, double>>;  // lon, lat in degrees

  static uint32_t Crc32(const std::vector<uint8_t>& d, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      c ^= d[i];
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
  }
  static void Varint(std::vector<uint8_t>* b, uint32_t v) {
    for (; v >= 0x80; v >>= 7) b->push_back(static_cast<uint8_t>(v | 0x80));
    b->push_back(static_cast<uint8_t>(v));
  }
  static void PointList(std::vector<uint8_t>* b, const Points& pts) {
    Varint(b, static_cast<uint32_t>(pts.size()));
    long x = 0, y = 0;
    for (auto [lon, lat] : pts) {
      long nx = std::lround(lon * kUnits), ny = std::lround(lat * kUnits);
      for (long d : {nx - x, ny - y}) Varint(b, d >= 0 ? d * 2 : -d * 2 - 1);
      x = nx, y = ny;
    }
  }
  static void U32(std::vector<uint8_t>* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  static void Seal(std::vector<uint8_t>* f) { U32(f, Crc32(*f, f->size())); }

  struct Section {
    uint8_t kind, resolution, cls;
    uint32_t count, points;
    std::vector<uint8_t> bytes;
  };
  // The file: header, table of sections with their checksums, the table's
  // checksum, the sections.
  static std::vector<uint8_t> File(const std::vector<Section>& sections, char version = '3') {
    std::vector<uint8_t> f = {'T', 'S', 'G', 'E', 'O', 'G', static_cast<uint8_t>(version), '\n'};
    U32(&f, kUnits);
    U32(&f, kTownUnits);
    U32(&f, static_cast<uint32_t>(sections.size()));
    uint32_t offset = static_cast<uint32_t>(f.size() + 24 * sections.size() + 4);
    for (const Section& s : sections) {
      f.insert(f.end(), {s.kind, s.resolution, s.cls, 0});
      U32(&f, s.count);
      U32(&f, s.points);
      U32(&f, offset);
      U32(&f, static_cast<uint32_t>(s.bytes.size()));
      U32(&f, Crc32(s.bytes, s.bytes.size()));
      offset += static_cast<uint32_t>(s.bytes.size());
    }
    Seal(&f);
    for (const Section& s : sections) f.insert(f.end(), s.bytes.begin(), s.bytes.end());
    return f;
  }

  // An island (10..20E, 10..20N) with a lake holding an islet; a shore once
  // around the globe at 60S (land to the south); an island astride the
  // antimeridian; a border across the island; two towns in its north-east
  // corner, a capital of 5000 and a town of 2000.
  static std::vector<uint8_t> Sample() {
    std::vector<uint8_t> shores;
    auto shore = [&](int flags, const Points& pts) {
      Varint(&shores, flags);
      PointList(&shores, pts);
    };
    shore(1, {{10, 10}, {20, 10}, {20, 20}, {10, 20}});
    shore(2, {{12, 12}, {18, 12}, {18, 18}, {12, 18}});
    shore(3, {{14, 14}, {16, 14}, {16, 16}, {14, 16}});
    shore(1 | 8, {{-180, -60}, {-60, -61}, {60, -59}, {180, -60}});
    shore(1, {{170, 40}, {190, 40}, {190, 50}, {170, 50}});
    std::vector<uint8_t> border;
    PointList(&border, {{19, 10}, {19, 20}});
    std::vector<uint8_t> towns;
    long x = 0, y = 0;
    for (auto [lon, lat, pop, name] : {std::tuple<double, double, uint32_t, const char*>{
                                           19.3, 19.6, 2 * 5000 + 1, "Capitol"},
                                       {19.7, 19.4, 2 * 2000, "Edge"}}) {
      long nx = std::lround(lon * kTownUnits), ny = std::lround(lat * kTownUnits);
      for (long d : {nx - x, ny - y}) Varint(&towns, d >= 0 ? d * 2 : -d * 2 - 1);
      x = nx, y = ny;
      Varint(&towns, pop);
      Varint(&towns, static_cast<uint32_t>(std::strlen(name)));
      towns.insert(towns.end(), name, name + std::strlen(name));
    }
    return File({{1, 'l', 0, 5, 4 * 5, shores}, {2, 'l', 0, 1, 2, border}, {5, 0, 0, 2, 0, towns}});
  }
  // A file of one town of 5000 at 19.3E 19.6N, named `name`, in the
  // format's `version`.
  static std::vector<uint8_t> OneTown(const std::string& name, char version) {
    std::vector<uint8_t> towns;
    for (long d : {193, 196}) Varint(&towns, static_cast<uint32_t>(d * 2));
    Varint(&towns, 2 * 5000);
    Varint(&towns, static_cast<uint32_t>(name.size()));
    towns.insert(towns.end(), name.begin(), name.end());
    std::vector<uint8_t> shores;
    Varint(&shores, 1);
    PointList(&shores, {{10, 10}, {20, 10}, {20, 20}});
    return File({{1, 'l', 0, 1, 3, shores}, {5, 0, 0, 1, 0, towns}}, version);
  }
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("tessellor_geo_" + std::to_string(std::random_device{}()) + ".dat");
  }
  void TearDown() override { fs::remove(path_); }
  bool LoadBytes(Geography* geo, const std::vector<uint8_t>& bytes, std::string* error) {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return geo->Load(path_.wstring(), error);
  }
  static bool AllSea(const Image& image) {
    for (Pixel p : image.px)
      if (p != kSeaColour) return false;
    return true;
  }
  fs::path path_;
};

TEST_F(HandMade, ShoresNestAndWrap) {
  Geography geo;
  std::string error;
  ASSERT_TRUE(LoadBytes(&geo, Sample(), &error)) << error;
  const Area views[] = {{80, -180, -90, 180}, {80, 0, -90, 360}, {80, -540, -90, -180}};
  struct Case {
    const char* place;
    double lat, lon;
    bool land;
  } cases[] = {
      {"island", 11, 11, true},
      {"lake", 13, 13, false},
      {"islet", 15, 15, true},
      {"open sea", 30, 30, false},
      {"south of the ring", -70, 100, true},
      {"south of the ring, west", -80, -150, true},
      {"north of the ring", -50, -100, false},
      {"island east of 180", 45, -175, true},
      {"island west of 180", 45, 175, true},
      {"beside that island", 45, -165, false},
  };
  for (const Area& view : views) {
    Image image(720, 340);
    geo.Draw(view, 0, &image);
    for (const Case& c : cases) {
      double lon = c.lon;
      while (lon < std::min(view.lon1, view.lon2)) lon += 360;
      while (lon >= std::max(view.lon1, view.lon2)) lon -= 360;
      EXPECT_EQ(At(image, view, c.lat, lon), c.land ? kLandColour : kSeaColour)
          << c.place << " on a map from " << view.lon1 << " to " << view.lon2;
    }
  }
  // The border runs dashed down 19E across the island, east of the lake.
  const Area a{25, 5, 5, 25};
  Image image(400, 400);
  geo.Draw(a, 0, &image);
  MaybeDump("handmade", image);
  int on = 0, beside = 0;
  for (int y = Row(a, 400, 19); y < Row(a, 400, 11); ++y) {
    on += !IsFill(image.at(Column(a, 400, 19.0), y));
    beside += !IsFill(image.at(Column(a, 400, 19.5), y));
  }
  EXPECT_GT(on, 80);
  EXPECT_LT(on, 150);  // dashed
  EXPECT_EQ(beside, 0);
}

TEST_F(HandMade, TownsComeInOrderAndKeepClear) {
  Geography geo;
  std::string error;
  ASSERT_TRUE(LoadBytes(&geo, Sample(), &error)) << error;
  const Area corner{20, 19, 19, 20};
  std::vector<const Town*> towns = geo.TownsFor(corner, 400, 400, 0);
  ASSERT_EQ(towns.size(), 2u);
  EXPECT_EQ(towns[0]->name, "Capitol");
  EXPECT_TRUE(towns[0]->capital);
  EXPECT_EQ(towns[0]->population, 5000u);
  EXPECT_NEAR(towns[0]->lon, 19.3, 1e-9);
  EXPECT_NEAR(towns[0]->lat, 19.6, 1e-9);
  EXPECT_EQ(towns[1]->name, "Edge");
  EXPECT_FALSE(towns[1]->capital);
  // A turn of the globe east they are there too; west of them, not; on a
  // world map they are too small to show.
  EXPECT_EQ(geo.TownsFor({20, 379, 19, 380}, 400, 400, 0).size(), 2u);
  EXPECT_TRUE(geo.TownsFor({20, 18, 19, 19.2}, 400, 400, 0).empty());
  EXPECT_TRUE(geo.TownsFor(kWorld, 1024, 768, 0).empty());

  // Dots where the linear scale puts the towns, names right of them.
  std::vector<TownLabel> placed = Geography::PlaceTowns(towns, corner, 0, 400, 400, nullptr);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_NEAR(placed[0].dotX, 120, 1e-6);
  EXPECT_NEAR(placed[0].dotY, 160, 1e-6);
  EXPECT_GT(placed[0].textX, placed[0].dotX);
  EXPECT_FALSE(placed[0].box.Overlaps(placed[1].box));
  // Where the right of the map is taken, the capital's name goes left of
  // it, and the other town, in the taken part, is left out.
  std::vector<uint8_t> blocked(400 * 400, 0);
  for (int y = 0; y < 400; ++y)
    for (int x = 135; x < 400; ++x) blocked[y * 400 + x] = 1;
  placed = Geography::PlaceTowns(towns, corner, 0, 400, 400, &blocked);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].town->name, "Capitol");
  EXPECT_LT(TextCell(placed[0], corner, 0, 400, 400).x1, placed[0].dotX);
  EXPECT_LE(placed[0].box.x1 + 3, 135);
  // On a map too small for its name, a town is left out.
  EXPECT_TRUE(Geography::PlaceTowns(towns, corner, 0, 20, 20, nullptr).empty());
}

// Towns on a map of 10 pixels a degree, by pixel.
Town TownAt(double x, double y, uint32_t population, const char* name) {
  Town t;
  t.lon = x / 10;
  t.lat = 10 - y / 10;
  t.population = population;
  t.name = name;
  return t;
}

TEST(PlaceTowns, ANameGivesWayToALaterTownsDotAndNeverStandsInForALargerTown) {
  // Beta's dot lies where Alpha's name would go first, right of its dot;
  // left of it there is room.
  const Area area{10, 0, 0, 20};
  const Town alpha = TownAt(80, 50, 900000, "Alpha"), beta = TownAt(105, 50, 400000, "Beta");
  std::vector<TownLabel> placed =
      Geography::PlaceTowns({&alpha, &beta}, area, 0, 200, 100, nullptr);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].town, &alpha);
  EXPECT_LT(TextCell(placed[0], area, 0, 200, 100).x1, placed[0].dotX);
  EXPECT_GT(placed[1].textX, placed[1].dotX);
  EXPECT_FALSE(placed[0].box.Overlaps(placed[1].box));

  // A town whose name fits nowhere on the map, and a smaller one a few
  // pixels from it whose name would: the smaller is not named in its place.
  const Area small{10, 0, 6, 6};
  const Town large = TownAt(30, 20, 500000, "Largetownname"), near = TownAt(30, 26, 20000, "S");
  EXPECT_TRUE(Geography::PlaceTowns({&large, &near}, small, 0, 60, 40, nullptr).empty());
  // Alone, the smaller one is named.
  EXPECT_EQ(Geography::PlaceTowns({&near}, small, 0, 60, 40, nullptr).size(), 1u);
}

// Version 3 of the file names towns in UTF-8, version 2 in ASCII; a name
// that is not well-formed for its version fails its section (the map shows
// no towns from it); other versions are refused with the reason.
TEST_F(HandMade, TownNamesAreCheckedForTheFilesVersion) {
  const std::string longest(96, 'a');
  struct Case {
    const char* what;
    char version;
    std::string name;
    bool loads, named;
  } cases[] = {
      {"accented, version 3", '3', "K\xC3\xB6ln", true, true},
      {"Cyrillic, version 3", '3', "\xD0\x91\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB6\xD0\xB0\xD0\xBD\xD0\xB8", true, true},
      {"four-byte letter, version 3", '3', "A\xF0\x9D\x90\x80", true, true},
      {"ASCII, version 2", '2', "Koln", true, true},
      {"96 bytes", '3', longest, true, true},
      {"97 bytes", '3', longest + "a", true, false},
      {"accented, version 2", '2', "K\xC3\xB6ln", true, false},
      {"Latin-1 byte", '3', "K\xF6ln", true, false},
      {"overlong slash", '3', "a\xC0\xAF", true, false},
      {"surrogate", '3', "a\xED\xA0\x80", true, false},
      {"past U+10FFFF", '3', "a\xF4\x90\x80\x80", true, false},
      {"cut short", '3', "K\xC3", true, false},
      {"stray continuation", '3', "K\xB6ln", true, false},
      {"control character", '3', "K\x01ln", true, false},
      {"C1 control", '3', "K\xC2\x85ln", true, false},
      {"version 1", '1', "Koln", false, false},
      {"version 4", '4', "Koln", false, false},
      {"no version", 'x', "Koln", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Geography geo;
    std::string error;
    ASSERT_EQ(LoadBytes(&geo, OneTown(c.name, c.version), &error), c.loads) << error;
    if (!c.loads) {
      EXPECT_NE(error.find(c.version == 'x' ? "not a geography file" : "format version"),
                std::string::npos)
          << error;
      continue;
    }
    const std::vector<const Town*> towns = geo.TownsFor({20, 19, 19, 20}, 400, 400, 0);
    ASSERT_EQ(towns.size(), c.named ? 1u : 0u);
    if (c.named) EXPECT_EQ(towns[0]->name, c.name);
  }
}

TEST_F(HandMade, DamagedFilesFailCleanly) {
  const std::vector<uint8_t> good = Sample();
  Geography geo;
  std::string error;
  EXPECT_FALSE(
      geo.Load((path_.parent_path() / "no such folder" / "geography.dat").wstring(), &error));
  EXPECT_FALSE(error.empty());

  for (size_t n = 0; n < good.size(); ++n) {
    ASSERT_TRUE(LoadBytes(&geo, good, &error));
    std::vector<uint8_t> cut(good.begin(), good.begin() + n);
    error.clear();
    EXPECT_FALSE(LoadBytes(&geo, cut, &error)) << "cut to " << n << " bytes";
    EXPECT_FALSE(error.empty());
    // What was loaded before is gone: a plain sea, named by nobody.
    Image image(64, 32);
    geo.Draw(kWorld, 0, &image);
    EXPECT_TRUE(AllSea(image));
    EXPECT_EQ(geo.Attribution(), L"");
  }
  // A changed byte: the header and table are refused at once; a section is
  // refused when a map first needs it, and the map shows without it.
  Image whole(200, 200);
  const Area island{25, 5, 5, 25};
  ASSERT_TRUE(LoadBytes(&geo, good, &error));
  geo.Draw(island, 0, &whole);
  const Area corner{20, 19, 19, 20};
  const size_t towns = geo.TownsFor(corner, 400, 400, 0).size();
  ASSERT_EQ(towns, 2u);
  for (size_t i = 0; i < good.size(); ++i) {
    std::vector<uint8_t> bad = good;
    bad[i] ^= 0x20;
    if (!LoadBytes(&geo, bad, &error)) continue;
    Image image(200, 200);
    geo.Draw(island, 0, &image);
    EXPECT_TRUE(image.px != whole.px || geo.TownsFor(corner, 400, 400, 0).size() != towns)
        << "byte " << i << " changed";
  }
  // Damage the checksum does not catch (it is recomputed): wrong counts,
  // lengths and offsets must be refused or read safely, never overrun.
  std::mt19937 rng(8);
  const size_t tableEnd = 20 + 24 * 3;
  for (int round = 0; round < 800; ++round) {
    std::vector<uint8_t> bad(good.begin(), good.begin() + tableEnd);
    for (int k = 1 + round % 3; k > 0; --k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
    Seal(&bad);
    bad.insert(bad.end(), good.begin() + tableEnd + 4, good.end());
    if (LoadBytes(&geo, bad, &error)) {
      Image image(90, 45);
      geo.Draw(kWorld, 2, &image);
      auto placed = Geography::PlaceTowns(geo.TownsFor(kWorld, 90, 45, 0), kWorld, 0, 90, 45,
                                          nullptr);
      Geography::DrawTowns(placed, 0, &image);
    }
  }
}

}  // namespace
}  // namespace tessellor
