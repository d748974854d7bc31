/*
 * Runs a Win32 viewer window around a map server. RunWindow reads the options, then Viewer::Run
 * creates the server through COM, reads its features, builds the menu bar and child windows, and
 * runs the message loop. Menu items, buttons, accelerator keys and clicks on the picture all end
 * in OnCommand or OnPicture, and map requests go through MapCall, which calls the server with the
 * host's picture box, events and form objects. MapCall takes the shown area from the last signal
 * the events object left in signals_, and reports to the status bar and standard output. busy_
 * turns away overlapping requests and defers closing and resizing, and the favourites list lives
 * in the server and is mirrored into a menu.
 */
#include "window.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch.h"
#include "entry.h"
#include "host_objects.h"
#include "server_call.h"

namespace maphost {
namespace {

using nlohmann::json;

// Both classes are registered in CreateWindows before any window is created.
constexpr wchar_t kMainClass[] = L"MaphostViewer";
constexpr wchar_t kPictureClass[] = L"MaphostPicture";
constexpr wchar_t kCaption[] = L"maphost - UI-View32 stand-in";

// WM_COMMAND ids shared by menus, buttons and accelerators. The ranged ones add an offset: North,
// pan code 4, is 204; special item 2 is 302; favourite 0 is 1000. Only Run posts kStart.
enum Command : UINT {
  kZoomIn = 100, kZoomOut, kZoomAll, kRedraw, kControlPanel, kExit,
  kAddFavourite, kForgetFavourites, kServerHelp, kKeys, kStart,
  kPanBase = 200,        // + pan code
  kSpecialBase = 300,    // + index of the special menu
  kFavouriteBase = 1000, // + index of the favourites list
};
// Favourites past this count are loaded but get no menu item.
constexpr UINT kMaxFavourites = 500;
// Each WM_SIZE restarts this timer, so the server is asked for a new map only once the size has
// held still for kResizeDelayMs.
constexpr UINT_PTR kResizeTimer = 1;
constexpr UINT kResizeDelayMs = 400;
// Room for the button row above the picture; each button is 8 px shorter, leaving a 4 px margin.
constexpr int kToolbarHeight = 32;

// code is the value sent to ZoomPan and added to kPanBase; diagonal marks the directions that
// depend on the server's first feature flag. keys is only menu text, as the real keys are in the
// accelerator table.
struct Pan {
  int code;
  const wchar_t* label;
  const wchar_t* name;
  const wchar_t* keys;
  bool diagonal;
};
// Listed in toolbar button order.
const Pan kPans[] = {
    {5, L"NW", L"North-west", L"Home, 7", true}, {4, L"N", L"North", L"Up, 8", false},
    {6, L"NE", L"North-east", L"PgUp, 9", true}, {1, L"W", L"West", L"Left, 4", false},
    {2, L"E", L"East", L"Right, 6", false},      {9, L"SW", L"South-west", L"End, 1", true},
    {8, L"S", L"South", L"Down, 2", false},      {10, L"SE", L"South-east", L"PgDn, 3", true},
};

// In degrees, in the same order as the corner arguments of DrawMapFromCorners and ResizeMap.
struct Area {
  double west, north, east, south;
};

// Absolute value to two decimals plus a hemisphere letter: -1.234 with 'E' and 'W' gives "1.23°W".
std::wstring Degrees(double v, wchar_t pos, wchar_t neg) {
  wchar_t buf[32];
  swprintf(buf, 32, L"%.2f\u00B0%lc", std::fabs(v), v < 0 ? neg : pos);
  return buf;
}

std::wstring AreaText(const Area& a) {
  return Degrees(a.west, L'E', L'W') + L" \u2013 " + Degrees(a.east, L'E', L'W') + L", " +
         Degrees(a.north, L'N', L'S') + L" \u2013 " + Degrees(a.south, L'N', L'S');
}

// Favourite views as this host writes them: "west,north,east,south,label".
std::wstring FavouriteText(const Area& a) {
  // Six decimals let ParseFavourite read the corners back closely; the label follows the fifth
  // comma.
  wchar_t buf[160];
  swprintf(buf, 160, L"%.6f,%.6f,%.6f,%.6f,", a.west, a.north, a.east, a.south);
  // Centre for the label: west -10, east 10, north 60, south 40 gives "50.00°N 0.00°E, 20.00°
  // wide".
  double cx = (a.west + a.east) / 2, cy = (a.north + a.south) / 2;
  wchar_t label[96];
  swprintf(label, 96, L"%ls %ls, %.2f\u00B0 wide", Degrees(cy, L'N', L'S').c_str(),
           Degrees(cx, L'E', L'W').c_str(), a.east - a.west);
  return buf + std::wstring(label);
}

bool ParseFavourite(const std::wstring& text, Area* area, std::wstring* label) {
  double v[4];
  int used = 0;
  // %n records the characters used up to and including the fifth comma; it stays 0 when the scan
  // stops earlier, so "1,2,3,4" with no trailing comma is rejected.
  if (swscanf(text.c_str(), L"%lf,%lf,%lf,%lf,%n", &v[0], &v[1], &v[2], &v[3], &used) != 4 ||
      used == 0)
    return false;
  *area = {v[0], v[1], v[2], v[3]};
  *label = text.substr(used);
  return true;
}

// Holds one reference to each host object from construction to destruction, plus the server once
// StartServer succeeds.
class Viewer {
 public:
  Viewer(bool stations, std::wstring progId, bool haveStart, Area start)
      : form_(new HostForm),
        picbox_(new PictureBox),
        events_(new HostEvents(EventsKind::kNormal, &signals_)),
        progId_(std::move(progId)),
        haveStart_(haveStart),
        start_(start) {
    if (stations) stations_ = DemoStations();
  }
  ~Viewer() {
    // The server is released first, before the objects that were passed to it.
    server_.Reset();
    events_->Release();
    picbox_->Release();
    form_->Release();
  }

