// The renderer's tiles end to end: tessellor.exe under Wine against the
// loopback tile server, looking at what it asked the server, what it left in
// its cache and what it drew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "harness.h"

namespace fs = std::filesystem;

namespace tess {
namespace {

const std::string kFolder = "C:\\tessellor-e2e";

class TileService : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDataFolder();
    Remove(kFolder);
    fs::create_directories(UnixPath(kFolder));
    req_.filenameWin = kFolder + "\\map.gif";
  }
  // Draws req_ into `name`; the picture, or a failed test.
  gif_reader::Picture Draw(const std::string& name) {
    MapRequest req = req_;
    req.filenameWin = kFolder + "\\" + name;
    return DrawMap(req, &last_);
  }
  // req_ drawn from the offline geography alone (no cache, no server).
  gif_reader::Picture OfflineReference() {
    const fs::path keep = UnixPath(kFolder) + "/ini";
    fs::copy_file(UnixPath(DataFolderWin() + "\\tessellor.ini"), keep,
                  fs::copy_options::overwrite_existing);
    ResetDataFolder();
    WriteIni({{"Map", {{"OfflineOnly", "1"}, {"Graticule", "0"}, {"ScaleBar", "0"}}}});
    gif_reader::Picture offline = Draw("offline.gif");
    ResetDataFolder();
    fs::create_directories(UnixPath(DataFolderWin()));
    fs::copy_file(keep, UnixPath(DataFolderWin() + "\\tessellor.ini"));
    return offline;
  }

  MapRequest req_;
  Result last_;
};

// Channels within a palette's rounding of each other.
bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)) > 24)
      return false;
  }
  return true;
}

