// The settings file and the control panel as the host sees them: what the
// first start writes, what a hand-edited file does to the log and to the
// panel's place, and the panel's lamp, menus, update notice and about window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The panel's caption and the name in the start and end log lines; the about window's caption puts
// "About " in front of it, and the update notice uses it as its caption.
const std::string kFullName = "V2.0.1 UI-View ZEMTARsvr";
// The line written when all messages are chosen from the logging menu; tests count it in the
// window and in the file.
const char kAllMessagesLine[] = "User selected the Logging option (all messages)";
// Expected never to reach the log file, even after Logging1 is chosen from the menu.
const char kErrorsOnlyLine[] = "User selected the Logging option (Errors messages only)";
// Logged once when SetAltMouse gave FALSE and logging is at level 1 or 2; at level 0 it is
// filtered out like everything else.
const char kAltMouseWarning[] = "Warning-Menu 'Options, Alternative Mouse Actions' not set";
// The logging menu's three check marks in menu order: index 0 for LOGGING=0, 1 for errors only, 2
// for all messages; exactly one is set.
const std::vector<bool> kCheckedNone = {true, false, false}, kCheckedErrors = {false, true, false},
                        kCheckedAll = {false, false, true};

// Menu commands of the panel (windows/win32/views.h).
constexpr int kCmdFileClose = 1001, kCmdLogging1 = 1011, kCmdLogging2 = 1012,
              kCmdCheckUpdate = 1031, kCmdAbout = 1032;

// The prefix runs at Wine's 96 dots per inch: one pixel is 15 twips, and
// host.panel reports twips worked back from whole pixels.
constexpr int kTwipsPerPixel = 15;

// A map request by corners; at the all-messages level it shows in the log as "Request :
// FromCorners".
const json kRequest = {"DrawMapFromCorners", 3.3, 53.6, 7.3, 50.7};

