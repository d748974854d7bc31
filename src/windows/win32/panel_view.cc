// The control panel on screen: a top-level window with the lamp, the status
// label, the log box and the menus. It only mirrors ControlPanel and hands
// the user's actions back to it.
#include "windows/win32/views.h"

#include "windows/win32/view_util.h"

#include <windows.h>
#include <commctrl.h>

#include <cmath>
#include <exception>

namespace zemtar {
namespace {

// Posted to itself by a view destroyed from inside its own handler.
constexpr UINT kMsgDestroySelf = WM_APP + 0x5A1;
// The log box's new lines are shown together, a quarter of a second after
// the first of them: a request writes a dozen lines in a few milliseconds.
constexpr UINT_PTR kFlushLogTimer = 1;
constexpr UINT kFlushLogDelayMs = 250;

class Win32PanelView;

// Lives as long as the window: freed by WM_NCDESTROY, so a view that goes
// away while one of its handlers runs leaves this intact until then.
struct PanelWindow {
  HWND hwnd = nullptr, status = nullptr, log = nullptr, tip = nullptr;
  HMENU menu = nullptr;
  PanelEvents* events = nullptr;
  Win32PanelView* owner = nullptr;
  int tpp = 15;
  uint32_t lamp = kGreen, text = kBlack;
  HBRUSH lampBrush = nullptr;
  std::wstring logShown;      // what the log box holds now
  std::wstring logPending;    // what it is to hold
  bool logDirty = false;
  int lampPx = 0;             // lamp width in pixels; 0 until first shown
  int statusPx = 0;           // the status label's width in pixels
  int depth = 0;              // event handlers on the stack
  int programmatic = 0;       // changes made by the model, not the user
  bool inSizeMove = false;
  WindowState lastState = WindowState::kNormal;
  // The bounds last set, in twips and as pixels: a user move that leaves
  // the size alone reports the model's own twips back, not a rounded value.
  int setTwips[4] = {0, 0, 0, 0};
  int setPixels[4] = {0, 0, 0, 0};

  // Whether a person can see the log box now: not in a hidden or
  // minimised window, nor below the client area of the collapsed panel.
  bool LogCanBeSeen() const {
    if (!log || !IsWindowVisible(hwnd) || IsIconic(hwnd)) return false;
    RECT client{}, box{};
    GetClientRect(hwnd, &client);
    GetWindowRect(log, &box);
    MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&box), 2);
    return box.top < client.bottom && box.left < client.right;
  }

  // New lines for the log box. It takes them on the flush timer, or at
  // once when it comes into sight or someone reads its text: the host's
  // thread is busy during a request anyway, and a multi-line box lays its
  // text out again on every change, which costs more than the request
  // itself. A box nobody can see is left alone until it can be seen.
  void LogChanged() {
    if (logDirty) return;
    logDirty = true;
    if (LogCanBeSeen()) SetTimer(hwnd, kFlushLogTimer, kFlushLogDelayMs, nullptr);
  }

  // Called when the window may have come into sight.
  void MaybeShowLog() {
    if (logDirty && LogCanBeSeen()) FlushLog();
  }

  void FlushLog() {
    if (!logDirty || !log) return;
    logDirty = false;
    KillTimer(hwnd, kFlushLogTimer);
    const std::wstring& text = logPending;
    if (text.size() >= logShown.size() && !logShown.empty() &&
        text.compare(0, logShown.size(), logShown) == 0) {
      LRESULT end = GetWindowTextLengthW(log);
      SendMessageW(log, EM_SETSEL, end, end);
      SendMessageW(log, EM_REPLACESEL, FALSE,
                   reinterpret_cast<LPARAM>(text.c_str() + logShown.size()));
    } else {
      SetWindowTextW(log, text.c_str());
      LRESULT end = GetWindowTextLengthW(log);
      SendMessageW(log, EM_SETSEL, end, end);
    }
    SendMessageW(log, EM_SCROLLCARET, 0, 0);
    logShown = text;
  }

  template <typename F>
  void Fire(F&& f) {
    FireEvent(hwnd, events, depth, f);
  }

  void ReportBounds() {
    RECT r;
    GetWindowRect(hwnd, &r);
    int px[4] = {r.left, r.top, r.right - r.left, r.bottom - r.top};
    int tw[4];
    for (int i = 0; i < 4; ++i)
      tw[i] = px[i] == setPixels[i] ? setTwips[i] : px[i] * tpp;
    Fire([&](PanelEvents* e) { e->OnUserBounds(tw[0], tw[1], tw[2], tw[3]); });
  }
};

