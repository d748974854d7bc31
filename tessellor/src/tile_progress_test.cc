#include "tile_progress.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "tiles/caching_provider.h"

namespace fs = std::filesystem;

namespace tessellor {
namespace {

struct Recorder : ProgressSink {
  std::vector<std::pair<int, int>> reports;
  void Report(int done, int total) override { reports.emplace_back(done, total); }
};

// Tiles of a PNG's size whose bytes the fake decoder takes: a signature and
// header of 256 x 256, a marker, and the closing chunk.
const std::string kTile = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\0\0\0\x01\0\x08\x06\0\0\0", 29) +
                          "TILE" + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);

struct Decoder : TileDecoder {
  bool Decode(const std::string& bytes, Image* out) override {
    if (bytes != kTile) return false;
    *out = Image(1, 1);
    return true;
  }
};

// Every tile there, a day fresh; counts what it was asked ahead.
struct Http : HttpClient {
  size_t* ahead;
  explicit Http(size_t* ahead) : ahead(ahead) {}
  void Prefetch(const std::vector<HttpRequest>& requests) override { *ahead += requests.size(); }
  HttpAnswer Get(const std::wstring&, const std::string&, const std::string&) override {
    HttpAnswer a;
    a.status = 200;
    a.body = kTile;
    a.headers.cacheControl = "max-age=86400";
    return a;
  }
};

TEST(TileProgress, LineSaysTilesDoneOfTotal) {
  EXPECT_EQ(ProgressLine(0, 40), "tiles 0 of 40\n");
  EXPECT_EQ(ProgressLine(12, 40), "tiles 12 of 40\n");
}

// The provider behind every map says how many tiles it will ask the
// network for, and the map reports after each tile only when there are
// some: a map from the cache or offline says nothing.
TEST(TileProgress, ReportsEachTileOnlyWhenTheNetworkIsAsked) {
  const fs::path base = fs::temp_directory_path() / "tessellor_tile_progress";
  fs::remove_all(base);
  ProviderOptions options;
  options.urlTemplate = L"http://127.0.0.1/{z}/{x}/{y}.png";
  options.cacheRoot = base / "cache";
  const std::vector<TileKey> twoCached = {{5, 16, 10}, {5, 17, 10}};
  const std::vector<TileKey> fourTiles = {{5, 16, 10}, {5, 17, 10}, {5, 16, 11}, {5, 17, 11}};
  struct Case {
    const char* what;
    std::vector<TileKey> keys;
    bool offline;
    size_t asked;  // network requests planned
    std::vector<std::pair<int, int>> reports;
  } cases[] = {
      {"offline", fourTiles, true, 0, {}},
      {"cold", twoCached, false, 2, {{0, 2}, {1, 2}, {2, 2}}},
      {"all cached", twoCached, false, 0, {}},
      {"half cached", fourTiles, false, 2, {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    options.offline = c.offline;
    size_t ahead = 0;
    Recorder sink;
    auto inner = std::make_unique<CachingTileProvider>(
        options, std::make_unique<Http>(&ahead), std::make_unique<Decoder>(),
        [] { return int64_t{1700000000}; });
    ProgressTiles tiles(std::move(inner), &sink);
    tiles.Plan(c.keys);
    EXPECT_EQ(tiles.NetworkTiles(), static_cast<int>(c.asked));
    EXPECT_EQ(ahead, c.asked);
    Image img;
    for (const TileKey& k : c.keys) EXPECT_EQ(tiles.Get(k, &img), !c.offline);
    tiles.Finish();
    EXPECT_EQ(sink.reports, c.reports);
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace tessellor