TEST_F(TileService, ASecondMapComesFromTheCacheWithTheServerStopped) {
  TileServer server;
  WriteIni(IniFor(server));
  gif_reader::Picture first = Draw("first.gif");
  const auto hits = server.Hits();
  ASSERT_FALSE(hits.empty());
  for (const auto& h : hits) {
    EXPECT_EQ(h.status, "200") << h.path;
    // The usage policy's User-Agent: program, version, the user's contact.
    EXPECT_EQ(h.userAgent,
              "Tessellor/2.0.1_(ZEMTARsvr_map_server_for_UI-View32;_contact:_e2e@example.org)");
  }
  TileCounts c = LastCounts();
  EXPECT_EQ(c.fetched, static_cast<int>(hits.size()));
  EXPECT_EQ(c.failed, 0);
  // The common layout in the source's folder, with the download's metadata
  // beside each tile.
  const auto tiles = CachedTiles();
  EXPECT_EQ(tiles.size(), hits.size());
  const std::string folder = SourceDir(server.UrlTemplate());
  ASSERT_FALSE(folder.empty());
  for (const auto& h : hits) {
    const std::string base = folder + "/" + std::to_string(h.z) + "/" + std::to_string(h.x) +
                             "/" + std::to_string(h.y);
    EXPECT_TRUE(fs::exists(base + ".png")) << base;
    std::ifstream meta(base + ".meta");
    std::string text((std::istreambuf_iterator<char>(meta)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("etag \"t" + std::to_string(h.z) + "-"), std::string::npos) << text;
  }

  server.Stop();
  gif_reader::Picture second = Draw("second.gif");
  c = LastCounts();
  EXPECT_EQ(c.cache, static_cast<int>(hits.size()));
  EXPECT_EQ(c.fetched, 0);
  EXPECT_EQ(c.failed, 0);
  EXPECT_EQ(second.px, first.px);
}

TEST_F(TileService, StaleTilesAreRevalidatedAndFreshOnesAreNotFetched) {
  TileServer server;
  WriteIni(IniFor(server));
  server.SetMaxAge(0);
  Draw("1.gif");
  const size_t tiles = server.Hits().size();
  ASSERT_GT(tiles, 0u);

  // Stale: every tile is asked for again with its ETag and not sent again.
  server.ClearHits();
  server.SetMaxAge(86400);
  Draw("2.gif");
  auto hits = server.Hits();
  ASSERT_EQ(hits.size(), tiles);
  for (const auto& h : hits) {
    EXPECT_EQ(h.status, "304") << h.path;
    EXPECT_EQ(h.ifNoneMatch, "\"t" + std::to_string(h.z) + "-" + std::to_string(h.x) + "-" +
                                 std::to_string(h.y) + "\"");
  }
  // Confirmed, not fetched: counted with the cache.
  TileCounts c = LastCounts();
  EXPECT_EQ(c.cache, static_cast<int>(tiles));
  EXPECT_EQ(c.revalidated, static_cast<int>(tiles));
  EXPECT_EQ(c.fetched, 0);

  // The 304's max-age made them fresh: the server hears nothing.
  server.ClearHits();
  Draw("3.gif");
  EXPECT_TRUE(server.Hits().empty());
  c = LastCounts();
  EXPECT_EQ(c.cache, static_cast<int>(tiles));
  EXPECT_EQ(c.revalidated, 0);
}

TEST_F(TileService, TheCacheLimitRemovesTheLeastRecentlyUsedTiles) {
  TileServer server;
  Ini ini = IniFor(server);
  ini["Cache"]["LimitMB"] = "1";
  WriteIni(ini);
  // Twelve big tiles of an earlier version's cache (the default source's, at
  // the cache's root), the one at y = i last used i hours ago: they move
  // into the default source's folder and count with this source's tiles.
  const std::string z = CacheDir() + "/3/7";
  fs::create_directories(z);
  const auto now = fs::file_time_type::clock::now();
  for (int i = 1; i <= 12; ++i) {
    const std::string path = z + "/" + std::to_string(i - 1) + ".png";
    std::ofstream(path, std::ios::binary) << std::string(100 * 1024, 'x');
    fs::last_write_time(path, now - std::chrono::hours(i));
  }
  Draw("map.gif");
  const size_t fetched = server.Hits().size();
  ASSERT_GT(fetched, 0u);

  uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(CacheDir()))
    if (e.is_regular_file() && e.path().filename() != "cache-usage.txt") total += e.file_size();
  EXPECT_LE(total, 1024u * 1024 * 9 / 10);
  // This map's tiles stay; of the old ones the most recently used stay.
  const std::string moved = SourceDir(kDefaultTileUrl);
  ASSERT_FALSE(moved.empty());
  EXPECT_FALSE(fs::exists(z));
  const std::string movedZ = fs::path(moved).filename().string() + "/3/7/";
  int old = 0;
  for (const auto& t : CachedTiles()) old += t.rfind(movedZ, 0) == 0;
  EXPECT_EQ(CachedTiles().size() - old, fetched);
  EXPECT_GE(old, 6);
  EXPECT_LT(old, 12);
  for (int i = 1; i <= 12; ++i) {
    EXPECT_EQ(fs::exists(moved + "/3/7/" + std::to_string(i - 1) + ".png"), i <= old) << i;
  }
}

