// Tessellor stand-in: draws a plain graticule map of the requested area into
// a GIF, so that a person (or a test) can see the server asked for the right
// area at the right size. Started without a request it shows a small
// configuration window instead.
//
// Exit codes: 0 picture written, 2 bad request, 3 drawing or encoding failed,
// 4 the file could not be written. A bad request writes nothing.

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "request.h"

using Microsoft::WRL::ComPtr;
using tessellor::Request;

namespace {

// The few colours the map uses; the GIF's palette is exactly these, so the
// conversion to 8 bits is lossless (fonts are drawn without anti-aliasing).
constexpr COLORREF kBackground = RGB(244, 241, 230);
constexpr COLORREF kGrid = RGB(110, 140, 180);
constexpr COLORREF kZeroLine = RGB(40, 80, 150);
constexpr COLORREF kInk = RGB(30, 30, 30);
constexpr COLORREF kPanel = RGB(255, 255, 255);
constexpr COLORREF kBorder = RGB(90, 90, 90);

// Zero is written as a bare degree sign with no hemisphere letter. Any other value prints its
// absolute value with the letter for its sign, so -12.5 with one decimal and E/W gives "12.5°W".
std::wstring Degrees(double v, int decimals, wchar_t pos, wchar_t neg) {
  wchar_t buf[64];
  if (v == 0) return L"0\u00B0";
  swprintf(buf, 64, L"%.*f\u00B0%lc", decimals, std::fabs(v), v > 0 ? pos : neg);
  return buf;
}

// A round graticule step giving about `target` lines across `span` degrees:
// 1-2-5 below a degree, then the steps a map reader expects, then powers of
// ten for extents no real map has.
double NiceStep(double span, int target, int* decimals) {
  // Worked example: a span of 3 degrees with target 10 gives raw 0.3. Base is then 0.1, and 0.1
  // and 0.2 are too small, so the step is 0.5. Decimals is -floor(log10 0.5) = 1. A span of 100
  // with target 5 gives raw 20 and picks 30; raw 400 gives 1000.
  static const double kWhole[] = {1, 2, 5, 10, 15, 30, 45, 90, 180};
  double raw = span / std::max(target, 1);
  *decimals = 0;
  if (raw > 180) return std::pow(10, std::ceil(std::log10(raw)));
  if (raw >= 1)
    for (double s : kWhole)
      if (s >= raw) return s;
  // The 1e-9 nudge keeps log10 of an exact power of ten, such as 0.1, from rounding just below the
  // whole number and dropping a decade.
  double base = std::pow(10, std::floor(std::log10(raw) + 1e-9));
  double step = base * 10;
  for (double m : {1.0, 2.0, 5.0})
    if (m * base >= raw * (1 - 1e-12)) {
      step = m * base;
      break;
    }
  *decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  return step;
}

class Painter {
 public:
  Painter(HDC dc, const Request& r)
      : dc_(dc), r_(r), k_(r.magnify == 0 ? 1 : r.magnify) {
    // A negative height asks GDI for that character height in pixels, so the text size follows k_
    // exactly.
    font_ = CreateFontW(-12 * k_, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        NONANTIALIASED_QUALITY, DEFAULT_PITCH, L"Tahoma");
    bold_ = CreateFontW(-13 * k_, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        NONANTIALIASED_QUALITY, DEFAULT_PITCH, L"Tahoma");
  }
  ~Painter() {
    DeleteObject(font_);
    DeleteObject(bold_);
  }

  // Order matters: background first, then grid lines, then labels over the lines, then the frame
  // last so nothing covers it. Transparent mode keeps text from painting its own background over
  // the plates.
  void Paint() {
    RECT all = {0, 0, r_.width, r_.height};
    Fill(all, kBackground);
    SetBkMode(dc_, TRANSPARENT);
    SelectObject(dc_, font_);
    Graticule();
    Corners();
    Caption();
    Frame(all, kBorder);
  }

