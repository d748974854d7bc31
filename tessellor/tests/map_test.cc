// The renderer as the map server uses it: a request in, a GIF of the right
// size and placement out, or nothing and a non-zero exit code.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "harness.h"
#include "placement.h"

namespace tess {
namespace {

// Each test runs the renderer through the harness on a request string and checks what it leaves in
// an output folder under C:\. Before each test, SetUp resets the data folder and recreates the
// output folder empty, so FolderFiles sees only what that test's runs wrote. Draw turns a
// PlacementCase into a MapRequest, runs the renderer and reads the GIF back, reporting a non-zero
// exit or an unreadable picture as an assertion failure. Tests that need tiles start a TileServer
// and write its settings with WriteIni(IniFor(server)) before running; the others set OfflineOnly
// instead.
const std::string kFolder = "C:\\tessellor-e2e";

class Map : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDataFolder();
    Remove(kFolder);
    std::filesystem::create_directories(UnixPath("C:\\") + "/tessellor-e2e");
  }
  // Files left in the output folder (a renderer must leave no temporaries).
  std::set<std::string> FolderFiles() {
    std::set<std::string> names;
    // directory_iterator throws if the folder is missing, so this relies on SetUp having created
    // it.
    for (const auto& e : std::filesystem::directory_iterator(UnixPath(kFolder)))
      names.insert(e.path().filename().string());
    return names;
  }
};

struct PlacementCase {
  const char* name;
  double lat1, lon1, lat2, lon2;
  int width, height, magnify;
};

// Draws the case's area, size and magnification into `fileWin` and reads
// the picture back.
::testing::AssertionResult Draw(const PlacementCase& c, const std::string& fileWin,
                                gif_reader::Picture* gif) {
  MapRequest req;
  req.filenameWin = fileWin;
  req.lat1 = c.lat1, req.lon1 = c.lon1, req.lat2 = c.lat2, req.lon2 = c.lon2;
  req.width = c.width, req.height = c.height, req.magnify = c.magnify;
  Result run = RunTessellor(req.Text());
  // Returning here leaves *gif untouched, so the caller's picture is valid only on success.
  if (run.exitCode != 0)
    return ::testing::AssertionFailure() << Explain(run);
  std::string why;
  auto picture = ReadGif(fileWin, &why);
  if (!picture) return ::testing::AssertionFailure() << why;
  *gif = std::move(*picture);
  return ::testing::AssertionSuccess();
}

TEST_F(Map, PointsLandOnTheLinearScaleAtEveryZoomAndMagnification) {
  TileServer server;
  WriteIni(IniFor(server));
  const PlacementCase cases[] = {
      {"equator, zoom 6", 2, 10, -2, 17, 640, 480, 0},
      {"equator, zoom 12", 0.02, 30.0, -0.03, 30.1, 640, 480, 0},
      {"60N, zoom 8", 60.4, 24.0, 59.6, 26.0, 800, 600, 0},
      {"60N, magnify 2", 60.4, 24.0, 59.6, 26.0, 800, 600, 2},
      {"60N, magnify 4", 60.4, 24.0, 59.6, 26.0, 800, 600, 4},
      {"equator, magnify 4, mirrored", -1, 11, 1, 9, 640, 480, 4},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearHits();
    // A fresh data folder and cleared hits per case make the server's hits belong to this case
    // alone, so the zoom check below sees only its requests.
    ResetDataFolder();
    WriteIni(IniFor(server));
    gif_reader::Picture gif;
    ASSERT_TRUE(Draw(c, kFolder + "\\map " + std::to_string(c.magnify) + ".gif", &gif));
    ASSERT_EQ(gif.width, c.width);
    ASSERT_EQ(gif.height, c.height);

    // One zoom level, from the server's side.
    std::set<int> zooms;
    for (const auto& h : server.Hits()) zooms.insert(h.z);
    ASSERT_EQ(zooms.size(), 1u) << RendererLog();
    const int z = *zooms.begin();
    // Tiles drawn about 1:1, 2:1, 4:1.
    double scale = c.width / std::fabs(c.lon2 - c.lon1) / (256 * std::ldexp(1.0, z) / 360);
    // A magnify of 0 is checked as 1:1, so the bounds become 0.7 to 1.42.
    double m = c.magnify ? c.magnify : 1;
    EXPECT_GE(scale, 0.7 * m) << "zoom " << z;
    EXPECT_LE(scale, 1.42 * m) << "zoom " << z;

    // The attribution box (two lines at most) sits in the bottom-right corner.
    placement::Report r =
        placement::Check({c.width, c.height, c.lat1, c.lon1, c.lat2, c.lon2, z,
                          [&](int x, int y) { return gif.at(x, y); }, 24 * static_cast<int>(m)});
    EXPECT_GT(r.edges, 8);
    EXPECT_EQ(r.failures, 0) << r.first;
  }
}

