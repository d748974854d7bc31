#include "tiles/caching_provider.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

namespace fs = std::filesystem;

namespace tessellor {
namespace {

constexpr int64_t kT0 = 1700000000;

// A PNG tile's signature and header (256 x 256), which the provider checks
// before any decoding.
const std::string kPngHead("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\0\0\0\x01\0\x08\x06\0\0\0", 29);

// A PNG's closing chunk: a body without it was cut short.
const std::string kPngEnd("\0\0\0\0IEND\xae\x42\x60\x82", 12);

// A tile whose bytes are that header, "PIC:<n>" and the closing chunk: the
// fake decoder makes it a 1 x 1 picture of colour n.
std::string Pic(int colour) { return kPngHead + "PIC:" + std::to_string(colour) + kPngEnd; }

class FakeDecoder : public TileDecoder {
 public:
  explicit FakeDecoder(int* calls = nullptr) : calls_(calls) {}
  bool Decode(const std::string& bytes, Image* out) override {
    if (calls_) ++*calls_;
    if (bytes.rfind(kPngHead + "PIC:", 0) != 0) return false;
    *out = Image(1, 1, static_cast<Pixel>(std::stoul(bytes.substr(kPngHead.size() + 4))));
    return true;
  }

 private:
  int* calls_;
};

struct Request {
  std::wstring url;
  std::string ifNoneMatch, ifModifiedSince;
};

// Answers per URL (404 for the rest) and records what it was asked.
struct FakeServer {
  std::map<std::wstring, HttpAnswer> answers;
  std::vector<Request> requests;
  std::vector<Request> ahead;  // handed over by Prefetch
  int drops = 0;
  // Of the requests handed over ahead, how many the client had already made
  // when a Drop came (Collect gives their answers).
  size_t onTheirWay = 0;
};

class FakeHttp : public HttpClient {
 public:
  explicit FakeHttp(FakeServer* server) : server_(server) {}
  HttpAnswer Get(const std::wstring& url, const std::string& inm,
                 const std::string& ims) override {
    server_->requests.push_back({url, inm, ims});
    auto it = server_->answers.find(url);
    if (it == server_->answers.end()) return HttpAnswer{404, "not found", {}};
    return it->second;
  }
  void Prefetch(const std::vector<HttpRequest>& requests) override {
    for (const HttpRequest& r : requests)
      server_->ahead.push_back({r.url, r.ifNoneMatch, r.ifModifiedSince});
  }
  void Drop() override { ++server_->drops; }
  bool Collect(const HttpRequest& r, HttpAnswer* answer) override {
    const size_t made = std::min(server_->onTheirWay, server_->ahead.size());
    for (size_t i = 0; i < made; ++i)
      if (server_->ahead[i].url == r.url && server_->ahead[i].ifNoneMatch == r.ifNoneMatch) {
        *answer = Get(r.url, r.ifNoneMatch, r.ifModifiedSince);
        return true;
      }
    return false;
  }

 private:
  FakeServer* server_;
};

std::wstring Url(TileKey k) {
  return L"http://127.0.0.1/" + std::to_wstring(k.z) + L"/" + std::to_wstring(k.x) + L"/" +
         std::to_wstring(k.y) + L".png";
}

HttpAnswer Tile(int colour, const std::string& cacheControl = "max-age=3600",
                const std::string& etag = "") {
  HttpAnswer a;
  a.status = 200;
  a.body = Pic(colour);
  a.headers.cacheControl = cacheControl;
  a.headers.etag = etag;
  return a;
}

// Keeps the jobs posted and runs them only when drained: a write the
// provider left to its writer is seen not to have happened before.
class DeferredWriter : public Backlog {
 public:
  explicit DeferredWriter(std::vector<std::function<void()>>* jobs) : jobs_(jobs) {}
  void Post(std::function<void()> job) override { jobs_->push_back(std::move(job)); }
  void Drain() override {
    for (auto& job : *jobs_) job();
    jobs_->clear();
  }

 private:
  std::vector<std::function<void()>>* jobs_;
};

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            (std::string("tessellor_provider_") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    options_.urlTemplate = L"http://127.0.0.1/{z}/{x}/{y}.png";
    options_.cacheRoot = base_ / "cache";
    options_.extraRoot = base_ / "extra";
    options_.maxFetches = 8;
  }
  void TearDown() override { fs::remove_all(base_); }

  std::unique_ptr<CachingTileProvider> Make() {
    return std::make_unique<CachingTileProvider>(
        options_, std::make_unique<FakeHttp>(&server_), std::make_unique<FakeDecoder>(&decodes_),
        [this] { return now_; },
        deferWrites_ ? std::make_unique<DeferredWriter>(&pending_) : nullptr);
  }
  // The cache as the provider sees it: its source's tiles.
  TileCache Cache() const { return TileCache(options_.cacheRoot, options_.urlTemplate); }
  // Colour of the tile, or -1 when the provider has none.
  static long long Colour(TileProvider& p, TileKey k) {
    Image img;
    return p.Get(k, &img) ? static_cast<long long>(img.at(0, 0)) : -1;
  }
  // `revalidated`: of the tiles from the cache, those the server confirmed.
  static void ExpectCounts(const TileCounts& c, int cache, int fetched, int failed,
                           int revalidated = 0) {
    EXPECT_EQ(c.fromCache, cache);
    EXPECT_EQ(c.fetched, fetched);
    EXPECT_EQ(c.failed, failed);
    EXPECT_EQ(c.revalidated, revalidated);
  }
  static void ExpectCounts(const TileProvider& p, int cache, int fetched, int failed,
                           int revalidated = 0) {
    ExpectCounts(p.Counts(), cache, fetched, failed, revalidated);
  }
  // Draws `map` with a provider of its own, every tile had; its counts once
  // finished.
  TileCounts DrawMap(const std::vector<TileKey>& map) {
    auto p = Make();
    p->Plan(map);
    for (const TileKey& k : map) EXPECT_GE(Colour(*p, k), 0);
    p->Finish();
    return p->Counts();
  }

