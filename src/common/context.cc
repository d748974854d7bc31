/*
 * Holds Context's out-of-line members. The destructor drops the two windows first. The version,
 * title and help-file texts are built from what the platform reports about the loaded library. The
 * destructor lives here because the header only forward-declares the window types.
 */
#include "common/context.h"

#include "maptool/maptool.h"
#include "windows/about.h"
#include "windows/panel.h"

namespace zemtar {

const wchar_t kServerTitle[] = L"_ZEMTARSvr, UI-View32 MapServer by ZEMTAR";
const wchar_t kAppTitle[] = L"UI-View ZEMTARsvr";

Context::Context(Platform& platform) : os(platform) {}

// Both windows are destroyed in the body, the about window before the panel, while every other
// member is still alive.
Context::~Context() {
  about.reset();
  panel.reset();
}

// For version fields 2, 0 and 1 this gives "2.0.1", and VersionTextV gives "V2.0.1".
std::wstring Context::VersionText() {
  VersionFields v = os.Version();
  return std::to_wstring(v.major) + L"." + std::to_wstring(v.minor) + L"." +
         std::to_wstring(v.revision);
}

std::wstring Context::VersionTextV() { return L"V" + VersionText(); }

void Context::SetTitles() {
  AppTitle = kAppTitle;
  AppVersion = VersionTextV();
  AppFullName = AppVersion + L" " + AppTitle;
  HelpFile = HelpFilePath();
}

std::wstring Context::HelpFilePath() {
  // For a library folder C:\X and module name "srv", this gives "C:\X\srv.html".
  return os.LibraryFolder() + L"\\" + os.ModuleName() + L".html";
}

std::wstring Context::ProjectPage() { return HelpFilePath(); }

}  // namespace zemtar
