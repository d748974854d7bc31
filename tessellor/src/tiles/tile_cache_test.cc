#include "tiles/tile_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace tessellor {
namespace {

class TileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tessellor_cache_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes a tile of `bytes` bytes last used `age` seconds ago.
  void Put(TileCache& cache, TileKey key, size_t bytes, int64_t age) {
    TileMeta meta;
    meta.expires = 1;
    ASSERT_TRUE(cache.Write(key, std::string(bytes, 'p'), meta));
    cache.Touch(key, UnixNow() - age);
  }
  static void WriteText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  int Files() {
    int n = 0;
    for (auto& e : fs::recursive_directory_iterator(root_)) n += e.is_regular_file();
    return n;
  }

  fs::path root_;
};

TEST_F(TileCacheTest, WritesTheCommonLayoutAndReadsItBack) {
  TileCache cache(root_);
  TileMeta meta;
  meta.fetched = 10;
  meta.expires = 20;
  meta.etag = "\"e\"";
  ASSERT_TRUE(cache.Write({3, 4, 5}, "tile-bytes", meta));
  EXPECT_TRUE(fs::exists(root_ / "3" / "4" / "5.png"));
  EXPECT_TRUE(fs::exists(root_ / "3" / "4" / "5.meta"));
  EXPECT_EQ(Files(), 2);  // no temporary files left behind

  std::string bytes;
  TileMeta back;
  ASSERT_TRUE(cache.Read({3, 4, 5}, &bytes, &back));
  EXPECT_EQ(bytes, "tile-bytes");
  EXPECT_EQ(back.expires, 20);
  EXPECT_EQ(back.etag, "\"e\"");
  EXPECT_FALSE(cache.Read({3, 4, 6}, &bytes, &back));

  // Overwriting replaces the tile in place.
  ASSERT_TRUE(cache.Write({3, 4, 5}, "newer", meta));
  ASSERT_TRUE(cache.Read({3, 4, 5}, &bytes, nullptr));
  EXPECT_EQ(bytes, "newer");

  // A tile put there by hand, without metadata, is there but stale.
  WriteText(root_ / "1" / "0" / "1.png", "by hand");
  ASSERT_TRUE(cache.Read({1, 0, 1}, &bytes, &back));
  EXPECT_EQ(back.expires, 0);
  EXPECT_EQ(back.etag, "");

  EXPECT_FALSE(TileCache(fs::path()).Read({3, 4, 5}, &bytes, nullptr));
}