// Plain decimal digits with an optional "-", within the 16-bit range.
bool IsInt16Text(const std::string& v) {
  // One leading "-" gives start 1; "--5" gives 2, so start stays 0 and the digit check below
  // rejects the "-". An empty string gives npos and start 0.
  const size_t start = v.find_first_not_of('-') == 1 ? 1 : 0;
  // At most five digits keeps std::stol far from overflow, so "123456" is rejected here, and a
  // lone "-" fails the size test.
  if (v.size() <= start || v.size() > start + 5 ||
      v.find_first_not_of("0123456789", start) != std::string::npos)
    return false;
  // Cannot throw: the text is at most five digits after an optional "-". "40000" reaches this line
  // and fails only on the range check below.
  const long n = std::stol(v);
  return n >= -32768 && n <= 32767;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Replaces the whole settings file, so keys not given here are missing and the host must use its
// defaults.
void SeedIni(const std::string& text) { WriteFile(IniWin(), text); }

// A missing hresult counts as failure through the default of 1; success needs both a zero hresult
// and a null error.
bool Succeeded(const json& answer) {
  return answer.value("hresult", 1u) == 0 && answer["error"].is_null();
}

std::vector<bool> Checks(const json& panel) { return panel["logging"].get<std::vector<bool>>(); }

// A twips value seen through whole pixels.
void ExpectTwips(const json& actual, int expected, const char* what) {
  // An ASSERT in a void helper leaves only the helper, so the calling test goes on after a
  // non-number.
  ASSERT_TRUE(actual.is_number()) << what;
  // The panel is sized in whole pixels, so a value can be off by less than one pixel: 3200 twips
  // is 213.33 pixels, reported as 213 × 15 = 3195, a difference of 5.
  EXPECT_LT(std::abs(actual.get<int>() - expected), kTwipsPerPixel)
      << what << ": " << actual << " twips, expected " << expected;
}

// The panel's size before the lamp is clicked, and after every second click.
void ExpectCollapsed(const json& panel) {
  ExpectTwips(panel["width"], 3200, "collapsed width");
  ExpectTwips(panel["height"], 1035, "collapsed height");
}

class Settings : public ::testing::Test {
 protected:
  // Each test starts from the files ResetFiles leaves; a test with several cases must call it
  // again for each one.
  void SetUp() override { ResetFiles(); }
};

TEST_F(Settings, FirstStartWritesEveryKeyAtItsDefault) {
  // ResetFiles leaves no settings file, so what is found afterwards was written by this start.
  ASSERT_FALSE(Exists(IniWin()));
  Session s = RunMaphost({{"host.create"}, {"Initialize", "N0CALL"}, {"host.release"}});
  ASSERT_TRUE(Succeeded(s.Call("Initialize"))) << s.Dump();
  ASSERT_TRUE(Exists(IniWin())) << s.Dump();
  // SectionLines gives the lines in file order, so key order is checked too; LOGGING=2 is the
  // all-messages level.
  EXPECT_EQ(SectionLines("SETUP"),
            (std::vector<std::string>{"LEFT=0", "TOP=0", "MINIMIZED=FALSE", "LOGGING=2"}))
      << *ReadFile(IniWin());
  EXPECT_EQ(SectionLines("Maps"),
            (std::vector<std::string>{"Save_Options=0", "Folder_Options=0",
                                      "Map_Source=Tessellor", "Map_Path=C:\\TEMP",
                                      "Map_Prefix=Mymap_"}))
      << *ReadFile(IniWin());
}

TEST_F(Settings, LoggingOptionFiltersWindowAndFile) {
  const struct {
    const char* logging;
    const char* altMouse;
    std::vector<bool> checks;
    bool informational;
    bool warning;
  } cases[] = {
      {"0", "TRUE", kCheckedNone, false, false},
      {"0", "FALSE", kCheckedNone, false, false},
      {"1", "FALSE", kCheckedErrors, false, true},
      {"2", "FALSE", kCheckedAll, true, true},
  };
  // The cases cover levels 0, 1 and 2, and the alternative-mouse setting both ways at level 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("LOGGING=") + c.logging + " ALT_MOUSE=" + c.altMouse);
    // Needed in every pass: the fixture resets only once, and the previous case's settings file
    // and log would otherwise be read.
    ResetFiles();
    SetAltMouse(c.altMouse);
    // Only LOGGING is given, so each case differs from the defaults in that key alone.
    SeedIni(std::string("[SETUP]\r\nLOGGING=") + c.logging + "\r\n");
    Session s = RunMaphost(
        {{"host.create"}, {"Initialize", "N0CALL"}, {"host.panel"}, {"host.release"}});
    ASSERT_TRUE(Succeeded(s.Call("Initialize"))) << s.Dump();
    const json& panel = s.Call("host.panel")["panel"];
    EXPECT_EQ(Checks(panel), c.checks);
    const std::string window = panel["log"];
    const std::string file = DataLog();
    // The lines written straight to the file are never filtered.
    EXPECT_EQ(Count(file, "INI file in : [" + IniWin() + "]\r\n"), 1) << file;
    // At level 0 the window holds nothing at all, not just no informational lines.
    if (!c.informational && !c.warning) {
      EXPECT_EQ(window, "");
    }
    // The window and the file are filtered by the same rules, so every check runs on both texts.
    for (const std::string& text : {window, file}) {
      EXPECT_EQ(Count(text, "Start of Mapserver " + kFullName) > 0, c.informational) << text;
      EXPECT_EQ(Count(text, "Informational-") > 0, c.informational) << text;
      EXPECT_EQ(Count(text, kAltMouseWarning), c.warning ? 1 : 0) << text;
    }
    // Checked in the file only: the window's text was taken at host.panel, before the release.
    EXPECT_EQ(Count(file, "End of Mapserver " + kFullName) > 0, c.informational) << file;
    // Each of the three valid levels is written back exactly as it was read.
    EXPECT_EQ(IniValue("SETUP", "LOGGING"), c.logging);
  }
}

