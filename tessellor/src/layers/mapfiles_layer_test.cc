#include "layers/mapfiles_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>

#include "../../tests/placement.h"
#include "layers/label_layer.h"
#include "paint.h"
#include "layers/tiles_layer.h"
#include "vector/draw_features.h"
#include "vector/style.h"

namespace tessellor {
namespace {

const std::string kDir = TESSELLOR_MAPFILES_DIR;
// What the picture holds before the files are drawn: no colour of the style.
constexpr Pixel kBefore = Rgb(1, 2, 3);

std::wstring Path(const std::string& name) {
  return std::filesystem::path(kDir + "/" + name).wstring();
}

const nlohmann::json& Synthetic() {
  static const nlohmann::json data = [] {
    std::ifstream in(kDir + "/synthetic.json");
    return nlohmann::json::parse(in);
  }();
  return data;
}

// The synthetic landscape's feature with this tag.
nlohmann::json FeatureWith(const char* key, const char* value) {
  for (const auto& f : Synthetic()["features"])
    if (f["tags"].contains(key) && f["tags"][key] == value) return f;
  ADD_FAILURE() << "no feature " << key << "=" << value;
  return {};
}

// Serves one colour's opaque tiles, except those it is told to lose.
class SomeTiles : public TileProvider {
 public:
  std::set<std::tuple<int, int, int>> lost;
  void Plan(const std::vector<TileKey>&) override {}
  bool Get(const TileKey& k, Image* out) override {
    if (lost.count({k.z, k.x, k.y})) return false;
    *out = Image(256, 256);
    for (Pixel& p : out->px) p = Rgb(200, 0, 200);
    return true;
  }
  TileCounts Counts() const override { return {}; }
};

// One map drawn by the map files layer (and the tiles over it, and the
// names, when asked), as Compose stacks them.
struct Drawn {
  Config config;
  ComposeInfo info;
  Image image;
  MapFrame frame;

