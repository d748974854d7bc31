#include "logging/logging.h"

#include <cwchar>

#include "common/error.h"
#include "windows/panel.h"

namespace zemtar {
namespace {

constexpr int kCsidlWindows = 0x24;
constexpr size_t kLogCapAbove = 15000, kLogCapKeep = 10000;
// What the server does after the box: it goes on, and lines the file does
// not take are shown in the log window.
const wchar_t kAfterTheBox[] =
    L"The map server goes on working. Until the log file can be written, log lines are "
    L"shown only in the control panel's log window; this message is not shown again "
    L"for this file.";

std::wstring Pad(int v, int width) {
  wchar_t buf[16];
  std::swprintf(buf, 16, L"%0*d", width, v);
  return buf;
}

std::wstring FileDate(const LocalTime& t) {
  return Pad(t.year, 4) + Pad(t.month, 2) + Pad(t.day, 2);
}

std::wstring Timestamp(const LocalTime& t) {
  return Pad(t.year, 4) + L"-" + Pad(t.month, 2) + L"-" + Pad(t.day, 2) + L" " +
         Pad(t.hour, 2) + L":" + Pad(t.minute, 2);
}

std::wstring PathIn(Context& ctx, const std::wstring& folder,
                    const LocalTime& t) {
  return folder + L"\\" + FileDate(t) + L"_" + ctx.os.ModuleName() + L".log";
}

std::wstring Header(Context& ctx, const LocalTime& t) {
  const std::wstring stars(66, L'*');
  return stars + L"\r\n* logfile of " + ctx.AppFullName + L" " +
         ctx.AppVersion + L"\r\n* started at " + Timestamp(t) + L"\r\n" + stars;
}

std::wstring LogLine(Context& ctx, const wchar_t* prefix, const std::wstring& text) {
  LocalTime now = ctx.os.Now();
  return ctx.os.FormatShortDate(now) + L" " + ctx.os.FormatTime(now) + L" " + prefix + text;
}

void AddToWindow(ControlPanel& p, const std::wstring& line) {
  // The window's text is trimmed when it has grown too long; otherwise the
  // line is added to it.
  if (p.LogText().size() > kLogCapAbove)
    p.SetLogText(CapLogText(p.LogText()) + line + L"\r\n");
  else
    p.AppendLogText(line + L"\r\n");
}

}  // namespace

LevelInfo LookupLevel(const std::wstring& level) {
  static const struct {
    const wchar_t* letter;
    LevelInfo info;
  } kLevels[] = {
      {L"I", {L"Informational-", 2}}, {L"S", {L"Success-", 2}},
      {L"W", {L"Warning-", 1}},       {L"E", {L"Error-", 0}},
      {L"F", {L"Fatal-", 0}},
  };
  for (const auto& l : kLevels)
    if (level == l.letter) return l.info;
  return {L"Unknown-", 0};
}

std::wstring CapLogText(const std::wstring& text) {
  if (text.size() > kLogCapAbove) return text.substr(text.size() - kLogCapKeep);
  return text;
}

void LogMessage(Context& ctx, const std::wstring& level,
                const std::wstring& text) {
  LevelInfo info = LookupLevel(level);
  if (ctx.LogLevel < info.threshold) return;
  // A panel the user closed comes back for the line (without the server
  // being released).
  ControlPanel* p = PanelForOutput(ctx);
  std::wstring line = LogLine(ctx, info.prefix, text);
  if (p) AddToWindow(*p, line);
  WriteLogFile(ctx, line);
}

void WriteLogFile(Context& ctx, const std::wstring& text) {
  WriteLogFileIn(ctx, ctx.AppDataFolderPath, text);
}

void WriteLogFileIn(Context& ctx, const std::wstring& folder,
                    const std::wstring& text) {
  // Until Initialize has found the data folder there is no log file: a
  // path made from the empty folder would name a file at the root of the
  // current drive.
  if (folder.empty()) return;
  // One clock reading for the name and the header, so a line written at
  // midnight cannot land in one day's file under the other day's header.
  LocalTime now = ctx.os.Now();
  std::wstring path = PathIn(ctx, folder, now);
  // The header goes in front when this write creates the file; checking
  // and appending in one open keeps a log line to a single file access.
  const std::string header = ctx.os.ToAnsi(Header(ctx, now) + L"\r\n");
  // A session's first line in a file, and the first after a failed write,
  // starts on a line of its own: a line cut short (a full disk, a process
  // ended while writing) or a file edited without a last line end would
  // otherwise have it glued on.
  std::wstring lead;
  if (ctx.logLineStartPath != path) {
    std::string last;
    if (ctx.os.ReadFileEnd(path, 1, &last) && !last.empty() && last != "\n")
      lead = last == "\r" ? L"\n" : L"\r\n";
  }
  // A gap left by failed writes is said where the lines go on.
  if (ctx.logLinesLost > 0)
    lead += L"(log lines before this one that could not be written: " +
            std::to_wstring(ctx.logLinesLost) + L")\r\n";
  long errorNumber = 0;
  std::wstring errorText;
  if (ctx.os.AppendToFile(path, header, ctx.os.ToAnsi(lead + text + L"\r\n"), &errorNumber,
                          &errorText)) {
    ctx.logLineStartPath = path;
    ctx.logLinesLost = 0;
    return;
  }
  ctx.logLineStartPath.clear();
  const std::wstring error = L"Error " + std::to_wstring(errorNumber) + L" " + errorText;
  // The log window says when the file stops taking lines (the window of a
  // panel that exists: a line written before the panel must not make it).
  if (ctx.logLinesLost++ == 0 && ctx.panel)
    AddToWindow(*ctx.panel,
                LogLine(ctx, LookupLevel(L"E").prefix,
                        L"Log file '" + path + L"' cannot be written (" + error +
                            L"): lines are shown only here until it can"));
  // Every request logs a dozen lines: a box per line, or one each time a
  // nearly full disk fails again, would keep the user from the host.
  if (ctx.logFailedPath == path) return;
  ctx.logFailedPath = path;
  DisplayMessage(ctx, 16,
                 L"Can not open ZEMTARsvr log file '" + path + L"'.\r\n" + error + L" ");
}

std::wstring LogTimestamp(Context& ctx) { return Timestamp(ctx.os.Now()); }

std::wstring LogFilePath(Context& ctx) {
  return PathIn(ctx, ctx.AppDataFolderPath, ctx.os.Now());
}

void OpenLogFolder(Context& ctx) {
  // The folder is quoted: the data folder sits below the user's profile,
  // whose name may contain blanks.
  std::wstring windows;
  if (!ctx.os.SpecialFolder(kCsidlWindows, &windows)) windows.clear();
  if (!windows.empty() && windows.back() == L'\\') windows.pop_back();
  uint32_t pid = 0;
  if (!ctx.os.StartProgram(windows + L"\\explorer.exe",
                           L"\"" + ctx.AppDataFolderPath + L"\"",
                           kSwShowMinimized, false, &pid, nullptr, nullptr))
    Raise(kErrFileNotFound);
}

void DisplayMessage(Context& ctx, int16_t kind, const std::wstring& message) {
  if (kind != 16) return;
  ctx.os.ShowMessage(
      L"The following critical error has ocurred, you may want to read the "
      L"online help file (" +
          ctx.HelpFile + L") on this :\r\n\r\n" + message +
          L"\r\n\r\n" + kAfterTheBox,
      ctx.AppFullName + L" Error message", kMbOk | kMbIconStop);
}

}  // namespace zemtar