  // Four older tiles of other maps in `cache` (z 5, x 0), a cache limit far
  // below a map of six tiles (z 5, x 1) and the server's answers for them;
  // the map's keys.
  std::vector<TileKey> MapLargerThanTheCache(TileCache* cache) {
    for (int y = 0; y < 4; ++y) {
      cache->Write({5, 0, y}, Pic(1), TileMeta{0, kT0 + 999, "", ""});
      cache->Touch({5, 0, y}, kT0 - 1000 + y);
    }
    std::vector<TileKey> map;
    for (int y = 0; y < 6; ++y) {
      map.push_back({5, 1, y});
      server_.answers[Url({5, 1, y})] = Tile(y);
    }
    options_.cacheLimitBytes = 150;
    return map;
  }

  fs::path base_;
  ProviderOptions options_;
  FakeServer server_;
  int64_t now_ = kT0;
  int decodes_ = 0;
  bool deferWrites_ = false;
  std::vector<std::function<void()>> pending_;
};

TEST_F(ProviderTest, DownloadsOnceThenServesFromTheCacheUntilStaleThenRevalidates) {
  const TileKey k{3, 1, 2};
  server_.answers[Url(k)] = Tile(7, "max-age=3600", "\"v1\"");
  {
    auto p = Make();
    EXPECT_EQ(Colour(*p, k), 7);
    ExpectCounts(*p, 0, 1, 0);
  }
  ASSERT_EQ(server_.requests.size(), 1u);
  EXPECT_EQ(server_.requests[0].ifNoneMatch, "");

  now_ += 3000;  // still fresh: no request
  {
    auto p = Make();
    EXPECT_EQ(Colour(*p, k), 7);
    ExpectCounts(*p, 1, 0, 0);
  }
  EXPECT_EQ(server_.requests.size(), 1u);

  now_ += 1000;  // stale: a conditional request, answered 304
  server_.answers[Url(k)] = HttpAnswer{304, "", {"max-age=60"}};
  {
    auto p = Make();
    EXPECT_EQ(Colour(*p, k), 7);
    ExpectCounts(*p, 1, 0, 0, 1);
  }
  ASSERT_EQ(server_.requests.size(), 2u);
  EXPECT_EQ(server_.requests[1].ifNoneMatch, "\"v1\"");

  now_ += 30;  // the 304 made it fresh for another minute
  {
    auto p = Make();
    EXPECT_EQ(Colour(*p, k), 7);
  }
  EXPECT_EQ(server_.requests.size(), 2u);

  now_ += 60;  // stale again, and the tile changed on the server
  server_.answers[Url(k)] = Tile(9, "max-age=60", "\"v2\"");
  {
    auto p = Make();
    EXPECT_EQ(Colour(*p, k), 9);
  }
  ASSERT_EQ(server_.requests.size(), 3u);
  EXPECT_EQ(server_.requests[2].ifNoneMatch, "\"v1\"");
}

TEST_F(ProviderTest, FailedAnswersFallBackToTheStaleTileOrFail) {
  struct Case {
    const char* name;
    HttpAnswer answer;
    int revalidated;  // the stale tile is confirmed by the answer
  };
  const Case cases[] = {
      {"404", HttpAnswer{404, "", {}}, 0},
      {"500", HttpAnswer{500, "oops", {}}, 0},
      {"garbage", HttpAnswer{200, "<html>busy</html>", {"max-age=99999"}}, 0},
      {"304 for a tile not held", HttpAnswer{304, "", {}}, 1},
      {"no answer", HttpAnswer{0, "", {}}, 0},
  };
  const TileKey stale{2, 0, 0}, missing{2, 1, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base_);
    Cache().Write(stale, Pic(5), TileMeta{kT0 - 10, kT0 - 1, "", ""});
    server_.answers[Url(stale)] = c.answer;
    server_.answers[Url(missing)] = c.answer;
    auto p = Make();
    EXPECT_EQ(Colour(*p, missing), -1);
    EXPECT_EQ(Colour(*p, stale), 5);
    ExpectCounts(*p, 1, 0, 1, c.revalidated);
    // Garbage is never cached.
    EXPECT_FALSE(fs::exists(Cache().TilePath(missing)));
  }
}

TEST_F(ProviderTest, NoAnswerStopsTheNetworkForTheRestOfTheMap) {
  const TileKey a{1, 0, 0}, b{1, 1, 0};
  server_.answers[Url(a)] = HttpAnswer{0, "", {}};
  server_.answers[Url(b)] = Tile(1);
  auto p = Make();
  EXPECT_EQ(Colour(*p, a), -1);
  EXPECT_EQ(Colour(*p, b), -1);
  EXPECT_EQ(server_.requests.size(), 1u);
}

TEST_F(ProviderTest, TheCapLimitsRequestsPerMapAndStaleTilesBeyondItStillDraw) {
  options_.maxFetches = 3;
  Cache().Write({3, 7, 7}, Pic(2), TileMeta{0, 0, "", ""});
  for (int x = 0; x < 8; ++x) server_.answers[Url({3, x, 0})] = Tile(x);
  server_.answers[Url({3, 7, 7})] = Tile(3);
  auto p = Make();
  int got = 0;
  for (int x = 0; x < 8; ++x) got += Colour(*p, {3, x, 0}) >= 0;
  EXPECT_EQ(got, 3);
  EXPECT_EQ(Colour(*p, {3, 7, 7}), 2);
  EXPECT_EQ(server_.requests.size(), 3u);
  ExpectCounts(*p, 1, 3, 5);
}

