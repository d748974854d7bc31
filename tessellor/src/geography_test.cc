#include "geography.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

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
}

// A small file written by hand in the data file's layout, so the reader's
// handling of every part of it can be checked without the real data.
class HandMade : public ::testing::Test {
 protected:
  static constexpr int kUnits = 100;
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

  // An island (10..20E, 10..20N) with a lake holding an islet; a shore once
  // around the globe at 60S (land to the south); an island astride the
  // antimeridian; a border across the island.
  static std::vector<uint8_t> Sample() {
    std::vector<uint8_t> level;
    auto shore = [&](int flags, const Points& pts) {
      Varint(&level, flags);
      PointList(&level, pts);
    };
    shore(1, {{10, 10}, {20, 10}, {20, 20}, {10, 20}});
    shore(2, {{12, 12}, {18, 12}, {18, 18}, {12, 18}});
    shore(3, {{14, 14}, {16, 14}, {16, 16}, {14, 16}});
    shore(1 | 8, {{-180, -60}, {-60, -61}, {60, -59}, {180, -60}});
    shore(1, {{170, 40}, {190, 40}, {190, 50}, {170, 50}});
    PointList(&level, {{19, 10}, {19, 20}});
    const uint32_t points = 4 * 5 + 2;
    std::vector<uint8_t> f = {'T', 'S', 'G', 'E', 'O', 'G', '1', '\n'};
    U32(&f, kUnits);
    U32(&f, 1);
    f.insert(f.end(), {'l', 0, 0, 0});
    U32(&f, 5);
    U32(&f, 1);
    U32(&f, points);
    U32(&f, static_cast<uint32_t>(f.size() + 8));
    U32(&f, static_cast<uint32_t>(level.size()));
    f.insert(f.end(), level.begin(), level.end());
    Seal(&f);
    return f;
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
  for (size_t i = 0; i < good.size(); ++i) {
    std::vector<uint8_t> bad = good;
    bad[i] ^= 0x20;
    EXPECT_FALSE(LoadBytes(&geo, bad, &error)) << "byte " << i << " changed";
  }
  // Damage the checksum does not catch (it is recomputed): wrong counts,
  // lengths and offsets must be refused or read safely, never overrun.
  std::mt19937 rng(8);
  for (int round = 0; round < 800; ++round) {
    std::vector<uint8_t> bad(good.begin(), good.end() - 4);
    for (int k = 1 + round % 3; k > 0; --k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
    Seal(&bad);
    if (LoadBytes(&geo, bad, &error)) {
      Image image(90, 45);
      geo.Draw(kWorld, 2, &image);
    }
  }
}

}  // namespace
}  // namespace tessellor
