// The renderer against tile servers that misbehave: each row of the table is
// one server behaviour and what the user must get all the same: a picture
// (exit 0, the right size), drawn from the tiles or from the offline
// geography in their places, within the map's network time, nothing bad left
// in the cache, and the reason in the renderer's log.
//
// Adding a case is adding a row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <stdexcept>

#include "harness.h"
#include "tls_fixture.h"

namespace fs = std::filesystem;

namespace tess {
namespace {

const std::string kFolder = "C:\\tessellor-hostile";
// The map's network time in every row unless the row says otherwise: well
// under the default so that a fault shows quickly.
constexpr int kBudgetMs = 6000;
// Starting Wine, drawing and writing the picture, on a loaded machine.
constexpr double kSlackMs = 4000;

enum class Drawn { kTiles, kGeography };
enum class Cached { kNothing, kEveryTile };
// Which server the row talks to: plain HTTP, or HTTPS with a certificate of
// the kind named (tls_fixture.h).
enum class Via { kHttp, kTrusted, kUntrustedRoot, kWrongHost, kExpired };

struct Row {
  const char* name;
  Via via;
  const char* mode;    // the tile server's behaviour (tile_server.py)
  Drawn drawn;         // where the map's tile area comes from
  Cached cached;       // what the cache holds afterwards
  // The reasons in the log's count of failed tiles, in its order ("" when
  // none failed); every failed tile is counted under one of them.
  const char* reason;
  Ini settings = {};   // on top of the row's server, budget and time-out
  std::function<void(TileServer&)> arrange = nullptr;  // more server set-up
  double underMs = kBudgetMs + kSlackMs;               // the run's wall time
};

// The table. Failed tiles are drawn from the geography; only whole tiles are
// kept.
const Row kRows[] = {
    {"tiles", Via::kHttp, "ok", Drawn::kTiles, Cached::kEveryTile, ""},
    {"404", Via::kHttp, "404", Drawn::kGeography, Cached::kNothing, "HTTP 404"},
    {"403", Via::kHttp, "403", Drawn::kGeography, Cached::kNothing,
     "refused by the tile server (HTTP 403)"},
    // Asked to wait: the tiles not yet asked for are not asked.
    {"429", Via::kHttp, "429", Drawn::kGeography, Cached::kNothing,
     "refused by the tile server (HTTP 429), not asked (the tile server asked to wait)"},
    {"503", Via::kHttp, "503", Drawn::kGeography, Cached::kNothing,
     "HTTP 503, not asked (the tile server asked to wait)"},
    {"redirects without end", Via::kHttp, "redirect-loop", Drawn::kGeography, Cached::kNothing,
     "redirect refused"},
    {"not a picture", Via::kHttp, "garbage", Drawn::kGeography, Cached::kNothing, "not a tile"},
    {"body cut 12 bytes short of its length", Via::kHttp, "cut", Drawn::kGeography,
     Cached::kNothing, "cut short"},
    {"chunked body cut short", Via::kHttp, "cut-chunked", Drawn::kGeography, Cached::kNothing,
     "cut short"},
    {"4 MB bomb with its length", Via::kHttp, "bomb", Drawn::kGeography, Cached::kNothing,
     "too large"},
    {"4 MB bomb, chunked", Via::kHttp, "bomb-chunked", Drawn::kGeography, Cached::kNothing,
     "too large"},
    {"4 MB bomb, ended by closing", Via::kHttp, "bomb-close", Drawn::kGeography, Cached::kNothing,
     "too large"},
    // Under the body cap: only the picture's header tells, and the decoder
    // never sees it.
    {"1 MB bomb with its length",
     Via::kHttp,
     "bomb",
     Drawn::kGeography,
     Cached::kNothing,
     "too large",
     {},
     [](TileServer& s) { s.SetBombBytes(1000 * 1000); }},
    {"1 MB bomb, chunked",
     Via::kHttp,
     "bomb-chunked",
     Drawn::kGeography,
     Cached::kNothing,
     "too large",
     {},
     [](TileServer& s) { s.SetBombBytes(1000 * 1000); }},
    {"a length of 200 MB", Via::kHttp, "huge-length", Drawn::kGeography, Cached::kNothing,
     "too large"},
    {"every answer after 8 s",
     Via::kHttp,
     "slow",
     Drawn::kGeography,
     Cached::kNothing,
     "network time for the map spent",
     {{"Tiles", {{"TimeoutMs", "30000"}}}},
     [](TileServer& s) { s.SetDelay(8); }},
    {"slow answers past the time-out",
     Via::kHttp,
     "slow",
     Drawn::kGeography,
     Cached::kNothing,
     "time-out",
     {{"Tiles", {{"TimeoutMs", "1500"}}}},
     [](TileServer& s) { s.SetDelay(8); },
     1500 + kSlackMs},
    {"a body one byte at a time",
     Via::kHttp,
     "trickle",
     Drawn::kGeography,
     Cached::kNothing,
     "time-out",
     {{"Tiles", {{"TimeoutMs", "1500"}}}},
     nullptr,
     1500 + kSlackMs},
    {"nobody listening",
     Via::kHttp,
     "stopped",
     Drawn::kGeography,
     Cached::kNothing,
     "connection refused",
     {},
     [](TileServer& s) { s.Stop(); }},
    // HTTPS. Wine 8's WinHTTP refuses each bad certificate but reports every
    // refusal as a failed secure channel, without the notification that
    // names the problem on Windows; so here the three rows differ in what
    // is refused, not in the reason logged.
    {"HTTPS, trusted root", Via::kTrusted, "ok", Drawn::kTiles, Cached::kEveryTile, ""},
    {"HTTPS, root not trusted", Via::kUntrustedRoot, "ok", Drawn::kGeography, Cached::kNothing,
     "secure connection failed"},
    {"HTTPS, certificate for another host", Via::kWrongHost, "ok", Drawn::kGeography,
     Cached::kNothing, "secure connection failed"},
    {"HTTPS, expired certificate", Via::kExpired, "ok", Drawn::kGeography, Cached::kNothing,
     "secure connection failed"},
};

// The row's server, and the host name the renderer is to use for it.
std::unique_ptr<TileServer> ServerFor(Via via, std::string* host) {
  *host = "127.0.0.1";
  if (via == Via::kHttp) return std::make_unique<TileServer>();
  TlsFixture& tls = TlsFixture::Get();
  if (!tls.Ready()) throw std::runtime_error(tls.Why());
  const TlsCert cert = tls.For(via == Via::kTrusted         ? TlsKind::kTrusted
                               : via == Via::kUntrustedRoot ? TlsKind::kUntrustedRoot
                               : via == Via::kWrongHost     ? TlsKind::kWrongHost
                                                            : TlsKind::kExpired);
  *host = cert.urlHost;
  return std::make_unique<TileServer>(TileServer::Tls{cert.certPem, cert.keyPem});
}

// The reasons of a log's count of failed tiles without their numbers
// ("HTTP 404, time-out"), and *counted the tiles they count together.
std::string ReasonNames(const std::string& reasons, int* counted) {
  static const std::regex kPart(R"((\d+) ([^,]+))");
  std::string names;
  *counted = 0;
  for (std::sregex_iterator it(reasons.begin(), reasons.end(), kPart), end; it != end; ++it) {
    *counted += std::stoi((*it)[1]);
    names += (names.empty() ? "" : ", ") + (*it)[2].str();
  }
  return names;
}

bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)) > 24)
      return false;
  return true;
}