TEST_F(ProviderTest, OfflineAndExtraFolderNeedNoServer) {
  Cache().Write({4, 1, 1}, Pic(11), TileMeta{0, 0, "", ""});
  TileCache(options_.extraRoot).Write({4, 2, 2}, Pic(22), TileMeta{});
  server_.answers[Url({4, 3, 3})] = Tile(33);
  options_.offline = true;
  auto p = Make();
  EXPECT_EQ(Colour(*p, {4, 1, 1}), 11);
  EXPECT_EQ(Colour(*p, {4, 2, 2}), 22);
  EXPECT_EQ(Colour(*p, {4, 3, 3}), -1);
  EXPECT_EQ(Colour(*p, {4, 16, 0}), -1);  // not a tile of zoom 4
  EXPECT_TRUE(server_.requests.empty());
  ExpectCounts(*p, 2, 0, 2);
  // The extra folder is only read.
  EXPECT_FALSE(fs::exists(Cache().TilePath({4, 2, 2})));
}

TEST_F(ProviderTest, NoStoreAndDamagedTilesAreNotKept) {
  server_.answers[Url({1, 0, 1})] = Tile(4, "no-store");
  TileCache cache = Cache();
  cache.Write({1, 1, 1}, "damaged", TileMeta{kT0, kT0 + 999, "", ""});
  cache.Write({1, 1, 0}, "damaged", TileMeta{0, 0, "\"old\"", ""});
  server_.answers[Url({1, 1, 1})] = Tile(6);
  server_.answers[Url({1, 1, 0})] = Tile(8);
  auto p = Make();
  EXPECT_EQ(Colour(*p, {1, 0, 1}), 4);
  EXPECT_EQ(Colour(*p, {1, 1, 1}), 6);
  // A damaged stale tile is fetched anew, not confirmed by its old ETag.
  EXPECT_EQ(Colour(*p, {1, 1, 0}), 8);
  EXPECT_EQ(server_.requests.back().ifNoneMatch, "");
  EXPECT_FALSE(fs::exists(cache.TilePath({1, 0, 1})));
  std::string bytes;
  ASSERT_TRUE(cache.Read({1, 1, 1}, &bytes, nullptr));
  EXPECT_EQ(bytes, Pic(6));
}

TEST_F(ProviderTest, FinishingAMapKeepsTheCacheUnderItsLimit) {
  options_.cacheLimitBytes = 1000;
  TileCache cache = Cache();
  for (int y = 0; y < 8; ++y) {
    cache.Write({5, 0, y}, Pic(1) + std::string(100, '0'), TileMeta{0, kT0 + 999, "", ""});
    cache.Touch({5, 0, y}, kT0 - 1000 + y);
  }
  for (int y = 0; y < 4; ++y) server_.answers[Url({5, 1, y})] = Tile(y);
  auto p = Make();
  for (int y = 0; y < 4; ++y) Colour(*p, {5, 1, y});
  p->Finish();
  EXPECT_LE(cache.Measure().bytes, 900);
  EXPECT_FALSE(fs::exists(cache.TilePath({5, 0, 0})));
  for (int y = 0; y < 4; ++y) EXPECT_TRUE(fs::exists(cache.TilePath({5, 1, y})));
}

TEST_F(ProviderTest, CachedTilesShowWhatTheirFilesHoldNow) {
  const TileKey fetched{3, 1, 2}, byHand{3, 2, 2};
  server_.answers[Url(fetched)] = Tile(7, "max-age=3600");
  TileCache cache = Cache();
  cache.Write(byHand, Pic(5), TileMeta{kT0, kT0 + 3600, "", ""});
  {
    auto p = Make();
    EXPECT_EQ(Colour(*p, fetched), 7);
    EXPECT_EQ(Colour(*p, byHand), 5);
  }
  EXPECT_EQ(decodes_, 2);
  decodes_ = 0;
  {
    auto p = Make();
    EXPECT_EQ(Colour(*p, fetched), 7);
    EXPECT_EQ(Colour(*p, byHand), 5);
    ExpectCounts(*p, 2, 0, 0);
  }
  EXPECT_EQ(decodes_, 2);  // from the cache's files
  // Another process (or the user) replaces a tile: its new picture shows.
  cache.Write(byHand, Pic(6), TileMeta{kT0, kT0 + 3600, "", ""});
  {
    auto p = Make();
    EXPECT_EQ(Colour(*p, byHand), 6);
    EXPECT_EQ(Colour(*p, fetched), 7);
  }
  EXPECT_EQ(server_.requests.size(), 1u);
}

