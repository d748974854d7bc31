// A platform for native tests: settings store, INI files, clock, locale,
// message boxes, process starts and shell calls are held in memory and
// recorded; files are real files on the local disk (tests use a temporary
// folder and pass its paths). Views are recorded, not drawn.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zemtar {

struct FakeBox {
  std::wstring text, caption;
  unsigned flags;
};

struct FakeStart {
  std::wstring program, args;
  int showCmd;
  bool captureOutput = false;
};

class FakePicture : public Picture {
 public:
  explicit FakePicture(std::wstring source) : source(std::move(source)) {}
  std::wstring source;  // file path, "empty" or "image"
};

// Thrown where a FakePlatform's `killAfterBytes` runs out: the process ends
// there, and what is on the disk is what a real kill would leave.
struct FakeKilled {};

class FakePlatform : public Platform {
 public:
  FakePlatform();
  ~FakePlatform() override;

  // What tests set.
  std::wstring libraryFolder = L"/tmp/zemtar-lib";
  std::wstring moduleName = L"zemtarsvr";
  VersionFields version{2, 0, 1, L"ZEMTAR", L"Copyright test"};
  // Settings store: key is app + "\\" + section + "\\" + key.
  std::map<std::wstring, std::wstring> settingsStore;
  bool settingsStoreFails = false;
  std::map<int, std::wstring> specialFolders;  // csidl -> path
  std::wstring tempPath = L"/tmp/";
  LocalTime now{2024, 1, 31, 13, 45, 7};
  wchar_t decimal = L'.';
  int screenWidthTwips = 1920 * 15, screenHeightTwips = 1080 * 15;
  bool processStartFails = false;
  // The started program does not end within the wait's time-out: it is
  // terminated (recorded in `terminated`) and the wait reports kTimedOut.
  bool processHangs = false;
  // Called instead of a real process when a program is started.
  std::function<void(const FakeStart&)> onStart;
  // What the started program writes on its standard output while it is
  // waited for, piece by piece (only to a program started with
  // captureOutput); `afterOutputPiece` is called after each piece handed
  // out, with its index.
  std::vector<std::string> processOutput;
  std::function<void(size_t)> afterOutputPiece;
  // Pieces of output handed out in the last wait, and whether the sink
  // asked for the pipe to be closed.
  size_t outputPiecesRead = 0;
  bool outputClosed = false;
  // Pictures: LoadPicture raises 53 for a missing file and 481 for a file
  // whose first bytes are not "GIF8".
  // Faults of files, by path as LocalPath gives it:
  // - a disk that fills up: writes to the file (AppendToFile,
  //   AppendToFileEnd, or the file beside it that ReplaceFileContents
  //   renames over it) store this many more bytes, write what fits and
  //   fail as a full disk does, error 112 (0: the disk is full; N: a write
  //   cut short after N bytes); files not named here are never full;
  std::map<std::string, uint64_t> bytesUntilFull;
  // - another program holding the file: the next this many opens for
  //   reading or writing and renames over it fail with a sharing violation.
  std::map<std::string, int> sharingViolations;
  // A write that failed part-way cannot be cut back (AppendToFileEnd).
  bool truncateFails = false;
  // After `killAfterBytes` more bytes written to any file by the calls
  // named above (negative: never) the process is killed: the write stops
  // there and FakeKilled is thrown; a replacement written whole is killed
  // before its rename.
  long long killAfterBytes = -1;
  // Starts fail while this is above 0 (counted down), or always with
  // processStartFails, with this system error.
  int startFailures = 0;
  long startErrorNumber = kSysFileNotFound;
  std::wstring startErrorText = L"The system cannot find the file specified.";

  // What tests read.
  std::vector<FakeBox> boxes;
  std::vector<FakeStart> starts;
  std::vector<std::pair<std::wstring, int>> shellOpens;
  std::vector<std::pair<std::wstring, std::wstring>> copies;
  int doEventsCount = 0;
  int holds = 0;  // HoldAppendedFile depth
  // ReadFilePieces hands out pieces of this size and counts what it read.
  size_t readPieceSize = 4096;
  size_t bytesRead = 0;
  // Every path written to (profile writes, appends, whole-file writes),
  // whether the write succeeded or not.
  std::vector<std::wstring> written;
  std::map<std::wstring, Durability> durabilities;  // by path, the last write's
  // Folders whose stale replacement files were removed.
  std::vector<std::wstring> staleCleanups;
  int waits = 0;
  int profileReads = 0;  // ProfileRead calls
  uint32_t lastWaitTimeoutMs = 0;
  std::vector<uint32_t> terminated;
  int mousePointerResets = 0;
  // Views created (the fakes record what the model mirrors to them).
  class FakePanelView* lastPanelView = nullptr;
  class FakeAboutView* lastAboutView = nullptr;
  int panelViewsCreated = 0, aboutViewsCreated = 0;
  std::vector<uint32_t> pauses;  // Pause calls, in milliseconds

