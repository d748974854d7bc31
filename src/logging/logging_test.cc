/*
 * Tests the log writer against a fake platform and a temporary folder: each test sets up a fresh
 * Context and control panel, drives LogMessage, WriteLogFile and OpenLogFolder, and then compares
 * the panel's log text, the fake view's text, the log files read back from disk, and the boxes and
 * program starts the fake recorded. The expected lines assume the fake clock's fixed reading, so
 * the timestamps are literal strings.
 */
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

// Rebuilds the file header the way the log writer builds it (66 stars, name, version and start
// time), plus the CR LF the writer adds after it, so expected file contents can be written out in
// full.
std::wstring Header(const std::wstring& fullName, const std::wstring& version,
                    const std::wstring& started) {
  const std::wstring stars(66, L'*');
  return stars + L"\r\n* logfile of " + fullName + L" " + version +
         L"\r\n* started at " + started + L"\r\n" + stars + L"\r\n";
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp swaps the six X characters for a unique name and creates the folder, so separate
    // tests never share log files.
    char tmpl[] = "/tmp/zemtar-log-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Widens the path byte by byte, which only holds for an ASCII path like the template's.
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
    // Expects the names that SetTitles leaves in ctx and the start time of the fake clock, in
    // minutes.
    return Header(L"V2.0.1 UI-View ZEMTARsvr", L"V2.0.1", L"2024-01-31 13:45");
  }
  // The panel as loading leaves it, then an empty window and log file and
  // the given option.
  ControlPanel& Fresh(int16_t option) {
    ControlPanel& p = Panel(ctx);
    p.SetLogText(L"");
    // Removing today's file makes the next write create it, so the header comes first again.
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
  // Options 0 to 2 run against the same table: a line is expected when option >= shownFrom, the
  // mirror of LogMessage returning when LogLevel < threshold. With option 1, for example, "W" (1),
  // "E" and "F" (0) and the three unknown letters (0) are shown and "I" and "S" (2) are not.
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
    // The file gets the header once, when the option's first shown line creates it, and then the
    // same lines as the window.
    EXPECT_EQ(TodaysFile(), TodaysHeader() + expected) << "option " << option;
  }
}

TEST_F(LogTest, DirectLinesBypassTheFilter) {
  ControlPanel& p = Fresh(0);
  // Option 0 drops an "I" line before it reaches window or file, while WriteLogFile has no level
  // and writes anyway, and only to the file.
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
  // One second before and one second after midnight: the file name and the header take their date
  // from the same clock reading, so each day has its own file, opened by its own header.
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

// A file that cannot be written shows its box once in a session (a box per
// line would keep the user from the host); the log window says each time
// the file stops taking lines, and the file says how many it lost.
TEST_F(LogTest, UnreachableFileShowsItsBoxOnceAndTheGapIsSaid) {
  ControlPanel& p = Fresh(0);
  const std::wstring missing = folder_ + L"\\missing";
  ctx.AppDataFolderPath = missing;
  // Three failures on the same path: the box appears at the first only, because logFailedPath then
  // matches the path, and logLinesLost counts up to 3.
  for (int i = 0; i < 3; ++i) WriteLogFile(ctx, L"lost " + std::to_wstring(i));
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].flags, unsigned(kMbIconStop));
  EXPECT_EQ(fake.boxes[0].caption, L"V2.0.1 UI-View ZEMTARsvr Error message");
  const std::wstring path = missing + L"\\20240131_zemtarsvr.log";
  const std::wstring error = L"Error 3 The system cannot find the path specified.";
  EXPECT_EQ(fake.boxes[0].text,
            L"The following critical error has ocurred, you may want to read "
            L"the online help file (" +
                ctx.HelpFile +
                L") on this :\r\n\r\nCan not open ZEMTARsvr "
                L"log file '" +
                path + L"'.\r\n" + error +
                L" \r\n\r\nThe map server goes on working. Until the log file can be "
                L"written, log lines are shown only in the control panel's log window; "
                L"this message is not shown again for this file.");
  const std::wstring said = L"31/01/2024 13:45:07 Error-Log file '" + path +
                            L"' cannot be written (" + error +
                            L"): lines are shown only here until it can\r\n";
  // The window line is added only when logLinesLost goes from 0 to 1, so three failures leave a
  // single line in it.
  EXPECT_EQ(p.LogText(), said);

  fs::create_directory(LocalPath(missing));
  WriteLogFile(ctx, L"kept");
  // The first good write puts the count of lost lines in front of its own line and sets the count
  // back to 0.
  EXPECT_EQ(TodaysFile(), TodaysHeader() +
                              L"(log lines before this one that could not be written: 3)\r\n"
                              L"kept\r\n");

  fs::remove_all(LocalPath(missing));
  // After the count went back to 0, a new failure says so in the window again, while the box stays
  // suppressed because the failed path is still the one remembered.
  WriteLogFile(ctx, L"lost again");
  EXPECT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(p.LogText(), said + said);
}

