/*
 * Drives ControlPanel through Panel, SetStatus, ShowMapProgress, UnloadPanel and the PanelEvents
 * calls against a FakePlatform, checking both the model's getters and what the FakePanelView it
 * recorded was told. Each test gets its own temporary folder holding the INI file, and TearDown
 * drops the panel and about window before deleting that folder. The fixture's helpers write the
 * INI file, read saved keys back through the platform's profile reader, and load a panel already
 * expanded to a chosen normal size.
 */
#include "windows/panel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/error.h"
#include "logging/logging.h"
#include "maptool/maptool.h"
#include "platform/fake/fake_platform.h"
#include "windows/about.h"
#include "windows/fake/fake_views.h"

namespace zemtar {
namespace {

namespace fs = std::filesystem;

// Outer size of the creation client area 9510 x 3135 in FakePanelView.
constexpr int kCreationWidth = 9510 + 240, kCreationHeight = 3135 + 240 + 570;

class PanelTest : public ::testing::Test {
 protected:
  // The folder name joins the suite and test names so no two tests share an INI file, and
  // remove_all first clears anything a previous run left behind.
  void SetUp() override {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           (std::string("zemtar-panel-") + info->test_suite_name() + "-" +
            info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ctx_.AppDataFolderPath = dir_.wstring();
    ctx_.IniFile = dir_.wstring() + L"\\zemtarsvr.INI";
    // Tests set and read the map source through ctx_.mapTool, so each test needs one bound to this
    // context.
    ctx_.mapTool = std::make_unique<MapTool>(ctx_);
  }
  void TearDown() override {
    // Resetting the pointers drops the panel and about window directly, without going through
    // UnloadPanel.
    ctx_.panel.reset();
    ctx_.about.reset();
    fs::remove_all(dir_);
  }

  // Binary mode keeps the "\r\n" endings exactly as written; the [SETUP] section header is always
  // put first.
  void WriteIni(const std::string& setup) {
    std::ofstream(dir_ / "zemtarsvr.INI", std::ios::binary)
        << "[SETUP]\r\n" << setup;
  }
  // A missing key reads back as "?", which tells it apart from a key saved with an empty value.
  std::wstring Saved(const wchar_t* key) {
    return os_.ProfileRead(L"SETUP", key, L"?", 500, ctx_.IniFile);
  }
  // The view most recently created by the platform, so after a panel is closed and loaded again
  // this follows the new one.
  FakePanelView& View() { return *os_.lastPanelView; }
  // Loads a panel and leaves it expanded at the given normal size.
  ControlPanel& Expanded(int width, int height) {
    ControlPanel& p = Panel(ctx_);
    // The first click expands from the collapsed load size; OnUserBounds then sets the size as a
    // user drag would, keeping the current position.
    p.lblStatus_Click();
    p.OnUserBounds(p.Left(), p.Top(), width, height);
    return p;
  }

  FakePlatform os_;
  Context ctx_{os_};
  fs::path dir_;
};

// The position and logging level come from the context, not the file: LEFT=99 and LOGGING=0 are
// ignored and LogLevel 2 checks only the third item.
TEST_F(PanelTest, NewPanelLoadsCollapsedWithTheSettingsInForce) {
  // The file says otherwise: a new panel shows what the server holds now.
  WriteIni("LEFT=99\r\nTOP=99\r\nLOGGING=0\r\n");
  ctx_.PanelLeft = 1200;
  ctx_.PanelTop = 600;
  ctx_.LogLevel = 2;
  ctx_.mapTool->SetMapSource(L"Tessellor_Mag1");
  ControlPanel& p = Panel(ctx_);

  EXPECT_EQ(os_.panelViewsCreated, 1);
  EXPECT_TRUE(View().shown);
  EXPECT_EQ(View().caption, L"V2.0.1 UI-View ZEMTARsvr");
  EXPECT_EQ(ctx_.HelpFile, L"/tmp/zemtar-lib\\zemtarsvr.html");
  EXPECT_EQ((std::vector<int>{View().left, View().top, View().width, View().height}),
            (std::vector<int>{1200, 600, kCollapsedWidth, kCollapsedHeight}));
  // The creation size is what the first click expands to, as the clicks below show.
  EXPECT_EQ(p.SavedWidth(), kCreationWidth);
  EXPECT_EQ(p.SavedHeight(), kCreationHeight);
  EXPECT_EQ((std::vector<bool>{View().checks[0], View().checks[1], View().checks[2]}),
            (std::vector<bool>{false, false, true}));
  EXPECT_EQ(ctx_.LogLevel, 2);
  EXPECT_EQ(ctx_.mapTool->GetMapSource(), L"Tessellor_Mag1");
  EXPECT_TRUE(os_.written.empty()) << "loading the panel wrote the settings file";
  EXPECT_EQ(p.LogText(), L"");

  p.lblStatus_Click();
  EXPECT_EQ(View().width, kCreationWidth);
  EXPECT_EQ(View().height, kCreationHeight);
  p.lblStatus_Click();
  EXPECT_EQ(View().width, kCollapsedWidth);
  EXPECT_EQ(View().height, kCollapsedHeight);
}

// A saved size comes back only when both sides exceed the expanded size: 8000x2535 has a height
// equal to 2535, so it returns as 7320x2535, while 7321x2536 returns as it was.
TEST_F(PanelTest, ExpandingRestoresSizeBeforeCollapse) {
  const struct {
    int width, height, wantWidth, wantHeight;
  } cases[] = {
      {7000, 2000, kExpandedWidth, kExpandedHeight},
      {8000, 2535, kExpandedWidth, kExpandedHeight},
      {7320, 4000, kExpandedWidth, kExpandedHeight},
      {7321, 2536, 7321, 2536},
      {12000, 6000, 12000, 6000},
      {40000, 3000, 32767, 3000},  // wider than a 16-bit value
  };
  for (const auto& c : cases) {
    ControlPanel& p = Expanded(c.width, c.height);
    p.lblStatus_Click();
    EXPECT_EQ(p.Width(), kCollapsedWidth);
    EXPECT_EQ(p.Height(), kCollapsedHeight);
    p.lblStatus_Click();
    EXPECT_EQ(View().width, c.wantWidth) << c.width << "x" << c.height;
    EXPECT_EQ(View().height, c.wantHeight) << c.width << "x" << c.height;
    // Each case starts from a freshly loaded panel with its default state.
    ctx_.panel.reset();
  }
}

// Collapsing a maximised panel first returns it to normal, and the later expansion restores the
// normal 9000x4000 bounds rather than the 29040x16200 maximised ones.
TEST_F(PanelTest, CollapsingMaximisedPanelRestoresItFirst) {
  ControlPanel& p = Expanded(9000, 4000);
  p.OnUserWindowState(WindowState::kMaximized);
  p.OnUserBounds(-120, -120, 29040, 16200);
  EXPECT_EQ(p.Width(), 29040);

  p.lblStatus_Click();
  EXPECT_EQ(p.State(), WindowState::kNormal);
  EXPECT_EQ(View().state, WindowState::kNormal);
  EXPECT_EQ(View().width, kCollapsedWidth);
  EXPECT_EQ(View().height, kCollapsedHeight);
  p.lblStatus_Click();
  EXPECT_EQ(View().width, 9000);
  EXPECT_EQ(View().height, 4000);
}

// Only exactly 3200x1035 counts as collapsed and expands to the creation size; a size off by even
// 5 twips is treated as expanded, so it is saved and collapsed.
TEST_F(PanelTest, OnlyTheExactCollapsedSizeCountsAsCollapsed) {
  const struct {
    int width, height;
    bool expands;
  } cases[] = {
      {3200, 1035, true},
      {3195, 1035, false},
      {3200, 1050, false},
  };
  for (const auto& c : cases) {
    ControlPanel& p = Expanded(c.width, c.height);
    p.lblStatus_Click();
    if (c.expands) {
      EXPECT_EQ(View().width, kCreationWidth) << c.width << "x" << c.height;
    } else {
      EXPECT_EQ(View().width, kCollapsedWidth) << c.width << "x" << c.height;
      EXPECT_EQ(p.SavedWidth(), c.width);
      EXPECT_EQ(p.SavedHeight(), c.height);
    }
    ctx_.panel.reset();
  }
}

// The log box keeps its left 240 and top 480, with width = window width - 480 and height = window
// height - 1320, no smaller than 5000x1200 and no larger than 32767: 5481x2521 gives 5001x1201,
// and 20000x10000 gives 19520x8680.
TEST_F(PanelTest, LogBoxFollowsWindowWithinMinimum) {
  const struct {
    int width, height, logWidth, logHeight;
  } cases[] = {
      {3200, 1035, 5000, 1200},    {5480, 2520, 5000, 1200},
      {5481, 2521, 5001, 1201},    {20000, 10000, 19520, 8680},
      {60000, 50000, 32767, 32767},
  };
  // One panel serves every case, so each case resizes from where the one before left it.
  ControlPanel& p = Panel(ctx_);
  for (const auto& c : cases) {
    p.OnUserBounds(0, 0, c.width, c.height);
    EXPECT_EQ((std::vector<int>{View().logLeft, View().logTop, View().logWidth,
                                View().logHeight}),
              (std::vector<int>{240, 480, c.logWidth, c.logHeight}))
        << c.width << "x" << c.height;
  }
}

// Codes 0 and 1 have fixed texts that ignore the argument; code 99, or any code while MapError
// holds, shows red and yellow with the text in parentheses.
TEST_F(PanelTest, SetStatusFollowsCodeTableAndMapError) {
  const std::wstring error = L"Error, see logwindow or logfile";
  const struct {
    int16_t code;
    bool mapError;
    const wchar_t* text;
    uint32_t lamp, textColour;
    std::wstring status;
  } cases[] = {
      {0, false, L"", kGreen, kBlack, L"Ready for new request"},
      {1, false, L"x", kWhite, kBlack, L"Requesting a new map"},
      {99, false, L"", kRed, kYellow, error + L"()"},
      {99, false, L"disk full", kRed, kYellow, error + L"(disk full)"},
      {0, true, L"", kRed, kYellow, error + L"()"},
      {1, true, L"x", kRed, kYellow, error + L"(x)"},
  };
  for (const auto& c : cases) {
    ctx_.MapError = c.mapError;
    SetStatus(ctx_, c.code, c.text);
    EXPECT_EQ(View().lamp, c.lamp) << c.code << " " << c.mapError;
    EXPECT_EQ(View().textColour, c.textColour) << c.code << " " << c.mapError;
    EXPECT_EQ(View().statusText, c.status);
  }
  // SetStatus creates the panel on its first call and reuses it afterwards.
  EXPECT_EQ(os_.panelViewsCreated, 1);
}

TEST_F(PanelTest, MapProgressIsTheRequestStatusWithTheCount) {
  const std::wstring error = L"Error, see logwindow or logfile()";
  const struct {
    bool mapError;
    int done, total;
    uint32_t lamp, textColour;
    std::wstring status;
  } cases[] = {
      {false, 0, 40, kWhite, kBlack, L"Requesting a new map: tiles 0 of 40"},
      {false, 12, 40, kWhite, kBlack, L"Requesting a new map: tiles 12 of 40"},
      {false, 100000, 100000, kWhite, kBlack, L"Requesting a new map: tiles 100000 of 100000"},
      // After a failed map the status stays the error's, as for code 1.
      {true, 12, 40, kRed, kYellow, error},
  };
  for (const auto& c : cases) {
    ctx_.MapError = c.mapError;
    // Progress follows a code 1 status, as it does while a map is requested.
    SetStatus(ctx_, 1, L"");
    ShowMapProgress(ctx_, c.done, c.total);
    EXPECT_EQ(View().lamp, c.lamp);
    EXPECT_EQ(View().textColour, c.textColour);
    EXPECT_EQ(View().statusText, c.status);
  }
}

// Only switching to "all messages" from another level writes a log line; lowering the level, or
// choosing the item already checked, writes nothing.
TEST_F(PanelTest, LoggingMenuSetsOptionAndLogsOnlyAllMessagesLine) {
  const std::wstring allLine =
      L"Informational-User selected the Logging option (all messages)\r\n";
  const struct {
    const char* saved;
    PanelCommand cmd;
    int16_t level;
    bool checks[3];
    bool logged;
  } cases[] = {
      {"0", PanelCommand::kLogging2, 2, {false, false, true}, true},
      {"2", PanelCommand::kLogging1, 1, {false, true, false}, false},
      {"1", PanelCommand::kLogging0, 0, {true, false, false}, false},
      // Choosing the checked item keeps the option in force.
      {"1", PanelCommand::kLogging1, 1, {false, true, false}, false},
      {"2", PanelCommand::kLogging2, 2, {false, false, true}, false},
  };
  for (const auto& c : cases) {
    // The level is set before the panel loads, so the loaded checks start from it.
    ctx_.LogLevel = static_cast<int16_t>(c.saved[0] - '0');
    ControlPanel& p = Panel(ctx_);
    // The log is cleared so that only the line written by the command itself remains.
    p.SetLogText(L"");
    p.OnCommand(c.cmd);
    EXPECT_EQ(ctx_.LogLevel, c.level) << c.saved << " " << int(c.cmd);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(p.LoggingCheck(i), c.checks[i]) << c.saved << " item " << i;
      EXPECT_EQ(View().checks[i], c.checks[i]) << c.saved << " item " << i;
    }
    // Past the date and time of the line.
    const std::wstring& log = p.LogText();
    EXPECT_EQ(log.size() > 20 ? log.substr(20) : log, c.logged ? allLine : L"")
        << c.saved << " " << int(c.cmd);
    ctx_.panel.reset();
  }
  // Index 3 is past the three logging items and raises VbError.
  EXPECT_THROW(Panel(ctx_).mnuShowLogging_Click(3), VbError);
}

// The File menu and the close button both unload the panel: its normal position is saved and
// ctx_.panel becomes null. The next log line then loads a new view, collapsed at the saved place,
// whose log holds only lines written after the close.
TEST_F(PanelTest, ClosedPanelComesBackCollapsedAtSavedPlaceWithEmptyLog) {
  for (bool menu : {true, false}) {
    ControlPanel& p = Expanded(8000, 3000);
    p.OnUserBounds(1500, 900, 8000, 3000);
    LogMessage(ctx_, L"E", L"before close");
    if (menu)
      p.OnCommand(PanelCommand::kFileClose);
    else
      p.OnCloseButton();
    ASSERT_EQ(ctx_.panel, nullptr);
    EXPECT_EQ(Saved(L"LEFT") + L" " + Saved(L"TOP") + L" " + Saved(L"MINIMIZED"),
              L"1500 900 FALSE");

    int views = os_.panelViewsCreated;
    LogMessage(ctx_, L"E", L"after close");
    ASSERT_NE(ctx_.panel, nullptr);
    EXPECT_EQ(os_.panelViewsCreated, views + 1);
    EXPECT_EQ((std::vector<int>{View().left, View().top, View().width, View().height}),
              (std::vector<int>{1500, 900, kCollapsedWidth, kCollapsedHeight}));
    const std::wstring& log = ctx_.panel->LogText();
    EXPECT_EQ(log.find(L"before close"), std::wstring::npos);
    // "after close\r\n" is 11 characters plus 2, giving 13.
    EXPECT_EQ(log.substr(log.size() - 13), L"after close\r\n");
    // Unloading ends each pass, so the second pass begins with no panel.
    UnloadPanel(ctx_);
  }
}

// With no panel, unloading neither creates a view nor writes the INI file.
TEST_F(PanelTest, UnloadWithoutPanelCreatesNothing) {
  UnloadPanel(ctx_);
  EXPECT_EQ(os_.panelViewsCreated, 0);
  EXPECT_FALSE(fs::exists(dir_ / "zemtarsvr.INI"));
}

TEST_F(PanelTest, MenuCommandsReachTheirActions) {
  ControlPanel& p = Panel(ctx_);
  p.OnCommand(PanelCommand::kHelp);
  ASSERT_EQ(os_.shellOpens.size(), 1u);
  EXPECT_EQ(os_.shellOpens[0], std::make_pair(ctx_.HelpFile, int{kSwNormal}));

  p.OnCommand(PanelCommand::kCheckUpdate);
  ASSERT_EQ(os_.boxes.size(), 1u);
  EXPECT_EQ(os_.boxes[0].text, kUpdateNotice);
  EXPECT_EQ(os_.boxes[0].caption, L"V2.0.1 UI-View ZEMTARsvr");
  EXPECT_EQ(os_.boxes[0].flags, unsigned{kMbOk | kMbIconInformation});

  p.OnCommand(PanelCommand::kAbout);
  EXPECT_NE(ctx_.about, nullptr);

  // Counted from what is already recorded, so only the start caused by this command is checked.
  size_t starts = os_.starts.size();
  p.OnCommand(PanelCommand::kOpenLogFolder);
  EXPECT_EQ(os_.starts.size(), starts + 1);
}

// A process that fails to start surfaces as a "Run-time error" box with the stop icon, raises
// nothing through OnCommand, and leaves the panel loaded.
TEST_F(PanelTest, FailingMenuActionIsShownNotThrown) {
  ControlPanel& p = Panel(ctx_);
  os_.processStartFails = true;
  EXPECT_NO_THROW(p.OnCommand(PanelCommand::kOpenLogFolder));
  ASSERT_EQ(os_.boxes.size(), 1u);
  EXPECT_EQ(os_.boxes[0].text.rfind(L"Run-time error '53':", 0), 0u)
      << os_.boxes[0].text.size();
  EXPECT_EQ(os_.boxes[0].flags, unsigned{kMbOk | kMbIconStop});
  EXPECT_NE(ctx_.panel, nullptr);
}

}  // namespace
}  // namespace zemtar
