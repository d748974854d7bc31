// The one seam between the server and the operating system. Everything the
// server needs from Windows goes through this interface; Win32Platform is the
// real one, FakePlatform (native tests) keeps its state in memory and uses the
// local disk for files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zemtar {

class PanelView;
class PanelEvents;
class AboutView;
class AboutEvents;

// Message box flags, with the Win32 values.
enum MsgBoxFlags : unsigned {
  kMbOk = 0x0,
  kMbIconStop = 0x10,         // critical
  kMbIconInformation = 0x40,  // information
  kMbIconQuestion = 0x20,
  kMbIconExclamation = 0x30,
};

// Show states, with the Win32 values.
enum ShowCmd : int {
  kSwHide = 0,
  kSwNormal = 1,
  kSwShowMinimized = 2,  // minimised and active
};

// System error numbers that the server tells apart, with the Win32 values.
enum SystemErrorNumber : long {
  kSysFileNotFound = 2,
  kSysPathNotFound = 3,
  kSysAccessDenied = 5,
  kSysSharingViolation = 32,
  kSysLockViolation = 33,
  kSysDiskFull = 112,
};

struct LocalTime {
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// A picture as the host's picture box holds it (opaque to portable code).
class Picture {
 public:
  virtual ~Picture() = default;
};
using PicturePtr = std::shared_ptr<Picture>;

struct VersionFields {
  int major = 0, minor = 0, revision = 0;
  std::wstring company;         // CompanyName
  std::wstring legalCopyright;  // LegalCopyright (may be empty)
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- the library itself ---------------------------------------------------
  // Folder that holds the library file, without a trailing "\".
  virtual std::wstring LibraryFolder() = 0;
  // File name of the library without folder and extension ("zemtarsvr").
  virtual std::wstring ModuleName() = 0;
  virtual VersionFields Version() = 0;

  // --- message boxes --------------------------------------------------------
  // Modal box with an OK button; returns when the user closes it. An empty
  // caption means the application's default title.
  virtual void ShowMessage(const std::wstring& text, const std::wstring& caption,
                          unsigned flags) = 0;

  // --- per-user application settings store -----------------------------------
  // Reads one value of app/section/key; `def` when the value is missing.
  // Raises a VbError when the store itself fails.
  virtual std::wstring GetSetting(const std::wstring& app,
                                  const std::wstring& section,
                                  const std::wstring& key,
                                  const std::wstring& def) = 0;

  // --- private-profile (INI) files -------------------------------------------
  // The private-profile read with a buffer of `bufferSize` characters; returns
  // the characters copied (at most bufferSize - 1).
  virtual std::wstring ProfileRead(const std::wstring& section,
                                   const std::wstring& key,
                                   const std::wstring& def, unsigned bufferSize,
                                   const std::wstring& file) = 0;
  // The private-profile write; false when it failed (callers ignore it).
  virtual bool ProfileWrite(const std::wstring& section, const std::wstring& key,
                            const std::wstring& value,
                            const std::wstring& file) = 0;

  // --- folders --------------------------------------------------------------
  // SHGetFolderPath(csidl, SHGFP_TYPE_CURRENT); false on failure.
  virtual bool SpecialFolder(int csidl, std::wstring* path) = 0;
  // GetTempPath with a buffer of `bufferSize` characters: the raw buffer
  // (possibly holding NULs after the text) and the count the call returned.
  virtual unsigned TempPath(unsigned bufferSize, std::wstring* buffer) = 0;

