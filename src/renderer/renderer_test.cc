/*
 * Tests for the renderer code, run against FakePlatform, which records every start, wait, pause,
 * message box and DoEvents call for the checks. The first two tests check the request text and the
 * path derivation without touching the disk. RendererTest makes a temporary folder laid out like
 * an install, with the library folder at "<dir>\Map Server", so GetRendererPath points at
 * renderer_ under it. Install() must run before a test that expects the renderer to be found;
 * without it every entry point only shows the "not found" box.
 */
#include "renderer/renderer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "common/error.h"
#include "platform/fake/fake_platform.h"
#include "windows/panel.h"

namespace zemtar {
namespace {

namespace fs = std::filesystem;

TEST(RenderRequest, LocaleTextInKeyOrder) {
  RenderRequest r;
  r.version = L"2.0.1";
  r.filename = L"C:\\UI-View32\\Maps\\!!zemtarsvr.gif";
  r.width = 640;
  r.height = 480;
  r.lat1 = 52.5;
  r.lon1 = 4.5;
  r.lat2 = 51.5;
  r.lon2 = 6;
  // Whole numbers print without a fraction ("640", "6"), and magnify keeps its default of 0.
  EXPECT_EQ(BuildRenderRequest(r, L'.'),
            L"UIVIew32Mapserver&version=2.0.1&filename=C:\\UI-View32\\Maps\\!!"
            L"zemtarsvr.gif&width=640&height=480&lat1=52.5&lon1=4.5&lat2=51.5&"
            L"lon2=6&magnify=0");
  // With ',' as the decimal symbol, 640.5f becomes "640,5" and 52.5 becomes "52,5". Magnify goes
  // through std::to_wstring, so 4 prints as "4" whatever the locale.
  r.width = 640.5f;
  r.magnify = 4;
  EXPECT_EQ(BuildRenderRequest(r, L','),
            L"UIVIew32Mapserver&version=2.0.1&filename=C:\\UI-View32\\Maps\\!!"
            L"zemtarsvr.gif&width=640,5&height=480&lat1=52,5&lon1=4,5&lat2=51,"
            L"5&lon2=6&magnify=4");
}

TEST(RendererPath, FromTheInstallFolderOrBesideTheLibrary) {
  struct Case {
    const wchar_t* library;
    const wchar_t* renderer;
  };
  // The path is cut just after the backslash that comes before the first "\Map Server". In the
  // second case the earlier match wins, giving "C:\Z\" plus the relative path. The last two cases
  // have no match and get the relative path appended to the library folder itself.
  const Case cases[] = {
      {L"C:\\Program Files\\ZEMTAR\\Map Server",
       L"C:\\Program Files\\ZEMTAR\\Tessellor\\tessellor.exe"},
      {L"C:\\Z\\Map Server\\bin\\Map Server",
       L"C:\\Z\\Tessellor\\tessellor.exe"},
      // No install layout (the match is case-sensitive): never a path that
      // the current folder would resolve.
      {L"C:\\Z\\map server", L"C:\\Z\\map server\\Tessellor\\tessellor.exe"},
      {L"D:\\Tools", L"D:\\Tools\\Tessellor\\tessellor.exe"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh fake and context, so that nothing carries over between cases.
    FakePlatform os;
    os.libraryFolder = c.library;
    Context ctx(os);
    EXPECT_EQ(GetRendererPath(ctx), c.renderer) << c.library;
  }
}

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place. If it fails, the ASSERT ends SetUp, and the test body
    // does not run.
    char pattern[] = "/tmp/renderer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    os_.libraryFolder = dir_.wstring() + L"\\Map Server";
    // The tests look for info lines such as "starting Tessellor..." in the log, so the level is
    // set to 2.
    ctx_.AppDataFolderPath = dir_.wstring();
    ctx_.LogLevel = 2;
    renderer_ = dir_.wstring() + L"\\Tessellor\\tessellor.exe";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Logging creates the panel, so before any line is logged there is no panel and the log reads as
  // empty.
  std::wstring Log() const { return ctx_.panel ? ctx_.panel->LogText() : L""; }
  bool Logged(const std::wstring& text) const {
    return Log().find(text) != std::wstring::npos;
  }

  void Install() {
    fs::create_directory(dir_ / "Tessellor");
    // Writes a small file at renderer_'s path, which is what the tests rely on for the renderer to
    // count as installed.
    std::ofstream(dir_ / "Tessellor" / "tessellor.exe") << "MZ";
  }

  FakePlatform os_;
  Context ctx_{os_};
  fs::path dir_;
  std::wstring renderer_;
};

// Each of RunRenderer and StartRendererConfig shows its own box, so two boxes are expected.
// Nothing is started, waited for or pumped, and nothing is logged.
TEST_F(RendererTest, MissingRendererOnlyShowsWhereToGetIt) {
  EXPECT_FALSE(RendererInstalled(ctx_));
  EXPECT_EQ(RunRenderer(ctx_, L"UIVIew32Mapserver&version=2.0.1"),
            RendererRun::kNotInstalled);
  StartRendererConfig(ctx_);

  // In the fake, the project page is the library folder plus the module name with ".html".
  const std::wstring text =
      renderer_ +
      L" not found, please make sure to download and install this software "
      L"from " +
      os_.LibraryFolder() + L"\\" + os_.ModuleName() + L".html";
  ASSERT_EQ(os_.boxes.size(), 2u);
  for (const FakeBox& box : os_.boxes) {
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.flags, unsigned{kMbOk | kMbIconInformation});
  }
  EXPECT_TRUE(os_.starts.empty());
  EXPECT_EQ(os_.waits + os_.doEventsCount, 0);
  EXPECT_FALSE(Logged(L"starting"));
}

TEST_F(RendererTest, RunStartsMinimisedWaitsThenLetsMessagesThrough) {
  Install();
  int doEventsAtStart = -1;
  std::wstring logAtStart;
  // Snapshots taken at the moment of the start prove the ordering: no DoEvents has run yet, and
  // "starting" is already logged while "done" is not.
  os_.onStart = [&](const FakeStart&) {
    doEventsAtStart = os_.doEventsCount;
    logAtStart = Log();
  };
  const std::wstring request = L"UIVIew32Mapserver&version=2.0.1&magnify=0";

  EXPECT_EQ(RunRenderer(ctx_, request), RendererRun::kEnded);
  ASSERT_EQ(os_.starts.size(), 1u);
  EXPECT_EQ(os_.starts[0].program, renderer_);
  EXPECT_EQ(os_.starts[0].args, request);
  EXPECT_EQ(os_.starts[0].showCmd, kSwShowMinimized);
  EXPECT_EQ(os_.waits, 1);
  // With no timeout set by the test, the wait gets the context's default of 120000 ms.
  EXPECT_EQ(os_.lastWaitTimeoutMs, 120000u);
  EXPECT_TRUE(os_.terminated.empty());
  EXPECT_EQ(doEventsAtStart, 0);
  EXPECT_EQ(os_.doEventsCount, 3);
  EXPECT_NE(logAtStart.find(L"starting Tessellor..."), std::wstring::npos);
  EXPECT_EQ(logAtStart.find(L"done"), std::wstring::npos);
  EXPECT_TRUE(Logged(L"...done with Tessellor"));
  EXPECT_TRUE(os_.boxes.empty());
}

TEST_F(RendererTest, RendererThatDoesNotFinishIsEndedAndReported) {
  Install();
  os_.processHangs = true;
  // 1500 ms is divided by 1000.0 and formatted as "1.5". The E level shows in the log as the
  // "Error-" prefix.
  ctx_.RendererTimeoutMs = 1500;
  EXPECT_EQ(RunRenderer(ctx_, L"UIVIew32Mapserver"), RendererRun::kTimedOut);
  EXPECT_EQ(os_.lastWaitTimeoutMs, 1500u);
  ASSERT_EQ(os_.terminated.size(), 1u);
  // The three DoEvents calls happen after a timeout too, before the error is logged.
  EXPECT_EQ(os_.doEventsCount, 3);
  EXPECT_TRUE(Logged(L"Error-Tessellor did not finish within 1.5 seconds and was ended"));
  EXPECT_FALSE(Logged(L"...done with Tessellor"));
  EXPECT_TRUE(os_.boxes.empty());
}

// The renderer's progress on its output shows in the panel's status as it
// comes; a renderer that says nothing leaves the status alone, and one that
// says something else is no longer listened to.
TEST_F(RendererTest, ProgressOnTheOutputShowsInThePanelStatus) {
  Install();
  const std::wstring requesting = L"Requesting a new map";
  // In "counting", the piece "tiles 5 of" completes no line, so the status stays at 0 of 12. In
  // "then garbage", "Loading..." clears the count and the output is closed, so the third piece is
  // never handed over and only two statuses are seen. In "after a failed map", the error text
  // stays in place of the count.
  const struct {
    const char* what;
    bool mapError;
    std::vector<std::string> output;
    std::vector<std::wstring> statuses;  // after each piece
    bool closed;
  } cases[] = {
      {"silent", false, {}, {}, false},
      {"counting",
       false,
       {"tiles 0 of 12\n", "tiles 5 of", " 12\n", "tiles 12 of 12\n"},
       {requesting + L": tiles 0 of 12", requesting + L": tiles 0 of 12",
        requesting + L": tiles 5 of 12", requesting + L": tiles 12 of 12"},
       false},
      {"then garbage",
       false,
       {"tiles 3 of 12\n", "Loading...\n", "tiles 4 of 12\n"},
       {requesting + L": tiles 3 of 12", requesting},
       true},
      {"after a failed map", true, {"tiles 3 of 12\n"}, {L"Error, see logwindow or logfile()"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ctx_.MapError = c.mapError;
    // Puts each case's status back to its base text, which is the error text when MapError is set.
    SetStatus(ctx_, 1, L"");
    os_.processOutput = c.output;
    std::vector<std::wstring> seen;
    // Called by the fake after each output piece it hands over, so `seen` holds one status per
    // piece that was delivered.
    os_.afterOutputPiece = [&](size_t) { seen.push_back(Panel(ctx_).StatusText()); };
    // The search below starts here, so that an earlier case's log line cannot count for this one.
    const size_t logBefore = Log().size();
    EXPECT_EQ(RunRenderer(ctx_, L"UIVIew32Mapserver"), RendererRun::kEnded);
    EXPECT_TRUE(os_.starts.back().captureOutput);
    EXPECT_EQ(seen, c.statuses);
    EXPECT_EQ(os_.outputClosed, c.closed);
    EXPECT_EQ(Log().find(L"Tessellor wrote something other than its progress", logBefore) !=
                  std::wstring::npos,
              c.closed);
    if (c.output.empty()) {
      EXPECT_EQ(Panel(ctx_).StatusText(),
                c.mapError ? L"Error, see logwindow or logfile()" : requesting);
    }
  }
}

TEST_F(RendererTest, ConfigPanelIsStartedWithoutWaiting) {
  Install();
  StartRendererConfig(ctx_);
  ASSERT_EQ(os_.starts.size(), 1u);
  EXPECT_EQ(os_.starts[0].program, renderer_);
  EXPECT_EQ(os_.starts[0].args, L"");
  EXPECT_EQ(os_.starts[0].showCmd, kSwShowMinimized);
  EXPECT_FALSE(os_.starts[0].captureOutput);
  EXPECT_EQ(os_.waits, 0);
  EXPECT_EQ(os_.doEventsCount, 1);
  EXPECT_TRUE(Logged(L"starting Tessellor Config Panel..."));
}

// A start that fails says the system's own reason. A missing file is not
// tried again; any other failure is, once, after a short pause.
TEST_F(RendererTest, FailedStartSaysWhyAndIsTriedOnceMoreUnlessTheFileIsMissing) {
  Install();
  const std::wstring from = L"Tessellor could not be started from " + GetRendererPath(ctx_);
  const std::wstring denied = L"Access is denied.";
  struct Case {
    const char* what;
    // Only the file or path missing codes raise at once. "folder missing" allows one failure, yet
    // raises on its single start, and "busy once" starts on the second try.
    bool always;  // every start fails, else `failures` of them
    int failures;
    long number;
    std::wstring text;
    size_t starts;
    int raised;  // 0: started
    std::wstring description;
  } cases[] = {
      {"file missing", true, 0, kSysFileNotFound, L"The system cannot find the file specified.", 1,
       kErrFileNotFound,
       L"File not found: " + from +
           L": The system cannot find the file specified. (system error 2)"},
      {"folder missing", false, 1, kSysPathNotFound, L"The system cannot find the path specified.",
       1, kErrFileNotFound,
       L"File not found: " + from +
           L": The system cannot find the path specified. (system error 3)"},
      {"busy once", false, 1, kSysAccessDenied, denied, 2, 0, L""},
      {"busy twice", true, 0, kSysAccessDenied, denied, 2, kErrPathFileAccess,
       from + L": Access is denied. (system error 5)"},
  };
  // Both entry points share the same start-and-retry path, so every case is run against each of
  // them.
  for (bool config : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (config ? " (config panel)" : ""));
      // The starts and pauses are reset for each case, but waits are not: the final count spans
      // every run.
      os_.starts.clear();
      os_.pauses.clear();
      os_.processStartFails = c.always;
      os_.startFailures = c.failures;
      os_.startErrorNumber = c.number;
      os_.startErrorText = c.text;
      int raised = 0;
      try {
        if (config)
          StartRendererConfig(ctx_);
        else
          EXPECT_EQ(RunRenderer(ctx_, L"UIVIew32Mapserver"), RendererRun::kEnded);
      } catch (const VbError& e) {
        raised = e.number;
        EXPECT_EQ(e.description, c.description);
      }
      EXPECT_EQ(raised, c.raised);
      EXPECT_EQ(os_.starts.size(), c.starts);
      // Each retry is preceded by one 200 ms pause, so two starts mean one pause and one start
      // means none.
      EXPECT_EQ(os_.pauses, std::vector<uint32_t>(c.starts - 1, 200u));
      if (c.starts > 1) {
        EXPECT_TRUE(Logged(L"Warning-" + from + L": Access is denied. (system error 5); "
                                                L"trying once more"));
      }
    }
  }
  // Nothing was waited for after a start that failed for good.
  EXPECT_EQ(os_.waits, 1);
}

}  // namespace
}  // namespace zemtar
