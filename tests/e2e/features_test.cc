// What the host builds its menus from and hands to the server besides maps:
// the supported features, the special menu, the control panel on request,
// the favourite views, and the installer that lists the server in the host.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kTitle = "_ZEMTARSvr, UI-View32 MapServer by ZEMTAR";
const std::vector<std::string> kCaptions = {"About this mapserver",
                                            "-",
                                            "OSM",
                                            "OSM magnify * 2",
                                            "OSM magnify * 4",
                                            "-",
                                            "Start Tessellor Config Panel",
                                            "Open Mapserver's logfile folder"};
const json kRequest = {"DrawMapFromCorners", 4.5, 52.5, 6, 51.5};
const json kRequestSignal = {4.5, 6.0, 52.5, 51.5, kTitle};
// The corners and magnification as the render request of kRequest names them.
std::string RequestTail(int magnify) {
  return "&lat1=52.5&lon1=4.5&lat2=51.5&lon2=6&magnify=" + std::to_string(magnify);
}

bool Succeeded(const json& answer) {
  return answer.value("hresult", 1u) == 0 && answer["error"].is_null();
}

// create + Initialize, the lines, release.
Session Host(std::vector<json> lines) {
  lines.insert(lines.begin(), {json::array({"host.create"}), json::array({"Initialize", "N0CALL"})});
  lines.push_back(json::array({"host.release"}));
  return RunMaphost(lines);
}

// The data folder's logs and the stray ones at the root of C:, joined.
std::string AllLogs() {
  std::string all = DataLog();
  for (const auto& e : fs::directory_iterator(Env::Get().prefix + "/drive_c"))
    if (e.path().filename().string().find("_zemtarsvr.log") != std::string::npos)
      all += ReadFile("C:\\" + e.path().filename().string()).value_or("");
  return all;
}

class Features : public ::testing::Test {
 protected:
  void SetUp() override { ResetFiles(); }
};

TEST_F(Features, SupportedFeaturesAreFixedBeforeAndAfterInitialize) {
  // What the host's variables hold before the call: every output must be
  // overwritten, the captions array whatever its size.
  const json arrays[] = {nullptr, json::array(), json::array({"x", "y", "z"}),
                         json(std::vector<std::string>(12, "old"))};
  auto call = [](const json& captions) {
    return json::array({"GetSupportedFeatures", false, false, false, false, false, "old.hlp", 7,
                        "old", captions});
  };
  std::vector<json> script = {{"host.create"}};
  for (const auto& a : arrays) script.push_back(call(a));
  script.push_back({"Initialize", "N0CALL"});
  for (const auto& a : arrays) script.push_back(call(a));
  script.push_back({"host.release"});
  Session s = RunMaphost(script);
  ASSERT_EQ(s.lines.size(), script.size()) << s.Dump();

  const json expected = {true, true, true, true, true,
                         ServerFolderWin() + "\\zemtarsvr.HTML", -1, "ZEMTARSvr", kCaptions};
  for (int nth = 0; nth < 2 * static_cast<int>(std::size(arrays)); ++nth) {
    const json& answer = s.Call("GetSupportedFeatures", nth);
    SCOPED_TRACE(answer.dump());
    EXPECT_TRUE(Succeeded(answer));
    EXPECT_EQ(answer["args"], expected);
    EXPECT_EQ(answer["lowerBounds"][8], 0);
  }
}

