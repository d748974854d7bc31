// The about window on screen: fixed labels, the web link and the OK button.
#include "windows/win32/views.h"

#include "windows/win32/view_util.h"

#include <windows.h>

#include <cmath>
#include <exception>

namespace zemtar {
namespace {

// Posted by a view to its own window when it is destroyed from inside that window's handler; it
// lies in the WM_APP range, apart from the panel's 0x5A1.
constexpr UINT kMsgDestroySelf = WM_APP + 0x5A2;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME;

// Lives as long as the window and is freed on WM_NCDESTROY; events and owner are cleared by the
// view's destructor so a window that outlives its view neither fires events nor calls back into
// it.
struct AboutWindowState {
  HWND hwnd = nullptr, url = nullptr;
  AboutEvents* events = nullptr;
  class Win32AboutView* owner = nullptr;
  int depth = 0;

  template <typename F>
  void Fire(F&& f) {
    FireEvent(hwnd, events, depth, f);
  }
};

LRESULT CALLBACK AboutProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

class Win32AboutView : public AboutView {
 public:
  explicit Win32AboutView(AboutEvents* events) : events_(events) {
    tpp_ = ScreenTwipsPerPixel();
  }

  ~Win32AboutView() override {
    // Cutting events and owner first means messages handled before the window is gone reach
    // neither the AboutEvents nor the destroyed view.
    if (!w_) return;
    w_->events = nullptr;
    w_->owner = nullptr;
    CloseViewWindow(w_->hwnd, w_->depth, kMsgDestroySelf);
  }

  // Called from WM_NCDESTROY once the state is freed, so a later destructor leaves it alone.
  void Detach() { w_ = nullptr; }

  // Converts the client twips to pixels, lets Windows add the frame and caption for this style
  // without a menu, then converts back to twips.
  void OuterSizeForClient(int cw, int ch, int* w, int* h) override {
    RECT r{0, 0, ToPixels(cw, tpp_), ToPixels(ch, tpp_)};
    AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
    *w = (r.right - r.left) * tpp_;
    *h = (r.bottom - r.top) * tpp_;
  }

  void Show(const AboutTexts& texts, int left, int top) override {
    // Showing an about window that already exists does nothing.
    if (w_) return;
    HINSTANCE module = ViewModule();
    // The window class is registered once per process.
    static bool registered = false;
    if (!registered) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = AboutProc;
      // Room for one pointer per window, where the state is kept.
      wc.cbWndExtra = sizeof(void*);
      wc.hInstance = module;
      wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
      wc.lpszClassName = ZEMTAR_ABOUT_CLASS;
      RegisterViewClass(wc);
      registered = true;
    }
    int width = 0, height = 0;
    OuterSizeForClient(kAboutClientWidth, kAboutClientHeight, &width, &height);
    // The state is made before the window and passed as its creation parameter, so the window
    // procedure can attach it while creation messages arrive.
    w_ = new AboutWindowState;
    w_->events = events_;
    w_->owner = this;
    CreateWindowExW(kExStyle, ZEMTAR_ABOUT_CLASS, texts.caption.c_str(), kStyle,
                    ToPixels(left, tpp_), ToPixels(top, tpp_),
                    ToPixels(width, tpp_), ToPixels(height, tpp_), nullptr,
                    nullptr, module, w_);
    // If creation failed, the state is freed and nothing is shown.
    if (!w_->hwnd) {
      delete w_;
      w_ = nullptr;
      return;
    }
    // The layout in twips; Child converts it to pixels. Only the URL and legal labels carry ids.
    const struct {
      const std::wstring* text;
      int left, top, width, height;
      bool bold;
      int id;
    } labels[] = {
        {&texts.fullName, 840, 0, 5295, 375, true, 0},
        {&texts.author, 840, 480, 5295, 375, true, 0},
        {&texts.description, 840, 840, 5295, 855, false, 0},
        {&texts.moreInfo, 840, 1800, 5295, 255, true, 0},
        {&texts.webAddress, 840, 2040, 5055, 255, false, ZEMTAR_ID_ABOUT_URL},
        {&texts.legalTitle, 120, 2400, 735, 255, true, 0},
        {&texts.legal, 840, 2400, 5295, 495, false, ZEMTAR_ID_ABOUT_LEGAL},
        {&texts.disclaimer, 840, 3000, 4095, 855, false, 0},
    };
    for (const auto& l : labels) {
      DWORD style = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
      // An installation's path to the help file is longer than the label.
      if (l.id == ZEMTAR_ID_ABOUT_URL) style |= SS_NOTIFY | SS_PATHELLIPSIS;
      HWND label = Child(L"STATIC", *l.text, style, l.left, l.top, l.width,
                         l.height, l.id, l.bold, module);
      // Kept so the window procedure can colour the link and give it the hand cursor.
      if (l.id == ZEMTAR_ID_ABOUT_URL) w_->url = label;
    }
    Child(L"BUTTON", texts.ok, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
          5280, 3480, 975, 375, ZEMTAR_ID_ABOUT_OK, true, module);

