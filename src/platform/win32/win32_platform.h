// The real platform: every member is a direct Win32 call. One instance serves
// the module (library or program) whose handle it was built with.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/platform.h"

// The handle type as <windows.h> declares it, so that this header does not
// pull in the Windows headers (and their MessageBox/ReplaceFile macros,
// which would rename members of Platform).
struct HINSTANCE__;

namespace zemtar {

class Win32Platform : public Platform {
 public:
  explicit Win32Platform(HINSTANCE__* module);

  std::wstring LibraryFolder() override;
  std::wstring ModuleName() override;
  VersionFields Version() override;
  void ShowMessage(const std::wstring& text, const std::wstring& caption,
                  unsigned flags) override;
  std::wstring GetSetting(const std::wstring& app, const std::wstring& section,
                          const std::wstring& key,
                          const std::wstring& def) override;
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
  bool AppendToFileEnd(const std::wstring& path,
                       const std::function<std::string(int lastByte)>& bytesFor, bool* undone,
                       long* errorNumber, std::wstring* errorText) override;
  bool ReadFileEnd(const std::wstring& path, size_t count, std::string* bytes) override;
  bool StartProgram(const std::wstring& program, const std::wstring& args, int showCmd,
                    bool captureOutput, uint32_t* processId, long* errorNumber,
                    std::wstring* errorText) override;
  WaitResult WaitForProcess(uint32_t processId, uint32_t timeoutMs,
                            const OutputSink& output) override;
  void DoEvents() override;
  void Pause(uint32_t ms) override;
  PicturePtr LoadPicture(const std::wstring& path) override;
  PicturePtr EmptyPicture() override;
  LocalTime Now() override;
  std::wstring FormatShortDate(const LocalTime& t) override;
  std::wstring FormatTime(const LocalTime& t) override;
  wchar_t DecimalSymbol() override;
  std::string ToAnsi(const std::wstring& text) override;
  std::wstring FromAnsi(const std::string& bytes) override;
  int ScreenWidthTwips() override;
  int ScreenHeightTwips() override;
  int TwipsPerPixel() override;
  std::unique_ptr<PanelView> CreatePanelView(PanelEvents* events) override;
  std::unique_ptr<AboutView> CreateAboutView(AboutEvents* events) override;
  void ResetMousePointer() override;

  // Full path of the module file.
  std::wstring ModulePath();

 private:
  HINSTANCE__* module_;
  // Handles (synchronise and terminate rights) of the programs started
  // here, kept until they are waited for or found ended: a process id alone
  // can be taken by another process once the program has ended. With them
  // the reading end of a program's output pipe, when it has one.
  struct Started {
    void* process = nullptr;
    void* output = nullptr;
  };
  std::map<uint32_t, Started> started_;
  // The file AppendToFile keeps open while held.
  int holds_ = 0;
  void* heldFile_ = nullptr;
  std::wstring heldPath_;
  void CloseHeldFile();
  void CloseHeldFileIfSame(const std::wstring& path);
  std::optional<VersionFields> version_;
  VersionFields ReadVersion();
};

}  // namespace zemtar