// Share of pixels of `a` near those of `b`.
double Alike(const gif_reader::Picture& a, const gif_reader::Picture& b) {
  if (a.px.size() != b.px.size() || a.px.empty()) return 0;
  size_t same = 0;
  for (size_t i = 0; i < a.px.size(); ++i) same += Near(a.px[i], b.px[i]);
  return static_cast<double>(same) / a.px.size();
}

class Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A bit of Africa's coast: geography and tiles tell apart at a glance.
    request_.lat1 = 10, request_.lon1 = -20, request_.lat2 = -10, request_.lon2 = 20;
    request_.width = 320, request_.height = 240;
    TileServer server;
    ResetDataFolder();
    // The overlays as the hostile runs have them (none), so that only the
    // tiles or their absence tell the pictures apart.
    WriteIni({{"Map", {{"OfflineOnly", "1"}, {"Grid", "none"}, {"ScaleBar", "0"}}}});
    offline_ = Draw("offline.gif", nullptr);
    ResetDataFolder();
    WriteIni(IniFor(server));
    online_ = Draw("online.gif", nullptr);
  }

  static gif_reader::Picture Draw(const std::string& name, Result* run) {
    MapRequest req = request_;
    req.filenameWin = kFolder + "\\" + name;
    fs::create_directories(UnixPath(kFolder));
    Result r = RunTessellor(req.Text(), std::chrono::seconds(120));
    if (run) *run = r;
    std::string why;
    auto gif = ReadGif(req.filenameWin, &why);
    return gif ? *gif : gif_reader::Picture();
  }

  static MapRequest request_;
  static gif_reader::Picture offline_, online_;
};