  int Run();

 private:
  static LRESULT CALLBACK MainProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK PictureProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT OnMain(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT OnPicture(UINT msg, WPARAM wp, LPARAM lp);

  bool CreateWindows();
  bool StartServer();
  HMENU BuildMenu();
  void FillFavourites();
  void Layout();
  void OnCommand(UINT id);
  void OnResizeTimer();
  // A map request; its outcome goes to the status bar and standard output.
  void MapCall(const std::string& method, const json& args, const std::wstring& what);
  // Any call; a failure is shown to the person. Null when the call failed.
  bool ServerCall(const std::string& method, const json& args, CallOutcome* out);
  bool PointAt(int x, int y, double* lon, double* lat) const;
  void SetStatus(int part, const std::wstring& text);

  HostForm* form_;
  PictureBox* picbox_;
  HostEvents* events_;
  // Collected by the events object during a call; MapCall clears it before and after each request.
  std::vector<Signal> signals_;
  std::vector<Station> stations_;
  // Null until StartServer succeeds; reset on close.
  Microsoft::WRL::ComPtr<IDispatch> server_;
  std::wstring progId_;
  bool haveStart_;
  Area start_;

  HWND main_ = nullptr, picture_ = nullptr, status_ = nullptr;
  std::vector<HWND> buttons_;
  HMENU specialMenu_ = nullptr, favouritesMenu_ = nullptr;
  HACCEL keys_ = nullptr;
  // busy_ is set during MapCall's server call; haveMap_ once a signal has given an area; pressed_
  // once the left button went down inside the picture; closing_ when WM_CLOSE came during a
  // request.
  bool busy_ = false, haveMap_ = false, pressed_ = false, closing_ = false;
  // The area last reported by a signal, used by redraw, resize and favourites.
  Area shown_ = {};
  // Set from GetSupportedFeatures' first argument; stays true when that call fails.
  bool diagonal_ = true;
  std::wstring shortName_ = L"Server", helpFile_;
  // Special menu texts; "-" makes a separator, and an entry's index is what SpecialMenuOption
  // receives.
  std::vector<std::wstring> special_;
  std::vector<std::wstring> favourites_;
};

// Always fills *out and returns true when it holds no error; otherwise shows the description and
// number and returns false. std::invalid_argument from CallServer reaches the caller.
bool Viewer::ServerCall(const std::string& method, const json& args, CallOutcome* out) {
  *out = CallServer(server_.Get(), method, args, {picbox_, events_, form_});
  if (out->error.is_null()) return true;
  std::wstring text = L"The map server's " + Wide(method) + L" failed:\n\n" +
                      Wide(out->error.value("description", std::string())) + L"\n\n(error " +
                      Wide(out->error["number"].dump()) + L")";
  MessageBoxW(main_, text.c_str(), kCaption, MB_OK | MB_ICONEXCLAMATION);
  return false;
}

// Part 0 holds request outcomes and part 1 the cursor position; before the status bar exists the
// call does nothing.
void Viewer::SetStatus(int part, const std::wstring& text) {
  if (status_) SendMessageW(status_, SB_SETTEXTW, part, reinterpret_cast<LPARAM>(text.c_str()));
}

void Viewer::MapCall(const std::string& method, const json& args, const std::wstring& what) {
  // The server lets window messages through while it waits for its
  // renderer: a second request from the same person waits its turn.
  if (busy_ || !server_) {
    MessageBeep(MB_OK);
    return;
  }
  busy_ = true;
  SetStatus(0, what + L": requesting a map...");
  // Only signals raised during this call may set the shown area.
  signals_.clear();
  ULONGLONG begin = GetTickCount64();
  CallOutcome r;
  bool called = ServerCall(method, args, &r);
  double seconds = (GetTickCount64() - begin) / 1000.0;
  busy_ = false;
  // A close that arrived during the call is posted again now that busy_ is false, so OnMain
  // carries it out.
  if (closing_) PostMessageW(main_, WM_CLOSE, 0, 0);
  // The last signal wins; with none, shown_ and haveMap_ keep their previous values.
  if (!signals_.empty()) {
    const Signal& s = signals_.back();
    shown_ = {s.left, s.top, s.right, s.bottom};
    haveMap_ = true;
    picbox_->DrawStations(stations_);
  }
  signals_.clear();
  InvalidateRect(picture_, nullptr, FALSE);
  wchar_t tail[96];
  swprintf(tail, 96, L"; %d x %d px; %.1f s", picbox_->width(), picbox_->height(), seconds);
  std::wstring line = what + L": " + (haveMap_ ? AreaText(shown_) : L"no map") + tail;
  // Only a boolean false result matches; a null result does not.
  if (called && r.result == false) line += L"; the server reports a failure";
  SetStatus(0, line);
  std::string out = Utf8(L"map: " + line) + "\n";
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
}

// Works only in scale mode 0 and inside the picture box; it uses the pixel's centre: ScaleLeft
// -10, ScaleWidth 20, width 200 and x 0 give -10 + 0.5 × 0.1 = -9.95.
bool Viewer::PointAt(int x, int y, double* lon, double* lat) const {
  if (!haveMap_ || picbox_->scale_mode() != 0 || x < 0 || y < 0 || x >= picbox_->width() ||
      y >= picbox_->height())
    return false;
  *lon = picbox_->ScaleLeft() + (x + 0.5) * picbox_->ScaleWidth() / picbox_->width();
  *lat = picbox_->ScaleTop() + (y + 0.5) * picbox_->ScaleHeight() / picbox_->height();
  return true;
}

// Reads diagonal_, special_, shortName_ and helpFile_, so it reflects the server only when called
// after StartServer. The favourites popup is left empty for FillFavourites.
HMENU Viewer::BuildMenu() {
  HMENU bar = CreateMenu();
  HMENU map = CreatePopupMenu();
  AppendMenuW(map, MF_STRING, kZoomIn, L"Zoom &in\t+");
  AppendMenuW(map, MF_STRING, kZoomOut, L"Zoom &out\t-");
  AppendMenuW(map, MF_STRING, kZoomAll, L"&Whole world\tA");
  HMENU pan = CreatePopupMenu();
  for (const Pan& p : kPans)
    AppendMenuW(pan, MF_STRING | (p.diagonal && !diagonal_ ? MF_GRAYED : 0), kPanBase + p.code,
                (std::wstring(p.name) + L"\t" + p.keys).c_str());
  AppendMenuW(map, MF_POPUP, reinterpret_cast<UINT_PTR>(pan), L"&Pan");
  AppendMenuW(map, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(map, MF_STRING, kRedraw, L"&Redraw\tF5");
  AppendMenuW(map, MF_STRING, kControlPanel, L"Server's control &panel");
  AppendMenuW(map, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(map, MF_STRING, kExit, L"E&xit\tCtrl+Q");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(map), L"&Map");

  specialMenu_ = CreatePopupMenu();
  for (size_t i = 0; i < special_.size(); ++i) {
    if (special_[i] == L"-")
      AppendMenuW(specialMenu_, MF_SEPARATOR, 0, nullptr);
    else
      AppendMenuW(specialMenu_, MF_STRING, kSpecialBase + i, special_[i].c_str());
  }
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(specialMenu_), shortName_.c_str());

  favouritesMenu_ = CreatePopupMenu();
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(favouritesMenu_), L"F&avourites");

