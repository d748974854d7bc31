// What a session leaves behind and holds on to: choices made while the
// panel is closed, the panel's saved place, files written by an object that
// never started, stale temporary files, and a favourites file far beyond
// the list's limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char kAllMessagesLine[] = "User selected the Logging option (all messages)";
constexpr int kCmdFileClose = 1001, kCmdLogging2 = 1012;
const json kRequest = {"DrawMapFromCorners", 3.3, 53.6, 7.3, 50.7};

bool Succeeded(const json& answer) {
  return answer.value("hresult", 1u) == 0 && answer["error"].is_null();
}

// The last render request the server logged.
std::string LastRenderRequest() {
  const std::string log = DataLog();
  const size_t at = log.rfind("URL = ");
  if (at == std::string::npos) return "";
  return log.substr(at, log.find("\r\n", at) - at);
}

// Every file directly in C:\ whose name holds `part`.
std::vector<std::string> RootFiles(const std::string& part) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(Env::Get().prefix + "/drive_c"))
    if (e.is_regular_file() && e.path().filename().string().find(part) != std::string::npos)
      found.push_back(e.path().filename().string());
  return found;
}

class Upkeep : public ::testing::Test {
 protected:
  void SetUp() override { ResetFiles(); }
};

// File > Close Control Panel, then "OSM magnify * 2" from the host's menu:
// the choice's log line brings the panel back, the settings file must not
// bring back the stored map size with it. A panel closed again before the
// release stays closed.
TEST_F(Upkeep, AChoiceMadeWhileThePanelIsClosedHolds) {
  Session s = RunMaphost({{"host.create"},
                          {"Initialize", "N0CALL"},
                          kRequest,
                          {"host.menu", kCmdFileClose},
                          {"SpecialMenuOption", 3},
                          {"host.menu", kCmdFileClose},
                          {"host.release"},
                          {"host.panel"}});
  ASSERT_TRUE(Succeeded(s.Call("Initialize"))) << s.Dump();
  EXPECT_EQ(s.Call("SpecialMenuOption")["result"], true) << s.Dump();
  EXPECT_NE(LastRenderRequest().find("&magnify=2"), std::string::npos) << LastRenderRequest();
  EXPECT_EQ(IniValue("Maps", "Map_Source"), "Tessellor_Mag1");
  // One panel at Initialize, one brought back by the choice; none at release.
  EXPECT_EQ(s.Call("host.panel")["panel"]["created"], 2) << s.Dump();
  EXPECT_EQ(Count(DataLog(), kAllMessagesLine), 1) << DataLog();
}

TEST_F(Upkeep, AMaximisedPanelIsSavedWhereItIsRestoredTo) {
  WriteFile(IniWin(), "[SETUP]\r\nLEFT=1500\r\nTOP=900\r\n");
  Session s = RunMaphost({{"host.create"},
                          {"Initialize", "N0CALL"},
                          {"host.click_lamp"},
                          {"host.panel_state", "maximized"},
                          {"host.release"}});
  ASSERT_TRUE(Succeeded(s.Call("Initialize"))) << s.Dump();
  ASSERT_EQ(s.Call("host.panel_state")["panel"]["state"], "maximized") << s.Dump();
  EXPECT_EQ(IniValue("SETUP", "LEFT"), "1500");
  EXPECT_EQ(IniValue("SETUP", "TOP"), "900");
}

// An object that never finished Initialize knows neither its data folder
// nor its settings file; whatever its panel did, nothing lands elsewhere.
TEST_F(Upkeep, AnObjectNeverInitialisedWritesNothingAtRelease) {
  const struct {
    const char* name;
    std::vector<json> start;
  } cases[] = {
      {"before Initialize", {}},
      {"after a failed Initialize", {{"host.form", "notform"}, {"Initialize", "N0CALL"}}},
  };
  const std::string winIni = ReadFile("C:\\windows\\win.ini").value_or("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFiles();
    std::vector<json> script = {{"host.create"}};
    script.insert(script.end(), c.start.begin(), c.start.end());
    for (const json& line : {json{"ShowControlPanel"}, json{"host.menu", kCmdLogging2},
                             json{"host.release"}})
      script.push_back(line);
    Session s = RunMaphost(script);
    ASSERT_TRUE(Succeeded(s.Call("ShowControlPanel"))) << s.Dump();
    ASSERT_TRUE(Succeeded(s.Call("host.release"))) << s.Dump();
    EXPECT_EQ(RootFiles("zemtarsvr"), std::vector<std::string>{});
    EXPECT_FALSE(Exists(IniWin()));
    EXPECT_EQ(ReadFile("C:\\windows\\win.ini").value_or(""), winIni);
  }
}

