// The server's life in a host: registration, creation, Initialize, release,
// the daily log, and the requests that must do nothing before Initialize.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "harness.h"

namespace e2e {
namespace {

// Identifiers a registration writes below a classes root; RegistrationKeys builds one key from
// each of the four.
constexpr char kClsid[] = "{7ACBF2EE-E4E3-4D64-BCF6-1D7A5DE0D0B1}";
constexpr char kIid[] = "{5CBF0893-57A2-459A-A964-EC8E4D96BF9F}";
constexpr char kLibid[] = "{3A192319-E0B6-48A4-8498-3D369ED08FB3}";
constexpr char kProgId[] = "ZEMTARsvr.clsMapServ";
// The session's start and end entries as the log holds them, each with its blank lines; a session
// must log each exactly once, the start before the end.
constexpr char kStartLine[] = "Informational-\r\n\r\nStart of Mapserver V2.0.1 UI-View ZEMTARsvr\r\n\r\n\r\n";
constexpr char kEndLine[] = "Informational-\r\n\r\nEnd of Mapserver V2.0.1 UI-View ZEMTARsvr\r\n\r\n\r\n";
constexpr char kAltMouseWarning[] = "Warning-Menu 'Options, Alternative Mouse Actions' not set";
constexpr char kFavCopied[] = "Copy FAV file to app data path";

// The HRESULT an IDispatch call returns when the server raised an error; a failed Initialize must
// answer with it together with an error object.
constexpr uint32_t kDispException = 0x80020009;

// The shortest full session, create, Initialize and release; tests that check every answer expect
// exactly three to come back.
const std::vector<json> kSession = {{"host.create"}, {"Initialize", "N0CALL"}, {"host.release"}};

// Splits only at CR LF, so a bare LF stays inside a line, and text ending in CR LF gives no empty
// last element: "a\r\nb\r\n" gives {"a","b"}, while "a\r\n\r\nb" gives {"a","","b"}.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2)
    lines.push_back(text.substr(start, p - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Every log text written at the root of C: (where lines go while the data
// folder is not yet known), joined.
std::string RootLogs() {
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(Env::Get().prefix + "/drive_c"))
    if (e.path().filename().string().find("_zemtarsvr.log") != std::string::npos)
      all += ReadFile("C:\\" + e.path().filename().string()).value_or("");
  return all;
}

// Success needs a zero hresult and a null error; a missing hresult defaults to 1, so an answer
// without one counts as a failure.
bool Succeeded(const json& answer) {
  return answer.value("hresult", 1u) == 0 && answer["error"].is_null();
}

class Foundation : public ::testing::Test {
 protected:
  // Every test starts from the files ResetFiles puts back, so one test's logs, folders or settings
  // never reach the next.
  void SetUp() override { ResetFiles(); }
};

// What COM and a host call on the server besides its map methods answers as
// COM requires. In the 32-bit build each of these is a function that removes
// its own arguments from the stack: one of the wrong shape unbalances the
// caller's stack and ends the host.
TEST_F(Foundation, ObjectFactoryAndLibraryAnswerTheRestOfCom) {
  // COM's E_NOINTERFACE and S_FALSE, as the host reports them.
  constexpr uint32_t kNoInterface = 0x80004002, kSFalse = 1;
  // host.com comes before Initialize, so the COM probes run on an object not yet initialised, and
  // the Initialize that follows shows they left it working.
  Session s = RunMaphost({{"host.create"}, {"host.com"}, {"Initialize", "N0CALL"},
                          {"host.release"}});
  ASSERT_EQ(s.run.exitCode, 0) << s.Dump();
  const json& c = s.Call("host.com")["com"];
  ASSERT_TRUE(c.is_object()) << s.Dump();
  EXPECT_GE(c["release"].get<int>(), 1) << c.dump();
  EXPECT_EQ(c["addRef"].get<int>(), c["release"].get<int>() + 1) << c.dump();
  for (const char* name : {"IUnknown", "IDispatch", "ISupportErrorInfo"}) {
    EXPECT_EQ(c["queryInterface"][name]["hresult"], 0u) << name;
    EXPECT_EQ(c["queryInterface"][name]["sameObject"], true) << name;
  }
  EXPECT_EQ(c["queryInterface"]["IClassFactory"]["hresult"], kNoInterface);
  EXPECT_EQ(c["queryInterface"]["IPersist"]["hresult"], kNoInterface);
  EXPECT_EQ(c["typeInfoCount"], json::array({0, 1}));
  EXPECT_EQ(c["typeInfo"]["hresult"], 0u) << c.dump();
  EXPECT_EQ(c["typeInfo"]["name"], "_clsMapServ");
  EXPECT_EQ(c["typeInfo"]["guid"], kIid);
  // A default of 0 makes an answer without a function count fail this check.
  EXPECT_GE(c["typeInfo"].value("functions", 0), 15);
  EXPECT_EQ(c["typeInfoBadIndex"], 0x8002000Bu);          // DISP_E_BADINDEX
  EXPECT_EQ(c["idsOfNamesOtherInterface"], 0x80020001u);  // DISP_E_UNKNOWNINTERFACE
  EXPECT_EQ(c["supportsErrorInfo"], json::array({0, kSFalse}));
  const json& f = c["classFactory"];
  EXPECT_EQ(f["hresult"], 0u) << c.dump();
  EXPECT_EQ(f["lock"], 0u);
  EXPECT_EQ(f["canUnloadWhileLocked"], kSFalse);
  EXPECT_EQ(f["unlock"], 0u);
  EXPECT_EQ(f["aggregated"], 0x80040110u);  // CLASS_E_NOAGGREGATION
  EXPECT_EQ(f["otherInterface"], kNoInterface);
  EXPECT_EQ(f["create"], 0u);
  EXPECT_EQ(f["distinct"], true);
  EXPECT_EQ(c["canUnloadWhileInUse"], kSFalse);
  // The object serves the host as before.
  EXPECT_TRUE(Succeeded(s.Call("Initialize"))) << s.Dump();
}

TEST_F(Foundation, SessionWritesHeaderStartAndEndLines) {
  // With the company folder gone, Initialize must make both folders, which is what puts the two
  // "created ... folder." lines into the log.
  Remove(CompanyFolderWin());  // a first start makes it
  Session s = RunMaphost(kSession);
  ASSERT_EQ(s.run.exitCode, 0) << s.Dump();
  // One answer per script line; fewer means maphost stopped before the end of the script.
  ASSERT_EQ(s.lines.size(), kSession.size()) << s.Dump();
  for (const auto& answer : s.lines) EXPECT_TRUE(Succeeded(answer)) << answer.dump();

  const auto log = ReadFile(DataFolderWin() + "\\" + TodayLogName());
  ASSERT_TRUE(log) << "no " << TodayLogName() << " in the data folder\n" << s.Dump();
  const std::vector<std::string> lines = SplitCrLf(*log);
  // Each size assertion comes before the indexes it guards, so a short log fails the test instead
  // of reading past the vector.
  ASSERT_GE(lines.size(), 5u) << *log;
  const std::string stars(66, '*');
  EXPECT_EQ(lines[0], stars);
  EXPECT_EQ(lines[1], "* logfile of V2.0.1 UI-View ZEMTARsvr V2.0.1");
  // The start time is checked by its shape only, since its value changes with every run.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\* started at \d{4}-\d\d-\d\d \d\d:\d\d)")))
      << lines[2];
  EXPECT_EQ(lines[3], stars);
  // The folders are made before the data folder is known to the log; their
  // lines still go to its log file, not to one at the root of the drive.
  EXPECT_EQ(lines[4], "created " + CompanyFolderWin() + " folder.");
  ASSERT_GE(lines.size(), 7u) << *log;
  EXPECT_EQ(lines[5], "created " + DataFolderWin() + " folder.");
  const std::string data = DataFolderWin();
  // No favourites file beside the library: nothing to copy.
  EXPECT_EQ(lines[6], "FAV file in : [" + data + "\\zemtarsvr.FAV]");
  EXPECT_EQ(Count(*log, kFavCopied), 0) << *log;
  // Empty means no log file was left at the root of C:, where ResetFiles removed any before the
  // test.
  EXPECT_EQ(RootLogs(), "");

  // Matching the surrounding CR LF pins each path line as a whole line, found exactly once.
  EXPECT_EQ(Count(*log, "\r\nFAV file in : [" + data + "\\zemtarsvr.FAV]\r\n"), 1) << *log;
  EXPECT_EQ(Count(*log, "\r\nINI file in : [" + data + "\\zemtarsvr.INI]\r\n"), 1) << *log;
  EXPECT_EQ(Count(*log, "Informational-In initialize\r\n"), 1) << *log;
  EXPECT_EQ(Count(*log, kStartLine), 1) << *log;
  EXPECT_EQ(Count(*log, kEndLine), 1) << *log;
  EXPECT_LT(log->find(kStartLine), log->find(kEndLine));
  EXPECT_EQ(log->find(kAltMouseWarning), std::string::npos) << *log;
  // Every line ends with CR LF: no bare line feed anywhere.
  EXPECT_EQ(Count(*log, "\n"), Count(*log, "\r\n")) << *log;
}

TEST_F(Foundation, RequestsBeforeInitializeDoNothing) {
  // Each request goes to a server that was never initialised; none may draw, signal, show a box or
  // touch the caption or picture.
  const std::vector<json> requests = {
      {"DrawMapFromCorners", 3.3, 53.6, 7.3, 50.7},
      {"ResizeMap", 3.3, 53.6, 7.3, 50.7},
      {"DrawMapFromCentre", 5.3, 52.1},
      {"ZoomIn"},
      {"ZoomOut"},
      {"ZoomAll"},
      {"ZoomPan", 1},
      {"SpecialMenuOption", 0},
  };
  // The script never calls Initialize; the caption and size are set first so that the answers can
  // show both stay as they were.
  std::vector<json> script = {{"host.create"}, {"host.caption", "UI-View32 - N0CALL"},
                              {"host.size", 320, 200}, {"SafeCall"}};
  script.insert(script.end(), requests.begin(), requests.end());
  script.push_back({"host.release"});
  Session s = RunMaphost(script);
  // Every line, the host.* ones included, must have an answer.
  ASSERT_EQ(s.lines.size(), script.size()) << s.Dump();

  const json& before = s.Call("host.size");
  const json& safeCall = s.Call("SafeCall");
  EXPECT_TRUE(Succeeded(safeCall)) << safeCall.dump();
  EXPECT_EQ(safeCall["picture"], before["picture"]);
  // Call returns the first answer with that name, so each request may appear only once in the
  // list.
  for (const auto& request : requests) {
    const json& answer = s.Call(request[0].get<std::string>());
    SCOPED_TRACE(answer.dump());
    EXPECT_TRUE(Succeeded(answer));
    EXPECT_EQ(answer["result"], false);
    EXPECT_TRUE(answer["signals"].empty());
    EXPECT_TRUE(answer["boxes"].empty());
    EXPECT_EQ(answer["caption"], "UI-View32 - N0CALL");
    EXPECT_EQ(answer["picture"], before["picture"]);
  }
  // Not Initialised, so the data folder is unknown and never made; only the
  // FromCorners request line may have gone anywhere.
  EXPECT_FALSE(Exists(DataFolderWin()));
  // Lines starting with '*' belong to the log's header frame; any other non-empty line at the root
  // of C: must be the FromCorners request line.
  for (const auto& line : SplitCrLf(RootLogs())) {
    if (!line.empty() && line[0] != '*') {
      EXPECT_NE(line.find("Request : FromCorners"), std::string::npos) << line;
    }
  }
}

TEST_F(Foundation, OnlyExactUpperCaseFalseAltMouseWarns) {
  const struct {
    const char* value;
    int warnings;
  } cases[] = {{"FALSE", 1}, {"false", 0}, {"0", 0}, {"TRUE", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // ResetFiles runs in each case so that the previous case's logs do not add to the counts; it
    // sets ALT_MOUSE to TRUE, which SetAltMouse then replaces.
    ResetFiles();
    SetAltMouse(c.value);
    Session s = RunMaphost(kSession);
    EXPECT_TRUE(Succeeded(s.Call("Initialize"))) << s.Dump();
    const std::string log = DataLog();
    // The start line is checked first, so that zero warnings cannot come from a session that never
    // started.
    EXPECT_EQ(Count(log, kStartLine), 1) << log;
    EXPECT_EQ(Count(log, kAltMouseWarning), c.warnings) << log;
  }
}

TEST_F(Foundation, FavouritesFileIsCopiedOnlyWhenMissing) {
  // Two different contents show which copy ends up in the data folder.
  const std::string shipped = "Netherlands,3.3,53.6,7.3,50.7\r\n";
  const std::string own = "Home,5,52.5,6,52\r\n";
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "data folder has one" : "data folder has none");
    ResetFiles();
    // The shipped file is written beside the library in both cases, since ResetFiles removes it.
    WriteFile(ServerFolderWin() + "\\zemtarsvr.FAV", shipped);
    if (existing) WriteFile(DataFolderWin() + "\\zemtarsvr.FAV", own);
    Session s = RunMaphost(kSession);
    EXPECT_TRUE(Succeeded(s.Call("Initialize"))) << s.Dump();
    // An existing file must keep its own content and no copy line is logged; without one the
    // shipped content arrives and exactly one copy line is logged.
    EXPECT_EQ(ReadFile(DataFolderWin() + "\\zemtarsvr.FAV"), existing ? own : shipped);
    EXPECT_EQ(Count(DataLog(), kFavCopied), existing ? 0 : 1) << DataLog();
  }
}

// Each case names its fault and the error number the host must receive for it.
TEST_F(Foundation, FailedInitializeReachesHostAndLeavesServerIdle) {
  const struct {
    const char* name;
    bool companyFolderIsFile;
    const char* form;
    int number;
  } cases[] = {
      {"data folder cannot be made", true, "normal", 76},
      {"form is another object", false, "notform", 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFiles();
    // A plain file where the company folder should be makes creating the data folder below it
    // fail.
    if (c.companyFolderIsFile) {
      Remove(CompanyFolderWin());
      WriteFile(CompanyFolderWin(), "not a folder");
    }
    Session s = RunMaphost({{"host.create"},
                            {"host.size", 320, 200},
                            {"host.form", c.form},
                            {"Initialize", "N0CALL"},
                            {"DrawMapFromCorners", 3.3, 53.6, 7.3, 50.7},
                            {"ZoomIn"},
                            {"host.release"}});
    const json& init = s.Call("Initialize");
    EXPECT_EQ(init["hresult"], kDispException) << init.dump();
    ASSERT_TRUE(init["error"].is_object()) << init.dump();
    EXPECT_EQ(init["error"]["number"], c.number) << init.dump();
    EXPECT_FALSE(init["error"]["description"].get<std::string>().empty()) << init.dump();
    // After the failure the server must act as if it had never been initialised: the requests
    // succeed as calls but return false and leave the picture as host.size set it.
    for (const char* call : {"DrawMapFromCorners", "ZoomIn"}) {
      const json& answer = s.Call(call);
      EXPECT_TRUE(Succeeded(answer)) << answer.dump();
      EXPECT_EQ(answer["result"], false) << answer.dump();
      EXPECT_TRUE(answer["signals"].empty()) << answer.dump();
      EXPECT_EQ(answer["picture"], s.Call("host.size")["picture"]) << answer.dump();
    }
    // No start line, so the failure came before the session was logged as started.
    EXPECT_EQ(Count(DataLog(), "Start of Mapserver"), 0) << DataLog();
  }
}

// The keys a registration writes below one classes root.
std::vector<std::string> RegistrationKeys(const std::string& root) {
  return {root + "\\CLSID\\" + kClsid, root + "\\" + kProgId, root + "\\TypeLib\\" + kLibid,
          root + "\\Interface\\" + kIid};
}

// HKCR is a view of these two.
const char* const kClassesRoots[] = {"HKLM\\Software\\Classes", "HKCU\\Software\\Classes"};

// Checks every root in order and returns the keys still present, so a complete unregistration
// gives an empty vector and a failure prints what remained.
std::vector<std::string> PresentKeys(const std::vector<std::string>& roots) {
  std::vector<std::string> present;
  for (const auto& root : roots)
    for (const auto& key : RegistrationKeys(root))
      if (RegKeyExists(key)) present.push_back(key);
  return present;
}

// Creation works when the first answer, that of host.create, succeeded; a run with no answers at
// all counts as a failure.
bool CanCreate() {
  Session s = RunMaphost({{"host.create"}, {"host.release"}});
  return !s.lines.empty() && Succeeded(s.lines[0]);
}

class Registration : public Foundation {
 protected:
  // Whatever a test did, the next one finds the server registered per machine.
  void TearDown() override {
    // Per-user keys a test may have left are removed first, with the result ignored since there
    // may be nothing to remove; the per-machine registration that follows must succeed.
    Regsvr32(true, {{"ZEMTARSVR_REGISTER_PER_USER", "1"}});
    EXPECT_TRUE(Regsvr32(false));
  }
};

TEST_F(Registration, PerMachineRegistersAndUnregistersEverything) {
  ASSERT_TRUE(Regsvr32(false));
  const std::string clsidKey = std::string("HKCR\\CLSID\\") + kClsid;
  auto server = RegValue(clsidKey + "\\InprocServer32", "");
  ASSERT_TRUE(server);
  // The default value of InprocServer32 must be the library path the environment names.
  EXPECT_EQ(*server, Env::Get().serverDllWin);
  EXPECT_EQ(RegValue(std::string("HKCR\\") + kProgId + "\\CLSID", ""), kClsid);
  EXPECT_EQ(RegValue(clsidKey + "\\ProgID", ""), kProgId);
  EXPECT_TRUE(RegKeyExists(std::string("HKCR\\TypeLib\\") + kLibid + "\\1.0"));
  EXPECT_TRUE(CanCreate());

  ASSERT_TRUE(Regsvr32(true));
  // After unregistering, none of the four keys may remain under either root, and creation must
  // fail.
  EXPECT_EQ(PresentKeys({std::begin(kClassesRoots), std::end(kClassesRoots)}),
            std::vector<std::string>{});
  EXPECT_FALSE(CanCreate());
}

TEST_F(Registration, PerUserWritesCurrentUserClassKeys) {
  const std::map<std::string, std::string> perUser = {{"ZEMTARSVR_REGISTER_PER_USER", "1"}};
  const std::string hklm = "HKLM\\Software\\Classes\\", hkcu = "HKCU\\Software\\Classes\\";
  // The per-machine keys go first, so any key then found under HKLM could only have come from the
  // per-user registration.
  ASSERT_TRUE(Regsvr32(true));
  ASSERT_TRUE(Regsvr32(false, perUser));
  EXPECT_FALSE(RegKeyExists(hklm + "CLSID\\" + kClsid));
  EXPECT_FALSE(RegKeyExists(hklm + kProgId));
  EXPECT_EQ(RegValue(hkcu + "CLSID\\" + kClsid + "\\InprocServer32", ""), Env::Get().serverDllWin);
  EXPECT_EQ(RegValue(hkcu + kProgId + "\\CLSID", ""), kClsid);
  // Wine 8 registers a type library "for the user" system-wide.
  EXPECT_TRUE(RegKeyExists(hkcu + "TypeLib\\" + kLibid) || RegKeyExists(hklm + "TypeLib\\" + kLibid));

  ASSERT_TRUE(Regsvr32(true, perUser));
  EXPECT_EQ(PresentKeys({std::begin(kClassesRoots), std::end(kClassesRoots)}),
            std::vector<std::string>{});

  // Wine does not activate from per-user keys; the per-machine path does.
  ASSERT_TRUE(Regsvr32(false));
  EXPECT_TRUE(CanCreate());
}

}  // namespace
}  // namespace e2e
