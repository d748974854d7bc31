// Offline street maps end to end: tessellor.exe under Wine drawing the
// synthetic landscape's map file (tests/mapfiles, written by osmosis's map
// writer) with the map files source, in place of tiles that cannot be had,
// and past a damaged file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "harness.h"

namespace tess {
namespace {

const std::string kFolder = "C:\\tessellor-e2e";
const std::string kMap = kFolder + "\\maps\\synthetic-v5.map";

std::string UnixFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The style's colours, as the GIF's palette keeps them (within a few levels).
constexpr uint32_t kLand = 0xf2efe9, kPrimary = 0xfcd6a4, kResidential = 0xe0dfdf;

bool Near(uint32_t a, uint32_t b, int tolerance = 6) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > tolerance) return false;
  return true;
}

int Count(const gif_reader::Picture& p, uint32_t colour) {
  int n = 0;
  for (uint32_t c : p.px) n += Near(c & 0xFFFFFF, colour);
  return n;
}

class MapFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDataFolder();
    Remove(kFolder);
    WriteFile(kMap, UnixFile(wineprefix::Root() + "/tessellor/tests/mapfiles/synthetic-v5.map"));
    // The town of the synthetic landscape: Hauptstraße runs north at 8.06.
    req_.lat1 = 50.09;
    req_.lon1 = 8.03;
    req_.lat2 = 50.05;
    req_.lon2 = 8.09;
    req_.width = 600;
    req_.height = 400;
  }
  gif_reader::Picture Draw(const std::string& name) {
    MapRequest req = req_;
    req.filenameWin = kFolder + "\\" + name;
    return DrawMap(req, &last_);
  }
  // The primary road's fill on the pixel its longitude gives, at 50.06.
  void ExpectStreet(const gif_reader::Picture& map) {
    ASSERT_EQ(map.width, req_.width);
    const int x = static_cast<int>((8.06 - req_.lon1) / (req_.lon2 - req_.lon1) * req_.width);
    const int y = static_cast<int>((50.06 - req_.lat1) / (req_.lat2 - req_.lat1) * req_.height);
    EXPECT_TRUE(Near(map.at(x, y) & 0xFFFFFF, kPrimary)) << std::hex << map.at(x, y);
    EXPECT_GT(Count(map, kLand), req_.width * req_.height / 20);
    EXPECT_GT(Count(map, kResidential), 1000);
  }
  MapRequest req_;
  Result last_;
};

// The map files source: streets from the file, named or in a folder, and
// no tile server asked.
TEST_F(MapFiles, TheMapFilesSourceDrawsStreetsAndAsksNoServer) {
  TileServer server;
  for (const std::string& setting : {kMap, kFolder + "\\maps"}) {
    SCOPED_TRACE(setting);
    Ini ini = IniFor(server);
    ini["Tiles"]["Source"] = "mapfiles";
    ini["Map"]["MapFiles"] = setting;
    WriteIni(ini);
    const gif_reader::Picture map = Draw("offline.gif");
    ExpectStreet(map);
    EXPECT_TRUE(server.Hits().empty());
    const std::string line = LastLogLine();
    EXPECT_NE(line.find("source: offline map files"), std::string::npos) << line;
    EXPECT_NE(line.find("map files: 1 read"), std::string::npos) << line;
    EXPECT_EQ(line.find("not read"), std::string::npos) << line;
  }
}

// With a tile source whose tiles cannot be had, the file is drawn where
// they are missing: the same picture as the map files source gives, not
// the geography, credits included.
TEST_F(MapFiles, MissingTilesFallBackToTheFile) {
  TileServer server;
  Ini offline = IniFor(server);
  offline["Tiles"]["Source"] = "mapfiles";
  offline["Map"]["MapFiles"] = kMap;
  WriteIni(offline);
  const gif_reader::Picture reference = Draw("reference.gif");
  ASSERT_EQ(reference.width, req_.width);

  const struct {
    const char* name;
    const char* mode;  // the server's, or null: nobody listening
  } kCases[] = {{"tiles refused", "403"}, {"no server", nullptr}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ResetDataFolder();
    Ini ini = IniFor(server);
    ini["Map"]["MapFiles"] = kMap;
    WriteIni(ini);
    if (c.mode)
      server.SetMode(c.mode);
    else
      server.Stop();
    const gif_reader::Picture map = Draw("fallback.gif");
    ExpectStreet(map);
    const TileCounts n = LastCounts();
    EXPECT_GT(n.failed, 0);
    EXPECT_EQ(n.fetched, 0);
    int differ = 0;
    for (int y = 0; y < req_.height; ++y)
      for (int x = 0; x < req_.width; ++x) differ += !Near(map.at(x, y), reference.at(x, y), 2);
    EXPECT_EQ(differ, 0);
    const std::string line = LastLogLine();
    EXPECT_NE(line.find("map files: 1 read"), std::string::npos) << line;
  }
}

// A file cut short is named in the log with the reason; the map is drawn
// from the file after it.
TEST_F(MapFiles, ADamagedFileIsNamedAndTheMapIsDrawn) {
  const std::string whole = UnixFile(UnixPath(kMap));
  const std::string cut = kFolder + "\\maps\\cut.map";
  WriteFile(cut, whole.substr(0, whole.size() / 2));
  WriteIni({{"Tiles", {{"Source", "mapfiles"}}},
            {"Map", {{"MapFiles", cut + ";" + kMap}, {"Grid", "none"}, {"ScaleBar", "0"}}}});
  const gif_reader::Picture map = Draw("damaged.gif");
  ExpectStreet(map);
  EXPECT_LT(last_.ms, 10000);
  const std::string line = LastLogLine();
  EXPECT_NE(line.find("map file " + cut + " not read: "), std::string::npos) << line;
  EXPECT_NE(line.find("map files: 1 read"), std::string::npos) << line;
}

}  // namespace
}  // namespace tess