MapRequest Hostile::request_;
gif_reader::Picture Hostile::offline_, Hostile::online_;

TEST_F(Hostile, EveryMisbehaviourStillGivesAPictureInTimeAndSaysWhy) {
  ASSERT_EQ(offline_.width, request_.width);
  ASSERT_EQ(online_.width, request_.width);
  ASSERT_LT(Alike(offline_, online_), 0.5) << "tiles and geography look alike";
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::string host;
    std::unique_ptr<TileServer> server = ServerFor(row.via, &host);
    ResetDataFolder();
    Ini ini = IniFor(*server);
    ini["Tiles"]["Url"] = server->UrlTemplate(host);
    ini["Tiles"]["NetworkBudgetMs"] = std::to_string(kBudgetMs);
    for (const auto& [section, keys] : row.settings)
      for (const auto& [k, v] : keys) ini[section][k] = v;
    WriteIni(ini);
    if (std::string(row.mode) != "stopped") server->SetMode(row.mode);
    if (row.arrange) row.arrange(*server);

    Result run;
    gif_reader::Picture map = Draw("map.gif", &run);
    EXPECT_EQ(run.exitCode, 0) << Explain(run);
    ASSERT_EQ(map.width, request_.width) << RendererLog();
    ASSERT_EQ(map.height, request_.height);
    if (row.drawn == Drawn::kTiles)
      EXPECT_GT(Alike(map, online_), 0.98);
    else
      EXPECT_GT(Alike(map, offline_), 0.98);
    EXPECT_LT(run.ms, row.underMs);
    // Waiting for the network's workers is the tiles' time, not the
    // picture's writing (at most 100 ms for a worker stuck in a call).
    std::smatch written;
    const std::string line = LastLogLine();
    if (std::regex_search(line, written, std::regex(R"(, write (\d+)\))")))
      EXPECT_LT(std::stoi(written[1]), 80) << line;
    else
      ADD_FAILURE() << "no time for writing in " << line;

    const TileCounts c = LastCounts();
    ASSERT_GE(c.failed, 0) << RendererLog();
    const auto cached = CachedTiles();
    if (row.cached == Cached::kNothing) {
      EXPECT_TRUE(cached.empty()) << cached.front();
    } else {
      EXPECT_EQ(static_cast<int>(cached.size()), c.cache + c.fetched);
      EXPECT_GT(c.fetched, 0);
    }
    if (*row.reason) {
      EXPECT_GT(c.failed, 0);
      // Every failed tile is counted under the row's reasons.
      int counted = 0;
      EXPECT_EQ(ReasonNames(c.reasons, &counted), row.reason) << RendererLog();
      EXPECT_EQ(counted, c.failed) << c.reasons;
    } else {
      EXPECT_EQ(c.failed, 0) << c.reasons;
    }
  }
}

