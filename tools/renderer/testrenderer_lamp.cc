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

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  tessellor::Request r;
  if (!OwnRequest(&r)) return 2;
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
  return WriteTinyGif(r.filename) ? 0 : 3;
}