  HMENU help = CreatePopupMenu();
  AppendMenuW(help, MF_STRING | (helpFile_.empty() ? MF_GRAYED : 0), kServerHelp,
              L"The server's &help");
  AppendMenuW(help, MF_STRING, kKeys, L"&Keys and mouse\tF1");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), L"&Help");
  return bar;
}

// Passes a single null, so the server gets an undimensioned by-reference text array, and reads
// back what it wrote into args[0]; a failed call or non-array leaves the list empty. The menu is
// rebuilt from scratch each time.
void Viewer::FillFavourites() {
  CallOutcome r;
  favourites_.clear();
  if (ServerCall("LoadFavouriteViews", json::array({nullptr}), &r) && r.args[0].is_array())
    for (const auto& f : r.args[0]) favourites_.push_back(Wide(f.get<std::string>()));
  while (GetMenuItemCount(favouritesMenu_) > 0) DeleteMenu(favouritesMenu_, 0, MF_BYPOSITION);
  AppendMenuW(favouritesMenu_, MF_STRING, kAddFavourite, L"&Add this view\tCtrl+D");
  AppendMenuW(favouritesMenu_, MF_STRING | (favourites_.empty() ? MF_GRAYED : 0),
              kForgetFavourites, L"&Forget all");
  AppendMenuW(favouritesMenu_, MF_SEPARATOR, 0, nullptr);
  if (favourites_.empty()) AppendMenuW(favouritesMenu_, MF_STRING | MF_GRAYED, 0, L"(none yet)");
  // Each id is kFavouriteBase plus the index into favourites_, which OnCommand maps back.
  for (UINT i = 0; i < favourites_.size() && i < kMaxFavourites; ++i) {
    Area a;
    std::wstring label;
    // Entries not in this host's format show their raw text, greyed.
    bool ours = ParseFavourite(favourites_[i], &a, &label);
    AppendMenuW(favouritesMenu_, MF_STRING | (ours ? 0 : MF_GRAYED), kFavouriteBase + i,
                (ours ? label : favourites_[i]).c_str());
  }
  DrawMenuBar(main_);
}

