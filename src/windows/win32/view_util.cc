/*
 * Small helpers for the server's Win32 windows: module lookup, twip-to-pixel conversion, the
 * dialog font, colours, class registration and reporting a handler's failure. A process-wide
 * counter goes up at window creation and down in DetachState, and AnyViewWindow reports whether it
 * is nonzero. CloseViewWindow uses FireEvent's depth: inside a handler, the window is hidden and
 * destroyed later by a posted message.
 */
#include "windows/win32/view_util.h"

#include <cmath>
#include <string>

namespace zemtar {

HINSTANCE ViewModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ViewModule), &module);
  return module;
}

int ScreenTwipsPerPixel() {
  HDC dc = GetDC(nullptr);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  // A twip is 1/1440 inch, so 96 DPI gives 15. Integer division truncates, so 120 DPI gives 12.
  return dpi > 0 ? 1440 / dpi : 15;
}

int ToPixels(int twips, int tpp) {
  // Rounds to the nearest pixel: 22 twips at 15 per pixel is 1.47, which gives 1.
  return static_cast<int>(std::lround(static_cast<double>(twips) / tpp));
}

HFONT GuiFont(bool bold) {
  static HFONT regular = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  static HFONT heavy = [] {
    LOGFONTW lf{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
    lf.lfWeight = FW_BOLD;
    return CreateFontIndirectW(&lf);
  }();
  // The bold copy is made once per process; if creating it failed, bold requests get the regular
  // font.
  return bold && heavy ? heavy : regular;
}

COLORREF Colour(uint32_t bgr) { return static_cast<COLORREF>(bgr & 0xFFFFFF); }

void RegisterViewClass(WNDCLASSEXW& wc) {
  if (RegisterClassExW(&wc)) return;
  if (GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
    UnregisterClassW(wc.lpszClassName, wc.hInstance);
    RegisterClassExW(&wc);
  }
}

void ShowHandlerFailure(HWND owner, const std::exception& e) {
  const auto* vb = dynamic_cast<const VbError*>(&e);
  const std::wstring text =
      RunTimeErrorText(vb ? *vb : VbError(7, StandardErrorText(7)));
  MessageBoxW(owner, text.c_str(), L"ZEMTARsvr", MB_OK | MB_ICONSTOP);
}

namespace {
LONG g_liveWindows = 0;
}  // namespace

void ViewWindowCreated() { InterlockedIncrement(&g_liveWindows); }
void ViewWindowDestroyed() { InterlockedDecrement(&g_liveWindows); }
// Comparing against 0 and swapping in 0 never changes the count, so this is an atomic read.
bool AnyViewWindow() { return InterlockedCompareExchange(&g_liveWindows, 0, 0) != 0; }

void DetachState(HWND hwnd) {
  SetWindowLongPtrW(hwnd, 0, 0);
  ViewWindowDestroyed();
}

void CloseViewWindow(HWND hwnd, int depth, UINT destroyMessage) {
  if (depth > 0) {
    ShowWindow(hwnd, SW_HIDE);
    PostMessageW(hwnd, destroyMessage, 0, 0);
  } else {
    DestroyWindow(hwnd);
  }
}

}  // namespace zemtar