TEST_F(Settings, PanelStandsAtTheSavedPlaceAndReleaseWritesItBack) {
  const struct {
    const char* name;
    bool minimise;
    int left, top;
    const char* minimized;
  } cases[] = {
      {"normal", false, 1500, 900, "FALSE"},
      {"minimised at release", true, 0, 0, "TRUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFiles();
    // The panel's place in twips, read back as host.panel reports it.
    SeedIni("[SETUP]\r\nLEFT=1500\r\nTOP=900\r\n");
    std::vector<json> script = {{"host.create"}, {"Initialize", "N0CALL"}, {"host.panel"}};
    // Minimising before the release is what makes the saved place 0, 0 and MINIMIZED=TRUE.
    if (c.minimise) script.push_back({"host.panel_state", "minimized"});
    script.push_back({"host.release"});
    Session s = RunMaphost(script);
    ASSERT_TRUE(Succeeded(s.Call("Initialize"))) << s.Dump();
    const json& panel = s.Call("host.panel")["panel"];
    EXPECT_EQ(panel["left"], 1500) << panel.dump();
    EXPECT_EQ(panel["top"], 900) << panel.dump();
    if (c.minimise) {
      EXPECT_EQ(s.Call("host.panel_state")["panel"]["state"], "minimized");
    }
    EXPECT_TRUE(Succeeded(s.Call("host.release"))) << s.Dump();
    // The normal case writes back 1500 and 900 unchanged; the minimised case writes 0 and 0.
    EXPECT_EQ(IniValue("SETUP", "LEFT"), std::to_string(c.left));
    EXPECT_EQ(IniValue("SETUP", "TOP"), std::to_string(c.top));
    EXPECT_EQ(IniValue("SETUP", "MINIMIZED"), c.minimized);

    // The next start puts the panel where the file says.
    Session next = RunMaphost(
        {{"host.create"}, {"Initialize", "N0CALL"}, {"host.panel"}, {"host.release"}});
    // The second start reads the file the first release wrote, and comes up normal even when
    // MINIMIZED=TRUE was saved.
    const json& again = next.Call("host.panel")["panel"];
    EXPECT_EQ(again["left"], c.left) << again.dump();
    EXPECT_EQ(again["top"], c.top) << again.dump();
    EXPECT_EQ(again["state"], "normal") << again.dump();
  }
}

TEST_F(Settings, GarbageValuesNeitherFailLoadNorSave) {
  // The explicit length of 14 keeps the embedded zero byte and the bytes after it in the string.
  const std::string junk("\x01\x02\xff\xfe\x80\x00\x1b[0m=\x7f\xc3(", 14);
  // LEFT is above and TOP below the 16-bit range, MINIMIZED and LOGGING name no valid value, and
  // the 10000-character Map_Path is past its key's limit.
  SeedIni("[SETUP]\r\nLEFT=40000\r\nTOP=-99999\r\nMINIMIZED=maybe\r\nLOGGING=7\r\n" + junk +
          "\r\n[Maps]\r\nSave_Options=1e9\r\nMap_Path=" + std::string(10000, 'x') + "\r\n");
  Session s = RunMaphost(
      {{"host.create"}, {"Initialize", "N0CALL"}, {"host.panel"}, {"host.release"}});
  // One answer for each of the four script lines: no call was lost or cut short.
  ASSERT_EQ(s.lines.size(), 4u) << s.Dump();
  for (const auto& answer : s.lines) {
    EXPECT_TRUE(Succeeded(answer)) << answer.dump();
    EXPECT_TRUE(answer["boxes"].empty()) << answer.dump();
  }
  const json& panel = s.Call("host.panel")["panel"];
  EXPECT_EQ(panel["exists"], true);
  // A LOGGING value that names no option falls back to all messages.
  EXPECT_EQ(Checks(panel), kCheckedAll);

  // Whatever was read, the saved LEFT, TOP and Save_Options are plain 16-bit integers.
  for (const auto& [section, key] : {std::pair{"SETUP", "LEFT"}, std::pair{"SETUP", "TOP"},
                                     std::pair{"Maps", "Save_Options"}}) {
    const std::string v = IniValue(section, key);
    EXPECT_TRUE(IsInt16Text(v)) << key << "=" << v;
  }
  EXPECT_EQ(IniValue("SETUP", "MINIMIZED"), "FALSE");
  EXPECT_EQ(IniValue("SETUP", "LOGGING"), "2");
  // A value longer than its key holds (498 characters) is not read. The
  // default takes its place, and the file as it was is kept beside.
  EXPECT_EQ(IniValue("Maps", "Map_Path"), "C:\\TEMP");
  // The settings file as seeded is kept beside the settings file under the ".unreadable" suffix.
  const std::optional<std::string> kept = ReadFile(IniWin() + ".unreadable");
  ASSERT_TRUE(kept.has_value());
  EXPECT_NE(kept->find("Map_Path=" + std::string(10000, 'x')), std::string::npos);
}

// A value is read whole up to its key's limit, however long the read's
// first buffer: a long map folder comes back as it was, one character more
// gives the default, and the file as it was is kept beside.
TEST_F(Settings, LongValuesAreReadWholeUpToTheirLimit) {
  // Below, at and one past the 498-character limit.
  for (size_t length : {400u, 498u, 499u}) {
    SCOPED_TRACE(length);
    ResetFiles();
    // Filled with letters chosen by position: the first added character sits at index 3, so the
    // path starts "C:\def".
    std::string path = "C:\\";
    while (path.size() < length) path += static_cast<char>('a' + path.size() % 26);
    SeedIni("[Maps]\r\nMap_Path=" + path + "\r\n");
    Session s = RunMaphost({{"host.create"}, {"Initialize", "N0CALL"}, {"host.release"}});
    ASSERT_TRUE(Succeeded(s.Call("Initialize"))) << s.Dump();
    const bool whole = length <= 498;
    EXPECT_EQ(IniValue("Maps", "Map_Path"), whole ? path : "C:\\TEMP");
    // The file is kept beside only when the value was too long to read.
    EXPECT_EQ(Exists(IniWin() + ".unreadable"), !whole);
  }
}

// On a full disk the settings file stays as it was, no half-written file is
// left beside it, and the log says the settings were not written. The data
// folder is a small file system of its own, filled up; the log file has
// room set aside so that its lines still fit.
TEST_F(Settings, ASaveOnAFullDiskLeavesTheFileAndSaysSo) {
  const std::string folder = UnixPath(DataFolderWin());
  fs::create_directories(folder);
  // A 256 KB tmpfs over the data folder makes a full disk easy to reach; without root the mount
  // fails and the test is skipped.
  if (std::system(("mount -t tmpfs -o size=256k tmpfs '" + folder + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  // The lazy unmount runs on every way out of the test, including a skip or a failed ASSERT.
  struct Unmount {
    std::string folder;
    ~Unmount() { std::system(("umount -l '" + folder + "'").c_str()); }
  } unmount{folder};
  // Wine run in a mount namespace of its own (the 32-bit one) does not see
  // a file system mounted after it started.
  WriteFile(DataFolderWin() + "\\seen", "mounted");
  if (RunWine({"cmd", "/c", "type", DataFolderWin() + "\\seen"}).out.find("mounted") ==
      std::string::npos)
    GTEST_SKIP() << "Wine does not see the file system mounted in its prefix";
  // Removed so that the listing below finds only the expected names.
  Remove(DataFolderWin() + "\\seen");
  // The leading comment line means any rewrite by the host would differ from this text, so the
  // equality below shows the file was left untouched.
  const std::string before = "; mine\r\n[SETUP]\r\nLEFT=0\r\nTOP=0\r\nMINIMIZED=FALSE\r\nLOGGING=2\r\n"
                             "[Maps]\r\nSave_Options=0\r\nFolder_Options=0\r\nMap_Source=Tessellor\r\n"
                             "Map_Path=C:\\TEMP\r\nMap_Prefix=Mymap_\r\n";
  SeedIni(before);
  const std::string log = folder + "/" + TodayLogName();
  // Made through the Windows path so that fallocate finds the log file already in place.
  WriteFile(DataFolderWin() + "\\" + TodayLogName(), "");
  // fallocate -n sets 128 KB aside for the log without changing its size; dd then fills the rest
  // until it fails for lack of space, a failure that "; true" absorbs.
  ASSERT_EQ(std::system(("fallocate -n -l 128k '" + log + "' && "
                         "dd if=/dev/zero of='" + folder + "/filler' bs=4k 2>/dev/null; true")
                            .c_str()),
            0);
  Session s = RunMaphost({{"host.create"},
                          {"Initialize", "N0CALL"},
                          {"host.menu", kCmdLogging1},
                          {"host.release"}});
  ASSERT_TRUE(Succeeded(s.Call("Initialize"))) << s.Dump();
  // Byte for byte as seeded.
  EXPECT_EQ(ReadFile(IniWin()), before);
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    // Only these three names may be present, so no temporary file of the failed save was left
    // beside the settings file.
    EXPECT_TRUE(name == "filler" || name == TodayLogName() || name == "zemtarsvr.INI") << name;
  }
  EXPECT_GE(Count(DataLog(), "Error-Settings not written to '" + IniWin() + "' ("), 1)
      << DataLog();
}

// The lamp is clicked three times; the answers are told apart by their index below.
TEST_F(Settings, PanelAfterInitializeAndItsLamp) {
  Session s = RunMaphost({{"host.create"},
                          {"Initialize", "N0CALL"},
                          {"host.panel"},
                          {"host.click_lamp"},
                          {"host.click_lamp"},
                          {"host.click_lamp"},
                          {"host.release"}});
  ASSERT_TRUE(Succeeded(s.Call("Initialize"))) << s.Dump();
  const json& panel = s.Call("host.panel")["panel"];
  ASSERT_EQ(panel["exists"], true) << s.Dump();
  EXPECT_EQ(panel["visible"], true);
  EXPECT_EQ(panel["caption"], kFullName);
  EXPECT_EQ(panel["state"], "normal");
  EXPECT_EQ(panel["status"], "Ready for new request");
  EXPECT_EQ(panel["lamp"], 0x00FF00);
  EXPECT_EQ(panel["textColour"], 0x000000);
  ExpectCollapsed(panel);

  // The first click brings back the size the window was made with, the
  // second collapses it again, the third expands it once more.
  for (int nth : {0, 2}) {
    // s.Call's second argument picks the nth answer of that command, counted from 0, so 0 and 2
    // are the first and third clicks.
    SCOPED_TRACE(nth);
    const json& open = s.Call("host.click_lamp", nth)["panel"];
    // The expanded client area, in twips.
    ExpectTwips(open["client"]["width"], 9510, "client width");
    ExpectTwips(open["client"]["height"], 3135, "client height");
    // The log window fills the expanded panel below the lamp.
    ASSERT_TRUE(open["logBox"].is_object()) << open.dump();
    ExpectTwips(open["logBox"]["left"], 240, "log left");
    ExpectTwips(open["logBox"]["top"], 480, "log top");
  }
  // The second click collapses the panel again.
  ExpectCollapsed(s.Call("host.click_lamp", 1)["panel"]);
}

TEST_F(Settings, LoggingMenuSetsTheLevel) {
  Session s = RunMaphost({{"host.create"},
                          {"Initialize", "N0CALL"},
                          {"host.panel"},
                          {"host.menu", kCmdLogging1},
                          kRequest,
                          {"host.panel"},
                          {"host.menu", kCmdLogging2},
                          {"host.release"}});
  ASSERT_TRUE(Succeeded(s.Call("Initialize"))) << s.Dump();
  // The first host.menu answer follows Logging1 and the second follows Logging2, so they hold the
  // panel at the errors-only and the all-messages level.
  const json& start = s.Call("host.panel")["panel"];
  const json& errorsOnly = s.Call("host.menu")["panel"];
  const json& afterRequest = s.Call("host.panel", 1)["panel"];
  const json& all = s.Call("host.menu", 1)["panel"];
  EXPECT_EQ(Checks(start), kCheckedAll);
  EXPECT_EQ(Checks(errorsOnly), kCheckedErrors);
  EXPECT_EQ(Checks(all), kCheckedAll);

  const std::string before = start["log"];
  // Choosing errors only adds nothing to the window.
  EXPECT_EQ(errorsOnly["log"], before);
  const std::string request = afterRequest["log"];
  // At the errors-only level the request adds no informational line and its request line is left
  // out.
  EXPECT_EQ(Count(request, "Informational-"), Count(before, "Informational-")) << request;
  EXPECT_EQ(Count(request, "Request : FromCorners"), 0) << request;
  const std::string last = all["log"];
  // Choosing all messages again adds exactly one line, and it is the window's last.
  EXPECT_EQ(Count(last, kAllMessagesLine), Count(request, kAllMessagesLine) + 1) << last;
  EXPECT_TRUE(EndsWith(last, std::string(kAllMessagesLine) + "\r\n")) << last;

  const std::string file = DataLog();
  // The file holds as many all-messages lines as the window, and never the errors-only line or the
  // request.
  EXPECT_EQ(Count(file, kAllMessagesLine), Count(last, kAllMessagesLine)) << file;
  EXPECT_EQ(Count(file, kErrorsOnlyLine), 0) << file;
  EXPECT_EQ(Count(file, "Request : FromCorners"), 0) << file;
  // The last choice was all messages, so level 2 is what the release saves.
  EXPECT_EQ(IniValue("SETUP", "LOGGING"), "2");
}

TEST_F(Settings, ClosedPanelSavesAndComesBackEmptyWithTheNextRequest) {
  // The seeded place is not what comes back: the panel was minimised when it was closed.
  SeedIni("[SETUP]\r\nLEFT=1500\r\nTOP=900\r\n");
  Session s = RunMaphost({{"host.create"},
                          {"Initialize", "N0CALL"},
                          {"host.click_lamp"},
                          {"host.panel_state", "minimized"},
                          {"host.menu", kCmdFileClose},
                          kRequest,
                          {"host.panel"},
                          {"host.release"}});
  ASSERT_TRUE(Succeeded(s.Call("Initialize"))) << s.Dump();
  // After File > Close the panel no longer exists.
  EXPECT_EQ(s.Call("host.menu")["panel"]["exists"], false) << s.Dump();

  // The request brings a new panel back.
  const json& back = s.Call("host.panel")["panel"];
  ASSERT_EQ(back["exists"], true) << s.Dump();
  EXPECT_EQ(back["state"], "normal");
  ExpectCollapsed(back);
  // The close saved the minimised panel as standing at 0, 0; the new panel
  // loads that.
  EXPECT_EQ(back["left"], 0) << back.dump();
  EXPECT_EQ(back["top"], 0) << back.dump();
  const std::string log = back["log"];
  // The new panel's log starts empty: none of the start's lines and no save line, only the
  // request.
  EXPECT_EQ(Count(log, "Start of Mapserver"), 0) << log;
  EXPECT_EQ(Count(log, "In initialize"), 0) << log;
  EXPECT_EQ(Count(log, "Informational-Request : FromCorners\r\n"), 1) << log;
  EXPECT_EQ(Count(log, "Save INI file"), 0) << log;

  const std::string file = DataLog();
  // The save at the close is logged to the file before the request that brought the panel back.
  const size_t save = file.find("Save INI file");
  ASSERT_NE(save, std::string::npos) << file;
  EXPECT_LT(save, file.find("Request : FromCorners")) << file;
}

TEST_F(Settings, UpdateNoticeAndAboutWindow) {
  Session s = RunMaphost({{"host.create"},
                          {"Initialize", "N0CALL"},
                          {"host.menu", kCmdCheckUpdate},
                          {"host.menu", kCmdAbout},
                          {"host.about"},
                          {"host.about_ok"},
                          {"host.release"}});
  ASSERT_TRUE(Succeeded(s.Call("Initialize"))) << s.Dump();
  const json& update = s.Call("host.menu");
  ASSERT_EQ(update["boxes"].size(), 1u) << update.dump();
  const json& box = update["boxes"][0];
  // Only text, caption and icon are compared, whatever else the box reports.
  EXPECT_EQ((json{{"text", box["text"]}, {"caption", box["caption"]}, {"icon", box["icon"]}}),
            (json{{"text", "please use ZEMTAR Updater to check on new versions"},
                  {"caption", kFullName},
                  {"icon", "information"}}));
  EXPECT_EQ(update["panel"]["exists"], true);

  const json& about = s.Call("host.about")["about"];
  ASSERT_EQ(about["exists"], true) << s.Dump();
  // Opening the about window shows no box of its own.
  EXPECT_TRUE(s.Call("host.menu", 1)["boxes"].empty());
  EXPECT_EQ(about["visible"], true);
  EXPECT_EQ(about["caption"], "About " + kFullName);
  EXPECT_EQ(about["topmost"], true);
  const json& px = about["pixels"];
  const json& screen = about["screen"];
  // Centred to within one pixel, allowing for integer division: a 1024-pixel screen and a
  // 400-pixel window give 312, so a left edge of 311 to 313 passes.
  for (const auto& [pos, size] : {std::pair{"left", "width"}, std::pair{"top", "height"}}) {
    const int centred = (screen[size].get<int>() - px[size].get<int>()) / 2;
    EXPECT_LE(std::abs(px[pos].get<int>() - centred), 1) << pos << " " << about.dump();
  }
  // The OK button closes the about window.
  EXPECT_EQ(s.Call("host.about_ok")["about"]["exists"], false);
}

}  // namespace
}  // namespace e2e