TEST_F(Hostile, HttpsTilesAreCachedAndRevalidatedWithTheirValidators) {
  std::string host;
  std::unique_ptr<TileServer> server = ServerFor(Via::kTrusted, &host);
  ResetDataFolder();
  Ini ini = IniFor(*server);
  ini["Tiles"]["Url"] = server->UrlTemplate(host);
  WriteIni(ini);
  server->SetMaxAge(0);
  Result run;
  EXPECT_GT(Alike(Draw("1.gif", &run), online_), 0.98) << RendererLog();
  const size_t tiles = server->Hits().size();
  ASSERT_GT(tiles, 0u);
  EXPECT_EQ(CachedTiles().size(), tiles);

  server->ClearHits();
  EXPECT_GT(Alike(Draw("2.gif", &run), online_), 0.98);
  const auto hits = server->Hits();
  ASSERT_EQ(hits.size(), tiles);
  for (const auto& h : hits) {
    EXPECT_EQ(h.status, "304") << h.path;
    EXPECT_FALSE(h.ifNoneMatch.empty());
  }
  // Confirmed, not fetched: counted with the cache.
  const TileCounts c = LastCounts();
  EXPECT_EQ(c.cache, static_cast<int>(tiles));
  EXPECT_EQ(c.revalidated, static_cast<int>(tiles));
  EXPECT_EQ(c.fetched, 0);
}

// PNG tiles are decoded by the renderer itself, any other picture by the
// system: a server of JPEG tiles gives a map of them, cached as they came.
TEST_F(Hostile, JpegTilesAreDrawnAndCached) {
  TileServer server;
  ResetDataFolder();
  WriteIni(IniFor(server));
  server.SetMode("jpeg");
  Result run;
  const gif_reader::Picture map = Draw("jpeg.gif", &run);
  ASSERT_EQ(run.exitCode, 0) << Explain(run);
  ASSERT_EQ(map.width, request_.width) << RendererLog();
  const TileCounts c = LastCounts();
  EXPECT_GT(c.fetched, 0);
  EXPECT_EQ(c.failed, 0) << c.reasons;
  EXPECT_EQ(static_cast<int>(CachedTiles().size()), c.fetched);
  // The tiles' one colour, (30, 120, 200), give or take JPEG's rounding.
  int off = 0;
  for (int y = 0; y < map.height; y += 16)
    for (int x = 0; x < map.width; x += 16) {
      const uint32_t p = map.at(x, y);
      const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      if (std::abs(r - 30) > 6 || std::abs(g - 120) > 6 || std::abs(b - 200) > 6) ++off;
    }
  EXPECT_EQ(off, 0) << "pixels not of the tiles' colour, e.g. " << std::hex << map.at(0, 0);
}