TEST_F(ProviderTest, TilesAreCheckedBeforeDecodingWhereverTheyComeFrom) {
  // A header claiming 60000 x 60000 pixels, a 512-pixel tile, an error page
  // and more bytes than any tile: refused by their first bytes, never decoded.
  const std::string bomb =
      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\xea\x60\0\0\xea\x60\x08\x06\0\0\0", 29) +
      Pic(1) + kPngEnd;
  const std::string big2x =
      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x02\0\0\0\x02\0\x08\x06\0\0\0", 29) +
      Pic(1) + kPngEnd;
  const std::string huge = Pic(1) + std::string(kMaxTileBytes, ' ');
  struct Case {
    const char* name;
    std::string bytes;
    bool tooLarge;
  };
  const Case cases[] = {
      {"bomb header", bomb, true},
      {"512-pixel tile", big2x, true},
      {"more bytes than a tile", huge, true},
      {"HTML page", "<html>hello</html>", false},
  };
  enum Where { kServer, kExtraFolder, kCache };
  for (const Case& c : cases) {
    for (Where where : {kServer, kExtraFolder, kCache}) {
      SCOPED_TRACE(std::string(c.name) + " from " +
                   (where == kServer ? "the server" : where == kExtraFolder ? "the extra folder"
                                                                             : "the cache"));
      fs::remove_all(base_);
      server_ = FakeServer();
      decodes_ = 0;
      const TileKey k{6, 10, 20};
      if (where == kServer) server_.answers[Url(k)] = HttpAnswer{200, c.bytes, {"max-age=999"}};
      if (where == kExtraFolder) TileCache(options_.extraRoot).Write(k, c.bytes, TileMeta{});
      if (where == kCache)
        Cache().Write(k, c.bytes, TileMeta{0, kT0 + 999, "", ""});
      options_.offline = where != kServer;
      auto p = Make();
      EXPECT_EQ(Colour(*p, k), -1);
      EXPECT_EQ(decodes_, 0);
      TileCounts n = p->Counts();
      EXPECT_EQ(n.failed, 1);
      // A refused cache file is removed and then simply missing.
      if (where != kCache) {
        EXPECT_EQ(n.why.Count(TileFailure::kTooLarge), c.tooLarge ? 1 : 0);
        EXPECT_EQ(n.why.Count(TileFailure::kNotATile), c.tooLarge ? 0 : 1);
      }
      EXPECT_FALSE(fs::exists(Cache().TilePath(k)));
    }
  }
}

TEST_F(ProviderTest, RefusedTilesAreNotAskedForAgainForTheirLifetime) {
  const std::string big2x =
      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x02\0\0\0\x02\0\x08\x06\0\0\0", 29) +
      Pic(1) + kPngEnd;
  struct Case {
    const char* name;
    HttpAnswer answer;
    int64_t remembered;  // seconds the tile is not asked for again
    const wchar_t* lately;  // what the log says of it meanwhile
  };
  const Case cases[] = {
      {"404 without a lifetime: an hour", HttpAnswer{404, "", {}}, kFailureLifetime,
       L"1 answered 404 lately"},
      {"403 with max-age", HttpAnswer{403, "", {"max-age=120"}}, 120, L"1 answered 403 lately"},
      {"500 with Expires", HttpAnswer{500, "", {"", "Tue, 14 Nov 2023 22:23:20 GMT",
                                                 "Tue, 14 Nov 2023 22:13:20 GMT"}},
       600, L"1 answered 500 lately"},
      {"500 without a lifetime: a minute", HttpAnswer{500, "", {}}, kServerErrorLifetime,
       L"1 answered 500 lately"},
      {"502 with Retry-After", HttpAnswer{502, "", {"max-age=9999", "", "", "", "", "", "30"}}, 30,
       L"1 answered 502 lately"},
      {"410 with a year: a week", HttpAnswer{410, "", {"max-age=31536000"}},
       kMaxFailureLifetime, L"1 answered 410 lately"},
      {"a 512-pixel tile", HttpAnswer{200, big2x, {}}, kFailureLifetime,
       L"1 answered too large a tile lately"},
      {"no picture, with max-age", HttpAnswer{200, "<html>", {"max-age=600"}}, 600,
       L"1 answered no tile lately"},
      {"304 for a tile not held", HttpAnswer{304, "", {"max-age=120"}}, 120,
       L"1 answered 304 lately"},
      {"404 no-store: asked again", HttpAnswer{404, "", {"no-store"}}, 0, L""},
      {"404 max-age=0: asked again", HttpAnswer{404, "", {"max-age=0"}}, 0, L""},
      // A body over the cap is not read, but its answer is had all the same.
      {"a body too large to read, with max-age",
       HttpAnswer{200, "", {"max-age=600"}, TileFailure::kTooLarge}, 600,
       L"1 answered too large a tile lately"},
      {"a body too large to read: an hour", HttpAnswer{200, "", {}, TileFailure::kTooLarge},
       kFailureLifetime, L"1 answered too large a tile lately"},
      // A transfer that broke says nothing of the tile: asked again.
      {"cut inside the picture's head", HttpAnswer{200, kPngHead.substr(0, 20), {"max-age=86400"}},
       0, L""},
      {"cut inside the signature", HttpAnswer{200, kPngHead.substr(0, 5), {"max-age=86400"}}, 0,
       L""},
      {"a JPEG cut before its frame",
       HttpAnswer{200, std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), {"max-age=86400"}}, 0, L""},
  };
  const TileKey k{2, 1, 1}, other{2, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base_);
    server_ = FakeServer();
    now_ = kT0;
    server_.answers[Url(k)] = c.answer;
    server_.answers[Url(other)] = Tile(3);
    {
      auto p = Make();
      EXPECT_EQ(Colour(*p, k), -1);
      ExpectCounts(*p, 0, 0, 1);
    }
    ASSERT_EQ(server_.requests.size(), 1u);
    // The next map within the lifetime: not asked, and the rest as usual.
    now_ = kT0 + std::max<int64_t>(c.remembered - 1, 0);
    {
      auto p = Make();
      p->Plan({k, other});
      EXPECT_EQ(Colour(*p, k), -1);
      EXPECT_EQ(Colour(*p, other), 3);
      EXPECT_EQ(p->Counts().remembered.Text(true), c.lately);
    }
    EXPECT_EQ(server_.requests.size(), c.remembered ? 2u : 3u);
    // Once the lifetime is over the tile is asked for, and now it is there.
    now_ = kT0 + c.remembered;
    server_.answers[Url(k)] = Tile(9);
    {
      auto p = Make();
      EXPECT_EQ(Colour(*p, k), 9);
    }
  }
}