TEST_F(TileService, FailingServersLeaveTheOfflineGeographyInTheirTilesPlaces) {
  TileServer server;
  Ini ini = IniFor(server);
  ini["Tiles"]["TimeoutMs"] = "2000";
  WriteIni(ini);
  req_.lat1 = 10, req_.lon1 = -20, req_.lat2 = -10, req_.lon2 = 20;  // coast of Africa
  req_.width = 480, req_.height = 360;
  const gif_reader::Picture offline = OfflineReference();

  // The server fails each tile in its own way: nothing from it is drawn or
  // kept, and the geography fills the map.
  for (const char* mode : {"404", "500", "garbage", "slow"}) {
    SCOPED_TRACE(mode);
    fs::remove_all(CacheDir());
    server.ClearHits();
    server.SetMode(mode);
    server.SetDelay(8);
    gif_reader::Picture map = Draw(std::string(mode) + ".gif");
    ASSERT_EQ(map.px.size(), offline.px.size());
    int differ = 0;
    for (size_t i = 0; i < map.px.size(); ++i) differ += !Near(map.px[i], offline.px[i]);
    // The attribution box names a different source when tiles were meant.
    EXPECT_LT(differ, static_cast<int>(map.px.size() / 50));
    EXPECT_TRUE(CachedTiles().empty());
    TileCounts c = LastCounts();
    EXPECT_EQ(c.fetched, 0);
    EXPECT_GT(c.failed, 0);
    if (std::string(mode) == "slow") {
      // One time-out on each of the two connections at most, then the map
      // goes on without the network.
      EXPECT_LE(server.Hits().size(), 2u);
      EXPECT_LT(last_.ms, 6000);
    }
  }

  // Half the tiles cached, the server failing: cached tiles where they are,
  // geography in the others' places, nothing else.
  server.SetMode("ok");
  fs::remove_all(CacheDir());
  gif_reader::Picture online = Draw("online.gif");
  auto tiles = CachedTiles();
  ASSERT_GE(tiles.size(), 2u);
  for (size_t i = 0; i < tiles.size(); i += 2) fs::remove(CacheDir() + "/" + tiles[i]);
  server.SetMode("500");
  gif_reader::Picture mixed = Draw("mixed.gif");
  int fromTiles = 0, fromGeography = 0, neither = 0;
  for (size_t i = 0; i < mixed.px.size(); ++i) {
    const bool t = Near(mixed.px[i], online.px[i]), g = Near(mixed.px[i], offline.px[i]);
    fromTiles += t && !g;
    fromGeography += g && !t;
    neither += !t && !g;
  }
  const int n = static_cast<int>(mixed.px.size());
  EXPECT_GT(fromTiles, n / 5);
  EXPECT_GT(fromGeography, n / 5);
  EXPECT_LT(neither, n / 50);
  EXPECT_EQ(LastCounts().failed, static_cast<int>((tiles.size() + 1) / 2));
}

// A tile source the user set but that cannot be used stops the network: the
// default public server is not asked instead, the cache (the default
// source's, as the settings fall back to it) still draws, and the log names
// the setting and why.
TEST_F(TileService, ARefusedTileAddressMeansNoNetworkTilesNotTheDefaultServer) {
  TileServer server;
  Ini ini = IniFor(server);
  WriteIni(ini);
  server.SetMaxAge(0);  // stale at once: each would be asked for again
  Draw("first.gif");
  const size_t tiles = server.Hits().size();
  ASSERT_GT(tiles, 0u);
  // The tiles as an earlier version kept them, at the cache's root: the
  // default source's.
  for (const auto& e : fs::directory_iterator(SourceDir(server.UrlTemplate())))
    if (e.is_directory()) fs::rename(e.path(), CacheDir() + "/" + e.path().filename().string());
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* name;
    std::string url;
    std::string why;
  };
  const Case cases[] = {
      {"ftp", "ftp://127.0.0.1:" + port + "/{z}/{x}/{y}.png", "must start with http:// or https://"},
      {"a user name", "http://me@127.0.0.1:" + port + "/{z}/{x}/{y}.png", "holds a user name"},
      {"no {x}", "http://127.0.0.1:" + port + "/{z}/{y}.png", "needs {z}, {x} and {y}"},
      {"3000 characters", "http://127.0.0.1:" + port + "/" + std::string(3000, 'a') + "/{z}/{x}/{y}",
       "is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearHits();
    ini["Tiles"]["Url"] = c.url;
    WriteIni(ini);
    Draw(std::string("refused.gif"));
    EXPECT_TRUE(server.Hits().empty());
    const TileCounts n = LastCounts();
    EXPECT_EQ(n.cache, static_cast<int>(tiles));
    EXPECT_EQ(n.fetched, 0);
    const std::string line = LastLogLine();
    // The setting's name, then why.
    EXPECT_NE(line.find("no network tiles: [Tiles] Url refused: the tile address " + c.why),
              std::string::npos)
        << line;
  }

  // A settings file that cannot be read at all says so, and asks no server.
  ResetDataFolder();
  fs::create_directories(UnixPath(DataFolderWin() + "\\tessellor.ini"));
  Draw("unreadable.gif");
  const std::string line = LastLogLine();
  EXPECT_NE(line.find("no network tiles: the settings file cannot be read"), std::string::npos)
      << line;
  EXPECT_LT(last_.ms, 20000);
}