 private:
  // Linear mapping: lon1 lands at x = 0 and lon2 at the width; lat1 at the top and lat2 at the
  // bottom. With lon1 10, lon2 20 and width 1000, longitude 15 maps to 500.
  double X(double lon) const { return (lon - r_.lon1) / (r_.lon2 - r_.lon1) * r_.width; }
  double Y(double lat) const { return (r_.lat1 - lat) / (r_.lat1 - r_.lat2) * r_.height; }

  void Fill(const RECT& rc, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc_, &rc, b);
    DeleteObject(b);
  }
  // Draws k_ one-pixel rectangles, each one pixel further in, giving a border k_ pixels wide that
  // stays inside rc.
  void Frame(const RECT& rc, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    RECT edge = rc;
    for (int i = 0; i < k_; ++i) {
      FrameRect(dc_, &edge, b);
      InflateRect(&edge, -1, -1);
    }
    DeleteObject(b);
  }
  void Line(int x1, int y1, int x2, int y2, COLORREF c) {
    HPEN pen = CreatePen(PS_SOLID, k_, c);
    HGDIOBJ old = SelectObject(dc_, pen);
    MoveToEx(dc_, x1, y1, nullptr);
    LineTo(dc_, x2, y2);
    SelectObject(dc_, old);
    DeleteObject(pen);
  }
  SIZE Measure(const std::wstring& t) {
    SIZE sz{};
    GetTextExtentPoint32W(dc_, t.c_str(), static_cast<int>(t.size()), &sz);
    return sz;
  }
  // Text on a small white plate, its top-left at (x, y), kept inside the
  // picture.
  void Label(const std::wstring& t, int x, int y) {
    // The plate is the text size plus pad on each side. The clamp moves it left or up to fit; if
    // the picture is narrower than the plate, max puts it at 0.
    SIZE sz = Measure(t);
    int pad = 2 * k_;
    // Bold glyphs overhang their advance width a little.
    sz.cx += 4 * k_;
    x = std::max(0, std::min(x, r_.width - static_cast<int>(sz.cx) - 2 * pad));
    y = std::max(0, std::min(y, r_.height - static_cast<int>(sz.cy) - 2 * pad));
    RECT plate = {x, y, x + sz.cx + 2 * pad, y + sz.cy + 2 * pad};
    Fill(plate, kPanel);
    Frame(plate, kBorder);
    SetTextColor(dc_, kInk);
    TextOutW(dc_, x + pad, y + pad, t.c_str(), static_cast<int>(t.size()));
  }

  // Visits the round values of a step between a and b (at most a few dozen,
  // whatever the numbers).
  template <typename F>
  void EachLine(double a, double b, int pixels, F draw) {
    // The bounds may come in either order. An empty, negative or non-finite span draws nothing.
    double lo = std::min(a, b), hi = std::max(a, b), span = hi - lo;
    if (!(span > 0) || !std::isfinite(span)) return;
    // About one line per 90 scaled pixels, between 2 and 10: 800 pixels at k_ 1 asks for 8.
    int target = std::clamp(pixels / (90 * k_), 2, 10);
    int decimals = 0;
    double step = NiceStep(span, target, &decimals);
    // Index of the first multiple of step at or above lo: lo -7.3 with step 2 gives ceil(-3.65) =
    // -3, so the first line is at -6.
    double first = std::ceil(lo / step);
    // The 64 cap bounds the loop even if rounding makes the step much smaller than the span needs.
    for (int i = 0; i < 64; ++i) {
      double v = (first + i) * step;
      if (v > hi) break;
      // Snaps values within rounding error of zero, such as -0 or 1e-17, to 0, so they print "0°"
      // and get the zero-line colour.
      if (std::fabs(v) < step * 1e-9) v = 0;
      draw(v, decimals);
    }
  }

