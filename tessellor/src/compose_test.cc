/*
 * Tests Compose, ChooseZoom and TilesFor with a fake tile provider that paints every tile with a
 * pattern placement::Check can read back, so tile edges found in the output can be compared with
 * the map's linear degree scale. Each test builds an Area and an Image, calls Compose with Plain
 * settings and NoData as the geography, then checks the ComposeInfo, the tiles planned and asked
 * for, and the pixels. Where the geography should show, it is drawn by a separate Geography().Draw
 * and compared pixel for pixel.
 */
#include "compose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "../tests/placement.h"

namespace tessellor {
namespace {

// Serves the test pattern's tiles, except those it is told to lose.
class PatternTiles : public TileProvider {
 public:
  // Tiles, as (z, x, y), whose Get fails and is counted as failed instead of from the cache.
  std::set<std::tuple<int, int, int>> lost;
  // planned keeps the last list handed to Plan; got keeps every Get call in order, so the tests
  // can check that no tile is asked for twice.
  std::vector<TileKey> planned, got;

  void Plan(const std::vector<TileKey>& keys) override { planned = keys; }
  bool Get(const TileKey& k, Image* out) override {
    got.push_back(k);
    if (lost.count({k.z, k.x, k.y})) {
      ++counts_.failed;
      return false;
    }
    ++counts_.fromCache;
    *out = Image(256, 256);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) out->at(x, y) = placement::TileColour(k.x, k.y, x, y);
    return true;
  }
  TileCounts Counts() const override { return counts_; }