// The map files source draws no tiles: the tile server its file still names
// (the map files keep the tile values for the next tile source) is asked
// nothing, the tiles it left in the cache are not drawn, and the map is the
// offline geography's, with the log saying why.
TEST_F(TileService, TheMapFilesSourceAsksNoTileServerAndDrawsNoTiles) {
  TileServer server;
  Ini ini = IniFor(server);
  WriteIni(ini);
  const gif_reader::Picture offline = OfflineReference();
  server.SetMaxAge(0);  // stale at once: a tile source would ask again
  const gif_reader::Picture online = Draw("online.gif");
  ASSERT_GT(server.Hits().size(), 0u);
  ASSERT_FALSE(CachedTiles().empty());
  server.ClearHits();

  ini["Tiles"]["Source"] = "mapfiles";
  ini["Map"]["MapFiles"] = kFolder + "\\maps;" + kFolder + "\\holland.map";
  WriteIni(ini);
  const gif_reader::Picture map = Draw("mapfiles.gif");
  EXPECT_TRUE(server.Hits().empty());
  ASSERT_EQ(map.px.size(), offline.px.size());
  // The tiles, had they been drawn, would show: they cover most of the map.
  int tilesShow = 0, likeOffline = 0;
  for (size_t i = 0; i < map.px.size(); ++i) {
    tilesShow += !Near(online.px[i], offline.px[i]);
    likeOffline += Near(map.px[i], offline.px[i]);
  }
  const int n = static_cast<int>(map.px.size());
  ASSERT_GT(tilesShow, n / 5);
  EXPECT_GT(likeOffline, n - n / 50);
  const TileCounts c = LastCounts();
  EXPECT_EQ(c.cache, 0);
  EXPECT_EQ(c.fetched, 0);
  EXPECT_EQ(c.failed, 0);
  std::string line = LastLogLine();
  EXPECT_NE(line.find("| source: offline map files, no tiles |"), std::string::npos) << line;

  // With no map files named, the log says that too.
  ini["Map"].erase("MapFiles");
  WriteIni(ini);
  Draw("none.gif");
  EXPECT_TRUE(server.Hits().empty());
  line = LastLogLine();
  EXPECT_NE(line.find("| source: offline map files, no tiles ([Map] MapFiles names none)"),
            std::string::npos)
      << line;
}

// A tile the server refused is not asked for again by the next map.
TEST_F(TileService, RefusedTilesAreNotAskedForAgainByTheNextMap) {
  TileServer server;
  WriteIni(IniFor(server));
  server.SetMode("404");
  Draw("1.gif");
  const size_t asked = server.Hits().size();
  ASSERT_GT(asked, 0u);
  EXPECT_EQ(LastCounts().failed, static_cast<int>(asked));
  EXPECT_TRUE(fs::exists(SourceDir(server.UrlTemplate()) + "/failed-tiles.txt"));
  server.ClearHits();
  Draw("2.gif");
  EXPECT_TRUE(server.Hits().empty());
  EXPECT_EQ(LastCounts().failed, static_cast<int>(asked));
  const std::string line = LastLogLine();
  EXPECT_NE(line.find("not asked again: " + std::to_string(asked) + " answered 404 lately"),
            std::string::npos)
      << line;
}

// Tiles in the extra folder are checked by their header before the picture
// decoder sees them: a PNG claiming 60000 x 60000 pixels is refused at once.
TEST_F(TileService, ABombInTheExtraFolderIsRefusedBeforeDecoding) {
  const std::string extra = kFolder + "\\extra";
  WriteIni({{"Map", {{"OfflineOnly", "1"}, {"Graticule", "0"}}},
            {"Cache", {{"ExtraFolder", extra}}}});
  // A valid PNG head (signature, IHDR with CRC) on 20 KB of zeros.
  const std::string bomb =
      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\xea\x60\0\0\xea\x60\x08\x06\0\0\0\x80\xd2\x75\x42",
                  33) +
      std::string(20000, '\0');
  req_.lat1 = 60, req_.lon1 = -30, req_.lat2 = 30, req_.lon2 = 30;
  req_.width = 320, req_.height = 240;
  for (int z = 0; z <= 4; ++z)
    for (int x = 0; x < (1 << z); ++x)
      for (int y = 0; y < (1 << z); ++y)
        WriteFile(extra + "\\" + std::to_string(z) + "\\" + std::to_string(x) + "\\" +
                      std::to_string(y) + ".png",
                  bomb);
  Draw("bomb.gif");
  EXPECT_LT(last_.ms, 10000);
  const TileCounts n = LastCounts();
  EXPECT_EQ(n.cache, 0);
  EXPECT_GT(n.failed, 0);
  const std::string line = LastLogLine();
  EXPECT_NE(line.find(std::to_string(n.failed) + " too large"), std::string::npos) << line;
}