TEST_F(Map, AnyAreaGivesAPictureOfTheRequestedSize) {
  TileServer server;
  WriteIni(IniFor(server));
  const PlacementCase cases[] = {
      {"whole world", 90, -180, -90, 180, 1024, 768, 0},
      {"a few hundred metres", 52.0020, 4.3500, 52.0000, 4.3540, 500, 350, 0},
      {"touching both poles and 180", 90, 170, -90, 190, 300, 600, 2},
      {"one pixel", 10, 10, 9, 11, 1, 1, 0},
      {"mirrored both ways", -30, 40, 30, -40, 640, 480, 4},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    gif_reader::Picture gif;
    // The request's default file name is used. The folder must afterwards hold map.gif alone, so
    // any temporary file left behind by the write fails the case.
    ASSERT_TRUE(Draw(c, MapRequest().filenameWin, &gif));
    EXPECT_EQ(gif.width, c.width);
    EXPECT_EQ(gif.height, c.height);
    EXPECT_EQ(FolderFiles(), std::set<std::string>{"map.gif"});
  }
}

TEST_F(Map, TakesTheServersLineWithDecimalCommasAndBlanksInTheFileName) {
  const std::string file = kFolder + "\\My Maps\\!!zemtarsvr.gif";
  std::filesystem::create_directories(UnixPath(kFolder) + "/My Maps");
  WriteIni({{"Map", {{"OfflineOnly", "1"}}}});
  // The line as the map server sends it: comma decimals such as 52,5 must read as 52.5, and the
  // blank in the path must survive into the file name.
  Result run = RunTessellor("UIVIew32Mapserver&version=2.0.1&filename=" + file +
                            "&width=640&height=480&lat1=52,5&lon1=4,5&lat2=51,5&lon2=6&magnify=2");
  ASSERT_EQ(run.exitCode, 0) << Explain(run);
  // The log tells that missing tiles were not asked for.
  EXPECT_NE(RendererLog().find("tiles 0 from cache, 0 fetched, "), std::string::npos);
  EXPECT_NE(RendererLog().find(" | offline only | gif "), std::string::npos) << RendererLog();
  std::string why;
  auto gif = ReadGif(file, &why);
  ASSERT_TRUE(gif) << why;
  EXPECT_EQ(gif->width, 640);
  EXPECT_EQ(gif->height, 480);
}

TEST_F(Map, TheLogNamesTheRequestZoomTilesAndTime) {
  TileServer server;
  WriteIni(IniFor(server));
  MapRequest req;
  ASSERT_EQ(RunTessellor(req.Text()).exitCode, 0);
  std::string log = RendererLog();
  EXPECT_NE(log.find(req.Text()), std::string::npos) << log;
  EXPECT_NE(log.find(" zoom "), std::string::npos) << log;
  EXPECT_NE(log.find(" fetched, "), std::string::npos) << log;
  EXPECT_NE(log.find(" ms"), std::string::npos) << log;
  EXPECT_NE(log.find("gif "), std::string::npos) << log;
  EXPECT_EQ(log.find("offline only"), std::string::npos) << log;
}

TEST_F(Map, BadRequestsWriteNothingAndFail) {
  const std::string file = kFolder + "\\bad.gif";
  MapRequest good;
  good.filenameWin = file;
  // Only the first occurrence of `from` is replaced. If it is absent, the case is flagged and the
  // good request is returned unchanged, so that case's failure check fails too.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good.Text();
    size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    return p == std::string::npos ? s : s.replace(p, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"missing magnify", with("&magnify=0", "")},
      {"missing lat2", with("&lat2=51.5", "")},
      {"zero width", with("width=640", "width=0")},
      {"40000 pixels high", with("height=480", "height=40000")},
      {"NaN degrees", with("lat1=52.5", "lat1=NaN")},
      {"infinite degrees", with("lon2=6", "lon2=inf")},
      {"not a request", "hello"},
  };
  // Every malformed request must exit non-zero and write nothing at the file's name.
  for (const Case& c : cases) {
    Result run = RunTessellor(c.request);
    EXPECT_NE(run.exitCode, 0) << c.name;
    EXPECT_FALSE(Exists(file)) << c.name;
  }
  // Unwritable names: a folder that does not exist, a character Windows
  // refuses in a file name.
  WriteIni({{"Map", {{"OfflineOnly", "1"}}}});
  for (const std::string& name :
       {std::string("C:\\no such folder\\map.gif"), kFolder + "\\bad|name.gif"}) {
    MapRequest req;
    req.filenameWin = name;
    Result run = RunTessellor(req.Text());
    // Unwritable names must end with exit code 4 exactly, not with just any failure.
    EXPECT_EQ(run.exitCode, 4) << name;
  }
  // Neither unwritable name, nor any bad request above, may leave a file in the output folder.
  EXPECT_TRUE(FolderFiles().empty());
}

}  // namespace
}  // namespace tess
