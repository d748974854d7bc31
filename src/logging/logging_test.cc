#include "logging/logging.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/error.h"
#include "platform/fake/fake_platform.h"
#include "windows/fake/fake_views.h"
#include "windows/panel.h"

namespace zemtar {
namespace {

namespace fs = std::filesystem;

std::wstring Header(const std::wstring& fullName, const std::wstring& version,
                    const std::wstring& started) {
  const std::wstring stars(66, L'*');
  return stars + L"\r\n* logfile of " + fullName + L" " + version +
         L"\r\n* started at " + started + L"\r\n" + stars + L"\r\n";
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zemtar-log-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    folder_ = std::wstring(dir_.begin(), dir_.end());
    ctx.AppDataFolderPath = folder_;
    ctx.IniFile = folder_ + L"\\zemtarsvr.INI";
    ctx.SetTitles();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::wstring Read(const std::wstring& path) {
    std::ifstream in(LocalPath(path), std::ios::binary);
    return fake.FromAnsi(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  std::wstring TodaysFile() { return Read(LogFilePath(ctx)); }
  std::wstring TodaysHeader() {
    return Header(L"V2.0.1 UI-View ZEMTARsvr", L"V2.0.1", L"2024-01-31 13:45");
  }
  // The panel as loading leaves it, then an empty window and log file and
  // the given option.
  ControlPanel& Fresh(int16_t option) {
    ControlPanel& p = Panel(ctx);
    p.SetLogText(L"");
    fs::remove(LocalPath(LogFilePath(ctx)));
    ctx.LogLevel = option;
    return p;
  }

  FakePlatform fake;
  Context ctx{fake};
  std::string dir_;
  std::wstring folder_;
};

TEST_F(LogTest, LevelTableFiltersByOptionInWindowAndFile) {
  const struct {
    const wchar_t* level;
    const wchar_t* prefix;
    int shownFrom;
  } kLevels[] = {
      {L"I", L"Informational-", 2}, {L"S", L"Success-", 2},
      {L"W", L"Warning-", 1},       {L"E", L"Error-", 0},
      {L"F", L"Fatal-", 0},         {L"i", L"Unknown-", 0},
      {L"", L"Unknown-", 0},        {L"EE", L"Unknown-", 0},
  };
  for (int16_t option = 0; option <= 2; ++option) {
    ControlPanel& p = Fresh(option);
    std::wstring expected;
    for (const auto& l : kLevels) {
      std::wstring text = L"text of '" + std::wstring(l.level) + L"'";
      LogMessage(ctx, l.level, text);
      if (option >= l.shownFrom)
        expected +=
            L"31/01/2024 13:45:07 " + std::wstring(l.prefix) + text + L"\r\n";
    }
    EXPECT_EQ(p.LogText(), expected) << "option " << option;
    // The window shows the same text, line by line added to it.
    EXPECT_EQ(fake.lastPanelView->logText, expected) << "option " << option;
    EXPECT_EQ(TodaysFile(), TodaysHeader() + expected) << "option " << option;
  }
}

TEST_F(LogTest, DirectLinesBypassTheFilter) {
  ControlPanel& p = Fresh(0);
  LogMessage(ctx, L"I", L"filtered");
  WriteLogFile(ctx, L"direct");
  EXPECT_EQ(p.LogText(), L"");
  EXPECT_EQ(TodaysFile(), TodaysHeader() + L"direct\r\n");
}

TEST_F(LogTest, WindowIsCutOnlyAboveTheCap) {
  const struct {
    size_t length;
    bool cut;
  } kCases[] = {{15000, false}, {15001, true}};
  for (const auto& c : kCases) {
    ControlPanel& p = Fresh(2);
    std::wstring old;
    for (size_t i = 0; i < c.length; ++i) old += wchar_t(L'a' + i % 26);
    p.SetLogText(old);
    LogMessage(ctx, L"E", L"next");
    std::wstring kept = c.cut ? old.substr(old.size() - 10000) : old;
    EXPECT_EQ(p.LogText(), kept + L"31/01/2024 13:45:07 Error-next\r\n")
        << c.length;
    EXPECT_EQ(fake.lastPanelView->logText, p.LogText()) << c.length;
  }
}

TEST_F(LogTest, EachDayStartsAFileWithAHeader) {
  fake.now = {2024, 1, 31, 23, 59, 59};
  WriteLogFile(ctx, L"before midnight");
  WriteLogFile(ctx, L"second");
  fake.now = {2024, 2, 1, 0, 0, 1};
  WriteLogFile(ctx, L"after midnight");
  EXPECT_EQ(Read(folder_ + L"\\20240131_zemtarsvr.log"),
            Header(ctx.AppFullName, ctx.AppVersion, L"2024-01-31 23:59") +
                L"before midnight\r\nsecond\r\n");
  EXPECT_EQ(Read(folder_ + L"\\20240201_zemtarsvr.log"),
            Header(ctx.AppFullName, ctx.AppVersion, L"2024-02-01 00:00") +
                L"after midnight\r\n");
  EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(LogTest, UnreachableFileShowsItsBoxOnceUntilAWriteSucceeds) {
  const std::wstring missing = folder_ + L"\\missing";
  ctx.AppDataFolderPath = missing;
  for (int i = 0; i < 3; ++i) WriteLogFile(ctx, L"lost " + std::to_wstring(i));
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].flags, unsigned(kMbIconStop));
  EXPECT_EQ(fake.boxes[0].caption, L"V2.0.1 UI-View ZEMTARsvr Error message");
  EXPECT_EQ(fake.boxes[0].text,
            L"The following critical error has ocurred, you may want to read "
            L"the online help file (" +
                ctx.HelpFile +
                L") on this :\r\n\r\nCan not open ZEMTARsvr "
                L"log file '" +
                missing +
                L"\\20240131_zemtarsvr.log'.\r\n"
                L"Error 3 The system cannot find the path specified. "
                L"\r\n\r\nThe program will be stopped");

  fs::create_directory(LocalPath(missing));
  WriteLogFile(ctx, L"kept");
  EXPECT_EQ(TodaysFile(), TodaysHeader() + L"kept\r\n");

  fs::remove_all(LocalPath(missing));
  WriteLogFile(ctx, L"lost again");
  EXPECT_EQ(fake.boxes.size(), 2u);
}

TEST_F(LogTest, LogFolderOpensQuotedInExplorerMinimised) {
  fake.specialFolders[0x24] = L"C:\\Windows";
  ctx.AppDataFolderPath = L"C:\\Users\\Jo Bloggs\\AppData\\ZEMTAR\\zemtarsvr";
  OpenLogFolder(ctx);
  ASSERT_EQ(fake.starts.size(), 1u);
  EXPECT_EQ(fake.starts[0].program, L"C:\\Windows\\explorer.exe");
  EXPECT_EQ(fake.starts[0].args,
            L"\"C:\\Users\\Jo Bloggs\\AppData\\ZEMTAR\\zemtarsvr\"");
  EXPECT_EQ(fake.starts[0].showCmd, kSwShowMinimized);

  fake.processStartFails = true;
  try {
    OpenLogFolder(ctx);
    ADD_FAILURE() << "a failed start must reach the caller";
  } catch (const VbError& e) {
    EXPECT_EQ(e.number, kErrFileNotFound);
  }
}

}  // namespace
}  // namespace zemtar
