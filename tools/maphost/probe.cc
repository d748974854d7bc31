/*
 * Gathers what the tests check besides the server's calls: screenshots saved as PNG through WIC,
 * and JSON descriptions of this process's panel and about windows. SaveScreen copies the screen
 * into a top-down 32-bit DIB and passes its pixels to SavePng, which repacks them into 24-bit rows
 * before encoding. Both save paths go through WindowsPath first. FindOwnWindow finds a top-level
 * window of this process by class, and DescribePanel and DescribeAbout read its geometry, texts,
 * window properties and menus, giving most sizes in twips from the screen's horizontal DPI; a null
 * window yields {"exists": false}.
 */
#include "probe.h"

#include <wincodec.h>
#include <wrl/client.h>

#include <vector>

#include "dispatch.h"
#include "windows/win32/views.h"

namespace maphost {

using Microsoft::WRL::ComPtr;
using nlohmann::json;

// Only paths starting with '/' are mapped; any other path comes back unchanged, as does every path
// when kernel32 has no wine_get_dos_file_name export or that call returns null.
std::wstring WindowsPath(const std::wstring& path) {
  if (path.empty() || path[0] != L'/') return path;
  using ToDos = WCHAR*(CDECL*)(const char*);
  auto toDos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (!toDos) return path;
  WCHAR* dos = toDos(Utf8(path).c_str());
  if (!dos) return path;
  std::wstring out = dos;
  // The returned name is freed from the process heap once copied into out.
  HeapFree(GetProcessHeap(), 0, dos);
  return out;
}

HRESULT SavePng(const std::wstring& path, int width, int height,
                const uint32_t* pixels) {
  // 24-bit BGR is the one layout every PNG encoder takes without a converter.
  UINT stride = (static_cast<UINT>(width) * 3 + 3) & ~3u;
  // Each row takes stride bytes, width*3 rounded up to a multiple of 4: width 5 gives 15, padded
  // to 16, and the padding stays zero.
  std::vector<BYTE> rows(static_cast<size_t>(stride) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t p = pixels[static_cast<size_t>(y) * width + x];
      BYTE* d = &rows[static_cast<size_t>(y) * stride + x * 3];
      // The low three bytes of each BGRX pixel are kept in order and the fourth byte is dropped.
      d[0] = p & 0xFF;
      d[1] = (p >> 8) & 0xFF;
      d[2] = (p >> 16) & 0xFF;
    }
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  // SetPixelFormat may replace this with a format the encoder prefers, so any substitute is
  // rejected below because the rows hold only 24-bit BGR.
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr,
                                CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory));
  // Each step runs only if every earlier one succeeded, so the first failing HRESULT is the one
  // returned.
  if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
  if (SUCCEEDED(hr))
    hr = stream->InitializeFromFilename(WindowsPath(path).c_str(), GENERIC_WRITE);
  if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
  if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, nullptr);
  if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
  if (SUCCEEDED(hr)) hr = frame->SetSize(width, height);
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
  if (SUCCEEDED(hr) && format != GUID_WICPixelFormat24bppBGR) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  if (SUCCEEDED(hr))
    hr = frame->WritePixels(height, stride, static_cast<UINT>(rows.size()), rows.data());
  // The frame is committed before the encoder, which finishes the file.
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  return hr;
}

HRESULT SaveScreen(const std::wstring& path) {
  // Only the primary screen's size is captured, from its top-left corner.
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  if (w <= 0 || h <= 0) return E_FAIL;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A negative height makes the DIB top-down, the row order SavePng expects.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HRESULT hr = E_FAIL;
  if (dib) {
    HGDIOBJ old = SelectObject(mem, dib);
    if (BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY)) {
      // Ensures BitBlt's drawing has reached the DIB's memory before bits is read directly.
      GdiFlush();
      hr = SavePng(path, w, h, static_cast<uint32_t*>(bits));
    }
    // The DC's original bitmap is put back before the DIB is deleted.
    SelectObject(mem, old);
    DeleteObject(dib);
  }
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return hr;
}

namespace {

// Carries the class sought into MatchOwnWindow and the first match back out through the LPARAM.
struct Search {
  const wchar_t* cls;
  HWND found;
};

// Enumeration callbacks are plain functions: a lambda has no stdcall
// conversion on 32-bit targets.
BOOL CALLBACK MatchOwnWindow(HWND h, LPARAM p) {
  auto* s = reinterpret_cast<Search*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t name[64] = {};
  GetClassNameW(h, name, 64);
  // Returning FALSE stops enumeration at the first window of this process whose class matches.
  if (pid != GetCurrentProcessId() || wcscmp(name, s->cls) != 0) return TRUE;
  s->found = h;
  return FALSE;
}

// Lets AddStatic know which window's direct children to keep and where to append them.
struct Walk {
  HWND parent;
  nlohmann::json* out;
};

BOOL CALLBACK AddStatic(HWND child, LPARAM p);

}  // namespace