  std::wstring LibraryFolder() override;
  std::wstring ModuleName() override;
  VersionFields Version() override;
  void ShowMessage(const std::wstring& text, const std::wstring& caption,
                  unsigned flags) override;
  std::wstring GetSetting(const std::wstring& app, const std::wstring& section,
                          const std::wstring& key,
                          const std::wstring& def) override;
  // INI files are real files on disk, read and written with the documented
  // private-profile behaviour (blanks trimmed, one pair of outer quotes
  // stripped, case-insensitive keys, first duplicate wins, a missing folder
  // fails the write).
  std::wstring ProfileRead(const std::wstring& section, const std::wstring& key,
                           const std::wstring& def, unsigned bufferSize,
                           const std::wstring& file) override;
  bool ProfileWrite(const std::wstring& section, const std::wstring& key,
                    const std::wstring& value, const std::wstring& file) override;
  bool SpecialFolder(int csidl, std::wstring* path) override;
  unsigned TempPath(unsigned bufferSize, std::wstring* buffer) override;
  bool CanOpenForReading(const std::wstring& path) override;
  bool FindEntry(const std::wstring& path) override;
  bool StampOf(const std::wstring& path, FileStamp* stamp) override;
  void CreateFolder(const std::wstring& path) override;
  bool AppendToFile(const std::wstring& path, const std::string& prefixIfNew,
                    const std::string& bytes,
                    long* errorNumber, std::wstring* errorText) override;
  void HoldAppendedFile(bool hold) override;
  void ReplaceFileContents(const std::wstring& path, const std::string& bytes,
                           Durability durability) override;
  void WriteFile(const std::wstring& path, const std::string& bytes) override;
  bool RemoveFile(const std::wstring& path) override;
  std::string ReadFile(const std::wstring& path) override;
  void ReadFilePieces(const std::wstring& path,
                      const std::function<bool(const std::string&)>& piece) override;
  int RemoveStaleReplaceFiles(const std::wstring& folder) override;
  int ShellCopy(const std::wstring& from, const std::wstring& to) override;
  intptr_t ShellOpen(const std::wstring& target, int showCmd) override;
  bool StartProgram(const std::wstring& program, const std::wstring& args, int showCmd,
                    bool captureOutput, uint32_t* processId, long* errorNumber,
                    std::wstring* errorText) override;
  WaitResult WaitForProcess(uint32_t processId, uint32_t timeoutMs,
                            const OutputSink& output) override;
  void DoEvents() override;
  PicturePtr LoadPicture(const std::wstring& path) override;
  PicturePtr EmptyPicture() override;
  LocalTime Now() override;
  std::wstring FormatShortDate(const LocalTime& t) override;  // dd/MM/yyyy
  std::wstring FormatTime(const LocalTime& t) override;       // HH:mm:ss
  wchar_t DecimalSymbol() override;
  std::string ToAnsi(const std::wstring& text) override;  // Latin-1
  std::wstring FromAnsi(const std::string& bytes) override;
  int ScreenWidthTwips() override;
  int ScreenHeightTwips() override;
  int TwipsPerPixel() override;
  std::unique_ptr<PanelView> CreatePanelView(PanelEvents* events) override;
  std::unique_ptr<AboutView> CreateAboutView(AboutEvents* events) override;
  void ResetMousePointer() override;
  // Honours the file faults above.
  bool AppendToFileEnd(const std::wstring& path,
                       const std::function<std::string(int lastByte)>& bytesFor, bool* undone,
                       long* errorNumber, std::wstring* errorText) override;
  void Pause(uint32_t ms) override;  // recorded in `pauses`, no wait
  bool ReadFileEnd(const std::wstring& path, size_t count, std::string* bytes) override;

 private:
  // Ids handed out by StartProgram; WaitForProcess opens only these.
  uint32_t nextProcessId_ = 4000;
  std::set<uint32_t> startedPids_;
  std::set<uint32_t> capturedPids_;  // started with captureOutput
  // The file faults above: whether another program holds the file now.
  bool HeldByAnother(const std::string& local);
  // How much of a write of `size` bytes to the file reaches the disk under
  // the faults above, counting it against them.
  struct WriteBudget {
    size_t fits;
    bool full, killed;
  };
  WriteBudget SpendWrite(const std::string& local, size_t size);
};

// Local paths: tests use real folders on disk; "\\" in paths is turned into
// "/" by the fake's file functions so that the server's Windows-style joins
// work on the local disk.
std::string LocalPath(const std::wstring& path);

}  // namespace zemtar