TEST_F(TileCacheTest, EvictsLeastRecentlyUsedTilesDownToTheTarget) {
  TileCache cache(root_);
  Put(cache, {2, 0, 0}, 1000, 400);
  Put(cache, {2, 0, 1}, 1000, 100);
  Put(cache, {2, 1, 0}, 1000, 300);
  Put(cache, {2, 1, 1}, 1000, 200);
  // Reading a tile is not a use; Touch is (the provider touches what it
  // draws), so the oldest tile becomes the newest.
  cache.Touch({2, 0, 0}, UnixNow());
  // A dead writer's temporary file and a file of the user's.
  WriteText(root_ / "2" / "0" / "7.png.1234.tmp", "half");
  fs::last_write_time(root_ / "2" / "0" / "7.png.1234.tmp",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  WriteText(root_ / "2" / "notes.txt", "mine");

  const CacheUsage before = cache.Measure();
  EXPECT_EQ(before.tiles, 4);
  const int64_t tileBytes = before.bytes / 4;
  EXPECT_GT(tileBytes, 1000);  // metadata counts too

  CacheUsage after = cache.Evict(2 * tileBytes + 10);
  EXPECT_EQ(after.tiles, 2);
  EXPECT_TRUE(fs::exists(cache.TilePath({2, 0, 0})));
  EXPECT_TRUE(fs::exists(cache.TilePath({2, 0, 1})));
  EXPECT_FALSE(fs::exists(cache.TilePath({2, 1, 0})));
  EXPECT_FALSE(fs::exists(cache.MetaPath({2, 1, 0})));
  EXPECT_FALSE(fs::exists(cache.TilePath({2, 1, 1})));
  EXPECT_FALSE(fs::exists(root_ / "2" / "0" / "7.png.1234.tmp"));
  EXPECT_TRUE(fs::exists(root_ / "2" / "notes.txt"));
  EXPECT_EQ(after.bytes, cache.Measure().bytes);
}

TEST_F(TileCacheTest, ClearRemovesTilesOnlyAndAccountTrimsOnlyOverTheLimit) {
  TileCache cache(root_);
  for (int y = 0; y < 4; ++y) Put(cache, {2, 3, y}, 1000, 100 - y);
  const int64_t tileBytes = cache.Measure().bytes / 4;

  // The first accounting walks the cache; within the limit nothing goes.
  cache.Account(0, 10 * tileBytes);
  EXPECT_EQ(cache.Measure().tiles, 4);
  // The estimate is trusted while it stays under the limit...
  Put(cache, {2, 2, 0}, 1000, 0);
  cache.Account(tileBytes, 10 * tileBytes);
  EXPECT_EQ(cache.Measure().tiles, 5);
  // ...and past it the cache is trimmed to 90 % of the limit.
  cache.Account(0, 4 * tileBytes);
  EXPECT_EQ(cache.Measure().tiles, 3);
  EXPECT_FALSE(fs::exists(cache.TilePath({2, 3, 0})));
  EXPECT_TRUE(fs::exists(cache.TilePath({2, 2, 0})));

  WriteText(root_ / "readme.txt", "keep");
  WriteText(root_ / "5" / "x" / "1.png", "not the layout");
  CacheUsage left = cache.Clear();
  EXPECT_EQ(left.tiles, 0);
  EXPECT_EQ(left.bytes, 0);
  EXPECT_FALSE(fs::exists(root_ / "2"));
  EXPECT_TRUE(fs::exists(root_ / "readme.txt"));
  EXPECT_TRUE(fs::exists(root_ / "5" / "x" / "1.png"));
}

TEST_F(TileCacheTest, ADecodedCopyLeftByAnEarlierVersionCountsAndGoesWithItsTile) {
  TileCache cache(root_);
  const TileKey key{4, 2, 9};
  ASSERT_TRUE(cache.Write(key, "tile-v1", TileMeta{}));
  fs::path pix = cache.TilePath(key);
  pix.replace_extension(".pix");
  std::ofstream(pix, std::ios::binary) << std::string(1000, 'p');
  const CacheUsage usage = cache.Measure();
  EXPECT_EQ(usage.tiles, 1);
  EXPECT_EQ(usage.bytes, static_cast<int64_t>(fs::file_size(cache.TilePath(key)) +
                                              fs::file_size(cache.MetaPath(key)) + 1000));
  cache.Remove(key);
  EXPECT_FALSE(fs::exists(pix));
  // A copy whose tile was removed by hand goes at the next walk that sweeps.
  ASSERT_TRUE(cache.Write(key, "tile-v1", TileMeta{}));
  std::ofstream(pix, std::ios::binary) << std::string(1000, 'p');
  fs::remove(cache.TilePath(key));
  cache.Evict(1 << 20);
  EXPECT_FALSE(fs::exists(pix));
  EXPECT_EQ(Files(), 1);  // the metadata, left as before
}

TEST_F(TileCacheTest, EverySourceHasAFolderOfItsOwnNamedAfterItsServer) {
  struct Case {
    const wchar_t* url;
    const char* start;  // before the dash and the fingerprint
  };
  const Case cases[] = {
      {L"https://tile.openstreetmap.org/{z}/{x}/{y}.png", "tile.openstreetmap.org"},
      {L"https://{s}.tile.opentopomap.org/{z}/{x}/{y}.png", "s.tile.opentopomap.org"},
      {L"http://127.0.0.1:8080/{z}/{x}/{y}.png", "127.0.0.1-8080"},
      {L"HTTP://Tiles.Example.ORG/a/{z}/{x}/{y}.png", "tiles.example.org"},
      {L"http://nul.example.org/{z}/{x}/{y}.png", "_nul.example.org"},
      {L"http://com1/{z}/{x}/{y}.png", "_com1"},
      {L"http://console.example.org/{z}/{x}/{y}.png", "console.example.org"},
      {L"http://[::1]:81/{z}/{x}/{y}.png", "1-81"},
      {L"http://\u00e9t\u00e9.example/{z}/{x}/{y}.png", "t.example"},
  };
  std::set<std::string> names;
  for (const Case& c : cases) {
    const std::string name = SourceFolderName(c.url);
    EXPECT_EQ(name.substr(0, name.size() - 17), c.start);
    EXPECT_EQ(name[name.size() - 17], '-');
    EXPECT_EQ(name, SourceFolderName(c.url));
    names.insert(name);
  }
  EXPECT_EQ(names.size(), sizeof cases / sizeof cases[0]);
  // Another path or scheme on the same server is another source.
  EXPECT_NE(SourceFolderName(L"https://t.example.org/a/{z}/{x}/{y}.png"),
            SourceFolderName(L"https://t.example.org/b/{z}/{x}/{y}.png"));
  EXPECT_NE(SourceFolderName(L"https://t.example.org/{z}/{x}/{y}.png"),
            SourceFolderName(L"http://t.example.org/{z}/{x}/{y}.png"));
  // A long name is shortened; the name never changes between versions (a
  // user's cache would be lost).
  EXPECT_LE(SourceFolderName(L"http://" + std::wstring(300, L'a') + L"/{z}/{x}/{y}").size(), 57u);
  EXPECT_EQ(SourceFolderName(L"https://tile.openstreetmap.org/{z}/{x}/{y}.png"),
            "tile.openstreetmap.org-5eadd9700772b9dc");
}

// Tiles of two sources at the same z/x/y stay apart, count together under
// the one limit and leave least recently used first, whatever their source.
TEST_F(TileCacheTest, SourcesKeepTheirTilesApartAndShareTheLimit) {
  TileCache a(root_, L"http://a.example/{z}/{x}/{y}.png"),
      b(root_, L"http://b.example/{z}/{x}/{y}.png"), whole(root_);
  Put(a, {2, 1, 1}, 1000, 400);
  Put(b, {2, 1, 1}, 1100, 300);
  Put(a, {2, 1, 2}, 1000, 200);
  Put(b, {2, 1, 2}, 1100, 100);
  std::string bytes;
  ASSERT_TRUE(b.Read({2, 1, 1}, &bytes, nullptr));
  EXPECT_EQ(bytes.size(), 1100u);
  EXPECT_FALSE(whole.Read({2, 1, 1}, &bytes, nullptr));
  EXPECT_EQ(whole.Measure().tiles, 4);
  EXPECT_EQ(a.Measure().bytes, whole.Measure().bytes);
  // The oldest (a's) goes though b's is the larger; then all but a's newer
  // tile, kept as one of a's map.
  const int64_t total = whole.Measure().bytes;
  whole.Evict(total - 1000);
  EXPECT_FALSE(fs::exists(a.TilePath({2, 1, 1})));
  EXPECT_TRUE(fs::exists(b.TilePath({2, 1, 1})));
  a.Evict(0, {{2, 1, 2}});
  EXPECT_TRUE(fs::exists(a.TilePath({2, 1, 2})));
  EXPECT_FALSE(fs::exists(b.TilePath({2, 1, 2})));
  // Emptying removes every source's tiles and records but a wait the server
  // asked for, which keeps its folder.
  ASSERT_TRUE(b.WriteOwnFile("server-wait.txt", "wait"));
  ASSERT_TRUE(a.WriteOwnFile(kFailedTilesFile, "failed"));
  EXPECT_EQ(whole.Clear().tiles, 0);
  EXPECT_FALSE(fs::exists(a.folder()));
  EXPECT_TRUE(fs::exists(b.folder() / "server-wait.txt"));
  EXPECT_FALSE(fs::exists(b.folder() / "2"));
}

// Earlier versions kept the default source's tiles at the root: they move
// into its folder, merged with what it has, with their record of refused
// tiles; the user's own files stay.
TEST_F(TileCacheTest, EarlierTilesAtTheRootMoveIntoTheirSourcesFolder) {
  const std::wstring owner = L"https://tile.openstreetmap.org/{z}/{x}/{y}.png";
  TileCache earlier(root_), now(root_, owner);
  Put(earlier, {3, 4, 5}, 500, 100);
  Put(earlier, {3, 4, 6}, 600, 100);
  Put(now, {3, 4, 6}, 700, 0);  // already fetched again: this one stays
  WriteText(root_ / kFailedTilesFile, "record");
  WriteText(root_ / "notes.txt", "mine");
  const int64_t before = TileCache(root_).Measure().bytes;
  now.AdoptEarlierTiles(owner);
  EXPECT_FALSE(fs::exists(root_ / "3"));
  std::string bytes;
  ASSERT_TRUE(now.Read({3, 4, 5}, &bytes, nullptr));
  EXPECT_EQ(bytes.size(), 500u);
  ASSERT_TRUE(now.Read({3, 4, 6}, &bytes, nullptr));
  EXPECT_EQ(bytes.size(), 700u);
  EXPECT_TRUE(now.ReadOwnFile(kFailedTilesFile, &bytes, 100));
  EXPECT_TRUE(fs::exists(root_ / "notes.txt"));
  EXPECT_TRUE(fs::exists(now.folder() / kSourceFile));
  EXPECT_LT(TileCache(root_).Measure().bytes, before);  // the older copy of 3/4/6 went
  EXPECT_EQ(TileCache(root_).Measure().tiles, 2);
  // Once moved there is nothing to do.
  now.AdoptEarlierTiles(owner);
  EXPECT_EQ(TileCache(root_).Measure().tiles, 2);
}

}  // namespace
}  // namespace tessellor
