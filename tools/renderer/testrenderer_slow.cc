// A renderer that takes eight seconds, as a cold map over a slow link does,
// and watches the host meanwhile. It writes "<filename>.slow" with what it
// saw, then a 1 x 1 GIF as the map:
//   host=1            the host's window (maphost's host.form_window) exists
//   posted=1          a MAPHOST_WM_RUN_POSTED was posted to it at once
//   lamp=ffffff       every colour the panel's lamp showed, in order
//   repainted=1       after the panel and its controls were invalidated (as
//                     when a window that covered them moves away), nothing
//                     was left to paint a second later
//   hung=0            IsHungAppWindow of the host's window, six and a half
//                     seconds in (the system ghosts a window it takes for
//                     hung)
//   answered=1        a message sent to the host's window with
//                     SMTO_ABORTIFHUNG was answered within two seconds
//   answer_ms=N       how long that took (not for comparing)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../maphost/host_window.h"
#include "request.h"
#include "windows/win32/views.h"

namespace {

// Whether the panel or one of its visible controls still waits for paint.
bool Unpainted(HWND panel) {
  bool waiting = GetUpdateRect(panel, nullptr, FALSE) != FALSE;
  for (HWND child = GetWindow(panel, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE)) waiting = true;
  return waiting;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const ULONGLONG start = GetTickCount64();
  auto sleepUntil = [&](ULONGLONG ms) {
    const ULONGLONG now = GetTickCount64() - start;
    if (now < ms) Sleep(static_cast<DWORD>(ms - now));
  };
  tessellor::Request r;
  if (!OwnRequest(&r)) return 2;
  HWND host = FindWindowW(MAPHOST_FORM_CLASS, nullptr);
  HWND panel = FindWindowW(ZEMTAR_PANEL_CLASS, nullptr);
  const bool posted = host && PostMessageW(host, MAPHOST_WM_RUN_POSTED, 0, 0);

  std::string lamps;
  uintptr_t lastLamp = ~uintptr_t{0};
  auto lookAtLamp = [&] {
    const auto lamp = panel ? reinterpret_cast<uintptr_t>(GetPropW(panel, ZEMTAR_PROP_LAMP)) : 0;
    if (lamp == lastLamp) return;
    char text[16];
    snprintf(text, sizeof text, "%s%06lx", lamps.empty() ? "" : ",",
             static_cast<unsigned long>(lamp));
    lamps += text;
    lastLamp = lamp;
  };
  auto watchLampUntil = [&](ULONGLONG ms) {
    for (lookAtLamp(); GetTickCount64() - start < ms; lookAtLamp()) Sleep(100);
  };

  watchLampUntil(2000);
  bool repainted = false;
  if (panel) {
    RedrawWindow(panel, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    watchLampUntil(3000);
    repainted = !Unpainted(panel);
  }
  watchLampUntil(6500);
  const bool hung = host && IsHungAppWindow(host);
  DWORD_PTR result = 0;
  const ULONGLONG asked = GetTickCount64();
  const bool answered =
      host &&
      SendMessageTimeoutW(host, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 2000, &result) != 0;
  const unsigned long answerMs = static_cast<unsigned long>(GetTickCount64() - asked);
  watchLampUntil(8000);
  sleepUntil(8000);

  char probe[256];
  snprintf(probe, sizeof probe,
           "host=%d\r\nposted=%d\r\nlamp=%s\r\nrepainted=%d\r\nhung=%d\r\nanswered=%d\r\n"
           "answer_ms=%lu\r\n",
           host ? 1 : 0, posted ? 1 : 0, lamps.c_str(), repainted ? 1 : 0, hung ? 1 : 0,
           answered ? 1 : 0, answerMs);
  if (!WriteBytes(r.filename + L".slow", probe, static_cast<DWORD>(strlen(probe)))) return 3;
  return WriteTinyGif(r.filename) ? 0 : 3;
}