  // --- files ----------------------------------------------------------------
  // True when the file can be opened for sequential reading.
  virtual bool CanOpenForReading(const std::wstring& path) = 0;
  // Directory search (directories included): true when it finds the name.
  virtual bool FindEntry(const std::wstring& path) = 0;
  // When a file was last written and how long it is: a file rewritten since
  // has another stamp. False (and the stamp untouched) when there is no
  // such file; one name lookup, the file is not opened.
  struct FileStamp {
    uint64_t written = 0;  // the platform's own time units
    uint64_t size = 0;
    bool operator==(const FileStamp& o) const { return written == o.written && size == o.size; }
  };
  virtual bool StampOf(const std::wstring& path, FileStamp* stamp) = 0;
  // Creates one folder level; raises a VbError on any failure.
  virtual void CreateFolder(const std::wstring& path) = 0;
  // Opens for appending (created when missing), writes `prefixIfNew` first
  // when this open created the file, then the bytes, and closes: one open
  // per call. On failure returns false with the platform's error number and
  // text.
  virtual bool AppendToFile(const std::wstring& path, const std::string& prefixIfNew,
                            const std::string& bytes, long* errorNumber,
                            std::wstring* errorText) = 0;
  // While held (holds nest), AppendToFile leaves the file it wrote open
  // for the next append to the same path, so that the dozen log lines of
  // one host call open the log file once; the last release closes it. Other
  // programs can still read, write, rename and delete the file meanwhile.
  virtual void HoldAppendedFile(bool hold) = 0;
  // How far a replaced file is pushed out before it takes the old one's
  // place: the user's own files to the disk; a file made again for every
  // map only as far as the system's cache.
  enum class Durability { kOnDisk, kCached };
  // Writes the whole file: the bytes go to a file beside it which then
  // replaces it, so a failure never leaves a half-written file in place.
  // Raises a VbError on failure.
  virtual void ReplaceFileContents(const std::wstring& path, const std::string& bytes,
                                   Durability durability) = 0;
  // Opens, truncates and writes (a plain rewrite). Raises a VbError.
  virtual void WriteFile(const std::wstring& path, const std::string& bytes) = 0;
  // Deletes a file. True when no file is at the path afterwards (also when
  // there was none); false when it is still there.
  virtual bool RemoveFile(const std::wstring& path) = 0;
  // Reads a whole file; raises a VbError when it cannot be opened.
  virtual std::string ReadFile(const std::wstring& path) = 0;
  // Reads a file from its start, handing it to `piece` a piece at a time
  // until `piece` returns false or the file ends. Raises a VbError when the
  // file cannot be opened or a read fails.
  virtual void ReadFilePieces(const std::wstring& path,
                              const std::function<bool(const std::string&)>& piece) = 0;
  // Removes the files that ReplaceFileContents left in `folder` when the
  // process writing them was ended part-way (older than a minute, so that
  // a write going on in another process is left alone); returns how many.
  virtual int RemoveStaleReplaceFiles(const std::wstring& folder) = 0;
  // Silent shell copy (FO_COPY, FOF_NOCONFIRMATION | FOF_FILESONLY |
  // FOF_SILENT | FOF_NOERRORUI): no window of the shell comes up. The
  // shell's result code, 0 for success.
  virtual int ShellCopy(const std::wstring& from, const std::wstring& to) = 0;
  // The shell verb "open" on a file, folder or address; the shell's result.
  virtual intptr_t ShellOpen(const std::wstring& target, int showCmd) = 0;
  // Opens the file for reading and writing (created when missing) so that
  // no other program writes, renames or deletes it meanwhile, hands
  // `bytesFor` the file's last byte (-1 for an empty file) and writes what
  // it returns at the file's end, in one open. A write that fails part-way
  // is undone by cutting the file back to its old length; *undone says
  // whether the file is as it was (true when nothing was written). On
  // failure returns false with the system's error number and text.
  virtual bool AppendToFileEnd(const std::wstring& path,
                               const std::function<std::string(int lastByte)>& bytesFor,
                               bool* undone, long* errorNumber, std::wstring* errorText) = 0;
  // The last `count` bytes of a file (all of it when shorter), read without
  // keeping others from writing, renaming or deleting it; false when it
  // cannot be opened or read.
  virtual bool ReadFileEnd(const std::wstring& path, size_t count, std::string* bytes) = 0;