TEST_F(Features, SpecialMenuSetsTheSourceAndRedrawsTheLastArea) {
  const struct {
    int index;
    const char* source;  // the source logged, then used by the redraw
    int magnify;
  } cases[] = {
      {1, "Tessellor", 0},      {5, "Tessellor", 0},      {8, "Tessellor", 0},
      {-1, "Tessellor", 0},     {3, "Tessellor_Mag1", 2}, {1, "Tessellor_Mag1", 2},
      {0, "Tessellor_Mag1", 2},
  };
  std::vector<json> script = {kRequest};
  for (const auto& c : cases) script.push_back({"SpecialMenuOption", c.index});
  script.push_back({"host.about"});
  Session s = Host(script);
  ASSERT_EQ(s.lines.size(), script.size() + 3) << s.Dump();

  for (size_t i = 0; i < std::size(cases); ++i) {
    const json& answer = s.Call("SpecialMenuOption", static_cast<int>(i));
    SCOPED_TRACE("index " + std::to_string(cases[i].index) + ": " + answer.dump());
    EXPECT_TRUE(Succeeded(answer));
    EXPECT_EQ(answer["result"], true);
    EXPECT_EQ(answer["signals"], json::array({kRequestSignal}));
    EXPECT_TRUE(answer["boxes"].empty());
  }
  const json& about = s.Call("host.about")["about"];
  EXPECT_EQ(about["exists"], true) << about.dump();
  EXPECT_EQ(about["visible"], true) << about.dump();

  // Each menu line is followed by its own render request for the last area.
  std::vector<std::string> expected = {"URL " + RequestTail(0)};
  for (const auto& c : cases) {
    expected.push_back(std::string("Selected map option : ") + c.source);
    expected.push_back("URL " + RequestTail(c.magnify));
  }
  const std::string log = DataLog();
  std::vector<std::string> actual;
  const std::string info = "Informational-";
  for (const auto& l : Lines(log)) {
    if (size_t at = l.find(info + "Selected map option : "); at != std::string::npos)
      actual.push_back(l.substr(at + info.size()));
    else if (l.find(info + "URL = ") != std::string::npos)
      actual.push_back("URL " + l.substr(std::min(l.find("&lat1="), l.size())));
  }
  EXPECT_EQ(actual, expected) << log;
}

TEST_F(Features, SpecialMenuBeforeInitializeDoesNothing) {
  const int indexes[] = {0, 3, 6, 7, -1};
  std::vector<json> script = {{"host.create"}, {"host.caption", "Host"}};
  for (int i : indexes) script.push_back({"SpecialMenuOption", i});
  script.push_back({"host.about"});
  script.push_back({"host.release"});
  Session s = RunMaphost(script);
  ASSERT_EQ(s.lines.size(), script.size()) << s.Dump();

  for (size_t i = 0; i < std::size(indexes); ++i) {
    const json& answer = s.Call("SpecialMenuOption", static_cast<int>(i));
    SCOPED_TRACE(answer.dump());
    EXPECT_TRUE(Succeeded(answer));
    EXPECT_EQ(answer["result"], false);
    EXPECT_TRUE(answer["signals"].empty());
    EXPECT_TRUE(answer["boxes"].empty());
    EXPECT_EQ(answer["caption"], "Host");
  }
  EXPECT_EQ(s.Call("host.about")["about"]["exists"], false);
  EXPECT_EQ(Count(AllLogs(), "Selected map option"), 0) << AllLogs();
}

