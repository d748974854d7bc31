// A renderer that looks at the server's control panel while it "draws":
// it writes "<filename>.lamp" with the lamp colour the panel holds and
// whether the panel still has anything waiting to be painted (the host's
// thread is blocked until the renderer ends, so what is waiting then is
// what the user does not see). Then it writes a 1 x 1 GIF as the map.
#include <windows.h>

#include <cstdio>
#include <string>

#include "request.h"
#include "windows/win32/views.h"

namespace {

bool WriteBytes(const std::wstring& path, const void* bytes, DWORD size) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, bytes, size, &written, nullptr) && written == size;
  CloseHandle(h);
  return ok;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t self[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  tessellor::Request r;
  std::wstring why;
  if (!tessellor::ParseRequest(tessellor::ArgumentsOf(GetCommandLineW(), std::wstring(self, n)),
                               &r, &why))
    return 2;
  std::string probe = "panel=none\r\n";
  if (HWND panel = FindWindowW(ZEMTAR_PANEL_CLASS, nullptr)) {
    const auto lamp = reinterpret_cast<uintptr_t>(GetPropW(panel, ZEMTAR_PROP_LAMP));
    bool waiting = GetUpdateRect(panel, nullptr, FALSE) != FALSE;
    for (HWND child = GetWindow(panel, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      if (IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE)) waiting = true;
    char text[96];
    snprintf(text, sizeof text, "visible=%d\r\nlamp=%06lx\r\nwaiting=%d\r\n",
             IsWindowVisible(panel) ? 1 : 0, static_cast<unsigned long>(lamp), waiting ? 1 : 0);
    probe = text;
  }
  if (!WriteBytes(r.filename + L".lamp", probe.data(), static_cast<DWORD>(probe.size()))) return 3;
  static const unsigned char kGif[] = {
      'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
      ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
  return WriteBytes(r.filename, kGif, sizeof kGif) ? 0 : 3;
}
