// initZEMTARsvr: makes the map server selectable in UI-View32 by writing its
// entry file into the host's Maps folder.
#include <windows.h>

#include "common/error.h"
#include "hostenv/hostenv.h"
#include "platform/win32/win32_platform.h"

namespace {

const wchar_t kTitleLine[] = L"_ZEMTARSvr, UIview32 MapServer";
const wchar_t kCaption[] = L"ZEMTARsvr";

// If the settings store fails, the box says so and the folder is empty, so the path becomes
// "\Maps\!!ZEMTARsvr.INF".
int Run() {
  zemtar::Win32Platform os(GetModuleHandleW(nullptr));
  const std::wstring folder =
      zemtar::LookupHostFolder(os, L"AN error occurred getting the UIView folder. ");
  const std::wstring path = folder + L"\\Maps\\!!ZEMTARsvr.INF";
  // The entry file is two coordinate lines followed by the title line the host lists, each ending
  // in CR LF.
  const std::wstring text = std::wstring(L"54.36.22N, 126.40.89W\r\n") +
                            L"23.45.53N, 061.15.63W\r\n" + kTitleLine + L"\r\n";
  try {
    // The text is converted to ANSI and written with on-disk durability. Any VbError shows a stop
    // box with its number and description and exits with code 1.
    os.ReplaceFileContents(path, os.ToAnsi(text), zemtar::Platform::Durability::kOnDisk);
  } catch (const zemtar::VbError& e) {
    os.ShowMessage(L"The map server's entry could not be written to '" + path +
                      L"'.\r\nError " + std::to_wstring(e.number) + L": " +
                      e.description,
                  kCaption, zemtar::kMbIconStop);
    return 1;
  }
  // Success shows the title to pick in the host's map list and exits with code 0.
  os.ShowMessage(std::wstring(L"To use ZEMTARsvr, select '") + kTitleLine +
                    L"' in the UI-View32 'Load a Map' list",
                kCaption, zemtar::kMbIconInformation);
  return 0;
}

}  // namespace

// The entry point ignores all its arguments.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return Run(); }