TEST_F(TileService, AWorldMapStaysUnderTheTileCap) {
  TileServer server;
  req_.lat1 = 90, req_.lon1 = -180, req_.lat2 = -90, req_.lon2 = 180;
  req_.width = 1024, req_.height = 768;
  for (int cap : {64, 6}) {
    SCOPED_TRACE(cap);
    ResetDataFolder();
    server.ClearHits();
    Ini ini = IniFor(server);
    ini["Tiles"]["MaxTilesPerMap"] = std::to_string(cap);
    WriteIni(ini);
    Draw("world.gif");
    EXPECT_GT(server.Hits().size(), 0u);
    EXPECT_LE(server.Hits().size(), static_cast<size_t>(cap));
    EXPECT_LE(LastCounts().fetched, cap);
  }
}

// Another tile address is another source: the new server is asked for the
// whole map though the old server's tiles are fresh, without their
// validators, and switching back finds the old tiles again.
TEST_F(TileService, AChangedAddressAsksTheNewServerAndSwitchingBackFindsTheOldTiles) {
  TileServer first, second;
  Ini ini = IniFor(first);
  WriteIni(ini);
  Draw("first.gif");
  const size_t tiles = first.Hits().size();
  ASSERT_GT(tiles, 0u);
  first.ClearHits();
  ini["Tiles"]["Url"] = second.UrlTemplate();
  WriteIni(ini);
  Draw("second.gif");
  const auto hits = second.Hits();
  EXPECT_EQ(hits.size(), tiles);
  for (const auto& h : hits) {
    EXPECT_EQ(h.status, "200") << h.path;
    EXPECT_EQ(h.ifNoneMatch, "") << h.path;
  }
  EXPECT_EQ(LastCounts().fetched, static_cast<int>(tiles));
  EXPECT_TRUE(first.Hits().empty());

  second.ClearHits();
  ini["Tiles"]["Url"] = first.UrlTemplate();
  WriteIni(ini);
  Draw("again.gif");
  EXPECT_TRUE(first.Hits().empty());
  EXPECT_TRUE(second.Hits().empty());
  EXPECT_EQ(LastCounts().cache, static_cast<int>(tiles));
  EXPECT_EQ(CachedTiles().size(), 2 * tiles);
  EXPECT_NE(SourceDir(first.UrlTemplate()), SourceDir(second.UrlTemplate()));
}

// Until when the log says the tile server is not asked (seconds since
// 1970), or -1 when it does not say.
int64_t WaitInLog(const std::string& line) {
  static const std::regex kWait(
      R"(asked to slow down \(HTTP \d+\): not asked until (\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d))");
  std::smatch m;
  if (!std::regex_search(line, m, kWait)) return -1;
  std::tm t{};
  t.tm_year = std::stoi(m[1]) - 1900;
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_mday = std::stoi(m[3]);
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  t.tm_sec = std::stoi(m[6]);
  t.tm_isdst = -1;
  return std::mktime(&t);  // the renderer writes local time
}