HWND FindOwnWindow(const wchar_t* cls) {
  Search search = {cls, nullptr};
  EnumWindows(MatchOwnWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

namespace {

// Falls back to 96 when the device reports no horizontal DPI.
int Dpi() {
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// At 1440 twips per inch, 150 pixels at 96 DPI give 2250 twips; MulDiv rounds the result.
int Twips(int pixels) { return MulDiv(pixels, 1440, Dpi()); }

std::string WindowText(HWND h) {
  int n = GetWindowTextLengthW(h);
  // The extra character holds the terminating null, and the resize keeps only what GetWindowTextW
  // actually copied.
  std::wstring s(n + 1, L'\0');
  s.resize(GetWindowTextW(h, s.data(), n + 1));
  return Utf8(s);
}

json Rect(const RECT& r, bool twips) {
  // With twips false the rectangle stays in raw pixels.
  auto f = [&](int v) { return twips ? Twips(v) : v; };
  return {{"left", f(r.left)}, {"top", f(r.top)}, {"width", f(r.right - r.left)},
          {"height", f(r.bottom - r.top)}};
}

// A child's rectangle in its parent's client coordinates.
RECT ChildRect(HWND parent, HWND child) {
  RECT r = {};
  GetWindowRect(child, &r);
  // Both corners are mapped from screen coordinates into the parent's client area.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

json ClientSize(HWND h) {
  RECT c = {};
  GetClientRect(h, &c);
  // A client rectangle starts at 0,0, so right and bottom are the width and height.
  return {{"width", Twips(c.right)}, {"height", Twips(c.bottom)}};
}

json Menus(HMENU menu) {
  json out = json::array();
  int n = menu ? GetMenuItemCount(menu) : 0;
  for (int i = 0; i < n; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
    info.dwTypeData = text;
    // One less than the buffer, leaving room for the terminating null.
    info.cch = 255;
    // Items whose info cannot be read are skipped, so list positions may then differ from menu
    // positions.
    if (!GetMenuItemInfoW(menu, i, TRUE, &info)) continue;
    json item = {{"text", Utf8(text)},
                 {"separator", (info.fType & MFT_SEPARATOR) != 0},
                 {"checked", (info.fState & MFS_CHECKED) != 0},
                 {"enabled", (info.fState & MFS_DISABLED) == 0}};
    // A submenu item gets its nested items, recursively, instead of a command id.
    if (info.hSubMenu)
      item["items"] = Menus(info.hSubMenu);
    else
      item["id"] = info.wID;
    out.push_back(item);
  }
  return out;
}

BOOL CALLBACK AddStatic(HWND child, LPARAM p) {
  auto* w = reinterpret_cast<Walk*>(p);
  wchar_t cls[32] = {};
  GetClassNameW(child, cls, 32);
  // EnumChildWindows also visits grandchildren, so only Static controls directly under the parent
  // are kept.
  if (_wcsicmp(cls, L"Static") != 0 || GetParent(child) != w->parent) return TRUE;
  json s = Rect(ChildRect(w->parent, child), true);
  s["id"] = GetDlgCtrlID(child);
  s["text"] = WindowText(child);
  w->out->push_back(s);
  return TRUE;
}

}  // namespace

json DescribePanel(HWND panel) {
  if (!panel) return {{"exists", false}};
  RECT r = {};
  GetWindowRect(panel, &r);
  WINDOWPLACEMENT place = {};
  place.length = sizeof place;
  GetWindowPlacement(panel, &place);
  const char* state = IsIconic(panel) ? "minimized" : IsZoomed(panel) ? "maximized" : "normal";
  HMENU menu = GetMenu(panel);
  json logging = json::array();
  // Each logging command's checked state in order; all three are false when the panel has no menu.
  for (UINT id : {ZEMTAR_CMD_LOGGING0, ZEMTAR_CMD_LOGGING1, ZEMTAR_CMD_LOGGING2})
    logging.push_back(menu && (GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0);
  HWND log = GetDlgItem(panel, ZEMTAR_ID_LOG);
  // Starts from the panel's screen rectangle in twips; update adds the remaining keys beside it.
  json out = Rect(r, true);
  out.update({{"exists", true},
              {"visible", IsWindowVisible(panel) != FALSE},
              {"caption", WindowText(panel)},
              {"state", state},
              {"normal", Rect(place.rcNormalPosition, true)},
              {"client", ClientSize(panel)},
              {"status", WindowText(GetDlgItem(panel, ZEMTAR_ID_STATUS))},
              {"lamp", static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(
                           GetPropW(panel, ZEMTAR_PROP_LAMP)))},
              {"textColour", static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(
                                 GetPropW(panel, ZEMTAR_PROP_TEXT)))},
              {"log", WindowText(log)},
              {"logBox", log ? Rect(ChildRect(panel, log), true) : json(nullptr)},
              {"logging", logging},
              {"menus", Menus(menu)}});
  return out;
}

json DescribeAbout(HWND about) {
  if (!about) return {{"exists", false}};
  RECT r = {};
  GetWindowRect(about, &r);
  json statics = json::array();
  Walk walk = {about, &statics};
  EnumChildWindows(about, AddStatic, reinterpret_cast<LPARAM>(&walk));
  // The window's screen rectangle is given twice, in pixels and in twips, next to the screen's
  // pixel size.
  return {{"exists", true},
          {"visible", IsWindowVisible(about) != FALSE},
          {"caption", WindowText(about)},
          {"pixels", Rect(r, false)},
          {"twips", Rect(r, true)},
          {"client", ClientSize(about)},
          {"topmost", (GetWindowLongW(about, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0},
          {"screen", {{"width", GetSystemMetrics(SM_CXSCREEN)},
                      {"height", GetSystemMetrics(SM_CYSCREEN)}}},
          {"statics", statics},
          {"legal", WindowText(GetDlgItem(about, ZEMTAR_ID_ABOUT_LEGAL))},
          {"url", WindowText(GetDlgItem(about, ZEMTAR_ID_ABOUT_URL))},
          {"ok", WindowText(GetDlgItem(about, ZEMTAR_ID_ABOUT_OK))}};
}

}  // namespace maphost