  // Meridian labels run along the top below the corner plates, parallel
  // labels down the left edge just above their line.
  void Graticule() {
    // Same height as a Label plate: text height plus twice the 2*k_ padding.
    int plate = Measure(L"0").cy + 4 * k_;
    EachLine(r_.lon1, r_.lon2, r_.width, [&](double lon, int decimals) {
      int x = static_cast<int>(std::lround(X(lon)));
      // Lines within k_ of an edge are skipped; the frame already draws there.
      if (x <= k_ || x >= r_.width - k_) return;  // that is the frame
      Line(x, 0, x, r_.height, lon == 0 ? kZeroLine : kGrid);
      Label(Degrees(lon, decimals, L'E', L'W'), x + 3 * k_, plate + 10 * k_);
    });
    EachLine(r_.lat1, r_.lat2, r_.height, [&](double lat, int decimals) {
      int y = static_cast<int>(std::lround(Y(lat)));
      if (y <= k_ || y >= r_.height - k_) return;
      Line(0, y, r_.width, y, lat == 0 ? kZeroLine : kGrid);
      // The parallel's label plate ends 2*k_ above its line.
      Label(Degrees(lat, decimals, L'N', L'S'), 6 * k_, y - plate - 2 * k_);
    });
  }

  static std::wstring Corner(double lat, double lon) {
    return Degrees(lat, 5, L'N', L'S') + L"  " + Degrees(lon, 5, L'E', L'W');
  }

  void Corners() {
    const int m = 4 * k_;
    std::wstring tl = Corner(r_.lat1, r_.lon1), tr = Corner(r_.lat1, r_.lon2);
    std::wstring bl = Corner(r_.lat2, r_.lon1), br = Corner(r_.lat2, r_.lon2);
    // h is the plate height, so the bottom plates end m above the bottom edge. Label's clamp keeps
    // the right-hand plates inside.
    int h = Measure(tl).cy + 4 * k_;
    Label(tl, m, m);
    Label(tr, r_.width - Measure(tr).cx - 4 * k_ - m, m);
    Label(bl, m, r_.height - h - m);
    Label(br, r_.width - Measure(br).cx - 4 * k_ - m, r_.height - h - m);
  }

  void Caption() {
    // The caption is measured and drawn in bold, then the normal font is restored for anything
    // drawn after it.
    SelectObject(dc_, bold_);
    std::wstring t = L"Tessellor test map  " + std::to_wstring(r_.width) + L" x " +
                     std::to_wstring(r_.height) + L" px  magnify " +
                     std::to_wstring(r_.magnify);
    SIZE sz = Measure(t);
    // Centred horizontally and placed one text line plus margins above the bottom edge, clear of
    // the bottom corner plates.
    Label(t, (r_.width - sz.cx) / 2, r_.height - sz.cy - 4 * k_ - 8 * k_ - Measure(L"0").cy);
    SelectObject(dc_, font_);
  }

  HDC dc_;
  // Held by reference, so a Painter must not outlive the Request it was built from.
  const Request& r_;
  int k_;
  HFONT font_, bold_;
};

// Draws the map into a 32-bit top-down DIB; the pixels are copied out.
bool Draw(const Request& r, std::vector<BYTE>* pixels) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = r.width;
  // A negative height makes the DIB top-down, so row 0 is the top. At 32 bits each row is width*4
  // bytes with no padding, the stride EncodeGif assumes.
  bi.bmiHeader.biHeight = -r.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return false;
  HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib || !bits) {
    DeleteDC(dc);
    return false;
  }
  HGDIOBJ old = SelectObject(dc, dib);
  {
    // The inner scope deletes the Painter's fonts while the DC still exists.
    Painter p(dc, r);
    p.Paint();
  }
  // GDI may batch drawing calls; the flush makes sure the bits are complete before they are
  // copied.
  GdiFlush();
  const BYTE* b = static_cast<const BYTE*>(bits);
  pixels->assign(b, b + static_cast<size_t>(r.width) * r.height * 4);
  SelectObject(dc, old);
  DeleteObject(dib);
  DeleteDC(dc);
  return true;
}