// Every session's first line, and the first after a failed write, starts
// on a line of its own, whatever the file's end holds.
TEST_F(LogTest, LinesAreNeverGluedToACutLine) {
  const struct {
    const char* name;
    std::wstring before;
    // -1 turns either fault off; 3 cuts the first line's write after three bytes, leaving "fir" in
    // the file.
    long long diskFree, killAfter;  // for the first line's write
    bool newSession;                // the second line comes from a new session
    std::wstring after;
  } kRows[] = {
      {"ends in a line end", L"old\r\n", -1, -1, false, L"old\r\nfirst\r\nsecond\r\n"},
      {"edited without a last line end", L"old", -1, -1, false,
       L"old\r\nfirst\r\nsecond\r\n"},
      {"cut between CR and LF", L"old\r", -1, -1, false, L"old\r\nfirst\r\nsecond\r\n"},
      {"a line cut by a kill", L"old\r\n", -1, 3, true, L"old\r\nfir\r\nsecond\r\n"},
      {"a line cut by a full disk", L"old\r\n", 3, -1, false,
       L"old\r\nfir\r\n(log lines before this one that could not be written: 1)\r\n"
       L"second\r\n"},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.name);
    // Each row starts a fresh Context, so the first write has no remembered line-start path and
    // reads the file's last byte.
    auto session = std::make_unique<Context>(fake);
    session->AppDataFolderPath = folder_;
    const std::string file = LocalPath(LogFilePath(*session));
    // The file already exists before the first write, so no expected result has a header.
    std::ofstream(file, std::ios::binary) << fake.ToAnsi(r.before);
    if (r.diskFree >= 0) fake.bytesUntilFull[file] = static_cast<uint64_t>(r.diskFree);
    fake.killAfterBytes = r.killAfter;
    if (r.killAfter >= 0)
      EXPECT_THROW(WriteLogFile(*session, L"first"), FakeKilled);
    else
      WriteLogFile(*session, L"first");
    fake.bytesUntilFull.clear();
    fake.killAfterBytes = -1;
    if (r.newSession) {
      session = std::make_unique<Context>(fake);
      session->AppDataFolderPath = folder_;
    }
    // The traces: "old\r\n" ends in LF, so no lead is added; "old" ends in "d", which gets CR LF;
    // "old\r" ends in CR, which gets only LF. After a kill the new session finds "r" at the end
    // and starts with CR LF. After a full disk the failed write cleared the path and set the lost
    // count to 1, so the lead is CR LF and then the gap line.
    WriteLogFile(*session, L"second");
    EXPECT_EQ(TodaysFile(), r.after);
  }
}

TEST_F(LogTest, LogFolderOpensQuotedInExplorerMinimised) {
  // The key is the value OpenLogFolder passes as kCsidlWindows when it asks for the Windows
  // folder.
  fake.specialFolders[0x24] = L"C:\\Windows";
  ctx.AppDataFolderPath = L"C:\\Users\\Jo Bloggs\\AppData\\ZEMTAR\\zemtarsvr";
  OpenLogFolder(ctx);
  ASSERT_EQ(fake.starts.size(), 1u);
  EXPECT_EQ(fake.starts[0].program, L"C:\\Windows\\explorer.exe");
  // The quotes keep a folder path with a blank in it as one argument.
  EXPECT_EQ(fake.starts[0].args,
            L"\"C:\\Users\\Jo Bloggs\\AppData\\ZEMTAR\\zemtarsvr\"");
  EXPECT_EQ(fake.starts[0].showCmd, kSwShowMinimized);

  // A failed start has to surface as a VbError with kErrFileNotFound, not be swallowed.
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