// Every EDIT of the process has the same window procedure.
WNDPROC g_editProc = nullptr;

LRESULT CALLBACK LogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The log box holds the focus most of the time: its F1 is the panel's.
  if (msg == WM_KEYDOWN && wp == VK_F1) {
    PostMessageW(GetParent(hwnd), WM_COMMAND, ZEMTAR_CMD_HELP, 0);
    return 0;
  }
  if (msg == WM_GETTEXT || msg == WM_GETTEXTLENGTH || msg == WM_PAINT) {
    auto* w = reinterpret_cast<PanelWindow*>(GetWindowLongPtrW(GetParent(hwnd), 0));
    if (w) w->FlushLog();
  }
  return CallWindowProcW(g_editProc, hwnd, msg, wp, lp);
}

PanelCommand CommandFor(int id, bool* known) {
  *known = true;
  switch (id) {
    case ZEMTAR_CMD_FILE_CLOSE: return PanelCommand::kFileClose;
    case ZEMTAR_CMD_LOGGING0: return PanelCommand::kLogging0;
    case ZEMTAR_CMD_LOGGING1: return PanelCommand::kLogging1;
    case ZEMTAR_CMD_LOGGING2: return PanelCommand::kLogging2;
    case ZEMTAR_CMD_OPEN_LOG_FOLDER: return PanelCommand::kOpenLogFolder;
    case ZEMTAR_CMD_TESSELLOR_CONFIG: return PanelCommand::kTessellorConfig;
    case ZEMTAR_CMD_HELP: return PanelCommand::kHelp;
    case ZEMTAR_CMD_CHECK_UPDATE: return PanelCommand::kCheckUpdate;
    case ZEMTAR_CMD_ABOUT: return PanelCommand::kAbout;
  }
  *known = false;
  return PanelCommand::kFileClose;
}

LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