 private:
  TileCounts counts_;
};

// A function-local static, so the reference the GeographySource returns stays valid after the
// call.
const Geography& NoData() {
  static const Geography g;
  return g;
}

// No grid, scale bar or credits, so only the geography and the tiles set the pixels the tests
// compare.
Config Plain() {
  Config c;
  c.grid = GridKind::kNone;
  c.scaleBar = false;
  c.attribution = L"";
  return c;
}

struct MapCase {
  const char* name;
  Area area;
  int width, height, magnify;
};

// Output pixels per tile pixel along a parallel: about 1, 2 or 4.
double Scale(const MapCase& c, int zoom) {
  // For example, 640 px over 2.5 degrees is 256 px per degree; at zoom 8 a tile gives 256 * 256 /
  // 360, about 182, so the scale is about 1.41.
  double outPerDegree = c.width / std::fabs(c.area.lon2 - c.area.lon1);
  double tilePerDegree = 256 * std::ldexp(1.0, zoom) / 360;
  return outPerDegree / tilePerDegree;
}

TEST(Compose, EveryTileEdgeLandsWhereTheLinearScaleSaysWithinAPixel) {
  const MapCase cases[] = {
      {"equator", {1, 10, -1, 12.5}, 640, 480, 0},
      {"60N", {60.5, 24, 59.5, 26}, 800, 600, 0},
      {"60N magnify 2", {60.5, 24, 59.5, 26}, 800, 600, 2},
      {"equator magnify 4", {0.5, -30, -0.5, -29}, 640, 480, 4},
      {"town", {52.01, 4.35, 52.0, 4.37}, 700, 500, 0},
      {"mirrored east-west", {52.5, 6, 51.5, 4.5}, 640, 480, 0},
      {"mirrored north-south", {51.5, 4.5, 52.5, 6}, 640, 480, 2},
      {"across 180", {-15, 175, -20, 185}, 1024, 768, 0},
      {"west of -180", {10, -190, 0, -170}, 900, 500, 0},
      {"continent", {70, -20, 35, 40}, 1024, 768, 0},
  };
  for (const MapCase& c : cases) {
    PatternTiles tiles;
    Image out(c.width, c.height);
    ComposeInfo info = Compose(c.area, c.magnify, Plain(), NoData, &tiles, &out);
    // Magnify 0 draws tiles 1:1, the same as magnify 1.
    double m = c.magnify ? c.magnify : 1;
    double s = Scale(c, info.zoom);
    // About a factor of the square root of 2 either way: the most the nearest power-of-two zoom
    // can miss by.
    EXPECT_GE(s, 0.7 * m) << c.name << " zoom " << info.zoom;
    EXPECT_LE(s, 1.42 * m) << c.name << " zoom " << info.zoom;
    EXPECT_FALSE(info.geographyShows) << c.name;
    // The provider loses no tile here, so every Get gave a tile that was drawn.
    EXPECT_EQ(info.tilesUsed, static_cast<int>(tiles.got.size())) << c.name;
    placement::Report r =
        placement::Check({c.width, c.height, c.area.lat1, c.area.lon1, c.area.lat2, c.area.lon2,
                          info.zoom, [&](int x, int y) { return out.at(x, y); }});
    EXPECT_GT(r.edges, 8) << c.name;
    EXPECT_GT(r.cells, 8) << c.name;
    EXPECT_EQ(r.failures, 0) << c.name << " zoom " << info.zoom << "\n" << r.first;
  }
}

TEST(Compose, ZoomStaysWithinTheTileCapAndTheSourcesMaximum) {
  Config config = Plain();
  config.maxTilesPerMap = 64;
  struct Case {
    Area area;
    int width, height, magnify, maxZoom;
    int zoom;
  } cases[] = {
      {{90, -180, -90, 180}, 1024, 768, 0, 19, 2},   // the world: 16 tiles
      {{90, -180, -90, 180}, 4000, 3000, 0, 19, 3},  // 64 tiles at most
      {{52.0001, 4.0, 52.0, 4.0001}, 640, 480, 0, 19, 19},
      {{52.0001, 4.0, 52.0, 4.0001}, 640, 480, 0, 16, 16},
      {{52.0001, 4.0, 52.0, 4.0001}, 640, 480, 4, 19, 19},
  };
  for (const Case& c : cases) {
    int z = ChooseZoom(c.area, c.width, c.height, c.magnify, c.maxZoom, config.maxTilesPerMap);
    EXPECT_EQ(z, c.zoom);
    EXPECT_LE(TilesFor(c.area, c.width, c.height, z).size(), 64u);
  }
}

TEST(Compose, TilesFollowTheWorldAroundAndAreAskedForOnce) {
  PatternTiles tiles;
  Image out(1024, 512);
  // Longitudes -300 to 300 cover every tile column more than once before wrapping.
  Area wide{60, -300, -60, 300};  // more than the world across
  Compose(wide, 0, Plain(), NoData, &tiles, &out);
  std::set<std::tuple<int, int, int>> seen;
  for (const TileKey& k : tiles.got) {
    // insert's second is false when the same key was already asked for.
    EXPECT_TRUE(seen.insert({k.z, k.x, k.y}).second);
    EXPECT_GE(k.x, 0);
    EXPECT_LT(k.x, 1 << k.z);
  }
  // Plan is given exactly the tiles that are then fetched.
  EXPECT_EQ(tiles.planned.size(), tiles.got.size());
}

TEST(Compose, GeographyShowsWhereTilesAreMissingAndBeyondMercator) {
  Area area{89, -40, 60, 40};  // reaches past 85.05 N
  Image geo(800, 400);
  Geography().Draw(area, 0, &geo);

  PatternTiles tiles;
  int z = ChooseZoom(area, 800, 400, 0, 19, 64);
  std::vector<TileKey> keys = TilesFor(area, 800, 400, z);
  ASSERT_GT(keys.size(), 2u);
  // A middle key, so the lost tile has tiles on either side.
  const TileKey lost = keys[keys.size() / 2];
  tiles.lost.insert({lost.z, lost.x, lost.y});
  Image out(800, 400);
  ComposeInfo info = Compose(area, 0, Plain(), NoData, &tiles, &out);
  EXPECT_TRUE(info.geographyShows);
  EXPECT_EQ(info.counts.failed, 1);

  // Pixels whose centre lies well inside the lost tile, and rows north of
  // Mercator's limit, are the geography's.
  int inside = 0, north = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 800; ++x) {
      double lon = area.lon1 + (x + 0.5) * (area.lon2 - area.lon1) / 800;
      double lat = area.lat1 + (y + 0.5) * (area.lat2 - area.lat1) / 400;
      double tx = TileX(lon, z) - lost.x, ty = TileY(lat, z) - lost.y;
      // The 0.02-tile margin keeps out pixels that straddle the lost tile's edge; lat below 85
      // keeps inside Mercator's reach.
      bool inLost = tx > 0.02 && tx < 0.98 && ty > 0.02 && ty < 0.98 && lat < 85;
      if (lat > 85.06) {
        ++north;
        ASSERT_EQ(out.at(x, y), geo.at(x, y)) << x << "," << y;
      } else if (inLost) {
        ++inside;
        ASSERT_EQ(out.at(x, y), geo.at(x, y)) << x << "," << y;
      } else if (lat < 85 && tx < -0.02) {
        ASSERT_NE(out.at(x, y), geo.at(x, y)) << x << "," << y;
      }
    }
  EXPECT_GT(inside, 100);
  EXPECT_GT(north, 10);
}

TEST(Compose, AbsurdAreasStillGiveAPicture) {
  // Spans of 2e300 degrees, and longitudes near 1e15, far past any wrap.
  const Area areas[] = {{10, -1e300, -10, 1e300}, {1e300, 5, -1e300, 6}, {10, 1e15, 9, 1e15 + 1}};
  for (const Area& a : areas) {
    PatternTiles tiles;
    Image out(64, 48);
    Compose(a, 0, Plain(), NoData, &tiles, &out);
    // No more than the default cap of 64 tiles per map, however large the area.
    EXPECT_LE(tiles.got.size(), 64u);
    // The top byte is alpha: every pixel must be fully opaque.
    for (Pixel p : out.px) ASSERT_EQ(p >> 24, 255u);
  }
}

TEST(Compose, WithoutAProviderTheMapIsTheGeography) {
  Area area{90, -180, -90, 180};
  Image geo(360, 180), out(360, 180);
  Geography().Draw(area, 0, &geo);
  ComposeInfo info = Compose(area, 0, Plain(), NoData, nullptr, &out);
  EXPECT_TRUE(info.geographyShows);
  EXPECT_EQ(info.tilesUsed, 0);
  // With no provider, the output matches the geography drawn on its own.
  EXPECT_EQ(out.px, geo.px);
}

}  // namespace
}  // namespace tessellor