  Drawn(const Area& area, int w, int h, int magnify, std::vector<std::wstring> files,
        TileProvider* tiles = nullptr, bool names = false, MapFilesOptions options = {})
      : image(w, h) {
    config.grid = GridKind::kNone;
    config.scaleBar = false;
    for (Pixel& p : image.px) p = kBefore;
    frame.area = area;
    frame.magnify = magnify;
    frame.config = &config;
    frame.image = &image;
    frame.info = &info;
    MapFilesLayer layer(std::move(files), {}, options);
    TilesLayer tileLayer(tiles);
    LabelLayer labels(BitmapLabelFont());
    std::vector<Layer*> layers{&layer};
    if (tiles) layers.push_back(&tileLayer);
    if (names) layers.push_back(&labels);
    for (Layer* l : layers) l->Prepare(frame);
    for (Layer* l : layers) l->Draw(frame);
    for (Layer* l : layers) l->Finish(frame);
  }
  Pixel At(int x, int y) const { return image.px[static_cast<size_t>(y) * image.width + x]; }
};

int Diff(Pixel a, Pixel b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8) d += std::abs(int((a >> s) & 255) - int((b >> s) & 255));
  return d;
}

// Where a line crossing the row (or column) is drawn: the centroid, in
// pixels, of how far each pixel within `reach` of `near` is from the land.
double Centroid(const Drawn& d, bool row, int at, double near, int reach) {
  double sum = 0, weight = 0;
  const int c = static_cast<int>(std::floor(near));
  for (int i = c - reach; i <= c + reach; ++i) {
    const Pixel p = row ? d.At(i, at) : d.At(at, i);
    const double wgt = Diff(p, kVectorLandColour);
    sum += wgt * (i + 0.5);
    weight += wgt;
  }
  return weight > 0 ? sum / weight : -1;
}

struct PlaceCase {
  const char* name;
  Area area;
  int width, height, magnify;
};

// A north-south road and an east-west motorway of the synthetic file land
// on the pixels their degrees give on the map's linear scale, at several
// scales, magnified and mirrored.
TEST(MapFilesLayerTest, RoadsLandOnTheirPixels) {
  const auto primary = FeatureWith("highway", "primary")["points"];
  const auto motorway = FeatureWith("highway", "motorway")["points"];
  const double roadLon = primary[0][1], motorwayLat = motorway[0][0];
  ASSERT_EQ(roadLon, primary[1][1].get<double>());
  ASSERT_EQ(motorwayLat, motorway[1][0].get<double>());
  const PlaceCase cases[] = {
      {"town scale", {50.0775, 8.025, 50.0025, 8.075}, 800, 1200, 0},
      {"wider", {50.07, 8.0, 50.0, 8.2}, 640, 224, 0},
      {"magnify 2", {50.0775, 8.0, 50.0025, 8.1}, 800, 600, 2},
      {"magnify 4", {50.0775, 8.0, 50.0025, 8.1}, 1000, 750, 4},
      {"mirrored", {50.0025, 8.1, 50.0775, 8.0}, 800, 600, 0},
      {"odd size", {50.061, 8.0013, 50.0037, 8.0917}, 733, 457, 0},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Drawn d(c.area, c.width, c.height, c.magnify, {Path("synthetic-v5.map")});
    EXPECT_GE(d.info.mapFiles.files, 1);
    EXPECT_TRUE(d.info.mapFiles.notes.empty());
    DegreeProjection proj(c.area, c.width, c.height);
    const int reach = 8 * MagnifyScale(c.magnify) + 4;
    // The primary road across the row at 50.035.
    const int row = static_cast<int>(std::floor(proj.Y(50.035)));
    const double x = proj.X(roadLon);
    EXPECT_NEAR(Centroid(d, true, row, x, reach), x, 0.5) << "row " << row;
    // The motorway down the column at 8.03.
    const int col = static_cast<int>(std::floor(proj.X(8.03)));
    const double y = proj.Y(motorwayLat);
    EXPECT_NEAR(Centroid(d, false, col, y, reach), y, 0.5) << "column " << col;
  }
}

// The lake's island is a hole: land there, water round it.
TEST(MapFilesLayerTest, LakeKeepsItsIsland) {
  const auto lake = FeatureWith("natural", "water");
  const auto& hole = lake["inners"][0];
  double s = 90, w = 180, n = -90, e = -180;
  for (const auto& p : hole) {
    s = std::min(s, p[0].get<double>()), n = std::max(n, p[0].get<double>());
    w = std::min(w, p[1].get<double>()), e = std::max(e, p[1].get<double>());
  }
  for (int magnify : {0, 2}) {
    const Area area{50.125, 8.0, 50.095, 8.04};
    Drawn d(area, 800, 600, magnify, {Path("synthetic-v5.map")});
    DegreeProjection proj(area, 800, 600);
    auto at = [&](double lat, double lon) {
      return d.At(static_cast<int>(proj.X(lon)), static_cast<int>(proj.Y(lat)));
    };
    EXPECT_EQ(at((s + n) / 2, (w + e) / 2), kVectorLandColour) << "magnify " << magnify;
    EXPECT_EQ(at(50.104, 8.012), kVectorWaterColour) << "magnify " << magnify;
  }
}

// Beyond the file's bounds the picture stays as it was, though a road runs
// out of them; inside, the file's land is drawn.
TEST(MapFilesLayerTest, NothingBeyondTheBounds) {
  const auto b = Synthetic()["bounds"];
  const PlaceCase cases[] = {
      {"whole file and more", {50.2, 7.95, 49.95, 8.25}, 600, 500, 0},
      {"north-east corner", {50.17, 8.18, 50.13, 8.22}, 400, 400, 0},
      {"corner magnified", {50.17, 8.18, 50.13, 8.22}, 400, 400, 4},
      {"corner mirrored", {50.13, 8.22, 50.17, 8.18}, 400, 400, 0},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Drawn d(c.area, c.width, c.height, c.magnify, {Path("synthetic-v5.map")});
    DegreeProjection proj(c.area, c.width, c.height);
    const double x0 = std::min(proj.X(b["west"]), proj.X(b["east"]));
    const double x1 = std::max(proj.X(b["west"]), proj.X(b["east"]));
    const double y0 = std::min(proj.Y(b["north"]), proj.Y(b["south"]));
    const double y1 = std::max(proj.Y(b["north"]), proj.Y(b["south"]));
    int outside = 0, changedOutside = 0, inside = 0, land = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const bool out = x + 1 <= x0 || x >= x1 || y + 1 <= y0 || y >= y1;
        const bool in = x >= x0 && x + 1 <= x1 && y >= y0 && y + 1 <= y1;
        if (out) {
          ++outside;
          changedOutside += d.At(x, y) != kBefore;
        }
        if (in) {
          ++inside;
          land += d.At(x, y) != kBefore;
        }
      }
    EXPECT_GT(outside, 0);
    EXPECT_EQ(changedOutside, 0);
    EXPECT_EQ(land, inside);
  }
}