class Win32PanelView : public PanelView {
 public:
  explicit Win32PanelView(PanelEvents* events) {
    w_ = new PanelWindow;
    // The window reports sizes while it is being created; the model must
    // not hear of them before it holds this view, so events come last.
    w_->events = nullptr;
    w_->owner = this;
    w_->tpp = ScreenTwipsPerPixel();
    w_->lampBrush = CreateSolidBrush(Colour(w_->lamp));
    HINSTANCE module = ViewModule();
    static bool registered = false;
    if (!registered) {
      INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_BAR_CLASSES};
      InitCommonControlsEx(&icc);
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = PanelProc;
      wc.cbWndExtra = sizeof(void*);
      wc.hInstance = module;
      wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
      wc.lpszClassName = ZEMTAR_PANEL_CLASS;
      RegisterViewClass(wc);
      registered = true;
    }
    w_->menu = BuildMenu();
    CreateWindowExW(0, ZEMTAR_PANEL_CLASS, L"", kStyle, CW_USEDEFAULT,
                    CW_USEDEFAULT, 600, 300, nullptr, w_->menu, module, w_);
    if (w_ && !w_->hwnd) {
      DestroyMenu(w_->menu);
      DeleteObject(w_->lampBrush);
      delete w_;
      w_ = nullptr;
    }
    // Without its window the panel cannot load: say so to whoever needed it
    // (Initialize reports it to the host) instead of running on without one.
    if (!w_) Raise(7, L"The control panel window could not be created");
    CreateChildren(module);
    if (w_) w_->events = events;
  }

  ~Win32PanelView() override {
    if (!w_) return;
    w_->events = nullptr;
    w_->owner = nullptr;
    CloseViewWindow(w_->hwnd, w_->depth, kMsgDestroySelf);
  }

  void Detach() { w_ = nullptr; }

  void OuterSizeForClient(int cw, int ch, int* w, int* h) override {
    int tpp = w_ ? w_->tpp : ScreenTwipsPerPixel();
    RECT r{0, 0, ToPixels(cw, tpp), ToPixels(ch, tpp)};
    AdjustWindowRectEx(&r, kStyle, TRUE, 0);
    *w = (r.right - r.left) * tpp;
    *h = (r.bottom - r.top) * tpp;
  }

  void SetCaption(const std::wstring& text) override {
    if (w_) SetWindowTextW(w_->hwnd, text.c_str());
  }

  void SetBounds(int left, int top, int width, int height) override {
    if (!w_) return;
    const int tw[4] = {left, top, width, height};
    for (int i = 0; i < 4; ++i) {
      w_->setTwips[i] = tw[i];
      w_->setPixels[i] = ToPixels(tw[i], w_->tpp);
    }
    const int* px = w_->setPixels;
    ++w_->programmatic;
    if (IsIconic(w_->hwnd) || IsZoomed(w_->hwnd)) {
      WINDOWPLACEMENT wp{};
      wp.length = sizeof(wp);
      GetWindowPlacement(w_->hwnd, &wp);
      wp.rcNormalPosition = RECT{px[0], px[1], px[0] + px[2], px[1] + px[3]};
      wp.showCmd = IsIconic(w_->hwnd) ? SW_SHOWMINNOACTIVE : SW_SHOWMAXIMIZED;
      if (!IsWindowVisible(w_->hwnd)) wp.showCmd = SW_HIDE;
      SetWindowPlacement(w_->hwnd, &wp);
    } else {
      SetWindowPos(w_->hwnd, nullptr, px[0], px[1], px[2], px[3],
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
    --w_->programmatic;
  }

  void SetWindowState(WindowState state) override {
    if (!w_) return;
    w_->lastState = state;
    if (!IsWindowVisible(w_->hwnd)) return;
    ++w_->programmatic;
    ShowWindow(w_->hwnd, state == WindowState::kMinimized   ? SW_MINIMIZE
                         : state == WindowState::kMaximized ? SW_MAXIMIZE
                                                            : SW_RESTORE);
    --w_->programmatic;
  }

  void SetLogBox(int left, int top, int width, int height) override {
    if (!w_) return;
    int t = w_->tpp;
    MoveWindow(w_->log, ToPixels(left, t), ToPixels(top, t), ToPixels(width, t),
               ToPixels(height, t), TRUE);
  }

  void SetLogText(const std::wstring& text) override {
    if (!w_) return;
    w_->logPending = text;
    w_->LogChanged();
  }

  void AppendLogText(const std::wstring& added) override {
    if (!w_) return;
    w_->logPending += added;
    w_->LogChanged();
  }

  void SetStatus(uint32_t lamp, uint32_t textColour, const std::wstring& text) override {
    if (!w_) return;
    if (lamp != w_->lamp || !w_->lampBrush) {
      if (w_->lampBrush) DeleteObject(w_->lampBrush);
      w_->lampBrush = CreateSolidBrush(Colour(lamp));
    }
    // The properties mirror what changed.
    if (lamp != w_->lamp)
      SetPropW(w_->hwnd, ZEMTAR_PROP_LAMP, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(lamp)));
    if (textColour != w_->text)
      SetPropW(w_->hwnd, ZEMTAR_PROP_TEXT,
               reinterpret_cast<HANDLE>(static_cast<uintptr_t>(textColour)));
    w_->lamp = lamp;
    w_->text = textColour;
    SetWindowTextW(w_->status, text.c_str());
    // The lamp and its label keep their laid-down widths but grow to show
    // a longer status whole (the error text does not fit them at every
    // font), never beyond the window.
    const int tpp = w_->tpp;
    int labelPx = ToPixels(kStatusWidth, tpp);
    if (HDC dc = GetDC(w_->status)) {
      HGDIOBJ old = SelectObject(dc, GuiFont());
      SIZE size{};
      if (GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size) &&
          size.cx + 4 > labelPx)
        labelPx = size.cx + 4;
      SelectObject(dc, old);
      ReleaseDC(w_->status, dc);
    }
    RECT client{};
    GetClientRect(w_->hwnd, &client);
    const int extra = ToPixels(kLampWidth, tpp) - ToPixels(kStatusWidth, tpp);
    if (client.right > 0 && labelPx + extra > client.right) labelPx = client.right - extra;
    if (labelPx < ToPixels(kStatusWidth, tpp)) labelPx = ToPixels(kStatusWidth, tpp);
    RECT lampRect = LampRect();  // the old width, to repaint what it covered
    w_->lampPx = labelPx + extra;
    // Most texts fit the laid-down width: no move, which costs more than
    // all the rest here.
    if (labelPx != w_->statusPx) {
      SetWindowPos(w_->status, nullptr, 0, 0, labelPx, ToPixels(kStatusHeight, tpp),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      w_->statusPx = labelPx;
    }
    if (w_->lampPx > lampRect.right) lampRect.right = w_->lampPx;
    InvalidateRect(w_->hwnd, &lampRect, TRUE);
    InvalidateRect(w_->status, nullptr, TRUE);
  }

  void SetLoggingChecks(bool c0, bool c1, bool c2) override {
    if (!w_) return;
    const bool checks[3] = {c0, c1, c2};
    for (int i = 0; i < 3; ++i)
      CheckMenuItem(w_->menu, ZEMTAR_CMD_LOGGING0 + i,
                    MF_BYCOMMAND | (checks[i] ? MF_CHECKED : MF_UNCHECKED));
  }

  void Show() override {
    if (!w_) return;
    ++w_->programmatic;
    if (!IsWindowVisible(w_->hwnd)) {
      ShowWindow(w_->hwnd, w_->lastState == WindowState::kMinimized   ? SW_SHOWMINIMIZED
                           : w_->lastState == WindowState::kMaximized ? SW_SHOWMAXIMIZED
                                                                      : SW_SHOW);
    } else {
      SetWindowPos(w_->hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    --w_->programmatic;
  }

  RECT LampRect() const {
    return RECT{0, 0, w_->lampPx ? w_->lampPx : ToPixels(kLampWidth, w_->tpp),
                ToPixels(kLampHeight, w_->tpp)};
  }

 private:
  static constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

  static HMENU BuildMenu() {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, ZEMTAR_CMD_FILE_CLOSE, L"Close Control Panel");
    HMENU logging = CreatePopupMenu();
    AppendMenuW(logging, MF_STRING, ZEMTAR_CMD_LOGGING0, L"Show no messages");
    AppendMenuW(logging, MF_STRING, ZEMTAR_CMD_LOGGING1,
                L"Show only errors messages");
    AppendMenuW(logging, MF_STRING, ZEMTAR_CMD_LOGGING2, L"Show all messages");
    AppendMenuW(logging, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(logging, MF_STRING, ZEMTAR_CMD_OPEN_LOG_FOLDER,
                L"Open Logfile Folder");
    HMENU options = CreatePopupMenu();
    AppendMenuW(options, MF_STRING, ZEMTAR_CMD_TESSELLOR_CONFIG,
                L"Start Tessellor Config Panel");
    HMENU help = CreatePopupMenu();
    AppendMenuW(help, MF_STRING, ZEMTAR_CMD_HELP, L"Help\tF1");
    AppendMenuW(help, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(help, MF_STRING, ZEMTAR_CMD_CHECK_UPDATE, L"Check for update");
    AppendMenuW(help, MF_STRING, ZEMTAR_CMD_ABOUT, L"&About");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"File");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(logging), L"Logging");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(options), L"&Options");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), L"&Help");
    return bar;
  }

  void CreateChildren(HINSTANCE module) {
    int t = w_->tpp;
    HWND hwnd = w_->hwnd;
    // Status texts come from error descriptions: an "&" must show as is.
    w_->status = CreateWindowExW(
        0, L"STATIC", L"waiting for request",
        WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOTIFY | SS_NOPREFIX, 0, 0,
        ToPixels(kStatusWidth, t), ToPixels(kStatusHeight, t), hwnd,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(ZEMTAR_ID_STATUS)), module,
        nullptr);
    w_->statusPx = ToPixels(kStatusWidth, t);
    w_->log = CreateWindowExW(
        WS_EX_CLIENTEDGE, L"EDIT", L"",
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
            ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_NOHIDESEL,
        ToPixels(240, t), ToPixels(480, t), ToPixels(5000, t), ToPixels(1200, t),
        hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ZEMTAR_ID_LOG)),
        module, nullptr);
    SendMessageW(w_->status, WM_SETFONT, reinterpret_cast<WPARAM>(GuiFont()), 0);
    SendMessageW(w_->log, WM_SETFONT, reinterpret_cast<WPARAM>(GuiFont()), 0);
    g_editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        w_->log, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LogProc)));

    w_->tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, hwnd, nullptr, module, nullptr);
    if (w_->tip) {
      TTTOOLINFOW ti{};
      // The size the common controls of every Windows version accept.
      ti.cbSize = TTTOOLINFOW_V2_SIZE;
      ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      ti.hwnd = hwnd;
      ti.uId = reinterpret_cast<UINT_PTR>(w_->status);
      ti.lpszText = const_cast<wchar_t*>(kLampToolTip);
      SendMessageW(w_->tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    }
    SetPropW(hwnd, ZEMTAR_PROP_LAMP,
             reinterpret_cast<HANDLE>(static_cast<uintptr_t>(w_->lamp)));
    SetPropW(hwnd, ZEMTAR_PROP_TEXT,
             reinterpret_cast<HANDLE>(static_cast<uintptr_t>(w_->text)));
  }

  PanelWindow* w_ = nullptr;
};