// The tile server's limit is two connections, whatever the host names an
// address spreads its tiles over ({s}): "{s}ocalhost" names the same server
// twice (l and L), each name with connections of its own.
TEST_F(Hostile, NeverMoreThanTwoConnectionsAtOnceAcrossMapsBackToBack) {
  struct Case {
    const char* name;
    std::string host;
  };
  const Case cases[] = {{"one host name", "127.0.0.1"}, {"sub-domains", "{s}ocalhost"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileServer server;
    ResetDataFolder();
    Ini ini = IniFor(server);
    ini["Tiles"]["Url"] = server.UrlTemplate(c.host);
    ini["Tiles"]["Subdomains"] = "lL";
    WriteIni(ini);
    server.SetLatencyMs(50);
    // A larger map: many tiles, so that more connections would be tempting.
    MapRequest saved = request_;
    request_.width = 1024, request_.height = 768;
    for (int i = 0; i < 3; ++i) {
      fs::remove_all(CacheDir());
      Result run;
      Draw("big.gif", &run);
      EXPECT_EQ(run.exitCode, 0) << Explain(run);
    }
    request_ = saved;
    const auto n = server.Stats();
    EXPECT_GT(server.Hits().size(), 20u) << RendererLog();
    EXPECT_EQ(LastCounts().failed, 0) << LastCounts().reasons;
    EXPECT_LE(n.maxOpen, 2) << RendererLog();
    // Keep-alive: a few connections per map, not one per tile.
    EXPECT_LE(n.opened, 3 * 2);
  }
}

// What a failed answer leaves for the next map: an answer that was no tile
// (an error, a picture too large) is remembered for its lifetime and not
// asked for again meanwhile; a transfer that broke is a network failure,
// asked for again on the next map.
TEST_F(Hostile, AnswersAreRememberedForWhatTheyWere) {
  struct Case {
    const char* name;
    const char* mode;
    std::function<void(TileServer&)> arrange;
    const char* reason;  // of the first map's failed tiles
    // The next map's words for the tiles not asked again ("" when it asks
    // for them again).
    const char* lately;
  };
  const Case cases[] = {
      {"404", "404", nullptr, "HTTP 404", "answered 404 lately"},
      {"a 4 MB body with its length", "bomb", nullptr, "too large",
       "answered too large a tile lately"},
      {"a 4 MB body, chunked", "bomb-chunked", nullptr, "too large",
       "answered too large a tile lately"},
      {"a 4 MB body ended by closing", "bomb-close", nullptr, "too large",
       "answered too large a tile lately"},
      {"a length of 200 MB", "huge-length", nullptr, "too large",
       "answered too large a tile lately"},
      {"a length, cut 12 bytes short", "cut", nullptr, "cut short", ""},
      {"chunked, cut before its last chunk", "cut-chunked", nullptr, "cut short", ""},
      {"chunked, cut inside the picture's head", "cut-chunked",
       [](TileServer& s) { s.SetCutBytes(20); }, "cut short", ""},
      {"chunked, cut inside a chunk", "cut-in-chunk", [](TileServer& s) { s.SetCutBytes(300); },
       "cut short", ""},
      {"chunked, cut inside a chunk within the head", "cut-in-chunk",
       [](TileServer& s) { s.SetCutBytes(5); }, "cut short", ""},
      {"chunked, cut before the first chunk", "cut-chunked",
       [](TileServer& s) { s.SetCutBytes(0); }, "cut short", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileServer server;
    ResetDataFolder();
    Ini ini = IniFor(server);
    ini["Tiles"]["NetworkBudgetMs"] = std::to_string(kBudgetMs);
    WriteIni(ini);
    server.SetMode(c.mode);
    if (c.arrange) c.arrange(server);
    Result run;
    Draw("first.gif", &run);
    EXPECT_EQ(run.exitCode, 0) << Explain(run);
    const TileCounts first = LastCounts();
    int counted = 0;
    EXPECT_EQ(ReasonNames(first.reasons, &counted), c.reason) << RendererLog();
    ASSERT_GT(first.failed, 0);

    // The next map, the server's answers unchanged.
    server.ClearHits();
    Draw("next.gif", &run);
    EXPECT_EQ(run.exitCode, 0) << Explain(run);
    const std::string line = LastLogLine();
    if (*c.lately) {
      EXPECT_TRUE(server.Hits().empty()) << line;
      EXPECT_NE(line.find("not asked again: " + std::to_string(first.failed) + " " + c.lately),
                std::string::npos)
          << line;
    } else {
      EXPECT_FALSE(server.Hits().empty()) << line;
      EXPECT_EQ(line.find("not asked again"), std::string::npos) << line;
    }
  }
}

// Both connections may be answered 429 before the first answer stops the
// map's requests: the log counts every such answer, and the tiles never
// asked for apart.
TEST_F(Hostile, EveryAnswerAskingToWaitIsCounted) {
  TileServer server;
  ResetDataFolder();
  WriteIni(IniFor(server));
  server.SetMode("429");
  // Both requests are on their way before either is answered.
  server.SetLatencyMs(300);
  Result run;
  Draw("wait.gif", &run);
  EXPECT_EQ(run.exitCode, 0) << Explain(run);
  int answered = 0;
  for (const auto& h : server.Hits()) answered += h.status == "429";
  EXPECT_EQ(answered, 2);
  const TileCounts c = LastCounts();
  EXPECT_EQ(
      c.reasons.rfind(std::to_string(answered) + " refused by the tile server (HTTP 429), ", 0), 0u)
      << c.reasons;
  int counted = 0;
  EXPECT_EQ(ReasonNames(c.reasons, &counted),
            "refused by the tile server (HTTP 429), not asked (the tile server asked to wait)");
  EXPECT_EQ(counted, c.failed);
}

}  // namespace
}  // namespace tess
