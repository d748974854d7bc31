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

// Hands a user action to the model. `depth` counts the handlers on the
// stack, so that a model which closes the window from one of them does not
// have it destroyed underneath.
template <typename Events, typename F>
void FireEvent(HWND hwnd, Events* events, int& depth, F&& f) {
  if (!events) return;
  ++depth;
  try {
    f(events);
  } catch (const std::exception& e) {
    ShowHandlerFailure(hwnd, e);
  }
  --depth;
}

// Windows of this library that still exist, counted from their creation to
// WM_NCDESTROY: a window closed from inside its own handler goes only when
// its message comes back, and the library must stay loaded until then.
void ViewWindowCreated();
void ViewWindowDestroyed();
bool AnyViewWindow();

// The state a view keeps for its window: attached at WM_NCCREATE from the
// creation parameter (and the window counted), read back for every later
// message; null for WM_NCCREATE itself and after WM_NCDESTROY.
template <typename State>
State* AttachedState(HWND hwnd, UINT msg, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    ViewWindowCreated();
    auto* state = static_cast<State*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    state->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(state));
    return nullptr;
  }
  return reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, 0));
}

// The other end of AttachedState, for WM_NCDESTROY: the window no longer
// holds its state and no longer counts.
void DetachState(HWND hwnd);

// Destroys a view's window; while one of its handlers is still running it
// is hidden at once and destroys itself when `destroyMessage` comes back.
void CloseViewWindow(HWND hwnd, int depth, UINT destroyMessage);

}  // namespace zemtar
