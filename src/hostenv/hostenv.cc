/*
 * Locates the host's install folder through the per-user settings store and reads host settings
 * from uiview32.ini there. Builds the server's data folder under the app-data special folder.
 * Existence checks, folder creation and copying go through the Platform, so tests can run against
 * the fake. A failing settings store becomes a stop box and an empty folder.
 */
#include "hostenv/hostenv.h"

#include <vector>

#include "common/error.h"
#include "logging/logging.h"
#include "settings/settings.h"

namespace zemtar {

const wchar_t kHostApp[] = L"Peak Systems";
const wchar_t kHostSection[] = L"UI-View32";
const wchar_t kHostFolderValue[] = L"Program Folder";

namespace {
constexpr int kCsidlAppData = 26;
}

// Any VbError from the store is shown with the caller's prefix and its description, and the caller
// gets empty text instead of an exception.
std::wstring LookupHostFolder(Platform& os, const std::wstring& errorPrefix) {
  try {
    return os.GetSetting(kHostApp, kHostSection, kHostFolderValue, L"");
  } catch (const VbError& e) {
    os.ShowMessage(
        errorPrefix + L"The system error message is '" + e.description + L"'",
        L"", kMbOk | kMbIconStop);
    return L"";
  }
}

std::wstring GetUIViewFolder(Context& ctx) {
  return LookupHostFolder(ctx.os,
                          L"An error occurred getting the UIView folder. ");
}

std::wstring GetUIViewSetting(Context& ctx, const std::wstring& section,
                              const std::wstring& key) {
  return ReadIniString(ctx.os, GetUIViewFolder(ctx) + L"\\uiview32.ini",
                       section, key, L"");
}

std::wstring GetSpecialFolderPath(Context& ctx, int csidl) {
  std::wstring path;
  // If the platform cannot resolve the folder, the result is empty.
  if (!ctx.os.SpecialFolder(csidl, &path)) return L"";
  // Keeps the text up to the first NUL character, if there is one.
  path = path.substr(0, path.find(L'\0'));
  // Removes only one trailing backslash.
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

std::wstring GetAppDataFolder(Context& ctx) {
  // On the first start AppDataFolderPath is not set yet, so these lines
  // would land in a log file at the root of the current drive. They are kept
  // until the data folder exists and go to its log file instead.
  std::vector<std::wstring> lines;
  std::wstring path = GetSpecialFolderPath(ctx, kCsidlAppData);
  if (!FolderExists(ctx, path))
    lines.push_back(L"app data folder " + path + L" does not exist.");
  // Two levels are appended, the company name from the version information and then the module
  // name, giving <appdata>\<company>\<module>. Each level is created only if it is missing.
  for (const std::wstring& level :
       {ctx.os.Version().company, ctx.os.ModuleName()}) {
    path += L"\\" + level;
    if (!FolderExists(ctx, path)) {
      MakeFolder(ctx, path);
      lines.push_back(L"created " + path + L" folder.");
    }
  }
  // Logging waits until both levels exist, so every line lands in the final folder's log. On a
  // later call nothing is created and nothing is written.
  for (const std::wstring& line : lines) WriteLogFileIn(ctx, path, line);
  return path;
}

bool FileExists(Context& ctx, const std::wstring& path) {
  return ctx.os.CanOpenForReading(path);
}

bool FolderExists(Context& ctx, const std::wstring& path) {
  std::wstring p = path;
  // A trailing backslash is dropped, so "x\sub\" and "x\sub" give the same answer.
  if (!p.empty() && p.back() == L'\\') p.pop_back();
  return ctx.os.FindEntry(p);
}

bool MakeFolder(Context& ctx, const std::wstring& path) {
  ctx.os.CreateFolder(path);
  // The result is true whatever CreateFolder did.
  return true;
}

int CopyFileTo(Context& ctx, const std::wstring& from, const std::wstring& to) {
  return ctx.os.ShellCopy(from, to);
}

}  // namespace zemtar