TEST_F(Upkeep, StaleTemporaryFilesOfASaveAreRemovedAtStart) {
  const std::string maps = Env::Get().hostFolderWin + "Maps";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const struct {
    std::string path;
    bool stale;  // the server's own, and older than a save could take
    bool removed;
  } files[] = {
      {DataFolderWin() + "\\zmt1A2B.tmp", true, true},
      {maps + "\\zmtF.tmp", true, true},
      {DataFolderWin() + "\\zmt1A2C.tmp", false, false},  // a save going on now
      {DataFolderWin() + "\\zmtXYZ.tmp", true, false},    // not a name the server makes
      {DataFolderWin() + "\\other.tmp", true, false},
  };
  WriteFile(DataFolderWin() + "\\zemtarsvr.FAV", "Home\r\n");
  for (const auto& f : files) {
    WriteFile(f.path, "partial");
    if (f.stale) fs::last_write_time(UnixPath(f.path), old);
  }
  Session s = RunMaphost({{"host.create"}, {"Initialize", "N0CALL"}, {"host.release"}});
  ASSERT_TRUE(Succeeded(s.Call("Initialize"))) << s.Dump();
  for (const auto& f : files) EXPECT_EQ(Exists(f.path), !f.removed) << f.path;
  EXPECT_EQ(ReadFile(DataFolderWin() + "\\zemtarsvr.FAV"), "Home\r\n");
  for (const auto& f : files) Remove(f.path);
}

// A favourites file far beyond the list's 32768 entries: the list comes
// back full and the host's memory does not grow with the file.
TEST_F(Upkeep, AHugeFavouritesFileIsReadOnlyToTheListLimit) {
  const std::string fav = DataFolderWin() + "\\zemtarsvr.FAV";
  WriteFile(fav, "");  // makes the data folder
  {
    std::ofstream out(UnixPath(fav), std::ios::binary);
    for (int i = 0; i < 32768 + 10; ++i) out << "view " << i << "\r\n";
    const std::string filler(64 * 1024, 'x');
    for (int i = 0; i < 1600; ++i) out << filler << "\r\n";  // ~100 MB more
  }
  Session s = RunMaphost({{"host.create"},
                          {"Initialize", "N0CALL"},
                          {"host.resources"},
                          {"LoadFavouriteViews", nullptr},
                          {"host.resources"},
                          {"host.release"}});
  Remove(fav);
  const json& load = s.Call("LoadFavouriteViews");
  ASSERT_TRUE(Succeeded(load)) << load.dump().substr(0, 400);
  ASSERT_TRUE(load["args"][0].is_array()) << load.dump().substr(0, 400);
  EXPECT_EQ(load["args"][0].size(), 32768u);
  EXPECT_EQ(load["args"][0].back(), "view 32767");
  const double before = s.Call("host.resources")["resources"]["privateBytes"];
  const double after = s.Call("host.resources", 1)["resources"]["privateBytes"];
  EXPECT_LT(after - before, 32.0 * 1024 * 1024) << before << " -> " << after;
}

// Special menu entry 0 opens the topmost about window, then redraws; a box
// the redraw shows must come up above the about window, not behind it.
TEST_F(Upkeep, ABoxAfterTheAboutWindowComesUpAboveIt) {
  const Env& env = Env::Get();
  const auto renderer = ReadFile(env.rendererWin);
  ASSERT_TRUE(renderer) << "no renderer installed";
  // The redraw shows the "not found" box, then (no map was requested yet,
  // so the area is empty) the error box of the failed request.
  Remove(env.rendererWin);
  Session s = RunMaphost({{"host.create"},
                          {"Initialize", "N0CALL"},
                          {"SpecialMenuOption", 0},
                          {"host.about"},
                          {"host.release"}});
  WriteFile(env.rendererWin, *renderer);
  ASSERT_EQ(s.Call("host.about")["about"]["topmost"], true) << s.Dump();
  const json& boxes = s.Call("SpecialMenuOption")["boxes"];
  ASSERT_FALSE(boxes.empty()) << s.Dump();
  // Wine's own stacking, as Windows shows it (an X display without a window
  // manager puts a new box on top whatever it is).
  for (const json& box : boxes) EXPECT_EQ(box["coveredBy"], "") << box.dump();
}

}  // namespace
}  // namespace e2e
