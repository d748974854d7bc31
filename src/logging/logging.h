// The log: the control panel's log window and the daily log file.
#pragma once

#include <cstdint>
#include <string>

#include "common/context.h"

namespace zemtar {

// Level letter "I", "S", "W", "E", "F" (anything else is "Unknown-").
void LogMessage(Context& ctx, const std::wstring& level,
                const std::wstring& text);
// Appends text + CR LF to today's log file (header first on a new file).
// A session's first line there starts on a new line. A failed write shows
// the critical box once per file and session and is said in the log window;
// the next good write says how many lines were lost.
void WriteLogFile(Context& ctx, const std::wstring& text);
// The same into the log file of another folder than AppDataFolderPath: for
// lines that belong to the data folder before AppDataFolderPath names it.
void WriteLogFileIn(Context& ctx, const std::wstring& folder,
                    const std::wstring& text);
// "yyyy-MM-dd hh:mm" of the current local time.
std::wstring LogTimestamp(Context& ctx);
// Opens the data folder in the file explorer, minimised. Raises 53 when the
// explorer cannot be started.
void OpenLogFolder(Context& ctx);
// kind 16: the critical box of the log writer (the only kind there is); its
// last words say that the server goes on.
void DisplayMessage(Context& ctx, int16_t kind, const std::wstring& message);

// Pieces of the above, exposed for tests.
struct LevelInfo {
  const wchar_t* prefix;
  int threshold;
};
LevelInfo LookupLevel(const std::wstring& level);
std::wstring LogFilePath(Context& ctx);
// The window cap: more than 15000 characters are cut to the last 10000.
std::wstring CapLogText(const std::wstring& text);

}  // namespace zemtar