// The ProgID comes from --progid or else from the first entry ReadMapEntries returns; only an
// in-process server is created. A creation failure is shown with its HRESULT as eight hex digits.
bool Viewer::StartServer() {
  std::wstring progId = progId_, found;
  if (progId.empty()) {
    auto entries = ReadMapEntries();
    if (!entries.empty()) {
      progId = entries[0].progId;
      found = L" (entry \"" + entries[0].title + L"\")";
    }
  }
  CLSID clsid;
  // With no ProgID this error leads into the failure branch, which then shows the no-entry text.
  HRESULT hr = progId.empty() ? REGDB_E_CLASSNOTREG : CLSIDFromProgID(progId.c_str(), &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&server_));
  if (FAILED(hr)) {
    std::wstring text =
        progId.empty() ? L"The host's Maps folder has no map server entry (\"!!NAME.INF\"). "
                         L"Install the map server and run initZEMTARsvr first."
                       : L"The map server " + progId + L" could not be created (0x" +
                             [&] {
                               wchar_t b[16];
                               swprintf(b, 16, L"%08lX", static_cast<unsigned long>(hr));
                               return std::wstring(b);
                             }() +
                             L").";
    MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONSTOP);
    return false;
  }
  std::string line = Utf8(L"server: " + progId + found) + "\n";
  fwrite(line.data(), 1, line.size(), stdout);
  CallOutcome r;
  // A failed Initialize ends the start; ServerCall has already shown why.
  if (!ServerCall("Initialize", json::array({"N0CALL"}), &r)) return false;
  if (ServerCall("GetSupportedFeatures", json::array(), &r)) {
    // Argument positions of GetSupportedFeatures' nine parameters; when the call fails all
    // defaults stay.
    diagonal_ = r.args[0] == true;
    // Fill gave each text an empty string, so these are strings even if the server leaves them
    // unchanged.
    helpFile_ = Wide(r.args[5].get<std::string>());
    std::wstring name = Wide(r.args[7].get<std::string>());
    if (!name.empty()) shortName_ = name;
    if (r.args[8].is_array())
      for (const auto& c : r.args[8]) special_.push_back(Wide(c.get<std::string>()));
  }
  return true;
}