// The town's accented name and the village's Cyrillic one are offered at
// their places and placed.
TEST(MapFilesLayerTest, NamesInTheirOwnScriptsArePlaced) {
  const auto town = FeatureWith("place", "town");
  const auto village = FeatureWith("place", "village");
  for (int magnify : {0, 2}) {
    const Area area{50.15, 8.0, 50.0, 8.2};
    Drawn d(area, 1000, 750, magnify, {Path("synthetic-v5.map")}, nullptr, true);
    DegreeProjection proj(area, 1000, 750);
    for (const auto& f : {town, village}) {
      const std::string name = f["tags"]["name"];
      SCOPED_TRACE(name);
      bool placed = false;
      for (const PlacedLabel& p : d.frame.placed) {
        const LabelCandidate& c = d.frame.labels[p.candidate];
        if (c.text != name) continue;
        placed = true;
        EXPECT_NEAR(c.x, proj.X(f["lon"]), 0.5);
        EXPECT_NEAR(c.y, proj.Y(f["lat"]), 0.5);
      }
      EXPECT_TRUE(placed) << "magnify " << magnify;
    }
  }
}

// A file that cannot be read is named with its reason; the map is drawn
// from the files that can.
TEST(MapFilesLayerTest, FilesThatCannotBeReadAreNamed) {
  const std::filesystem::path tmp =
      std::filesystem::temp_directory_path() / ("mapfiles_layer_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(tmp);
  std::ifstream in(kDir + "/synthetic-v5.map", std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(tmp / name, std::ios::binary) << bytes;
    return (tmp / name).wstring();
  };
  const struct {
    const char* name;
    std::wstring path;
  } bad[] = {
      {"cut short", write("cut.map", whole.substr(0, whole.size() / 3))},
      {"foreign", write("foreign.map", "\x89PNG\r\n\x1a\n" + std::string(200, 'x'))},
      {"empty", write("empty.map", "")},
      {"missing", (tmp / "missing.map").wstring()},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    const Area area{50.15, 8.0, 50.0, 8.2};
    Drawn d(area, 400, 300, 0, {b.path, Path("synthetic-v5.map")});
    ASSERT_EQ(d.info.mapFiles.notes.size(), 1u);
    const std::wstring& note = d.info.mapFiles.notes[0];
    EXPECT_EQ(note.rfind(L"map file " + b.path + L" not read: ", 0), 0u)
        << std::string(note.begin(), note.end());
    EXPECT_GT(note.size(), (L"map file " + b.path + L" not read: ").size());
    EXPECT_EQ(d.info.mapFiles.files, 1);
    EXPECT_GT(d.info.mapFiles.drawn, 10);
    EXPECT_EQ(d.At(200, 150) == kBefore, false);
  }
  std::filesystem::remove_all(tmp);
}

// The files of a map share its time: once it is spent, the files left are
// named and not read, and only what was read is drawn.
TEST(MapFilesLayerTest, FilesPastTheMapsTimeAreNotRead) {
  const Area area{50.15, 8.0, 50.0, 8.2};
  MapFilesOptions none;
  none.budget = std::chrono::milliseconds(0);
  Drawn d(area, 400, 300, 0, {Path("synthetic-v5.map"), Path("synthetic-v3.map")}, nullptr,
          false, none);
  EXPECT_TRUE(d.info.mapFiles.outOfTime);
  ASSERT_EQ(d.info.mapFiles.notes.size(), 2u);
  for (const std::wstring& note : d.info.mapFiles.notes)
    EXPECT_NE(note.find(L" not read: out of time"), std::wstring::npos);
  for (Pixel p : d.image.px) ASSERT_EQ(p, kBefore);
  EXPECT_TRUE(d.frame.attributions.empty());
}

// With no tiles over them, the files are read while the map is prepared;
// a map they cover whole spares the layers beneath their drawing, one they
// cover in part does not, and either way the picture is the same.
TEST(MapFilesLayerTest, FilesCoveringTheWholeMapSpareWhatLiesBeneath) {
  const struct {
    Area area;
    bool whole;
  } cases[] = {{{50.12, 8.02, 50.03, 8.18}, true}, {{50.2, 7.95, 49.95, 8.25}, false}};
  for (const auto& c : cases) {
    MapFilesOptions topmost;
    topmost.topmost = true;
    const Drawn early(c.area, 400, 300, 0, {Path("synthetic-v5.map")}, nullptr, true, topmost);
    const Drawn late(c.area, 400, 300, 0, {Path("synthetic-v5.map")}, nullptr, true);
    EXPECT_EQ(early.frame.coveredByVector, c.whole);
    EXPECT_FALSE(late.frame.coveredByVector);
    EXPECT_EQ(early.image.px, late.image.px);
    EXPECT_EQ(early.info.mapFiles.features, late.info.mapFiles.features);
    EXPECT_GT(early.info.mapFiles.drawn, 10);
  }
}

// A read cut short (by the features' limit here, by the map's time as
// well) covers only the rows of tiles it read whole: below them the map
// shows what lies beneath, the files after it are not read, and the notes
// say why.
TEST(MapFilesLayerTest, AReadCutShortCoversOnlyWhatItRead) {
  // At zoom 13: the file's tiles of zoom 14, in 14 rows.
  const Area area{50.16, 7.99, 49.99, 8.21};
  const int w = 1600, h = 1200;
  Drawn whole(area, w, h, 0, {Path("synthetic-v5.map")});
  ASSERT_GT(whole.info.mapFiles.features, 20);
  MapFilesOptions half;
  half.limits.maxFeatures = static_cast<size_t>(whole.info.mapFiles.features / 2);
  Drawn cut(area, w, h, 0, {Path("synthetic-v5.map"), Path("neighbour.map")}, nullptr, false,
            half);
  ASSERT_EQ(cut.info.mapFiles.notes.size(), 2u);
  EXPECT_NE(cut.info.mapFiles.notes[0].find(L"synthetic-v5.map: "), std::wstring::npos);
  EXPECT_NE(cut.info.mapFiles.notes[0].find(L"features"), std::wstring::npos);
  EXPECT_NE(cut.info.mapFiles.notes[1].find(L"neighbour.map not read: the map's features"),
            std::wstring::npos);
  EXPECT_LT(cut.info.mapFiles.features, whole.info.mapFiles.features);

  DegreeProjection proj(area, w, h);
  const auto b = Synthetic()["bounds"];
  const int x0 = static_cast<int>(std::ceil(proj.X(b["west"]))) + 1;
  const int x1 = static_cast<int>(std::floor(proj.X(b["east"]))) - 1;
  auto drawnInRow = [&](const Drawn& d, double lat) {
    const int y = static_cast<int>(std::floor(proj.Y(lat)));
    int n = 0;
    for (int x = x0; x < x1; ++x) n += d.At(x, y) != kBefore;
    return n;
  };
  const double north = b["north"], south = b["south"];
  EXPECT_EQ(drawnInRow(cut, north - 0.002), x1 - x0) << "the rows read are drawn";
  EXPECT_EQ(drawnInRow(cut, south + 0.002), 0) << "beneath the rows not read, nothing";
  EXPECT_EQ(drawnInRow(whole, south + 0.002), x1 - x0);
}

// Where two files overlap, the roads of each show over the other's ground,
// whichever comes first: the files are drawn together, not one over the
// other.
TEST(MapFilesLayerTest, OverlappingFilesShowTheRoadsOfBoth) {
  const Area area{50.16, 8.14, 50.09, 8.21};
  const int w = 700, h = 700;
  DegreeProjection proj(area, w, h);
  auto at = [&](double lat, double lon) {
    return std::make_pair(static_cast<int>(std::floor(proj.X(lon))),
                          static_cast<int>(std::floor(proj.Y(lat))));
  };
  const Drawn synthetic(area, w, h, 0, {Path("synthetic-v5.map")});
  const Drawn neighbour(area, w, h, 0, {Path("neighbour.map")});
  // On the landscape's Außenweg; on the neighbour's Grenzstraße; in the
  // neighbour's forest, where the landscape has bare land.
  const auto road = at(50.143333, 8.16), other = at(50.13, 8.175), forest = at(50.105, 8.17);
  auto pixel = [](const Drawn& d, std::pair<int, int> p) { return d.At(p.first, p.second); };
  ASSERT_GT(Diff(pixel(synthetic, road), pixel(neighbour, road)), 60);
  ASSERT_GT(Diff(pixel(synthetic, other), pixel(neighbour, other)), 60);
  ASSERT_GT(Diff(pixel(synthetic, forest), pixel(neighbour, forest)), 30);
  for (bool landscapeFirst : {true, false}) {
    SCOPED_TRACE(landscapeFirst ? "landscape first" : "neighbour first");
    std::vector<std::wstring> files{Path("synthetic-v5.map"), Path("neighbour.map")};
    if (!landscapeFirst) std::swap(files[0], files[1]);
    const Drawn both(area, w, h, 0, files);
    EXPECT_EQ(both.info.mapFiles.files, 2);
    EXPECT_LE(Diff(pixel(both, road), pixel(synthetic, road)), 12);
    EXPECT_LE(Diff(pixel(both, other), pixel(neighbour, other)), 12);
    EXPECT_LE(Diff(pixel(both, forest), pixel(neighbour, forest)), 12);
  }
}

// With tiles, the files show only where a tile could not be had; with every
// tile had, they are not read at all.
TEST(MapFilesLayerTest, FilesFillWhereTilesAreMissing) {
  const Area area{50.1, 8.0, 50.0, 8.15};
  const int w = 600, h = 600;
  SomeTiles tiles;
  {
    Drawn d(area, w, h, 0, {Path("synthetic-v5.map")}, &tiles);
    EXPECT_EQ(d.info.mapFiles.files, 0);
    for (Pixel p : d.image.px) ASSERT_EQ(p, Rgb(200, 0, 200));
  }
  const int z = ChooseZoom(area, w, h, 0, 19, 64);
  const int tx = static_cast<int>(TileX(8.05, z)), ty = static_cast<int>(TileY(50.05, z));
  tiles.lost.insert({z, tx, ty});
  Drawn d(area, w, h, 0, {Path("synthetic-v5.map")}, &tiles);
  EXPECT_EQ(d.info.mapFiles.files, 1);
  DegreeProjection proj(area, w, h);
  // The lost tile's pixels, a pixel in from its edges (where tiles mix).
  auto lonOf = [&](double x) { return 360.0 * x / std::ldexp(1.0, z) - 180.0; };
  auto latOf = [&](double y) {
    const double n = 3.14159265358979323846 * (1 - 2 * y / std::ldexp(1.0, z));
    return 180.0 / 3.14159265358979323846 * std::atan(std::sinh(n));
  };
  const int x0 = static_cast<int>(std::ceil(proj.X(lonOf(tx)))) + 1;
  const int x1 = static_cast<int>(std::floor(proj.X(lonOf(tx + 1)))) - 1;
  const int y0 = static_cast<int>(std::ceil(proj.Y(latOf(ty)))) + 1;
  const int y1 = static_cast<int>(std::floor(proj.Y(latOf(ty + 1)))) - 1;
  ASSERT_LT(x0, x1);
  ASSERT_LT(y0, y1);
  int fromFile = 0, fromTiles = 0, other = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool lost = x >= std::max(x0, 0) && x < std::min(x1, w) && y >= std::max(y0, 0) &&
                        y < std::min(y1, h);
      const Pixel p = d.At(x, y);
      if (lost)
        fromFile += p != kBefore && p != Rgb(200, 0, 200);
      else if (x < x0 - 2 || x > x1 + 2 || y < y0 - 2 || y > y1 + 2)
        (p == Rgb(200, 0, 200) ? fromTiles : other)++;
    }
  EXPECT_EQ(fromFile, (std::min(x1, w) - std::max(x0, 0)) * (std::min(y1, h) - std::max(y0, 0)));
  EXPECT_GT(fromTiles, 0);
  EXPECT_EQ(other, 0);
  // Its names show under the lost tile only: each one beneath the tiles.
  for (const LabelCandidate& c : d.frame.labels) EXPECT_TRUE(c.beneathTiles) << c.text;
}