// 429 and 503: the map asks for nothing more once the answer comes, the
// log says until when the server is left alone, and the next maps keep to
// it; once over, the server is asked again.
TEST_F(TileService, AServerAskingToSlowDownIsLeftAloneUntilWhenItSaid) {
  TileServer server;
  char date[64];
  const std::time_t inThreeMinutes = std::time(nullptr) + 180;
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&inThreeMinutes));
  struct Case {
    const char* name;
    const char* mode;
    std::string retryAfter;
    int64_t wait;
  };
  const Case cases[] = {
      {"429, in seconds", "429", "120", 120},
      {"503, a date", "503", date, 180},
      {"429, a second", "429", "1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDataFolder();
    WriteIni(IniFor(server));
    server.ClearHits();
    server.SetMode(c.mode);
    server.SetRetryAfter(c.retryAfter);
    const int64_t asked = std::time(nullptr);
    Draw("busy.gif");
    // At most the requests on their way when the answer came, one per
    // connection.
    EXPECT_GE(server.Hits().size(), 1u);
    EXPECT_LE(server.Hits().size(), 2u);
    EXPECT_NE(LastCounts().reasons.find("not asked (the tile server asked to wait)"),
              std::string::npos)
        << LastCounts().reasons;
    const std::string line = LastLogLine();
    EXPECT_NE(line.find(std::string("the tile server asked to slow down (HTTP ") + c.mode + ")"),
              std::string::npos)
        << line;
    if (c.wait > 60) {
      EXPECT_NEAR(WaitInLog(line), asked + c.wait, 15) << line;
    }

    server.SetMode("ok");
    server.ClearHits();
    if (c.wait > 60) {
      Draw("next.gif");
      EXPECT_TRUE(server.Hits().empty());
      EXPECT_NEAR(WaitInLog(LastLogLine()), asked + c.wait, 15) << LastLogLine();
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      Draw("next.gif");
      EXPECT_GT(server.Hits().size(), 0u);
      EXPECT_EQ(LastCounts().failed, 0);
    }
  }
}

// A cache that cannot be written (a file where its folder would be) is
// said in the log; a line the log cannot take (a folder where the day's
// log would be) goes to standard error.
TEST_F(TileService, WhatCannotBeStoredIsSaidAndNoLogLineIsLost) {
  TileServer server;
  Ini ini = IniFor(server);
  WriteFile(kFolder + "\\file", "not a folder");
  ini["Cache"]["Folder"] = kFolder + "\\file\\tiles";
  WriteIni(ini);
  Draw("1.gif");
  EXPECT_GT(LastCounts().fetched, 0);
  const std::string line = LastLogLine();
  EXPECT_NE(line.find("| the cache could not store "), std::string::npos) << line;

  char name[40];
  const std::time_t now = std::time(nullptr);
  std::strftime(name, sizeof name, "%Y%m%d_tessellor.log", std::localtime(&now));
  const std::string log = UnixPath(DataFolderWin()) + "/" + name;
  fs::remove(log);
  fs::create_directories(log + "/in-the-way");
  Draw("2.gif");
  EXPECT_NE(last_.err.find("the log cannot be written"), std::string::npos) << last_.err;
  EXPECT_NE(last_.err.find("filename=" + kFolder + "\\2.gif"), std::string::npos) << last_.err;
  EXPECT_NE(last_.err.find("| the cache could not store "), std::string::npos) << last_.err;
  fs::remove_all(log);
}