// Both classes share wc; the picture class gets a cross cursor and no background brush, so the
// system does not erase it before OnPicture paints every pixel. this goes in as the create
// parameter for MainProc and PictureProc.
bool Viewer::CreateWindows() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = MainProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kMainClass;
  RegisterClassExW(&wc);
  wc.lpfnWndProc = PictureProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_CROSS);
  wc.hbrBackground = nullptr;
  wc.lpszClassName = kPictureClass;
  RegisterClassExW(&wc);

  main_ = CreateWindowExW(0, kMainClass, kCaption, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                          CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, nullptr, BuildMenu(), instance,
                          this);
  if (!main_) return false;
  form_->set_window(main_);
  form_->set_caption(kCaption);
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  struct Button {
    UINT id;
    const wchar_t* text;
    int width;
  };
  std::vector<Button> buttons = {{kZoomIn, L"Zoom in", 64}, {kZoomOut, L"Zoom out", 64},
                                 {kZoomAll, L"World", 52}};
  for (const Pan& p : kPans) buttons.push_back({kPanBase + p.code, p.label, 34});
  buttons.push_back({kAddFavourite, L"Add favourite", 92});
  int x = 4;
  for (const auto& b : buttons) {
    HWND h = CreateWindowExW(0, L"BUTTON", b.text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, x, 4,
                             b.width, kToolbarHeight - 8, main_,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(b.id)), instance,
                             nullptr);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    buttons_.push_back(h);
    // A 12 px gap follows World and the last pan button (code 10) to group the buttons.
    x += b.width + (b.id == kZoomAll || b.id == kPanBase + 10 ? 12 : 2);
  }
  const int toolbarWidth = x + 4;
  picture_ = CreateWindowExW(WS_EX_CLIENTEDGE, kPictureClass, nullptr, WS_CHILD | WS_VISIBLE, 0,
                             kToolbarHeight, 640, 480, main_, nullptr, instance, this);
  status_ = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP,
                            0, 0, 0, 0, main_, nullptr, instance, nullptr);
  if (!picture_ || !status_) return false;

  // The picture box starts at 640 x 480 pixels, the window around it.
  RECT statusRect, edge = {0, 0, 640, 480};
  GetWindowRect(status_, &statusRect);
  // Turns the 640 x 480 client size into the picture window's size including its client edge.
  AdjustWindowRectEx(&edge, 0, FALSE, WS_EX_CLIENTEDGE);
  // The main client area holds toolbar, picture and status bar, and is at least as wide as the
  // button row.
  RECT outer = {0, 0, std::max<int>(edge.right - edge.left, toolbarWidth),
                kToolbarHeight + (edge.bottom - edge.top) + (statusRect.bottom - statusRect.top)};
  // TRUE accounts for the menu bar.
  AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, TRUE, 0);
  SetWindowPos(main_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER);
  Layout();
  RECT inner;
  GetClientRect(picture_, &inner);
  // The picture box is sized to the area it is painted in.
  picbox_->Resize(inner.right, inner.bottom);

  // VK_OEM_PLUS appears with and without Shift so both "=" and "+" zoom in.
  ACCEL keys[] = {
      {FVIRTKEY, VK_ADD, kZoomIn},         {FVIRTKEY, VK_OEM_PLUS, kZoomIn},
      {FVIRTKEY | FSHIFT, VK_OEM_PLUS, kZoomIn},
      {FVIRTKEY, VK_SUBTRACT, kZoomOut},   {FVIRTKEY, VK_OEM_MINUS, kZoomOut},
      {FVIRTKEY, 'A', kZoomAll},           {FVIRTKEY, VK_F5, kRedraw},
      {FVIRTKEY, VK_F1, kKeys},            {FVIRTKEY | FCONTROL, 'D', kAddFavourite},
      {FVIRTKEY | FCONTROL, 'Q', kExit},   {FVIRTKEY, VK_UP, kPanBase + 4},
      {FVIRTKEY, VK_DOWN, kPanBase + 8},   {FVIRTKEY, VK_LEFT, kPanBase + 1},
      {FVIRTKEY, VK_RIGHT, kPanBase + 2},  {FVIRTKEY, VK_HOME, kPanBase + 5},
      {FVIRTKEY, VK_PRIOR, kPanBase + 6},  {FVIRTKEY, VK_END, kPanBase + 9},
      {FVIRTKEY, VK_NEXT, kPanBase + 10},  {FVIRTKEY, VK_NUMPAD8, kPanBase + 4},
      {FVIRTKEY, VK_NUMPAD2, kPanBase + 8}, {FVIRTKEY, VK_NUMPAD4, kPanBase + 1},
      {FVIRTKEY, VK_NUMPAD6, kPanBase + 2}, {FVIRTKEY, VK_NUMPAD7, kPanBase + 5},
      {FVIRTKEY, VK_NUMPAD9, kPanBase + 6}, {FVIRTKEY, VK_NUMPAD1, kPanBase + 9},
      {FVIRTKEY, VK_NUMPAD3, kPanBase + 10},
  };
  keys_ = CreateAcceleratorTableW(keys, sizeof keys / sizeof keys[0]);
  return true;
}