TEST(MapFilesLayerTest, CreditNamesOpenStreetMapAndAShortCleanComment) {
  const std::wstring osm = L"\u00a9 OpenStreetMap contributors";
  const struct {
    std::vector<std::string> comments;
    std::wstring credit;
  } cases[] = {
      {{}, osm},
      {{""}, osm},
      {{"Map data (c) OpenStreetMap contributors"}, osm},
      {{"OpenAndroMaps"}, osm + L", OpenAndroMaps"},
      {{"  Karten\tvon\r\nFreizeitkarte  "}, osm + L", Karten von Freizeitkarte"},
      {{"Evil\u202e\u200bName\x07"}, osm + L", Evil Name"},
      {{"Köln Kartendienst"}, osm + L", K\u00f6ln Kartendienst"},
      {{std::string(60, 'a')}, osm + L", " + std::wstring(45, L'a') + L"..."},
      {{"Synthetic test data for tessellor, with tag values"},
       osm + L", Synthetic test data for tessellor, with tag..."},
      {{"Offline maps made monthly, by OpenAndroMaps: see their terms of use"},
       osm + L", Offline maps made monthly, by OpenAndroMaps..."},
      {{"A", "A", "B", "C"}, osm + L", A, B"},
  };
  for (const auto& c : cases) {
    const std::wstring got = MapFilesCredit(c.comments);
    EXPECT_EQ(got, c.credit) << std::string(got.begin(), got.end());
  }
}

}  // namespace
}  // namespace tessellor