WICColor ToWic(COLORREF c) {
  // COLORREF stores red in the low byte, while WICColor is ARGB with red high, so the bytes are
  // rearranged and alpha set opaque. Example: kGrid RGB(110,140,180) becomes 0xFF6E8CB4.
  return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// Encodes the pixels as an 8-bit GIF in memory.
HRESULT EncodeGif(const Request& r, std::vector<BYTE>& pixels, std::string* gif) {
  ComPtr<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&factory));
  if (FAILED(hr)) return hr;
  ComPtr<IWICBitmap> source;
  UINT stride = static_cast<UINT>(r.width) * 4;
  hr = factory->CreateBitmapFromMemory(r.width, r.height, GUID_WICPixelFormat32bppBGR,
                                       stride, stride * r.height, pixels.data(), &source);
  if (FAILED(hr)) return hr;

  // The six map colours plus black and red make eight entries. Without dithering, each pixel is
  // mapped to one of them.
  WICColor colours[8] = {ToWic(kBackground), ToWic(kGrid), ToWic(kZeroLine),
                         ToWic(kInk),        ToWic(kPanel), ToWic(kBorder),
                         0xFF000000u,        0xFFFF0000u};
  ComPtr<IWICPalette> palette;
  if (FAILED(hr = factory->CreatePalette(&palette))) return hr;
  if (FAILED(hr = palette->InitializeCustom(colours, 8))) return hr;

  ComPtr<IWICFormatConverter> indexed;
  if (FAILED(hr = factory->CreateFormatConverter(&indexed))) return hr;
  hr = indexed->Initialize(source.Get(), GUID_WICPixelFormat8bppIndexed,
                           WICBitmapDitherTypeNone, palette.Get(), 0.0,
                           WICBitmapPaletteTypeCustom);
  if (FAILED(hr)) return hr;

  ComPtr<IStream> stream;
  // The HGLOBAL grows as the encoder writes, and TRUE frees it when the stream is released.
  if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return hr;
  ComPtr<IWICBitmapEncoder> encoder;
  hr = CoCreateInstance(CLSID_WICGifEncoder, nullptr, CLSCTX_INPROC_SERVER,
                        IID_PPV_ARGS(&encoder));
  if (FAILED(hr)) return hr;
  if (FAILED(hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache))) return hr;
  encoder->SetPalette(palette.Get());  // a global palette is optional for GIF
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> props;
  if (FAILED(hr = encoder->CreateNewFrame(&frame, &props))) return hr;
  if (FAILED(hr = frame->Initialize(props.Get()))) return hr;
  if (FAILED(hr = frame->SetSize(r.width, r.height))) return hr;
  // SetPixelFormat may replace the format with the nearest one the encoder supports, so the result
  // is checked.
  WICPixelFormatGUID format = GUID_WICPixelFormat8bppIndexed;
  if (FAILED(hr = frame->SetPixelFormat(&format))) return hr;
  if (format != GUID_WICPixelFormat8bppIndexed) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  if (FAILED(hr = frame->SetPalette(palette.Get()))) return hr;
  if (FAILED(hr = frame->WriteSource(indexed.Get(), nullptr))) return hr;
  if (FAILED(hr = frame->Commit())) return hr;
  if (FAILED(hr = encoder->Commit())) return hr;

  HGLOBAL mem = nullptr;
  if (FAILED(hr = GetHGlobalFromStream(stream.Get(), &mem))) return hr;
  STATSTG st{};
  // The stream's size is used, not the HGLOBAL's, because the memory block can be larger than the
  // bytes written.
  if (FAILED(hr = stream->Stat(&st, STATFLAG_NONAME))) return hr;
  const char* data = static_cast<const char*>(GlobalLock(mem));
  if (!data) return E_OUTOFMEMORY;
  gif->assign(data, static_cast<size_t>(st.cbSize.QuadPart));
  GlobalUnlock(mem);
  return S_OK;
}