// The status bar sizes itself on WM_SIZE. Its left part takes all but the last 190 px, at least
// 100, and -1 runs the right part to the edge; the picture gets the rest, never a negative height.
void Viewer::Layout() {
  RECT client;
  GetClientRect(main_, &client);
  SendMessageW(status_, WM_SIZE, 0, 0);
  RECT statusRect;
  GetWindowRect(status_, &statusRect);
  int statusHeight = statusRect.bottom - statusRect.top;
  int parts[] = {std::max<int>(client.right - 190, 100), -1};
  SendMessageW(status_, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
  MoveWindow(picture_, 0, kToolbarHeight, client.right,
             std::max<int>(client.bottom - kToolbarHeight - statusHeight, 0), TRUE);
}

void Viewer::OnResizeTimer() {
  // The timer is not killed here, so the resize is retried kResizeDelayMs later.
  if (busy_) return;  // the timer comes again
  KillTimer(main_, kResizeTimer);
  RECT inner;
  GetClientRect(picture_, &inner);
  const int w = inner.right, h = inner.bottom;
  if (w <= 0 || h <= 0 || (w == picbox_->width() && h == picbox_->height())) return;
  // Without a map there is nothing to ask for; only the local picture box is resized.
  if (!haveMap_) {
    picbox_->Resize(w, h);
    InvalidateRect(picture_, nullptr, FALSE);
    return;
  }
  // Same centre and scale, more or less of the world around it.
  const double perX = (shown_.east - shown_.west) / std::max(picbox_->width(), 1);
  const double perY = (shown_.north - shown_.south) / std::max(picbox_->height(), 1);
  double width = std::min(perX * w, 360.0), height = std::min(perY * h, 180.0);
  double west = (shown_.west + shown_.east) / 2 - width / 2;
  double north = (shown_.north + shown_.south) / 2 + height / 2;
  // Keeps the area inside the world: centre 170° and width 30° give west 155°, moved to 150°.
  west = std::min(std::max(west, -180.0), 180.0 - width);
  north = std::max(std::min(north, 90.0), -90.0 + height);
  picbox_->Resize(w, h);
  wchar_t what[48];
  swprintf(what, 48, L"Resize to %d x %d", w, h);
  MapCall("ResizeMap", json::array({west, north, west + width, north - height}), what);
}

void Viewer::OnCommand(UINT id) {
  if (id == kZoomIn) return MapCall("ZoomIn", json::array(), L"Zoom in");
  if (id == kZoomOut) return MapCall("ZoomOut", json::array(), L"Zoom out");
  if (id == kZoomAll) return MapCall("ZoomAll", json::array(), L"Whole world");
  if (id == kStart) {
    if (haveStart_)
      MapCall("DrawMapFromCorners",
              json::array({start_.west, start_.north, start_.east, start_.south}), L"Area");
    else
      MapCall("ZoomAll", json::array(), L"Whole world");
    // The favourites are loaded only after the first map request has been made.
    return FillFavourites();
  }
  if (id == kRedraw) {
    // Redraw asks for the same area at the current size.
    if (!haveMap_) return;
    return MapCall("ResizeMap",
                   json::array({shown_.west, shown_.north, shown_.east, shown_.south}),
                   L"Redraw");
  }
  for (const Pan& p : kPans)
    if (id == kPanBase + p.code) {
      // The diagonal toolbar buttons stay enabled, so the check is made here too.
      if (p.diagonal && !diagonal_) return;
      return MapCall("ZoomPan", json::array({p.code}), L"Pan " + std::wstring(p.name));
    }
  // Separators have no id, so every id in range has a text.
  if (id >= kSpecialBase && id < kSpecialBase + special_.size())
    return MapCall("SpecialMenuOption", json::array({id - kSpecialBase}),
                   special_[id - kSpecialBase]);
  if (id >= kFavouriteBase && id < kFavouriteBase + favourites_.size()) {
    Area a;
    std::wstring label;
    if (!ParseFavourite(favourites_[id - kFavouriteBase], &a, &label)) return;
    return MapCall("DrawMapFromCorners", json::array({a.west, a.north, a.east, a.south}),
                   L"Favourite " + label);
  }
  CallOutcome r;
  switch (id) {
    case kControlPanel:
      ServerCall("ShowControlPanel", json::array(), &r);
      return;
    case kAddFavourite:
      // A favourite needs a shown area, from which FavouriteText builds its text.
      if (!haveMap_ || busy_) return;
      if (ServerCall("AddToFavouriteViews", json::array({Utf8(FavouriteText(shown_))}), &r))
        FillFavourites();
      return;
    case kForgetFavourites:
      if (busy_) return;
      if (MessageBoxW(main_, L"Forget all favourite views?", kCaption,
                      MB_YESNO | MB_ICONQUESTION) == IDYES &&
          ServerCall("SaveFavouriteViews", json::array({json::array()}), &r))
        FillFavourites();
      return;
    case kServerHelp:
      // Opens the help file with its associated program; the menu item is grey when there is none.
      ShellExecuteW(main_, L"open", helpFile_.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      return;
    case kKeys:
      MessageBoxW(main_,
                  L"Zoom in: + (also the = key)\nZoom out: -\nWhole world: A\n"
                  L"Pan: arrow keys; Home, PgUp, End, PgDn for the diagonals (or the number "
                  L"pad)\nRedraw: F5\nAdd the view to the favourites: Ctrl+D\nQuit: Ctrl+Q\n\n"
                  L"Click the map to centre it on that point. Resizing the window asks the "
                  L"server for a map of the new size at the same scale.",
                  kCaption, MB_OK | MB_ICONINFORMATION);
      return;
    case kExit:
      PostMessageW(main_, WM_CLOSE, 0, 0);
      return;
  }
}

LRESULT Viewer::OnMain(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      // Control notifications carry the button's handle in lp; menus and accelerators send lp 0.
      if (lp && HIWORD(wp) != BN_CLICKED) break;
      OnCommand(LOWORD(wp));
      // A clicked button keeps no focus: the keys stay with the map.
      if (lp) SetFocus(main_);
      return 0;
    case WM_SIZE:
      // WM_SIZE also comes during CreateWindowExW, before the picture exists; a minimised window
      // would give a zero-sized picture.
      if (!picture_ || wp == SIZE_MINIMIZED) return 0;
      Layout();
      SetTimer(main_, kResizeTimer, kResizeDelayMs, nullptr);
      return 0;
    case WM_TIMER:
      if (wp == kResizeTimer) OnResizeTimer();
      return 0;
    case WM_GETMINMAXINFO:
      reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = {360, 240};
      return 0;
    case WM_CLOSE:
      // Closed during a request: once the request is done.
      closing_ = busy_;
      if (busy_) return 0;
      // Released before DestroyWindow so the server is gone first.
      server_.Reset();  // the server closes its own windows
      DestroyWindow(main_);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(main_, msg, wp, lp);
}

LRESULT Viewer::OnPicture(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // The picture box can be smaller or larger than the window until the resize timer fires;
    // uncovered strips are filled with the workspace colour.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(picture_, &ps);
      RECT client;
      GetClientRect(picture_, &client);
      picbox_->PaintTo(dc, 0, 0);
      HBRUSH back = GetSysColorBrush(COLOR_APPWORKSPACE);
      RECT right = {picbox_->width(), 0, client.right, client.bottom};
      // The lower strip stops at the picture box's width so the corner is not filled twice.
      RECT below = {0, picbox_->height(), std::min<LONG>(picbox_->width(), client.right),
                    client.bottom};
      if (right.left < right.right) FillRect(dc, &right, back);
      if (below.top < below.bottom) FillRect(dc, &below, back);
      EndPaint(picture_, &ps);
      return 0;
    }
    case WM_MOUSEMOVE: {
      double lon, lat;
      // The short casts keep coordinates signed, as GET_X_LPARAM does.
      SetStatus(1, PointAt(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)), &lon,
                           &lat)
                       ? Degrees(lat, L'N', L'S') + L"  " + Degrees(lon, L'E', L'W')
                       : L"");
      return 0;
    }
    case WM_LBUTTONDOWN:
      pressed_ = true;
      SetFocus(main_);
      return 0;
    case WM_LBUTTONUP: {
      double lon, lat;
      // A release counts only after a press inside the picture.
      if (pressed_ && PointAt(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)),
                              &lon, &lat))
        MapCall("DrawMapFromCentre", json::array({lon, lat}),
                L"Centre on " + Degrees(lat, L'N', L'S') + L" " + Degrees(lon, L'E', L'W'));
      pressed_ = false;
      return 0;
    }
  }
  return DefWindowProcW(picture_, msg, wp, lp);
}