// A small disk of its own for the data folder (a 1 MB tmpfs; needs the
// right to mount, which the test is skipped without).
class SmallDisk {
 public:
  SmallDisk() {
    char tmpl[] = "/tmp/tessellor-disk-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    mounted_ = std::system(("mount -t tmpfs -o size=1m tmpfs " + dir_ + " 2>/dev/null").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) std::system(("umount " + dir_).c_str());
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool mounted() const { return mounted_; }
  const std::string& dir() const { return dir_; }
  // Takes every byte left.
  void Fill() {
    std::ofstream out(dir_ + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), block.size()) && out.flush()) {
    }
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// A full disk: the tiles that cannot be stored are said in the log with the
// system's reason, and the cache gives way to the log line itself.
TEST_F(TileService, AFullDiskIsSaidInTheLogWhichTheCacheMakesRoomFor) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small disk";
  TileServer server;
  const std::string data = UnixPath(DataFolderWin());
  fs::create_directories(fs::path(data).parent_path());
  fs::create_directory_symlink(disk.dir(), data);
  // A Wine in a mount namespace of its own (32-bit Wine's userland) sees the
  // folder beneath the disk instead.
  WriteFile(DataFolderWin() + "\\disk.txt", "small disk");
  const Result seen = RunWine({"cmd", "/c", "type", DataFolderWin() + "\\disk.txt"});
  fs::remove(data + "/disk.txt");
  if (seen.out.find("small disk") == std::string::npos) {
    fs::remove(data);
    GTEST_SKIP() << "the renderer's Wine does not see the small disk";
  }
  WriteIni(IniFor(server));
  Draw("1.gif");
  const size_t kept = CachedTiles().size();
  ASSERT_GT(kept, 0u);
  // The day's log starts anew on the full disk: its first line needs room.
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().extension() == ".log") fs::remove(e.path());
  disk.Fill();
  req_.lat1 = 42.5, req_.lon1 = -4.5, req_.lat2 = 41.5, req_.lon2 = -3;
  Draw("2.gif");
  const std::string line = LastLogLine();
  EXPECT_GT(LastCounts().fetched, 0) << line;
  EXPECT_NE(line.find("| the cache could not store "), std::string::npos) << line;
  EXPECT_NE(line.find("(error 112)"), std::string::npos) << line;  // ERROR_DISK_FULL
  EXPECT_LT(CachedTiles().size(), kept);
  EXPECT_EQ(last_.err.find("the log cannot be written"), std::string::npos) << last_.err;
  fs::remove(data);
}

}  // namespace
}  // namespace tess

namespace tess {
namespace {

// The settings in effect as the tile service reads them from tessellor.ini,
// one key=value a line (tilefetch --config), or --set ones saved first.
std::map<std::string, std::string> Settings(const std::vector<std::string>& set = {}) {
  std::vector<std::string> args{
      (fs::path(TessellorExe()).parent_path() / "tilefetch.exe").string(),
      set.empty() ? "--config" : "--set"};
  args.insert(args.end(), set.begin(), set.end());
  Result run = RunWine(args);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  std::map<std::string, std::string> values;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

TEST(TileSettings, JunkInTheSettingsFileFallsBackToDefaults) {
  ResetDataFolder();
  WriteIni({{"Tiles",
             {{"Url", "ftp://tiles.example.org/{z}/{x}/{y}.png"},
              {"MaxZoom", "25"},
              {"MaxTilesPerMap", "-3"},
              {"TimeoutMs", ""},
              {"Contact", "  n0call@example.org  "}}},
            {"Cache", {{"Folder", "..\\..\\Windows"}, {"LimitMB", "lots"}, {"ExtraFolder", "C:\\t\\*"}}},
            {"Map", {{"OfflineOnly", "maybe"}, {"Graticule", "0"}}}});
  auto s = Settings();
  EXPECT_EQ(s["Url"], "https://tile.openstreetmap.org/{z}/{x}/{y}.png");
  EXPECT_EQ(s["MaxZoom"], "19");
  EXPECT_EQ(s["MaxTilesPerMap"], "64");
  EXPECT_EQ(s["TimeoutMs"], "15000");
  EXPECT_EQ(s["Folder"], "");
  EXPECT_EQ(s["LimitMB"], "500");
  EXPECT_EQ(s["ExtraFolder"], "");
  EXPECT_EQ(s["OfflineOnly"], "0");
  // Good values next to junk are kept.
  EXPECT_EQ(s["Graticule"], "0");
  EXPECT_EQ(s["Contact"], "n0call@example.org");
}

TEST(TileSettings, SavedSettingsKeepTextOutsideTheAnsiCodePage) {
  ResetDataFolder();
  const std::string attribution = "\xC2\xA9 \xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD1\x8B";  // © Карты
  auto s = Settings({"Attribution=" + attribution, "LimitMB=42", "Folder=D:\\Tiles"});
  EXPECT_EQ(s["Attribution"], attribution);
  s = Settings();
  EXPECT_EQ(s["Attribution"], attribution);
  EXPECT_EQ(s["LimitMB"], "42");
  EXPECT_EQ(s["Folder"], "D:\\Tiles");
}

}  // namespace
}  // namespace tess
