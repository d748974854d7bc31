// Small pieces both server windows use on screen.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>

#include "common/error.h"

namespace zemtar {

// The module holding this code: the server's DLL, not the host's program.
HINSTANCE ViewModule();
int ScreenTwipsPerPixel();
int ToPixels(int twips, int tpp);
// The dialog font, regular or bold.
HFONT GuiFont(bool bold = false);
COLORREF Colour(uint32_t bgr);
// Registers a window class, replacing one left behind by an earlier load of
// this library at another address (it would point at code that is gone).
void RegisterViewClass(WNDCLASSEXW& wc);
// A failure inside a window's own handler has no caller to reach: show it
// as the run-time error box and go on, rather than let it leave through the
// window procedure into the host.
void ShowHandlerFailure(HWND owner, const std::exception& e);

}  // namespace zemtar
