// Tile packs end to end: MBTiles files made at test time (make_mbtiles.py)
// from the very tiles the loopback tile server sent, drawn by tessellor.exe
// under Wine in place of the server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "harness.h"
#include "placement.h"

namespace fs = std::filesystem;

namespace tess {
namespace {

const std::string kFolder = "C:\\tessellor-e2e";

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

std::string UnixFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TilePack : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDataFolder();
    Remove(kFolder);
    fs::create_directories(UnixPath(kFolder) + "/packs");
  }
  gif_reader::Picture Draw(const std::string& name) {
    MapRequest req = req_;
    req.filenameWin = kFolder + "\\" + name;
    return DrawMap(req, &last_);
  }
  // Draws req_ from the server into the cache: the picture, and the zoom
  // and number of its tiles.
  gif_reader::Picture FromServer(TileServer& server) {
    WriteIni(IniFor(server));
    gif_reader::Picture online = Draw("online.gif");
    for (const auto& h : server.Hits()) zoom_ = h.z;
    tiles_ = LastCounts().fetched;
    EXPECT_GT(tiles_, 1);
    tilesDir_ = SourceDir(server.UrlTemplate());
    EXPECT_NE(tilesDir_, "");
    return online;
  }
  // One tile the server sent, as z/x/y.png.
  std::string AServerTile() const {
    for (const auto& e : fs::recursive_directory_iterator(tilesDir_))
      if (e.path().extension() == ".png") return fs::relative(e.path(), tilesDir_).generic_string();
    ADD_FAILURE() << "no tile in " << tilesDir_;
    return "0/0/0.png";
  }
  // A pack at kFolder\<name> made by make_mbtiles.py with `args`, from the
  // tiles the server sent; its Windows path.
  std::string MakePack(const std::string& name, const std::string& args) {
    const std::string win = kFolder + "\\" + name;
    const std::string cmd = "python3 " + Quoted(wineprefix::Root() + "/tessellor/tests/make_mbtiles.py") +
                            " " + Quoted(UnixPath(win)) + " --tiles " + Quoted(tilesDir_) + " " +
                            args + " >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return win;
  }
  void ExpectPlacement(const gif_reader::Picture& gif) {
    placement::Report r = placement::Check({req_.width, req_.height, req_.lat1, req_.lon1,
                                            req_.lat2, req_.lon2, zoom_,
                                            [&](int x, int y) { return gif.at(x, y); }, 24});
    EXPECT_GT(r.edges, 8);
    EXPECT_EQ(r.failures, 0) << r.first;
  }

  MapRequest req_;
  Result last_;
  int zoom_ = -1, tiles_ = 0;
  std::string tilesDir_;  // the server's tiles in the cache (unix path)
};

TEST_F(TilePack, PacksAreDrawnLikeTheServersTilesAndTheServerIsNotAsked) {
  TileServer server;
  const gif_reader::Picture online = FromServer(server);
  ASSERT_GT(online.width, 0);
  const std::string all = MakePack("all.mbtiles", "");
  // The tiles split over two packs, one of them in the layout that shares
  // equal tiles (a view over two tables).
  const std::string even = MakePack("packs\\even.mbtiles", "--part 0/2");
  const std::string odd = MakePack("packs\\odd.mbtiles", "--part 1/2 --view");
  const std::string allBytes = UnixFile(UnixPath(all));

  const struct {
    const char* name;
    std::string extra;
  } kCases[] = {
      {"one pack", all},
      {"two packs and a blank", even + " ; " + odd},
      {"a folder holding packs", kFolder + "\\packs"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ResetDataFolder();
    Ini ini = IniFor(server);
    ini["Cache"]["ExtraFolder"] = c.extra;
    WriteIni(ini);
    server.ClearHits();
    gif_reader::Picture map = Draw("pack.gif");
    EXPECT_TRUE(server.Hits().empty());
    const TileCounts n = LastCounts();
    EXPECT_EQ(n.cache, tiles_);
    EXPECT_EQ(n.fetched, 0);
    EXPECT_EQ(n.failed, 0);
    EXPECT_EQ(map.px, online.px);
    ExpectPlacement(map);
    // Pack tiles are not copied into the cache.
    EXPECT_TRUE(CachedTiles().empty());
  }
  // The packs are as they were, with nothing beside them.
  EXPECT_EQ(UnixFile(UnixPath(all)), allBytes);
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(UnixPath(kFolder + "\\packs")))
    files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"even.mbtiles", "odd.mbtiles"}));
}