LRESULT CALLBACK Viewer::MainProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE is the first message that carries the create parameter; earlier ones, such as
  // WM_GETMINMAXINFO, go to DefWindowProcW. main_ is set here so OnMain has its handle during
  // CreateWindowExW.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<Viewer*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->main_ = h;
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Viewer*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  return self ? self->OnMain(msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK Viewer::PictureProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // Same hook-up as MainProc, filling picture_ instead.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<Viewer*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->picture_ = h;
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Viewer*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  return self ? self->OnPicture(msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
}

int Viewer::Run() {
  INITCOMMONCONTROLSEX icc = {};
  icc.dwSize = sizeof icc;
  icc.dwICC = ICC_BAR_CLASSES;
  InitCommonControlsEx(&icc);
  // The server is created and asked for its features before the window
  // exists: its special menu is part of the window's menu bar.
  if (!StartServer()) return 1;
  if (!CreateWindows()) {
    fputs("maphost: the window could not be created (is there a display?)\n", stderr);
    return 1;
  }
  ShowWindow(main_, SW_SHOWNORMAL);
  UpdateWindow(main_);
  // Posting kStart makes the first map request from the loop, once the window is shown.
  PostMessageW(main_, WM_COMMAND, kStart, 0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // The keys belong to this window; the server's windows keep theirs.
    if (GetAncestor(msg.hwnd, GA_ROOT) == main_ && TranslateAcceleratorW(main_, keys_, &msg))
      continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DestroyAcceleratorTable(keys_);
  return 0;
}

}  // namespace

// Returns 2 for an unknown or incomplete option, otherwise Run's result, which is 1 when the
// server or window cannot be created. --area needs four comma-separated numbers,
// west,north,east,south, such as "-10,60,10,40"; a value that does not parse counts as incomplete.
int RunWindow(const std::vector<std::wstring>& args) {
  bool stations = true, haveStart = false;
  Area start = {};
  std::wstring progId;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == L"--no-stations") {
      stations = false;
    } else if (args[i] == L"--progid" && i + 1 < args.size()) {
      progId = args[++i];
    } else if (args[i] == L"--area" && i + 1 < args.size() &&
               swscanf(args[i + 1].c_str(), L"%lf,%lf,%lf,%lf", &start.west, &start.north,
                       &start.east, &start.south) == 4) {
      haveStart = true;
      ++i;
    } else {
      fwprintf(stderr, L"maphost: unknown or incomplete option %ls\n", args[i].c_str());
      return 2;
    }
  }
  Viewer viewer(stations, progId, haveStart, start);
  return viewer.Run();
}

}  // namespace maphost