WindowState StateFromSize(WPARAM type, bool* known) {
  *known = true;
  if (type == SIZE_MINIMIZED) return WindowState::kMinimized;
  if (type == SIZE_MAXIMIZED) return WindowState::kMaximized;
  if (type == SIZE_RESTORED) return WindowState::kNormal;
  *known = false;
  return WindowState::kNormal;
}

LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* w = AttachedState<PanelWindow>(hwnd, msg, lp);
  if (!w) return DefWindowProcW(hwnd, msg, wp, lp);

  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT lamp{0, 0, w->lampPx ? w->lampPx : ToPixels(kLampWidth, w->tpp),
                ToPixels(kLampHeight, w->tpp)};
      FillRect(dc, &lamp, w->lampBrush);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      if (reinterpret_cast<HWND>(lp) == w->status) {
        SetTextColor(dc, Colour(w->text));
        SetBkColor(dc, Colour(w->lamp));
        return reinterpret_cast<LRESULT>(w->lampBrush);
      }
      if (reinterpret_cast<HWND>(lp) == w->log) {
        // A log the user cannot type in is still a white page to read.
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    }
    case WM_COMMAND: {
      int id = LOWORD(wp);
      if (id == ZEMTAR_CMD_LAMP_CLICK ||
          (id == ZEMTAR_ID_STATUS && HIWORD(wp) == STN_CLICKED &&
           reinterpret_cast<HWND>(lp) == w->status)) {
        w->Fire([](PanelEvents* e) { e->OnLampClick(); });
        return 0;
      }
      bool known = false;
      PanelCommand cmd = CommandFor(id, &known);
      if (known && (lp == 0)) {
        w->Fire([cmd](PanelEvents* e) { e->OnCommand(cmd); });
        return 0;
      }
      break;
    }
    case WM_KEYDOWN:
      if (wp == VK_F1) {
        w->Fire([](PanelEvents* e) { e->OnCommand(PanelCommand::kHelp); });
        return 0;
      }
      break;
    case WM_HELP:
      // F1 is served by the key itself; the help request that follows it
      // must not open the help file a second time.
      return TRUE;
    case WM_ENTERSIZEMOVE:
      w->inSizeMove = true;
      break;
    case WM_EXITSIZEMOVE:
      w->inSizeMove = false;
      if (!w->programmatic && w->lastState != WindowState::kMinimized)
        w->ReportBounds();
      break;
    case WM_SIZE: {
      bool known = false;
      WindowState state = StateFromSize(wp, &known);
      if (!known || w->programmatic) {
        if (known) w->lastState = state;
        break;
      }
      if (state != w->lastState) {
        w->lastState = state;
        w->Fire([state](PanelEvents* e) { e->OnUserWindowState(state); });
      }
      if (!w->inSizeMove && state != WindowState::kMinimized) w->ReportBounds();
      break;
    }
    case WM_WINDOWPOSCHANGED: {
      // Expanded, restored or shown: the log box may have come into sight.
      LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
      w->MaybeShowLog();
      return r;
    }
    case WM_CLOSE:
      w->Fire([](PanelEvents* e) { e->OnCloseButton(); });
      return 0;
    case kMsgDestroySelf:
      DestroyWindow(hwnd);
      return 0;
    case WM_TIMER:
      if (wp != kFlushLogTimer) break;
      KillTimer(hwnd, kFlushLogTimer);
      w->FlushLog();
      return 0;
    case WM_NCDESTROY:
      RemovePropW(hwnd, ZEMTAR_PROP_LAMP);
      RemovePropW(hwnd, ZEMTAR_PROP_TEXT);
      DetachState(hwnd);
      if (w->owner) w->owner->Detach();
      if (w->lampBrush) DeleteObject(w->lampBrush);
      delete w;
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

std::unique_ptr<PanelView> CreateWin32PanelView(PanelEvents* events) {
  return std::make_unique<Win32PanelView>(events);
}

}  // namespace zemtar