    // The window stays above the others.
    SetWindowPos(w_->hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ShowWindow(w_->hwnd, SW_SHOW);
    // Focus on OK lets Enter close the window at once.
    SetFocus(GetDlgItem(w_->hwnd, ZEMTAR_ID_ABOUT_OK));
  }

 private:
  // Creates a child at twip coordinates under the about window and gives it the bold or regular
  // GUI font.
  HWND Child(const wchar_t* cls, const std::wstring& text, DWORD style, int left,
             int top, int width, int height, int id, bool bold,
             HINSTANCE module) {
    HWND h = CreateWindowExW(
        0, cls, text.c_str(), style, ToPixels(left, tpp_), ToPixels(top, tpp_),
        ToPixels(width, tpp_), ToPixels(height, tpp_), w_->hwnd,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), module, nullptr);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(GuiFont(bold)), 0);
    return h;
  }

  AboutEvents* events_;
  // Replaced in the constructor by the screen's twips per pixel.
  int tpp_ = 15;
  AboutWindowState* w_ = nullptr;
};

LRESULT CALLBACK AboutProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages arriving before the state is attached go straight to the default handler.
  auto* w = AttachedState<AboutWindowState>(hwnd, msg, lp);
  if (!w) return DefWindowProcW(hwnd, msg, wp, lp);

  switch (msg) {
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      bool link = reinterpret_cast<HWND>(lp) == w->url;
      // Only the link label takes the highlight colour; every label sits on the button-face
      // background.
      SetTextColor(dc, GetSysColor(link ? COLOR_HIGHLIGHT : COLOR_BTNTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(wp) == w->url) {
        SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
        return TRUE;
      }
      break;
    case WM_COMMAND:
      // The OK button, Enter (IDOK), Esc (IDCANCEL) and the close box all end in OnOk.
      if (LOWORD(wp) == ZEMTAR_ID_ABOUT_OK || LOWORD(wp) == IDOK ||
          LOWORD(wp) == IDCANCEL) {
        w->Fire([](AboutEvents* e) { e->OnOk(); });
        return 0;
      }
      if (LOWORD(wp) == ZEMTAR_ID_ABOUT_URL && HIWORD(wp) == STN_CLICKED) {
        w->Fire([](AboutEvents* e) { e->OnLinkClick(); });
        return 0;
      }
      break;
    case WM_CLOSE:
      w->Fire([](AboutEvents* e) { e->OnOk(); });
      return 0;
    case kMsgDestroySelf:
      DestroyWindow(hwnd);
      return 0;
    // The window's last message: the state is detached, the owning view told, and the state freed.
    case WM_NCDESTROY:
      DetachState(hwnd);
      if (w->owner) w->owner->Detach();
      delete w;
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

std::unique_ptr<AboutView> CreateWin32AboutView(AboutEvents* events) {
  return std::make_unique<Win32AboutView>(events);
}

}  // namespace zemtar