  // --- processes ------------------------------------------------------------
  // Starts `program` (a full path, never searched for) with the command line
  // `"program" args` (just `"program"` when args is empty) and the given show
  // state. Returns false when it could not be started, with the system's
  // error number and text in *errorNumber and *errorText (either may be
  // null); *processId receives the new process's id.
  // With `captureOutput` the program's standard output is a pipe that
  // WaitForProcess reads (standard input and error are none); no other
  // program, started here or by anyone else in this process, gets the pipe.
  virtual bool StartProgram(const std::wstring& program, const std::wstring& args,
                            int showCmd, bool captureOutput, uint32_t* processId,
                            long* errorNumber, std::wstring* errorText) = 0;
  // Opens the process with the synchronise and terminate rights; when that
  // succeeds waits up to `timeoutMs` for it to end and closes the handle.
  // A process still running then is terminated (and given a moment to go,
  // so that its files are closed) and kTimedOut returned. kNotOpened when it
  // could not be opened (nothing is waited for then).
  // While it waits the thread handles nothing of its own queue (no input,
  // no posted message, no timer, no paint of another module's window), but
  // it answers messages sent to it from other threads and programs, paints
  // the library's own windows and looks at its queue often enough that the
  // system never takes it for hung.
  // For a program started with captureOutput, what it writes on its
  // standard output meanwhile is handed to `output` as it comes, at most
  // kOutputPieceBytes at a time and no more often than every kOutputLookMs
  // (what is left waits in the pipe); when `output` returns false the pipe
  // is closed and the program's further writes fail at once, as writes to
  // no output do. The pipe is closed when the wait returns, whatever
  // happened.
  enum class WaitResult { kEnded, kNotOpened, kTimedOut };
  using OutputSink = std::function<bool(const std::string& piece)>;
  static constexpr uint32_t kOutputLookMs = 100;
  static constexpr size_t kOutputPieceBytes = 4096;
  virtual WaitResult WaitForProcess(uint32_t processId, uint32_t timeoutMs,
                                    const OutputSink& output) = 0;
  // Lets pending window messages of this thread through once.
  virtual void DoEvents() = 0;
  // Waits `ms` milliseconds doing nothing (a short pause before an action
  // that failed is tried again).
  virtual void Pause(uint32_t ms) = 0;

  // --- pictures -------------------------------------------------------------
  // Loads a picture file; raises 53 when missing, 481 when not a picture.
  virtual PicturePtr LoadPicture(const std::wstring& path) = 0;
  // The empty picture.
  virtual PicturePtr EmptyPicture() = 0;

  // --- date, time, locale ---------------------------------------------------
  virtual LocalTime Now() = 0;
  // The user's short date format and time format.
  virtual std::wstring FormatShortDate(const LocalTime& t) = 0;
  virtual std::wstring FormatTime(const LocalTime& t) = 0;
  // The user's decimal symbol ("." or "," ...).
  virtual wchar_t DecimalSymbol() = 0;
  // Conversion between wide texts and the system's ANSI code page.
  virtual std::string ToAnsi(const std::wstring& text) = 0;
  virtual std::wstring FromAnsi(const std::string& bytes) = 0;

  // --- windows --------------------------------------------------------------
  // Screen size in twips, and twips per pixel (15 at 96 DPI).
  virtual int ScreenWidthTwips() = 0;
  virtual int ScreenHeightTwips() = 0;
  virtual int TwipsPerPixel() = 0;
  // Views of the server's two windows. The model owns the view; the view
  // forwards user actions to `events`.
  virtual std::unique_ptr<PanelView> CreatePanelView(PanelEvents* events) = 0;
  virtual std::unique_ptr<AboutView> CreateAboutView(AboutEvents* events) = 0;
  // Resets the screen's mouse pointer to the default one.
  virtual void ResetMousePointer() = 0;
};

}  // namespace zemtar