TEST_F(TilePack, JpegTilesAreDrawnToo) {
  TileServer server;
  server.SetMode("jpeg");
  const gif_reader::Picture online = FromServer(server);
  ASSERT_GT(online.width, 0);
  const std::string pack = MakePack("jpeg.mbtiles", "--format jpg");
  ResetDataFolder();
  WriteIni({{"Map", {{"OfflineOnly", "1"}, {"Grid", "none"}, {"ScaleBar", "0"}}},
            {"Cache", {{"ExtraFolder", pack}}}});
  const gif_reader::Picture map = Draw("jpeg.gif");
  EXPECT_EQ(LastCounts().cache, tiles_);
  EXPECT_EQ(map.px, online.px);
}

// A pack that is not one of raster tiles is left out, the log says which and
// why, and the map is drawn from the packs after it.
TEST_F(TilePack, WhatIsNotARasterPackIsRefusedAndTheRestIsDrawn) {
  TileServer server;
  const gif_reader::Picture online = FromServer(server);
  ASSERT_GT(online.width, 0);
  const std::string good = MakePack("good.mbtiles", "");
  const std::string first = AServerTile();
  const std::string oversize = first.substr(0, first.size() - 4);
  const std::string notSqlite = kFolder + "\\photo.mbtiles";
  WriteFile(notSqlite, UnixFile(tilesDir_ + "/" + first));
  server.Stop();

  const struct {
    const char* name;
    std::string pack;
    const char* log;
  } kCases[] = {
      {"vector tiles", MakePack("vector.mbtiles", "--format pbf"),
       "vector.mbtiles not read: vector tiles (pbf), not pictures"},
      {"a damaged file", MakePack("damaged.mbtiles", "--damaged"),
       "damaged.mbtiles not read: damaged ("},
      {"not a SQLite file", notSqlite, "photo.mbtiles not read: not a SQLite file"},
      {"a SQLite file of another kind", MakePack("foreign.mbtiles", "--foreign"),
       "foreign.mbtiles not read: not an MBTiles file"},
      {"a tile over 1 MB", MakePack("big.mbtiles", "--oversize " + oversize),
       "big.mbtiles had tiles refused: 1 too large"},
      // Its header is whole: only decoding tells.
      {"a tile cut short", MakePack("cut.mbtiles", "--cut " + oversize),
       "cut.mbtiles had tiles refused: 1 damaged"},
      {"a pack that is not there", kFolder + "\\gone.mbtiles", "gone.mbtiles not read: not found"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ResetDataFolder();
    WriteIni({{"Map", {{"OfflineOnly", "1"}, {"Grid", "none"}, {"ScaleBar", "0"}}},
              {"Cache", {{"ExtraFolder", c.pack + ";" + good}}}});
    gif_reader::Picture map = Draw("refused.gif");
    EXPECT_LT(last_.ms, 10000);
    const TileCounts n = LastCounts();
    EXPECT_EQ(n.cache, tiles_);
    EXPECT_EQ(n.failed, 0);
    EXPECT_EQ(map.px, online.px);
    const std::string line = LastLogLine();
    EXPECT_NE(line.find(c.log), std::string::npos) << line;
  }

  // Alone, the pack with the oversized tile draws the rest of the map.
  ResetDataFolder();
  WriteIni({{"Map", {{"OfflineOnly", "1"}, {"Grid", "none"}, {"ScaleBar", "0"}}},
            {"Cache", {{"ExtraFolder", kFolder + "\\big.mbtiles"}}}});
  Draw("big.gif");
  const TileCounts n = LastCounts();
  EXPECT_EQ(n.cache, tiles_ - 1);
  EXPECT_EQ(n.failed, 1);
  EXPECT_EQ(n.reasons, "1 too large");
}

// A list of packs as long as the setting allows is read whole: 16 packs
// named by long paths, of which the last holds the tiles. A 17th is left out
// and the log says so.
TEST_F(TilePack, SixteenPacksByLongNamesAreReadAndASeventeenthIsNamedInTheLog) {
  TileServer server;
  const gif_reader::Picture online = FromServer(server);
  ASSERT_GT(online.width, 0);
  server.Stop();
  const std::string folder = kFolder + "\\" + std::string(200, 'd');
  auto pack = [&](int i) { return folder + "\\pack" + std::to_string(i) + ".mbtiles"; };
  fs::create_directories(UnixPath(folder));
  const std::string good = MakePack(pack(16).substr(kFolder.size() + 1), "");
  const std::string spare = MakePack(pack(17).substr(kFolder.size() + 1), "");
  std::string sixteen;
  for (int i = 1; i <= 16; ++i) sixteen += (i > 1 ? ";" : "") + pack(i);  // 1 to 15 are not there
  ASSERT_GT(sixteen.size(), 3600u);
  ASSERT_LE(sixteen.size(), 4000u);

  const struct {
    const char* name;
    std::string extra;
    const char* note;  // in the map's log line; null: no word on the setting
  } kCases[] = {
      {"16 packs", sixteen, nullptr},
      {"17 packs", sixteen + ";" + spare, "| setting [Cache] ExtraFolder names 17 .mbtiles files: "
                                          "the first 16 are read, the rest left out: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ResetDataFolder();
    WriteIni({{"Map", {{"OfflineOnly", "1"}, {"Grid", "none"}, {"ScaleBar", "0"}}},
              {"Cache", {{"ExtraFolder", c.extra}}}});
    const gif_reader::Picture map = Draw("sixteen.gif");
    const TileCounts n = LastCounts();
    EXPECT_EQ(n.cache, tiles_);
    EXPECT_EQ(n.failed, 0);
    EXPECT_EQ(map.px, online.px);
    const std::string line = LastLogLine();
    EXPECT_NE(line.find("pack15.mbtiles not read: not found"), std::string::npos) << line;
    if (c.note) {
      EXPECT_NE(line.find(c.note + spare), std::string::npos) << line;
    } else {
      EXPECT_EQ(line.find("| setting "), std::string::npos) << line;
    }
  }
}

// A pack's tile that does not decode hides nothing: on line the server is
// asked for it (that tile alone), and the log names the pack.
TEST_F(TilePack, ATileThatDoesNotDecodeIsFetchedFromTheServer) {
  TileServer server;
  const gif_reader::Picture online = FromServer(server);
  ASSERT_GT(online.width, 0);
  const std::string first = AServerTile();
  const std::string cut = MakePack("cut.mbtiles", "--cut " + first.substr(0, first.size() - 4));
  ResetDataFolder();
  Ini ini = IniFor(server);
  ini["Cache"]["ExtraFolder"] = cut;
  WriteIni(ini);
  server.ClearHits();
  const gif_reader::Picture map = Draw("cut.gif");
  const auto hits = server.Hits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, "/" + first);
  const TileCounts n = LastCounts();
  EXPECT_EQ(n.cache, tiles_ - 1);
  EXPECT_EQ(n.fetched, 1);
  EXPECT_EQ(n.failed, 0);
  EXPECT_EQ(map.px, online.px);
  const std::string line = LastLogLine();
  EXPECT_NE(line.find("cut.mbtiles had tiles refused: 1 damaged"), std::string::npos) << line;
}

}  // namespace
}  // namespace tess