bool WriteWhole(const std::wstring& path, const std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
  // A short or failed write removes the file, so no partial picture is left under the requested
  // name.
  if (!ok || written != bytes.size()) {
    DeleteFileW(path.c_str());
    return false;
  }
  return true;
}

void Complain(const std::wstring& text) {
  // A program without a console: the reason goes to the debugger channel,
  // never to a box that would stop the waiting server.
  OutputDebugStringW((L"tessellor: " + text + L"\n").c_str());
}

// A bad request returns 2 before anything is drawn or written. Drawing happens before COM starts,
// and COM is held only for the encoding.
int Render(const std::wstring& args) {
  Request r;
  std::wstring why;
  if (!tessellor::ParseRequest(args, &r, &why)) {
    Complain(why);
    return 2;
  }
  std::vector<BYTE> pixels;
  if (!Draw(r, &pixels)) {
    Complain(L"cannot draw a picture of that size");
    return 3;
  }
  std::string gif;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
  HRESULT hr = EncodeGif(r, pixels, &gif);
  CoUninitialize();
  if (FAILED(hr)) {
    wchar_t code[16];
    // The HRESULT is formatted as eight hex digits for the debugger message.
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    Complain(std::wstring(L"GIF encoding failed, ") + code);
    return 3;
  }
  if (!WriteWhole(r.filename, gif)) {
    Complain(L"cannot write " + r.filename);
    return 4;
  }
  return 0;
}

// ---------------------------------------------------------------- config

constexpr int kIdClose = 100;

LRESULT CALLBACK ConfigProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      // IDCANCEL reaches here when Escape is pressed, through IsDialogMessageW in the loop. Either
      // command destroys the window, and WM_DESTROY then ends the loop.
      if (LOWORD(wp) == kIdClose || LOWORD(wp) == IDCANCEL) DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

int ShowConfig(HINSTANCE inst, int show) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = ConfigProc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"TessellorConfig";
  RegisterClassW(&wc);
  // A 340 x 170 client area, enlarged to the outer window size for this style.
  RECT rc = {0, 0, 340, 170};
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  AdjustWindowRect(&rc, style, FALSE);
  HWND w = CreateWindowW(wc.lpszClassName, L"Tessellor configuration", style,
                         CW_USEDEFAULT, CW_USEDEFAULT, rc.right - rc.left,
                         rc.bottom - rc.top, nullptr, nullptr, inst, nullptr);
  if (!w) return 1;
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  const wchar_t* lines[] = {
      L"Tessellor test renderer",
      L"Map data: none, draws a labelled graticule",
      L"Output: 8-bit GIF at the requested size",
      L"Magnification: 0 (normal), 2 or 4",
  };
  int y = 14;
  for (const wchar_t* t : lines) {
    HWND l = CreateWindowW(L"STATIC", t, WS_CHILD | WS_VISIBLE, 16, y, 308, 20, w,
                           nullptr, inst, nullptr);
    SendMessageW(l, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    y += 24;
  }
  HWND ok = CreateWindowW(L"BUTTON", L"Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                          244, 130, 80, 26, w, reinterpret_cast<HMENU>(kIdClose), inst,
                          nullptr);
  SendMessageW(ok, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  ShowWindow(w, show);
  UpdateWindow(w);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    // IsDialogMessageW gives the window Tab, Enter and Escape handling. Messages it handles are
    // not dispatched again.
    if (IsDialogMessageW(w, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int show) {
  wchar_t self[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  // The program's own path is passed so that ArgumentsOf can leave only the request. Empty
  // arguments mean nobody asked for a map, so the configuration window is shown instead of
  // rendering.
  std::wstring args = tessellor::ArgumentsOf(GetCommandLineW(), std::wstring(self, n));
  if (args.empty()) return ShowConfig(inst, show);
  return Render(args);
}