TEST_F(Features, ShowControlPanelShowsThePanelRestoringOnlyAMinimisedOne) {
  const struct {
    const char* name;
    json action;
    const char* before;  // the panel's state after the action; "gone" when closed
    const char* after;
  } cases[] = {
      {"minimised", {"host.panel_state", "minimized"}, "minimized", "normal"},
      {"maximised", {"host.panel_state", "maximized"}, "maximized", "maximized"},
      {"closed", {"host.close_panel"}, "gone", "normal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFiles();
    Session s = Host({c.action, {"host.panel"}, {"ShowControlPanel"}, {"host.panel"}});
    ASSERT_EQ(s.lines.size(), 7u) << s.Dump();
    const json& before = s.Call("host.panel", 0)["panel"];
    if (std::string(c.before) == "gone") {
      ASSERT_EQ(before["exists"], false) << before.dump();
    } else {
      ASSERT_EQ(before["state"], c.before) << before.dump();
    }
    EXPECT_TRUE(Succeeded(s.Call("ShowControlPanel"))) << s.Dump();
    const json& after = s.Call("host.panel", 1)["panel"];
    EXPECT_EQ(after["exists"], true) << after.dump();
    EXPECT_EQ(after["visible"], true) << after.dump();
    EXPECT_EQ(after["state"], c.after) << after.dump();
  }
}

// ----------------------------------------------------------- favourites

std::string FavWin() { return DataFolderWin() + "\\zemtarsvr.FAV"; }

class Favourites : public Features {};

TEST_F(Favourites, ListsComeBackAsStored) {
  const json kTen = json(std::vector<std::string>(10, "old"));
  const struct Case {
    const char* name;
    std::optional<std::string> fileBefore;
    std::vector<json> calls;
    json loadInto;  // the host's array passed to LoadFavouriteViews
    json loaded;    // and what it holds afterwards
    std::string fileAfter;
  } cases[] = {
      // Texts go to the file in the ANSI code page (Windows-1252 here).
      {"two added to a missing file",
       std::nullopt,
       {{"AddToFavouriteViews", "Home,5,52.5,6,52"}, {"AddToFavouriteViews", "Zürich é,8.5,47.4"}},
       nullptr,
       {"Home,5,52.5,6,52", "Zürich é,8.5,47.4"},
       "Home,5,52.5,6,52\r\nZ\xFCrich \xE9,8.5,47.4\r\n"},
      {"three saved, loaded into ten",
       "old1\r\nold2\r\nold3\r\nold4\r\n",
       {{"SaveFavouriteViews", {"a", "", "c"}}},
       kTen,
       {"a", "", "c"},
       "a\r\n\r\nc\r\n"},
      {"added after a save",
       std::nullopt,
       {{"SaveFavouriteViews", {"a"}}, {"AddToFavouriteViews", "b"}},
       kTen,
       {"a", "b"},
       "a\r\nb\r\n"},
      {"entry holding a line end", std::nullopt,
       {{"AddToFavouriteViews", "x\r\ny"}}, nullptr, {"x", "y"}, "x\r\ny\r\n"},
      {"empty file", "", {}, {"p", "q"}, {"p", "q"}, ""},
      {"missing file", std::nullopt, {}, {"p"}, {"p"}, "<none>"},
      {"empty list saved", "old\r\n", {{"SaveFavouriteViews", json::array()}}, {"p"}, {"p"}, ""},
      // A hand-edited file: the new entry starts on a line of its own.
      {"added to a file without a last line end", "Home,52",
       {{"AddToFavouriteViews", "Work"}}, nullptr, {"Home,52", "Work"}, "Home,52\r\nWork\r\n"},
      {"LF line ends", "a\nb\n", {}, nullptr, {"a", "b"}, "a\nb\n"},
      // Files with a byte-order mark are read in their encoding and written
      // again in the ANSI code page.
      {"added to a UTF-8 file", "\xEF\xBB\xBFZ\xC3\xBCrich\r\n", {{"AddToFavouriteViews", "b"}},
       nullptr, {"Zürich", "b"}, "Z\xFCrich\r\nb\r\n"},
      {"UTF-16 file", std::string("\xFF\xFE" "a\0\r\0\n\0\xE9\0", 10), {}, nullptr, {"a", "é"},
       std::string("\xFF\xFE" "a\0\r\0\n\0\xE9\0", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFiles();
    if (c.fileBefore) WriteFile(FavWin(), *c.fileBefore);
    std::vector<json> script = c.calls;
    script.push_back({"LoadFavouriteViews", c.loadInto});
    Session s = Host(script);
    ASSERT_EQ(s.lines.size(), script.size() + 3) << s.Dump();
    for (const auto& call : c.calls)
      EXPECT_TRUE(Succeeded(s.Call(call[0].get<std::string>()))) << s.Dump();
    const json& load = s.Call("LoadFavouriteViews");
    EXPECT_TRUE(Succeeded(load)) << load.dump();
    EXPECT_EQ(load["args"][0], c.loaded) << load.dump();
    EXPECT_EQ(load["lowerBounds"][0], 0) << load.dump();
    EXPECT_EQ(ReadFile(FavWin()).value_or("<none>"), c.fileAfter);
  }
}

// Two host sessions at once, one saving its list again and again while the
// other loads it: the reader lets the save's rename through, so every save
// lands, and every load gives a whole list.
TEST_F(Favourites, TwoSessionsAtOnceLoseNoSave) {
  constexpr int kRounds = 2000, kLoads = 1000, kEntries = 20;
  std::vector<std::string> list;
  for (int i = 0; i < kEntries; ++i) list.push_back("Place " + std::to_string(i) + ",5.1,52.3,6.2");
  std::string file;
  for (const auto& e : list) file += e + "\r\n";
  WriteFile(FavWin(), file);
  std::vector<json> saves, loads;
  for (int r = 0; r < kRounds; ++r) {
    list[0] = "Round " + std::to_string(r);
    saves.push_back({"SaveFavouriteViews", list});
  }
  // A save takes a few milliseconds (it waits for the disk), a load far
  // less: the loads are spread over the time the saves take.
  for (int r = 0; r < kLoads; ++r) {
    loads.push_back({"LoadFavouriteViews", nullptr});
    loads.push_back({"host.sleep", 5});
  }
  Session saver;
  std::thread other([&] { saver = Host(saves); });
  Session loader = Host(loads);
  other.join();
  ASSERT_EQ(saver.lines.size(), saves.size() + 3) << saver.Dump();
  ASSERT_EQ(loader.lines.size(), loads.size() + 3) << loader.Dump();
  int changes = 0;
  std::string seen;
  for (int r = 0; r < kLoads; ++r) {
    const json& got = loader.Call("LoadFavouriteViews", r)["args"][0];
    ASSERT_TRUE(got.is_array()) << r << ": " << got.dump();
    ASSERT_EQ(got.size(), static_cast<size_t>(kEntries)) << r;
    if (got[0] != seen) ++changes;
    seen = got[0];
  }
  // The loads saw the saves go on.
  EXPECT_GT(changes, 2) << seen << " saver " << saver.run.ms << " ms, loader " << loader.run.ms
                        << " ms";
  const std::string last = "Round " + std::to_string(kRounds - 1) + "\r\n";
  EXPECT_EQ(ReadFile(FavWin()).value_or("").substr(0, last.size()), last);
  EXPECT_EQ(DataLog().find("Error-The favourites file"), std::string::npos);
}

TEST_F(Favourites, MethodsBeforeInitializeHaveNoEffect) {
  // Initialize names the favourites file; until then the file in its place
  // is neither read nor written.
  const std::string kept = "Home,5,52.5,6,52\r\n";
  WriteFile(FavWin(), kept);
  const std::vector<json> script = {{"host.create"},
                                    {"AddToFavouriteViews", "added"},
                                    {"SaveFavouriteViews", {"saved1", "saved2"}},
                                    {"LoadFavouriteViews", {"p"}},
                                    {"LoadFavouriteViews", nullptr},
                                    {"SafeCall"},
                                    {"host.release"}};
  Session s = RunMaphost(script);
  ASSERT_EQ(s.lines.size(), script.size()) << s.Dump();
  for (const auto& answer : s.lines) EXPECT_TRUE(Succeeded(answer)) << answer.dump();
  EXPECT_EQ(s.Call("LoadFavouriteViews", 0)["args"][0], json({"p"}));
  EXPECT_EQ(s.Call("LoadFavouriteViews", 1)["args"][0], nullptr);
  EXPECT_EQ(ReadFile(FavWin()), kept);
  EXPECT_FALSE(Exists(ServerFolderWin() + "\\zemtarsvr.FAV"));
}

// ------------------------------------------------------------- installer

const std::string kMapsWin = "C:\\UI-View32\\Maps";
const std::string kEntry =
    "54.36.22N, 126.40.89W\r\n23.45.53N, 061.15.63W\r\n_ZEMTARSvr, UIview32 MapServer\r\n";
const std::string kEntryBoxText =
    "To use ZEMTARsvr, select '_ZEMTARSvr, UIview32 MapServer' in the UI-View32 'Load a Map' "
    "list";

// The installer ends with a message box, which nothing outside its process
// can close under the null driver. It runs with Wine's window trace, which
// names every text a window is given, and is ended once `until` has been
// given to a window (or after `limit`). Returns the texts, in order.
std::vector<std::string> RunInstaller(const std::string& until,
                                      std::chrono::seconds limit = std::chrono::seconds(20)) {
  const Env& env = Env::Get();
  const std::string exe = env.maphostWin.substr(0, env.maphostWin.rfind('\\')) +
                          "\\initZEMTARsvr.exe";
  int err[2];
  if (pipe(err) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err[1], 2);
    close(err[0]);
    setenv("WINEDEBUG", "+win", 1);
    execlp("wine", "wine", exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);
  close(err[1]);
  const std::string marker = "set_window_text L\"" + until + "\"";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string trace;
  for (;;) {
    pollfd fd = {err[0], POLLIN, 0};
    poll(&fd, 1, 100);
    char buf[65536];
    ssize_t n = 0;
    if (fd.revents & (POLLIN | POLLHUP)) n = read(err[0], buf, sizeof buf);
    if (n > 0) trace.append(buf, n);
    if (n == 0 && (fd.revents & POLLHUP)) break;  // ended on its own
    if (trace.find(marker) != std::string::npos ||
        std::chrono::steady_clock::now() > deadline)
      break;
  }
  kill(-pid, SIGKILL);
  close(err[0]);
  waitpid(pid, nullptr, 0);

  std::vector<std::string> texts;
  const std::regex text(R"re(set_window_text L"(.*)"$)re");
  for (const auto& l : Lines(trace)) {
    std::smatch m;
    if (std::regex_search(l, m, text)) texts.push_back(m[1]);
  }
  return texts;
}

// The Maps folder's file names, as on disk.
std::vector<std::string> MapsEntries() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(UnixPath(kMapsWin)))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Installer : public Features {};

TEST_F(Installer, WritesTheEntryFileAndNamesTheEntry) {
  const struct {
    const char* name;
    bool installedBefore;
    bool mapDrawnBefore;
  } cases[] = {
      {"first run", false, false},
      {"second run", true, false},
      {"after the server drew a map", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFiles();
    if (c.installedBefore) RunInstaller(kEntryBoxText);
    std::vector<std::string> expectedEntries = {"!!zemtarsvr.inf"};
    if (c.mapDrawnBefore) {
      Session s = Host({kRequest});
      ASSERT_EQ(s.Call("DrawMapFromCorners")["result"], true) << s.Dump();
      ASSERT_EQ(Lines(ReadFile(kMapsWin + "\\!!zemtarsvr.inf").value_or("")).size(), 10u);
      expectedEntries.insert(expectedEntries.begin(), "!!zemtarsvr.gif");
    }

    const std::vector<std::string> texts = RunInstaller(kEntryBoxText);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kEntryBoxText), 1)
        << ::testing::PrintToString(texts);
    // One entry file, whatever letter case the name kept, and nothing left
    // over from writing it.
    std::vector<std::string> entries = MapsEntries();
    std::vector<std::string> lowered;
    for (const auto& e : entries) lowered.push_back(Lower(e));
    std::sort(lowered.begin(), lowered.end());
    EXPECT_EQ(lowered, expectedEntries) << ::testing::PrintToString(entries);
    EXPECT_EQ(ReadFile(kMapsWin + "\\!!ZEMTARsvr.INF"), kEntry);

    // The host finds the server through the entry.
    Session host = RunMaphost({{"host.create_from_maps"}, {"host.release"}});
    const json& created = host.Call("host.create_from_maps");
    EXPECT_TRUE(Succeeded(created)) << host.Dump();
    EXPECT_EQ(Lower(created.value("progid", "")), "zemtarsvr.clsmapserv") << host.Dump();
  }
}

}  // namespace
}  // namespace e2e