TEST_F(ProviderTest, TheRecordOfRefusedTilesSurvivesDamageAndAnotherSource) {
  const TileKey k{3, 2, 1};
  server_.answers[Url(k)] = HttpAnswer{404, "", {}};
  {
    Image img;
    Make()->Get(k, &img);
  }
  const fs::path record = Cache().folder() / kFailedTilesFile;
  ASSERT_TRUE(fs::exists(record));
  std::string text;
  {
    std::ifstream in(record, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    const char* name;
    std::string record;
    bool asked;
  };
  std::string otherSource = text;
  otherSource[otherSource.find("source ") + 8] ^= 1;
  const Case cases[] = {
      {"as written", text, false},
      {"a damaged line among good ones", text + "3 x 1 404 99999999999\n\x01\x02\n", false},
      {"another tile source", otherSource, true},
      {"cut inside the head", text.substr(0, 10), true},
      {"garbage", std::string(300, '\xff'), true},
      {"empty", "", true},
      {"a tile of another zoom's range", text.substr(0, text.rfind("3 2 1")) + "3 9 1 404 " +
                                             std::to_string(kT0 + 60) + "\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.requests.clear();
    std::ofstream(record, std::ios::binary | std::ios::trunc) << c.record;
    Image img;
    EXPECT_FALSE(Make()->Get(k, &img));
    EXPECT_EQ(server_.requests.size(), c.asked ? 1u : 0u);
  }
}

TEST(FailedTilesTest, TheRecordIsBoundedKeepingTheLongestRemembered) {
  FailedTiles failed(L"http://127.0.0.1/{z}/{x}/{y}.png");
  const size_t n = kMaxFailedTiles + 50;
  for (size_t i = 0; i < n; ++i)
    failed.Remember({12, static_cast<int>(i), 7}, 404, kT0 + 10 + static_cast<int64_t>(i));
  failed.Remember({12, 5000, 7}, 404, kT0 - 1);  // already over
  FailedTiles back(L"http://127.0.0.1/{z}/{x}/{y}.png");
  back.Parse(failed.Serialize(kT0), kT0);
  EXPECT_EQ(back.size(), kMaxFailedTiles);
  EXPECT_EQ(back.Find({12, 49, 7}, kT0), nullptr);
  ASSERT_NE(back.Find({12, 50, 7}, kT0), nullptr);
  EXPECT_EQ(back.Find({12, 50, 7}, kT0)->status, 404);
  EXPECT_NE(back.Find({12, static_cast<int>(n - 1), 7}, kT0), nullptr);
  EXPECT_EQ(back.Find({12, static_cast<int>(n - 1), 7}, kT0 + 10 + static_cast<int64_t>(n)),
            nullptr);
}

TEST_F(ProviderTest, AMapLargerThanTheCacheKeepsItsOwnTilesAndSaysSo) {
  TileCache cache = Cache();
  const std::vector<TileKey> map = MapLargerThanTheCache(&cache);
  EXPECT_TRUE(DrawMap(map).mapOverCacheLimit);
  for (const TileKey& k : map) EXPECT_TRUE(fs::exists(cache.TilePath(k)));
  for (int y = 0; y < 4; ++y) EXPECT_FALSE(fs::exists(cache.TilePath({5, 0, y})));
  // The same map again comes wholly from the cache.
  const TileCounts again = DrawMap(map);
  ExpectCounts(again, 6, 0, 0);
  EXPECT_TRUE(again.mapOverCacheLimit);
  EXPECT_EQ(server_.requests.size(), 6u);
  // A map that fits says nothing.
  options_.cacheLimitBytes = 1 << 20;
  auto p = Make();
  EXPECT_GE(Colour(*p, map[0]), 0);
  p->Finish();
  EXPECT_FALSE(p->Counts().mapOverCacheLimit);
}


}  // namespace
}  // namespace tessellor

