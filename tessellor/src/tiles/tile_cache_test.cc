#include "tiles/tile_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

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

}  // namespace
}  // namespace tessellor
