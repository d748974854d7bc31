#include "tiles/mbtiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <tuple>
#include <vector>

#include "tiles/caching_provider.h"

namespace fs = std::filesystem;

namespace tessellor {
namespace {

TEST(TmsRow, CountsRowsFromTheSouth) {
  const struct {
    int z;
    int64_t y, row;
  } kCases[] = {{0, 0, 0}, {1, 0, 1}, {1, 1, 0}, {3, 2, 5}, {19, 0, 524287}, {19, 524287, 0}};
  for (const auto& c : kCases) EXPECT_EQ(TmsRow(c.z, c.y), c.row) << c.z << "/" << c.y;
}

TEST(PackMetadata, RasterFormatsAreReadAndOthersRefused) {
  using Rows = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* name;
    Rows rows;
    bool ok;
    const char* why;  // part of the reason when refused
  } kCases[] = {
      {"png", {{"format", "png"}}, true, ""},
      {"JPEG in capitals, blanks", {{"format", " JPG "}}, true, ""},
      {"no format: the tiles tell", {{"name", "x"}}, true, ""},
      {"vector tiles", {{"format", "pbf"}}, false, "vector tiles (pbf)"},
      {"webp", {{"format", "webp"}}, false, "tiles in \"webp\", not PNG or JPEG"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PackMetadata m;
    std::string why;
    EXPECT_EQ(ParsePackMetadata(c.rows, &m, &why), c.ok);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(PackMetadata, BoundsAndZoomLevelsAreReadWhereTheyMakeSense) {
  PackMetadata m;
  std::string why;
  ASSERT_TRUE(ParsePackMetadata(
      {{"bounds", "4.5,51.5,6,52.5"}, {"minzoom", "5"}, {"maxzoom", " 12"}}, &m, &why));
  EXPECT_TRUE(m.hasBounds);
  EXPECT_EQ(m.west, 4.5);
  EXPECT_EQ(m.south, 51.5);
  EXPECT_EQ(m.east, 6);
  EXPECT_EQ(m.north, 52.5);
  EXPECT_EQ(m.minZoom, 5);
  EXPECT_EQ(m.maxZoom, 12);
  // Inside the bounds at zoom 8 (x 131, y 84 holds 5E 52N), not outside or
  // at other zoom levels.
  EXPECT_TRUE(PackMayHold(m, {8, 131, 84}));
  EXPECT_FALSE(PackMayHold(m, {8, 140, 84}));
  EXPECT_FALSE(PackMayHold(m, {8, 131, 60}));
  EXPECT_FALSE(PackMayHold(m, {4, 8, 5}));
  EXPECT_FALSE(PackMayHold(m, {13, 4214, 2700}));

  // Junk is left out, not a reason to refuse the pack: the pack is then
  // looked in everywhere.
  for (const char* bounds : {"4.5,51.5,6", "6,51.5,4.5,52.5", "a,b,c,d", "4,51,6,52,7", "nan,1,2,3"}) {
    SCOPED_TRACE(bounds);
    ASSERT_TRUE(ParsePackMetadata({{"bounds", bounds}, {"minzoom", "9"}, {"maxzoom", "3"}}, &m,
                                  &why));
    EXPECT_FALSE(m.hasBounds);
    EXPECT_EQ(m.minZoom, 0);
    EXPECT_EQ(m.maxZoom, 30);
    EXPECT_TRUE(PackMayHold(m, {8, 140, 84}));
  }
}

// A PNG tile's head (256 x 256), a mark and its end: what the header check
// lets through.
std::string Tile(const std::string& mark) {
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\0\0\0\x01\0\x08\x06\0\0\0", 29) +
         mark + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
}

class Packs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("mbtiles_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A pack made with SQLite as a tool would make it: `sql` first, then the
  // tiles (z, x, TMS row, bytes) into its tiles table.
  fs::path Make(const std::string& name, const std::string& sql,
                const std::vector<std::tuple<int, int, int, std::string>>& tiles = {}) {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_stmt* st = nullptr;
    if (!tiles.empty()) {
      EXPECT_EQ(sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (?, ?, ?, ?)", -1, &st, nullptr),
                SQLITE_OK);
    }
    for (const auto& [z, x, row, bytes] : tiles) {
      sqlite3_bind_int(st, 1, z);
      sqlite3_bind_int(st, 2, x);
      sqlite3_bind_int(st, 3, row);
      sqlite3_bind_blob(st, 4, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return path;
  }
  static constexpr const char* kSchema =
      "CREATE TABLE metadata (name TEXT, value TEXT);"
      "INSERT INTO metadata VALUES ('format', 'png');"
      "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
      "tile_data BLOB);"
      "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);";

  fs::path dir_;
};

std::string FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(Packs, TilesAreFoundAtTheirTmsRowAndThePackIsNeverWritten) {
  // Zoom 2, column 1: web-map row 0 is the pack's row 3. A long metadata
  // row beside those read (tools write a description of the layers) is no
  // reason to refuse the pack.
  const fs::path pack = Make("holland.mbtiles",
                             std::string(kSchema) +
                                 "INSERT INTO metadata VALUES ('json', hex(zeroblob(1500000)));",
                             {{2, 1, 3, Tile("north")}, {2, 1, 0, Tile("south")}});
  const std::string before = FileBytes(pack);
  const auto stamp = fs::last_write_time(pack);
  {
    TilePacks packs({pack}, {});
    std::string bytes;
    TileFailure why;
    ASSERT_TRUE(packs.Read({2, 1, 0}, &bytes, &why));
    EXPECT_EQ(bytes, Tile("north"));
    ASSERT_TRUE(packs.Read({2, 1, 3}, &bytes, &why));
    EXPECT_EQ(bytes, Tile("south"));
    EXPECT_FALSE(packs.Read({2, 0, 0}, &bytes, &why));
    EXPECT_EQ(why, TileFailure::kNone);
    EXPECT_TRUE(packs.Problems().empty());
  }
  EXPECT_EQ(FileBytes(pack), before);
  EXPECT_EQ(fs::last_write_time(pack), stamp);
  // Nothing beside it either: no journal, no lock or shared-memory file.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(Packs, NamedPacksComeFirstThenTheFolderSByNameAndBadCopiesAreLookedPast) {
  const fs::path named = Make("named.mbtiles", kSchema, {{1, 0, 0, Tile("named")}});
  Make("folder/a.mbtiles", kSchema,
       {{1, 0, 0, Tile("a")}, {1, 1, 0, std::string(100, 'x')}, {1, 0, 1, Tile("a01")}});
  Make("folder/b.MBTILES", kSchema, {{1, 1, 0, Tile("b")}, {1, 0, 1, Tile("b01")}});
  // Tiles of another kind in a folder's pack: refused, the others still read.
  Make("folder/c.mbtiles", std::string(kSchema) + "UPDATE metadata SET value = 'pbf';");
  TilePacks packs({named}, dir_ / "folder");
  std::string bytes;
  TileFailure why;
  ASSERT_TRUE(packs.Read({1, 0, 1}, &bytes, &why));
  EXPECT_EQ(bytes, Tile("named"));
  ASSERT_TRUE(packs.Read({1, 0, 0}, &bytes, &why));
  EXPECT_EQ(bytes, Tile("a01"));
  // a's copy is no picture: b's is drawn.
  ASSERT_TRUE(packs.Read({1, 1, 1}, &bytes, &why));
  EXPECT_EQ(bytes, Tile("b"));
  const auto problems = packs.Problems();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find(L"c.mbtiles not read: vector tiles (pbf)"), std::wstring::npos);
  EXPECT_NE(problems[1].find(L"a.mbtiles had tiles refused: 1 not a tile"), std::wstring::npos);
}

TEST_F(Packs, AQueryThatRunsOnIsStoppedAndThePackLeftOut) {
  // A view that never yields a row, however long it is asked.
  const fs::path endless =
      Make("endless.mbtiles",
           "CREATE VIEW tiles AS WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) "
           "SELECT n * 0 + 1 AS zoom_level, n * 0 AS tile_column, n * 0 + 1 AS tile_row, "
           "x'00' AS tile_data "
           "FROM c WHERE n < 0;");
  const fs::path good = Make("good.mbtiles", kSchema, {{1, 0, 1, Tile("good")}});
  TilePacks packs({endless, good}, {}, {200, 5000});
  std::string bytes;
  TileFailure why;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(packs.Read({1, 0, 0}, &bytes, &why));
  EXPECT_EQ(bytes, Tile("good"));
  EXPECT_TRUE(packs.Read({1, 0, 0}, &bytes, &why));  // not asked again
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  const auto problems = packs.Problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find(L"endless.mbtiles left out: too slow to read"), std::wstring::npos);

  // All the packs of a map share one time: spent, they are read no more.
  TilePacks spent({endless, good}, {}, {200, 150});
  EXPECT_FALSE(spent.Read({1, 0, 0}, &bytes, &why));
  EXPECT_FALSE(spent.Read({1, 0, 0}, &bytes, &why));
  ASSERT_EQ(spent.Problems().size(), 1u);
  EXPECT_NE(spent.Problems()[0].find(L"took more than 150 ms"), std::wstring::npos);
}

// A pack's tile is drawn as a fresh cached one: the server is not asked for
// it, not even to revalidate a stale copy in the cache.
TEST_F(Packs, TheProviderDrawsPackTilesWithoutAskingTheServer) {
  struct Decoder : TileDecoder {
    bool Decode(const std::string& bytes, Image* out) override {
      *out = Image(1, 1, static_cast<Pixel>(bytes.size()));
      return true;
    }
  };
  struct Http : HttpClient {
    explicit Http(int* asked) : asked_(asked) {}
    void Prefetch(const std::vector<HttpRequest>& r) override { *asked_ += static_cast<int>(r.size()); }
    HttpAnswer Get(const std::wstring&, const std::string&, const std::string&) override {
      ++*asked_;
      return HttpAnswer{404, "", {}};
    }
    int* asked_;
  };
  const std::string inPack = Tile("from the pack");
  ProviderOptions options;
  options.urlTemplate = L"http://127.0.0.1/{z}/{x}/{y}.png";
  options.cacheRoot = dir_ / "cache";
  options.extraPacks = {Make("p.mbtiles", kSchema, {{3, 4, 2, inPack}, {3, 4, 1, inPack}})};
  constexpr int64_t kNow = 1700000000;
  const TileKey stale{3, 4, 5}, missing{3, 4, 4}, onlyInPack{3, 4, 6};
  TileCache(options.cacheRoot).Write(stale, Tile("stale"), TileMeta{kNow - 86400, kNow - 60, "\"e\"", ""});
  int asked = 0;
  CachingTileProvider provider(options, std::make_unique<Http>(&asked),
                               std::make_unique<Decoder>(), [] { return kNow; });
  provider.Plan({stale, missing, onlyInPack});
  Image image;
  EXPECT_TRUE(provider.Get(stale, &image));
  EXPECT_EQ(image.at(0, 0), static_cast<Pixel>(inPack.size()));
  EXPECT_TRUE(provider.Get(onlyInPack, &image));
  EXPECT_FALSE(provider.Get(missing, &image));
  EXPECT_EQ(asked, 2);  // the missing tile, ahead and then for real
  EXPECT_EQ(provider.Counts().fromCache, 2);
}

// A copy whose header is whole but whose picture does not decode (its data
// cut short) hides nothing: it counts against the place that held it, and
// the tile is looked for further, in the order the map asks its sources: the
// extra folder, the packs in order, a stale copy in the cache, the server.
TEST_F(Packs, ACopyThatDoesNotDecodeCountsAgainstItsPlaceAndTheNextOneIsAsked) {
  // Tile(mark) decodes to a 1 x 1 picture of the mark's first letter, unless
  // the mark is "damaged".
  struct Decoder : TileDecoder {
    bool Decode(const std::string& bytes, Image* out) override {
      if (bytes.size() < 42 || bytes.compare(29, 7, "damaged") == 0) return false;
      *out = Image(1, 1, static_cast<Pixel>(bytes[29]));
      return true;
    }
  };
  struct Http : HttpClient {
    explicit Http(int* asked) : asked_(asked) {}
    HttpAnswer Get(const std::wstring&, const std::string&, const std::string&) override {
      ++*asked_;
      HttpAnswer a{200, Tile("Net"), {}};
      a.headers.cacheControl = "max-age=600";
      return a;
    }
    int* asked_;
  };
  const std::string kDamaged = Tile("damaged");
  enum Place { kNowhere, kWhole, kBroken, kNoTile };
  struct Case {
    const char* name;
    Place folder, first, second;  // the extra folder, then two packs
    bool staleInCache, online;
    char drawn;  // the mark drawn, 0 for none
    // What the log says of the extra source, in order.
    std::vector<std::wstring> notes;
    const wchar_t* why;  // of a tile not had
  };
  const std::wstring folderNote =
      L"extra tile folder " + (dir_ / "extra").wstring() + L" had tiles refused: ";
  const std::wstring firstNote =
      L"tile pack " + (dir_ / "first.mbtiles").wstring() + L" had tiles refused: ";
  const std::wstring secondNote =
      L"tile pack " + (dir_ / "second.mbtiles").wstring() + L" had tiles refused: ";
  const Case cases[] = {
      {"whole in the first pack", kNowhere, kWhole, kWhole, false, false, 'F', {}, L""},
      {"damaged in the first pack, whole in the second", kNowhere, kBroken, kWhole, false, false,
       'S', {firstNote + L"1 damaged"}, L""},
      {"damaged in the folder, whole in the first pack", kBroken, kWhole, kNowhere, false, false,
       'F', {folderNote + L"1 damaged"}, L""},
      {"no tile in the folder, whole in the first pack", kNoTile, kWhole, kNowhere, false, false,
       'F', {folderNote + L"1 not a tile"}, L""},
      {"damaged in the folder and both packs, a stale copy in the cache", kBroken, kBroken,
       kBroken, true, false, 'C',
       {folderNote + L"1 damaged", firstNote + L"1 damaged", secondNote + L"1 damaged"}, L""},
      {"damaged in the only pack, the server online", kNowhere, kBroken, kNowhere, false, true,
       'N', {firstNote + L"1 damaged"}, L""},
      {"damaged in the only pack, a stale copy, online", kNowhere, kBroken, kNowhere, true, true,
       'N', {firstNote + L"1 damaged"}, L""},
      {"damaged in the only pack, offline", kNowhere, kBroken, kNowhere, false, false, 0,
       {firstNote + L"1 damaged"}, L"1 not a tile"},
  };
  constexpr int64_t kNow = 1700000000;
  const TileKey key{3, 4, 2};
  const int row = static_cast<int>(TmsRow(key.z, key.y));
  auto bytesOf = [&](Place p, const char* mark) {
    if (p == kBroken) return kDamaged;
    return p == kNoTile ? std::string("<html>no tile</html>") : Tile(mark);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ProviderOptions options;
    options.urlTemplate = L"http://127.0.0.1/{z}/{x}/{y}.png";
    options.cacheRoot = dir_ / "cache";
    options.extraRoot = dir_ / "extra";
    options.offline = !c.online;
    if (c.folder != kNowhere)
      TileCache(options.extraRoot).Write(key, bytesOf(c.folder, "Dir"), TileMeta{});
    for (const auto& [name, place, mark] :
         {std::make_tuple("first.mbtiles", c.first, "First"),
          std::make_tuple("second.mbtiles", c.second, "Second")}) {
      std::vector<std::tuple<int, int, int, std::string>> tiles;
      if (place != kNowhere) tiles.emplace_back(key.z, key.x, row, bytesOf(place, mark));
      options.extraPacks.push_back(Make(name, kSchema, tiles));
    }
    if (c.staleInCache)
      TileCache(options.cacheRoot, options.urlTemplate)
          .Write(key, Tile("Cached"), TileMeta{kNow - 86400, kNow - 60, "", ""});
    int asked = 0;
    CachingTileProvider provider(options, std::make_unique<Http>(&asked),
                                 std::make_unique<Decoder>(), [] { return kNow; });
    provider.Plan({key});
    Image image;
    const bool drawn = provider.Get(key, &image);
    provider.Finish();
    EXPECT_EQ(drawn, c.drawn != 0);
    if (drawn) {
      EXPECT_EQ(image.at(0, 0), static_cast<Pixel>(c.drawn));
    }
    EXPECT_EQ(asked, c.drawn == 'N' ? 1 : 0);
    EXPECT_EQ(provider.Counts().notes, c.notes);
    EXPECT_EQ(provider.Counts().why.Text(), c.why);
  }
}

}  // namespace
}  // namespace tessellor