namespace tessellor {
namespace {

TEST_F(ProviderTest, OnlyWholeTilesAreKeptAndEveryFailureSaysWhy) {
  const std::string png = kPngHead + "PIC:5";  // a tile's header, no end
  struct Case {
    const char* name;
    HttpAnswer answer;
    const wchar_t* why;
  } cases[] = {
      {"cut short by the connection", HttpAnswer{0, Pic(1), {}, TileFailure::kCutShort},
       L"1 cut short"},
      {"a PNG without its end", HttpAnswer{200, png, {"max-age=3600"}}, L"1 cut short"},
      {"larger than a tile", HttpAnswer{200, Pic(1) + std::string(kMaxTileBody, ' '), {}},
       L"1 too large"},
      {"refused as too large", HttpAnswer{0, "", {}, TileFailure::kTooLarge}, L"1 too large"},
      {"too large to read", HttpAnswer{200, "", {}, TileFailure::kTooLarge}, L"1 too large"},
      {"cut inside the picture's head", HttpAnswer{200, kPngHead.substr(0, 20), {}},
       L"1 cut short"},
      {"cut inside the signature", HttpAnswer{200, kPngHead.substr(0, 3), {}}, L"1 cut short"},
      {"no picture", HttpAnswer{200, "<html>", {}}, L"1 not a tile"},
      {"404", HttpAnswer{404, "", {}}, L"1 HTTP 404"},
      {"429", HttpAnswer{429, "", {}}, L"1 refused by the tile server (HTTP 429)"},
      {"no answer, no reason", HttpAnswer{0, "", {}}, L"1 network error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TileKey k{2, 1, 1};
    fs::remove_all(options_.cacheRoot);
    server_.answers[Url(k)] = c.answer;
    auto p = Make();
    p->Plan({k});
    EXPECT_EQ(Colour(*p, k), -1);
    EXPECT_EQ(p->Counts().why.Text(), c.why);
    EXPECT_FALSE(fs::exists(Cache().TilePath(k)));
  }
}

TEST_F(ProviderTest, SpentNetworkTimeLeavesTheRestToTheCacheAndTheGeography) {
  const TileKey a{3, 0, 0}, b{3, 1, 0}, stale{3, 2, 0}, c{3, 3, 0};
  Cache().Write(stale, Pic(9), TileMeta{0, 0, "\"old\"", ""});
  server_.answers[Url(a)] = Tile(1);
  server_.answers[Url(b)] = HttpAnswer{0, "", {}, TileFailure::kBudget};
  server_.answers[Url(stale)] = Tile(2);
  server_.answers[Url(c)] = Tile(3);
  auto p = Make();
  p->Plan({a, b, stale, c});
  EXPECT_EQ(Colour(*p, a), 1);
  EXPECT_EQ(Colour(*p, b), -1);
  // However old, a cached tile beats the geography.
  EXPECT_EQ(Colour(*p, stale), 9);
  EXPECT_EQ(Colour(*p, c), -1);
  EXPECT_EQ(server_.requests.size(), 2u);
  EXPECT_EQ(server_.drops, 1);
  ExpectCounts(*p, 1, 1, 2);
  EXPECT_EQ(p->Counts().why.Text(), L"2 network time for the map spent");
}

TEST_F(ProviderTest, PlanHandsOverTheRequestsTheMapWillMakeInItsOrder) {
  options_.maxFetches = 3;
  const TileKey fresh{4, 0, 0}, missing1{4, 1, 0}, stale{4, 2, 0}, extra{4, 3, 0},
      missing2{4, 4, 0}, beyondCap{4, 5, 0};
  TileCache cache = Cache();
  cache.Write(fresh, Pic(1), TileMeta{kT0, kT0 + 600, "", ""});
  cache.Write(stale, Pic(2), TileMeta{0, 0, "\"s\"", "Mon, 01 Jan 2024 00:00:00 GMT"});
  TileCache(options_.extraRoot).Write(extra, Pic(3), TileMeta{});
  for (TileKey k : {missing1, stale, missing2, beyondCap}) server_.answers[Url(k)] = Tile(k.x);
  auto p = Make();
  p->Plan({fresh, missing1, stale, extra, missing2, beyondCap});
  ASSERT_EQ(server_.ahead.size(), 3u);
  EXPECT_EQ(server_.ahead[0].url, Url(missing1));
  EXPECT_EQ(server_.ahead[0].ifNoneMatch, "");
  EXPECT_EQ(server_.ahead[1].url, Url(stale));
  EXPECT_EQ(server_.ahead[1].ifNoneMatch, "\"s\"");
  EXPECT_EQ(server_.ahead[1].ifModifiedSince, "Mon, 01 Jan 2024 00:00:00 GMT");
  EXPECT_EQ(server_.ahead[2].url, Url(missing2));
  // The map then asks exactly for those.
  for (TileKey k : {fresh, missing1, stale, extra, missing2, beyondCap}) Colour(*p, k);
  ASSERT_EQ(server_.requests.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(server_.requests[i].url, server_.ahead[i].url);
  EXPECT_EQ(p->Counts().why.Text(), L"1 over the tiles per map");

  // Offline: nothing ahead.
  server_.ahead.clear();
  options_.offline = true;
  Make()->Plan({missing1});
  EXPECT_TRUE(server_.ahead.empty());
}

TEST_F(ProviderTest, TilesWrittenBehindTheMapAreCachedAndCountedWhenItEnds) {
  TileCache cache = Cache();
  const std::vector<TileKey> map = MapLargerThanTheCache(&cache);
  deferWrites_ = true;
  {
    auto p = Make();
    p->Plan(map);
    for (const TileKey& k : map) EXPECT_GE(Colour(*p, k), 0);
    EXPECT_EQ(pending_.size(), map.size());
    for (const TileKey& k : map) EXPECT_FALSE(fs::exists(cache.TilePath(k)));
    p->Finish();
    EXPECT_TRUE(pending_.empty());
    // Counted once written: the map alone is over the limit, and the older
    // tiles made way.
    EXPECT_TRUE(p->Counts().mapOverCacheLimit);
  }
  for (const TileKey& k : map) EXPECT_TRUE(fs::exists(cache.TilePath(k)));
  for (int y = 0; y < 4; ++y) EXPECT_FALSE(fs::exists(cache.TilePath({5, 0, y})));
  ExpectCounts(DrawMap(map), 6, 0, 0);
  EXPECT_EQ(server_.requests.size(), 6u);
}

// Another tile address is another source: its tiles, validators and records
// never stand in for the first one's, and the first one's are found again
// on switching back. Earlier versions' tiles at the root were the default
// source's.
TEST_F(ProviderTest, EachSourceKeepsItsTilesAndValidatorsApart) {
  const std::wstring first = options_.urlTemplate, second = L"http://127.0.0.2/{z}/{x}/{y}.png";
  const TileKey k{3, 1, 2}, old{3, 2, 2};
  auto secondUrl = [](TileKey t) {
    return L"http://127.0.0.2/" + std::to_wstring(t.z) + L"/" + std::to_wstring(t.x) + L"/" +
           std::to_wstring(t.y) + L".png";
  };
  // An earlier version's cache: the tile at the root, fresh.
  TileCache(options_.cacheRoot).Write(old, Pic(4), TileMeta{kT0, kT0 + 3600, "\"old\"", ""});
  options_.earlierSource = first;
  server_.answers[Url(k)] = Tile(1, "max-age=3600", "\"first\"");
  server_.answers[secondUrl(k)] = Tile(2, "max-age=3600", "\"second\"");
  server_.answers[secondUrl(old)] = Tile(5, "max-age=3600");
  auto draw = [&](const std::wstring& source) {
    options_.urlTemplate = source;
    auto p = Make();
    p->Plan({k, old});
    std::pair<long long, long long> colours{Colour(*p, k), Colour(*p, old)};
    p->Finish();
    return colours;
  };
  EXPECT_EQ(draw(first), std::make_pair(1ll, 4ll));
  ASSERT_EQ(server_.requests.size(), 1u);
  // The second source asks for both tiles, without the first one's ETag.
  EXPECT_EQ(draw(second), std::make_pair(2ll, 5ll));
  ASSERT_EQ(server_.requests.size(), 3u);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(server_.requests[i].url.find(L"http://127.0.0.2/"), 0u);
    EXPECT_EQ(server_.requests[i].ifNoneMatch, "");
  }
  // Back to the first: its tiles from its folder, nothing asked.
  EXPECT_EQ(draw(first), std::make_pair(1ll, 4ll));
  EXPECT_EQ(server_.requests.size(), 3u);
  // Stale, each is revalidated with its own ETag only.
  now_ += 4000;
  server_.answers[Url(k)] = HttpAnswer{304, "", {"max-age=60"}};
  server_.answers[secondUrl(k)] = HttpAnswer{304, "", {"max-age=60"}};
  EXPECT_EQ(draw(second).first, 2);
  EXPECT_EQ(draw(first).first, 1);
  ASSERT_EQ(server_.requests.size(), 7u);
  EXPECT_EQ(server_.requests[3].ifNoneMatch, "\"second\"");
  EXPECT_EQ(server_.requests[5].ifNoneMatch, "\"first\"");
  EXPECT_EQ(server_.requests[6].ifNoneMatch, "\"old\"");
  // Each folder names its source.
  for (const std::wstring& source : {first, second}) {
    std::ifstream in(TileCache(options_.cacheRoot, source).folder() / kSourceFile);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(std::wstring(line.begin(), line.end()), source);
  }
}

// 429 and 503 ask the client to slow down: nothing more is asked of the
// source on this map, nor on the next ones for as long as the server asked
// (Retry-After in seconds or as a date; a few minutes without it, an hour at
// most), while cached tiles still draw.
TEST_F(ProviderTest, AServerAskingToWaitIsNotAskedAgainForAsLongAsItAsks) {
  struct Case {
    const char* name;
    int status;
    std::string retryAfter, date;
    int64_t wait;
  };
  const Case cases[] = {
      {"429, in seconds", 429, "120", "", 120},
      {"503, a date", 503, FormatHttpDate(kT0 + 600), "", 600},
      {"429, a date on a server clock 100 s behind", 429, FormatHttpDate(kT0 + 200),
       FormatHttpDate(kT0 - 100), 300},
      {"429 without Retry-After", 429, "", "", kDefaultWait},
      {"503, unreadable", 503, "soon", "", kDefaultWait},
      {"429, a day", 429, "86400", "", kMaxWait},
      {"429, at once: only this map", 429, "0", "", 0},
  };
  const std::vector<TileKey> map = {{4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base_);
    server_ = FakeServer();
    now_ = kT0;
    HttpAnswer busy{c.status, "", {}};
    busy.headers.retryAfter = c.retryAfter;
    busy.headers.date = c.date;
    for (const TileKey& t : map) server_.answers[Url(t)] = busy;
    // A stale tile of an earlier map.
    Cache().Write(map[3], Pic(7), TileMeta{0, 0, "", ""});
    auto draw = [&] {
      auto p = Make();
      p->Plan(map);
      int drawn = 0;
      for (const TileKey& t : map) drawn += Colour(*p, t) >= 0;
      EXPECT_EQ(drawn, 1);  // the stale tile
      p->Finish();
      return p->Counts();
    };
    TileCounts n = draw();
    EXPECT_EQ(server_.requests.size(), 1u);
    EXPECT_EQ(n.why.Text(), L"1 " + FailureText(FailureOfStatus(c.status), c.status) +
                                L", 2 not asked (the tile server asked to wait)");
    EXPECT_EQ(n.waitStatus, c.status);
    EXPECT_EQ(n.waitUntil, kT0 + c.wait);
    // The next map within the wait: not a request.
    now_ = kT0 + std::max<int64_t>(c.wait - 1, 0);
    n = draw();
    EXPECT_EQ(server_.requests.size(), c.wait ? 1u : 2u);
    if (c.wait) {
      EXPECT_EQ(n.why.Text(), L"3 not asked (the tile server asked to wait)");
      EXPECT_EQ(n.waitUntil, kT0 + c.wait);
    }
    // Once over, the server is asked again.
    now_ = kT0 + c.wait;
    for (const TileKey& t : map) server_.answers[Url(t)] = Tile(1);
    const size_t before = server_.requests.size();
    auto p = Make();
    p->Plan(map);
    for (const TileKey& t : map) EXPECT_EQ(Colour(*p, t), 1);
    EXPECT_EQ(server_.requests.size(), before + map.size());
    EXPECT_EQ(p->Counts().waitStatus, 0);
  }
}

// The requests on their way when the first answer asks to wait end all the
// same: their answers count for what they are (another 429, a tile, an
// error), and only the tiles never asked for are "not asked".
TEST_F(ProviderTest, AnswersOnTheirWayWhenTheServerAsksToWaitCountForWhatTheyAre) {
  const std::vector<TileKey> map = {{4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}};
  const HttpAnswer busy{429, "", {}};
  struct Case {
    const char* name;
    size_t onTheirWay;
    HttpAnswer second;  // the answer to the second tile
    int drawn;
    const wchar_t* why;
  };
  const Case cases[] = {
      {"one on its way", 1, busy, 0,
       L"1 refused by the tile server (HTTP 429), 3 not asked (the tile server asked to wait)"},
      {"both answered 429", 2, busy, 0,
       L"2 refused by the tile server (HTTP 429), 2 not asked (the tile server asked to wait)"},
      {"the other one a tile", 2, Tile(5), 1,
       L"1 refused by the tile server (HTTP 429), 2 not asked (the tile server asked to wait)"},
      {"the other one a 404", 2, HttpAnswer{404, "", {}}, 0,
       L"1 HTTP 404, 1 refused by the tile server (HTTP 429), 2 not asked (the tile server asked "
       L"to wait)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base_);
    server_ = FakeServer();
    server_.onTheirWay = c.onTheirWay;
    for (const TileKey& t : map) server_.answers[Url(t)] = busy;
    server_.answers[Url(map[1])] = c.second;
    auto p = Make();
    p->Plan(map);
    int drawn = 0;
    for (const TileKey& t : map) drawn += Colour(*p, t) >= 0;
    p->Finish();
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(server_.requests.size(), c.onTheirWay);
    ExpectCounts(*p, 0, c.drawn, 4 - c.drawn);
    EXPECT_EQ(p->Counts().why.Text(), c.why);
    EXPECT_EQ(p->Counts().waitStatus, 429);
    // The tile had is cached like any other.
    EXPECT_EQ(fs::exists(Cache().TilePath(map[1])), c.drawn == 1);
  }
}

TEST(FailedTilesTest, TheRecordOfAWaitIsCheckedAndBounded) {
  const std::wstring source = L"http://127.0.0.1/{z}/{x}/{y}.png";
  const std::string written = SerializeServerWait({429, kT0, kT0 + 600}, source);
  struct Case {
    const char* name;
    std::string text;
    int64_t now;
    bool read;
  };
  const Case cases[] = {
      {"as written", written, kT0 + 10, true},
      {"over", written, kT0 + 600, false},
      {"another source", SerializeServerWait({429, kT0, kT0 + 600}, L"http://x/{z}/{x}/{y}"),
       kT0 + 10, false},
      {"the clock set back", written, kT0 - 10, false},
      {"longer than an hour", SerializeServerWait({429, kT0, kT0 + kMaxWait + 1}, source),
       kT0 + 10, false},
      {"cut short", written.substr(0, written.size() - 6), kT0 + 10, false},
      {"a word too many", written.substr(0, written.size() - 1) + " 1\n", kT0 + 10, false},
      {"garbage", std::string(200, '\xff'), kT0 + 10, false},
  };
  for (const Case& c : cases) {
    ServerWait w;
    EXPECT_EQ(ParseServerWait(c.text, source, c.now, &w), c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(w.until, kT0 + 600);
    }
  }
}

// Each host name gets connections of its own: a map takes all its tiles
// from one sub-domain, so that it never holds more than the two
// connections the tile server allows.
TEST_F(ProviderTest, AMapTakesAllItsTilesFromOneSubdomain) {
  options_.urlTemplate = L"http://{s}.tiles.example.org/{z}/{x}/{y}.png";
  options_.subdomains = L"abc";
  std::vector<TileKey> map;
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 2; ++y) map.push_back({5, x, y});
  auto p = Make();
  p->Plan(map);
  for (const TileKey& t : map) Colour(*p, t);
  ASSERT_EQ(server_.ahead.size(), map.size());
  ASSERT_EQ(server_.requests.size(), map.size());
  const std::wstring host = server_.ahead[0].url.substr(0, server_.ahead[0].url.find(L'/', 8));
  for (const auto& list : {server_.ahead, server_.requests})
    for (const auto& r : list) EXPECT_EQ(r.url.rfind(host, 0), 0u) << std::string(r.url.begin(), r.url.end());
}

// A cache that cannot take the tiles (a full disk, no access) costs the
// map nothing but says why, once.
TEST_F(ProviderTest, TilesThatCannotBeStoredAreCountedWithTheSystemsReason) {
  fs::create_directories(base_);
  std::ofstream(base_ / "file") << "a file, not a folder";
  options_.cacheRoot = base_ / "file" / "cache";
  const std::vector<TileKey> map = {{2, 0, 0}, {2, 1, 0}};
  for (const TileKey& t : map) server_.answers[Url(t)] = Tile(t.x);
  const TileCounts n = DrawMap(map);
  ExpectCounts(n, 0, 2, 0);
  EXPECT_GE(n.unstored, 2);
  EXPECT_NE(n.unstoredWhy.find(L"(error "), std::wstring::npos);
  EXPECT_GT(n.unstoredWhy.size(), 12u);  // the system's words before the code
  // A cache that works says nothing.
  options_.cacheRoot = base_ / "cache";
  EXPECT_EQ(DrawMap(map).unstored, 0);
}

}  // namespace
}  // namespace tessellor
