// maphost: plays UI-View32 for the map server. It creates the server, hands
// it the host's form, events object and picture box, and calls it as the
// host does, one JSON line of script at a time, answering each with one
// JSON line.
#include <fcntl.h>
#include <io.h>
#include <ocidl.h>
#include <olectl.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <windows.h>
#include <wrl/client.h>

#include <clocale>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "boxes.h"
#include "com_probe.h"
#include "dispatch.h"
#include "entry.h"
#include "host_objects.h"
#include "host_window.h"
#include "panel_watch.h"
#include "probe.h"
#include "server_call.h"
#include "window.h"
#include "windows/win32/views.h"

namespace maphost {
namespace {

using Microsoft::WRL::ComPtr;
using nlohmann::json;

// The ProgID host.create uses when its argument is missing, null or empty.
constexpr wchar_t kDefaultProgId[] = L"ZEMTARsvr.clsMapServ";

using ScriptError = std::invalid_argument;

// Owns the host objects handed to the server, the server itself and the per-line records. Run
// executes one script line. Describe then adds the host's state and clears what has built up
// (signals, message boxes, posted answers), so each answer reports only what happened since the
// previous one.
class Host {
 public:
  Host() : form_(new HostForm), picbox_(new PictureBox), other_(new OtherObject) {
    form_->Release();  // ComPtr took its own reference
    picbox_->Release();
    other_->Release();
    // Starts with a normal events object, so the server gets one unless a script chooses
    // otherwise.
    SetEvents("normal");
  }

  // The server is released, with messages pumped, while the form, picture box and events object
  // still exist; members are destroyed only after this body.
  ~Host() {
    ReleaseServer();
    if (formWindow_) DestroyWindow(formWindow_);
  }

  json Run(const json& line);
  // Adds what every answer carries: the host's side after the line.
  void Describe(json& out);
  // The line of host.on_post, run when the form window is handed
  // MAPHOST_WM_RUN_POSTED.
  void RunPosted();
  void ReleaseServer() {
    server_.Reset();
    // Let the server's windows finish closing while the host objects live.
    Pump(50);
  }

 private:
  HRESULT Action(const std::string& name, const json& args, json& out);
  HRESULT Create(const std::wstring& progId);
  HRESULT Invoke(const json& args, json& out);
  HRESULT Floor(const json& args, json& out);
  void MakeFormWindow();
  void SetEvents(const std::string& kind);
  HostObjects Objects() const;
  json PictureState() const;
  static void Pump(DWORD ms);

  ComPtr<HostForm> form_;
  ComPtr<PictureBox> picbox_;
  ComPtr<OtherObject> other_;
  ComPtr<IDispatch> events_;
  // Each kind is "normal", "none" or "notform"/"notpicbox". Objects turns it into the real object,
  // null, or the other object.
  std::string formKind_ = "normal", picboxKind_ = "normal";
  // Filled by HostEvents during server calls and drained by Describe.
  std::vector<Signal> signals_;
  // Drawn again after each server call that logged a new signal.
  std::vector<Station> stations_;
  ComPtr<IDispatch> server_;
  HWND formWindow_ = nullptr;
  // Null until host.on_post; RunPosted then runs a zero-millisecond sleep instead.
  json postedLine_;
  std::vector<json> posted_;  // answers of posted lines, for the next answer
  int serverCalls_ = 0;       // calls into the server under way
  // Used by host.com; set only by a successful Create and not cleared on release.
  CLSID clsid_ = CLSID_NULL;  // the server's class
  PanelWatch watch_;
};

// The Host comes from GWLP_USERDATA, which MakeFormWindow sets just after creation. A message that
// arrives before then finds no Host, runs nothing, and still returns 0.
LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == MAPHOST_WM_RUN_POSTED) {
    if (auto* host = reinterpret_cast<Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      host->RunPosted();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Running processes of this program file name, e.g. a renderer left behind.
int CountProcesses(const std::wstring& exe) {
  // Compares the bare executable name, ignoring case, not the full path; a failed snapshot counts
  // 0.
  int count = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  if (Process32FirstW(snap, &pe)) {
    do {
      if (lstrcmpiW(pe.szExeFile, exe.c_str()) == 0) ++count;
    } while (Process32NextW(snap, &pe));
  }
  CloseHandle(snap);
  return count;
}

// Milliseconds from the performance counter, with the frequency read once; only the difference
// between two calls means anything.
double NowMs() {
  static const LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
}

// What Wine does not count (it answers 0) is counted here another way.
//
// GDI objects: the live entries of Wine's handle table; a handle given by
// its table index alone (the upper word 0) is accepted whatever its
// generation.
DWORD GdiObjectCount() {
  DWORD n = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  // A nonzero system count is used as it is; only 0 starts the scan.
  if (n != 0) return n;
  for (uintptr_t index = 1; index < 0x4000; ++index)
    if (GetObjectType(reinterpret_cast<HGDIOBJ>(index << 2))) ++n;
  return n;
}

// Kernel handles: the values that name an open handle (multiples of 4).
DWORD HandleCount() {
  DWORD n = 0;
  // Same pattern: the system figure is used unless it is 0, and only then are the handle values
  // below 0x10000 probed.
  if (GetProcessHandleCount(GetCurrentProcess(), &n) && n != 0) return n;
  n = 0;
  DWORD flags = 0;
  for (uintptr_t value = 4; value < 0x10000; value += 4)
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++n;
  return n;
}

// Counts a window only when this process owns it, then visits its children through the same
// callback. It always returns TRUE so enumeration goes on.
BOOL CALLBACK CountOwnWindows(HWND h, LPARAM count) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid != GetCurrentProcessId()) return TRUE;
  ++*reinterpret_cast<DWORD*>(count);
  EnumChildWindows(h, CountOwnWindows, count);
  return TRUE;
}

// USER objects; under Wine the process's windows, the bulk of them.
DWORD UserObjectCount() {
  DWORD n = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  if (n != 0) return n;
  EnumWindows(CountOwnWindows, reinterpret_cast<LPARAM>(&n));
  return n;
}

// Argument readers. A missing argument or a wrong JSON type throws ScriptError, which Run turns
// into an answer with error number -1 before anything is called. Int accepts only JSON integers,
// so 5.0 is refused.
std::string Str(const json& args, size_t i, const char* what) {
  if (i >= args.size() || !args[i].is_string())
    throw ScriptError(std::string(what) + " (a text) is needed");
  return args[i].get<std::string>();
}

long long Int(const json& args, size_t i, const char* what) {
  if (i >= args.size() || !args[i].is_number_integer())
    throw ScriptError(std::string(what) + " (an integer) is needed");
  return args[i].get<long long>();
}

// Dispatches every queued message of this thread, then waits for new input or the deadline,
// repeating until ms have passed. Pump(0) makes one round of dispatch and returns.
void Host::Pump(DWORD ms) {
  ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    ULONGLONG now = GetTickCount64();
    if (now >= end) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
}

void Host::SetEvents(const std::string& kind) {
  static const std::pair<const char*, EventsKind> kinds[] = {
      {"normal", EventsKind::kNormal}, {"nosignal", EventsKind::kNoSignal},
      {"writer", EventsKind::kWriter}, {"failing", EventsKind::kFailing}};
  // "none" leaves the server a null events object. Every other accepted name builds a new
  // HostEvents logging into signals_. Attach takes over the reference that new created and
  // releases the previous object.
  if (kind == "none") {
    events_.Reset();
    return;
  }
  for (const auto& [name, k] : kinds) {
    if (kind != name) continue;
    events_.Attach(new HostEvents(k, &signals_));
    return;
  }
  throw ScriptError("events kind must be normal, nosignal, writer, failing or none");
}

HostObjects Host::Objects() const {
  auto pick = [&](const std::string& kind, IDispatch* real) -> IDispatch* {
    // For example, form kind "notform" hands the server the other object where the form belongs;
    // the events object goes through as it is.
    return kind == "normal" ? real : kind == "none" ? nullptr : other_.Get();
  };
  return {pick(picboxKind_, picbox_.Get()), events_.Get(), pick(formKind_, form_.Get())};
}

json Host::PictureState() const {
  // Read through the box's C++ accessors, not through dispatch, so building the answer never
  // counts as a call on the box.
  const PictureBox& p = *picbox_.Get();
  return {{"scaleMode", p.scale_mode()}, {"scaleLeft", p.ScaleLeft()},
          {"scaleTop", p.ScaleTop()},    {"scaleWidth", p.ScaleWidth()},
          {"scaleHeight", p.ScaleHeight()}, {"width", p.width()},
          {"height", p.height()},        {"autoSize", p.auto_size()},
          {"empty", p.empty()},          {"source", p.source()},
          {"drawMode", p.draw_mode()},   {"drawWidth", p.draw_width()},
          {"foreColor", p.fore_color()}};
}

HRESULT Host::Create(const std::wstring& progId) {
  // The old server is released first, so a failed create leaves none. CLSCTX_INPROC_SERVER loads
  // only DLL servers into this process.
  server_.Reset();
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&server_));
  if (SUCCEEDED(hr)) clsid_ = clsid;
  return hr;
}

HRESULT Host::Action(const std::string& name, const json& args, json& out) {
  // Throws before any message is sent when this process has no control panel window.
  auto needPanel = [] {
    HWND panel = FindOwnWindow(ZEMTAR_PANEL_CLASS);
    if (!panel) throw ScriptError("there is no control panel");
    return panel;
  };
  if (name == "host.create") {
    std::wstring progId = args.empty() || args[0].is_null() ? L"" : Wide(Str(args, 0, "the ProgID"));
    if (progId.empty()) progId = kDefaultProgId;
    out["progid"] = Utf8(progId);
    return Create(progId);
  }
  if (name == "host.create_from_maps") {
    json entries = json::array();
    HRESULT hr = REGDB_E_CLASSNOTREG;
    // Tries NAME.clsMapServ for each entry in order until one is created, but lists every name.
    // The result is the HRESULT of the last Create attempted, or REGDB_E_CLASSNOTREG when none was
    // attempted.
    for (const auto& entry : MapServerEntries()) {
      entries.push_back(Utf8(entry));
      if (server_) continue;
      std::wstring progId = entry + L".clsMapServ";
      hr = Create(progId);
      if (SUCCEEDED(hr)) out["progid"] = Utf8(progId);
    }
    out["entries"] = entries;
    return hr;
  }
  if (name == "host.create_from_entry") {
    json titles = json::array();
    HRESULT hr = REGDB_E_CLASSNOTREG;
    // Same as above but driven by entry titles; ReadMapEntries has already dropped entries whose
    // title names no server.
    for (const auto& entry : ReadMapEntries()) {
      titles.push_back(Utf8(entry.title));
      if (server_) continue;
      hr = Create(entry.progId);
      if (SUCCEEDED(hr)) {
        out["entry"] = Utf8(entry.file);
        out["title"] = Utf8(entry.title);
        out["progid"] = Utf8(entry.progId);
      }
    }
    out["entries"] = titles;
    return hr;
  }
  if (name == "host.stations") {
    // Without arguments the demo stations are used; malformed JSON throws invalid_argument, which
    // becomes a script error. The stations are drawn at once and kept for redrawing when a new
    // signal arrives.
    stations_ = args.empty() ? DemoStations() : StationsFromJson(args[0]);
    picbox_->DrawStations(stations_);
    json placed = json::array();
    for (const auto& s : stations_) placed.push_back({Utf8(s.name), s.lat, s.lon});
    out["stations"] = placed;
    return S_OK;
  }
  if (name == "host.com") {
    if (!server_) throw ScriptError("no server: use host.create first");
    out["com"] = ProbeCom(server_.Get(), clsid_);
    return S_OK;
  }
  if (name == "host.release") {
    ReleaseServer();
    return S_OK;
  }
  if (name == "host.caption") {
    form_->set_caption(Wide(Str(args, 0, "the caption")));
    return S_OK;
  }
  if (name == "host.size") {
    long long w = Int(args, 0, "the width"), h = Int(args, 1, "the height");
    // Sizes a real window can have, including none at all and very wide
    // strips; the raster stays below 256 megabytes.
    if (w < 0 || h < 0 || w > 65535 || h > 65535 || w * h > 64LL * 1024 * 1024)
      throw ScriptError("size out of range");
    picbox_->Resize(static_cast<int>(w), static_cast<int>(h));
    return S_OK;
  }
  if (name == "host.pixel") {
    long long x = Int(args, 0, "x"), y = Int(args, 1, "y");
    // Checked against the raster, so a zero-width box still has pixel 0,0.
    if (x < 0 || y < 0 || x >= picbox_->raster_width() || y >= picbox_->raster_height())
      throw ScriptError("pixel outside the picture box");
    // The raster is top-down without row padding, so pixel (x, y) sits at y times the raster width
    // plus x. Read as a little-endian word, BGRX puts red in the high byte of the low 24 bits, so
    // pure red reads 0xFF0000.
    uint32_t bgrx = picbox_->pixels()[y * picbox_->raster_width() + x];
    out["pixel"] = static_cast<int>(bgrx & 0xFFFFFF);  // 0xRRGGBB
    return S_OK;
  }
  // Saves the reported size, not the raster.
  if (name == "host.save")
    return SavePng(Wide(Str(args, 0, "the path")), picbox_->width(), picbox_->height(),
                   picbox_->pixels());
  if (name == "host.screenshot") return SaveScreen(Wide(Str(args, 0, "the path")));
  if (name == "host.events") {
    SetEvents(Str(args, 0, "the kind"));
    return S_OK;
  }
  if (name == "host.form" || name == "host.picbox") {
    std::string kind = Str(args, 0, "the kind");
    const char* other = name == "host.form" ? "notform" : "notpicbox";
    // Each of form and picbox accepts normal, none, or its own "not" kind. The choice affects only
    // what later server calls receive.
    if (kind != "normal" && kind != "none" && kind != other)
      throw ScriptError("kind must be normal, " + std::string(other) + " or none");
    (name == "host.form" ? formKind_ : picboxKind_) = kind;
    return S_OK;
  }
  if (name == "host.setlocale") {
    // What another component of the host's process may do: switch the C
    // runtime's process-wide locale (e.g. "German" for a decimal comma).
    const wchar_t* set = _wsetlocale(LC_ALL, Wide(Str(args, 0, "the locale name")).c_str());
    // A null locale in the answer means _wsetlocale refused the name and left the locale as it
    // was.
    out["locale"] = set ? json(Utf8(set)) : json();
    return S_OK;
  }
  if (name == "host.processes") {
    out["processes"] = CountProcesses(Wide(Str(args, 0, "the program's file name")));
    return S_OK;
  }
  if (name == "host.form_window") {
    MakeFormWindow();
    out["window"] = formWindow_ != nullptr;
    // MakeFormWindow does nothing when the window exists, so a second request succeeds again.
    return formWindow_ ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  }
  if (name == "host.on_post") {
    if (args.empty() || !args[0].is_array()) throw ScriptError("the line (an array) is needed");
    // Only checked to be an array here; Run checks the rest when the message arrives.
    postedLine_ = args[0];
    return S_OK;
  }
  if (name == "host.floor") return Floor(args, out);
  if (name == "host.pump" || name == "host.sleep") {
    long long ms = Int(args, 0, "the milliseconds");
    if (ms < 0 || ms > 600000) throw ScriptError("milliseconds out of range");
    // Pump dispatches messages, posted lines included, while the time runs. Sleep blocks the
    // thread, so those messages wait in the queue.
    if (name == "host.pump")
      Pump(static_cast<DWORD>(ms));
    else
      Sleep(static_cast<DWORD>(ms));
    return S_OK;
  }
  if (name == "host.resources") {
    // What a long session costs the host's process: memory, kernel handles
    // and window-system objects.
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(),
                                 reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                                 sizeof memory))
      return HRESULT_FROM_WIN32(GetLastError());
    // Wine fills the commit charge but not PrivateUsage; on Windows the two
    // are the same figure.
    const SIZE_T priv = memory.PrivateUsage ? memory.PrivateUsage : memory.PagefileUsage;
    out["resources"] = {{"privateBytes", static_cast<uint64_t>(priv)},
                        {"workingSet", static_cast<uint64_t>(memory.WorkingSetSize)},
                        {"handles", HandleCount()},
                        {"gdiObjects", GdiObjectCount()},
                        {"userObjects", UserObjectCount()}};
    return S_OK;
  }
  if (name == "host.panel") {
    out["panel"] = DescribePanel(FindOwnWindow(ZEMTAR_PANEL_CLASS));
    out["panel"]["created"] = WindowsCreated(ZEMTAR_PANEL_CLASS);
    return S_OK;
  }
  if (name == "host.watch_panel") {
    long long ms = Int(args, 0, "the milliseconds between looks");
    if (ms < 1 || ms > 10000) throw ScriptError("milliseconds out of range");
    // Start fails while a watch runs; host.watched stops it and returns what it saw.
    if (!watch_.Start(static_cast<DWORD>(ms))) throw ScriptError("a watch runs already");
    return S_OK;
  }
  if (name == "host.watched") {
    out["watched"] = watch_.Stop();
    return S_OK;
  }
  if (name == "host.click_lamp" || name == "host.menu" || name == "host.close_panel" ||
      name == "host.panel_state") {
    HWND panel = needPanel();
    if (name == "host.click_lamp") {
      // SendMessageW runs the panel's handler synchronously, before the Pump below.
      SendMessageW(panel, WM_COMMAND, ZEMTAR_CMD_LAMP_CLICK, 0);
    } else if (name == "host.menu") {
      SendMessageW(panel, WM_COMMAND, static_cast<WPARAM>(Int(args, 0, "the command id")), 0);
    } else if (name == "host.close_panel") {
      SendMessageW(panel, WM_CLOSE, 0, 0);
    } else {
      std::string state = Str(args, 0, "the state");
      int show = state == "normal"      ? SW_SHOWNORMAL
                 : state == "minimized" ? SW_MINIMIZE
                 : state == "maximized" ? SW_MAXIMIZE
                                        : -1;
      // Any other state name maps to -1 and is refused.
      if (show < 0) throw ScriptError("state must be normal, minimized or maximized");
      if (show == SW_SHOWNORMAL) {
        // Restoring a window minimised from maximised brings back the
        // maximised state first; a second restore makes it normal.
        for (int i = 0; i < 2 && (IsIconic(panel) || IsZoomed(panel)); ++i)
          ShowWindow(panel, SW_RESTORE);
      }
      // After the restores, the requested state is applied on its own.
      ShowWindow(panel, show);
    }
    // A person's action is followed by the host's message loop.
    Pump(0);
    out["panel"] = DescribePanel(FindOwnWindow(ZEMTAR_PANEL_CLASS));
    return S_OK;
  }
  if (name == "host.about") {
    out["about"] = DescribeAbout(FindOwnWindow(ZEMTAR_ABOUT_CLASS));
    return S_OK;
  }
  if (name == "host.about_ok") {
    HWND about = FindOwnWindow(ZEMTAR_ABOUT_CLASS);
    if (!about) throw ScriptError("there is no about window");
    // Sends the WM_COMMAND a real click would produce, with BN_CLICKED and the button's own
    // handle, so the handler cannot tell it from a click.
    SendMessageW(about, WM_COMMAND, MAKEWPARAM(ZEMTAR_ID_ABOUT_OK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(about, ZEMTAR_ID_ABOUT_OK)));
    Pump(0);
    out["about"] = DescribeAbout(FindOwnWindow(ZEMTAR_ABOUT_CLASS));
    return S_OK;
  }
  if (name == "host.invoke") return Invoke(args, out);
  throw ScriptError("unknown host action " + name);
}

// Keeps one window per Host. The result of RegisterClassExW is not needed: once the class exists,
// CreateWindowExW finds it either way. The title starts as the form's caption.
void Host::MakeFormWindow() {
  if (formWindow_) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = FormProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = MAPHOST_FORM_CLASS;
  RegisterClassExW(&wc);
  formWindow_ = CreateWindowExW(0, MAPHOST_FORM_CLASS, form_->caption().c_str(),
                                WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, 700,
                                560, nullptr, nullptr, wc.hInstance, nullptr);
  if (!formWindow_) return;
  // The Host pointer lets FormProc reach RunPosted; set_window makes later caption puts change the
  // title.
  SetWindowLongPtrW(formWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  form_->set_window(formWindow_);
}

void Host::RunPosted() {
  json line = postedLine_.is_null() ? json::array({"host.sleep", 0}) : postedLine_;
  // When it ran: inside a call to the server (then the server let the
  // host's messages through), and whether the renderer was still at work.
  const bool inServerCall = serverCalls_ > 0;
  // The renderer counts as running while any process with its file name exists.
  const bool rendererRunning = CountProcesses(L"tessellor.exe") > 0;
  json out;
  try {
    // Run catches script errors itself. This catch takes other exceptions, such as JSON type
    // errors, so a posted line never throws into the window procedure.
    out = Run(line);
  } catch (const std::exception& e) {
    out = {{"error", {{"number", -1}, {"description", e.what()}}}};
  }
  out["inServerCall"] = inServerCall;
  out["rendererRunning"] = rendererRunning;
  // Kept for the "posted" field of the next answer, since output carries exactly one line per
  // script line.
  posted_.push_back(out);
}

// ["host.floor", RENDERER, REQUEST]: what a bare map server does for one
// map, and nothing more: start the renderer with the request the way the
// server does (quoted program path, minimised and active), wait for it,
// let messages through three times, load the picture it wrote into the
// picture box and set the box's scale to the request's corners, through
// the box's dispatch interface as the server reaches it. Field `floor`:
// `ms`, the time inside the host.
HRESULT Host::Floor(const json& args, json& out) {
  const std::wstring renderer = WindowsPath(Wide(Str(args, 0, "the renderer")));
  const std::wstring request = Wide(Str(args, 1, "the request"));
  // Finds "&key=" and takes the text up to the next "&" or the end. In "...&lon1=-5.5&lat1=58&..."
  // the value of lon1 is "-5.5". A key at the very start, with no "&" before it, is not found.
  auto value = [&](const wchar_t* key) {
    const std::wstring k = std::wstring(L"&") + key + L"=";
    const size_t at = request.find(k);
    if (at == std::wstring::npos) throw ScriptError("the request lacks " + Utf8(key));
    const size_t from = at + k.size();
    return request.substr(from, request.find(L'&', from) - from);
  };
  const std::wstring picture = value(L"filename");
  const float corner[4] = {std::stof(value(L"lon1")), std::stof(value(L"lat1")),
                           std::stof(value(L"lon2")), std::stof(value(L"lat2"))};
  // Left, top, width, height from the corners. lon1 -5.5, lat1 58, lon2 4.5 and lat2 50 give -5.5,
  // 58, 10, -8, so latitude falls down the box.
  const float scale[4] = {corner[0], corner[1], corner[2] - corner[0], corner[3] - corner[1]};

  const double start = NowMs();
  // The program path is quoted so spaces in it survive on the command line; the request follows
  // unchanged.
  std::wstring line = L"\"" + renderer + L"\" " + request;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWMINIMIZED;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(renderer.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return HRESULT_FROM_WIN32(GetLastError());
  CloseHandle(pi.hThread);
  // Waits without pumping, so the renderer has to finish while this thread's messages go
  // unanswered.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD exitCode = 1;
  GetExitCodeProcess(pi.hProcess, &exitCode);
  CloseHandle(pi.hProcess);
  // If GetExitCodeProcess fails, exitCode keeps 1 and the result is E_FAIL as well.
  if (exitCode != 0) return E_FAIL;  // nothing new to load
  // Three rounds, each emptying the queue, with no waiting between them.
  for (int i = 0; i < 3; ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  ComPtr<IDispatch> loaded;
  HRESULT hr = OleLoadPicturePath(const_cast<LPOLESTR>(picture.c_str()), nullptr, 0, 0,
                                  IID_IDispatch, reinterpret_cast<void**>(loaded.GetAddressOf()));
  if (FAILED(hr)) return hr;
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"Picture"), const_cast<LPOLESTR>(L"ScaleLeft"),
                      const_cast<LPOLESTR>(L"ScaleTop"), const_cast<LPOLESTR>(L"ScaleWidth"),
                      const_cast<LPOLESTR>(L"ScaleHeight")};
  DISPID ids[5];
  // Names are resolved through the box's own GetIDsOfNames, the way the server reaches it.
  for (int i = 0; i < 5; ++i)
    if (FAILED(hr = picbox_->GetIDsOfNames(IID_NULL, &names[i], 1, LOCALE_USER_DEFAULT, &ids[i])))
      return hr;
  DISPID put = DISPID_PROPERTYPUT;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = loaded.Get();
  // One named argument, DISPID_PROPERTYPUT, as every property put needs; the same params are
  // reused with v changed.
  DISPPARAMS params = {&v, &put, 1, 1};
  // v borrows loaded's pointer without AddRef and is never cleared, so loaded's ComPtr keeps the
  // one reference.
  if (FAILED(hr = picbox_->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUTREF,
                                  &params, nullptr, nullptr, nullptr)))
    return hr;
  // ScaleLeft, Top, Width and Height in that order. The first write switches the box to user mode.
  for (int i = 0; i < 4; ++i) {
    v.vt = VT_R4;
    v.fltVal = scale[i];
    if (FAILED(hr = picbox_->Invoke(ids[i + 1], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                                    &params, nullptr, nullptr, nullptr)))
      return hr;
  }
  // The time runs from the renderer's start to the last scale put.
  out["floor"] = {{"ms", NowMs() - start}};
  return S_OK;
}

// ["host.invoke", "picbox"|"form"|"events", MEMBER, "get"|"put"|"putref"|"method",
// values...]: uses the host's own objects as the server would, to check
// them or to put them into a state. A value {"picture": PATH} is a picture
// loaded from a file, {"image": true} the picture box's Image.
HRESULT Host::Invoke(const json& args, json& out) {
  std::string target = Str(args, 0, "the object");
  IDispatch* object = target == "picbox" ? static_cast<IDispatch*>(picbox_.Get())
                      : target == "form" ? static_cast<IDispatch*>(form_.Get())
                      : target == "events" ? events_.Get()
                                           : nullptr;
  if (!object) throw ScriptError("object must be picbox, form or events");
  std::wstring member = Wide(Str(args, 1, "the member"));
  std::string kind = Str(args, 2, "the kind of call");
  WORD flags = kind == "get"      ? DISPATCH_PROPERTYGET
               : kind == "put"    ? DISPATCH_PROPERTYPUT
               : kind == "putref" ? DISPATCH_PROPERTYPUTREF
               : kind == "method" ? DISPATCH_METHOD
                                  : 0;
  if (!flags) throw ScriptError("kind must be get, put, putref or method");
  // Str has already required three arguments, so the size cannot underflow. Values are stored
  // reversed because DISPPARAMS lists the last argument first.
  std::vector<VARIANT> values(args.size() - 3);
  for (size_t i = 3; i < args.size(); ++i) {
    VARIANT& v = values[args.size() - 1 - i];  // reversed, as dispatch wants
    VariantInit(&v);
    const json& a = args[i];
    if (a.is_boolean()) {
      v.vt = VT_BOOL;
      v.boolVal = a.get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (a.is_number_integer()) {
      v.vt = VT_I4;
      // JSON integers become VT_I4, other numbers VT_R8, and strings BSTRs.
      v.lVal = a.get<LONG>();
    } else if (a.is_number()) {
      v.vt = VT_R8;
      v.dblVal = a.get<double>();
    } else if (a.is_string()) {
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocString(Wide(a.get<std::string>()).c_str());
    } else if (a.is_object() && a.contains("picture")) {
      v.vt = VT_DISPATCH;
      std::wstring path = WindowsPath(Wide(a["picture"].get<std::string>()));
      HRESULT hr = OleLoadPicturePath(path.data(), nullptr, 0, 0, IID_IDispatch,
                                      reinterpret_cast<void**>(&v.pdispVal));
      if (FAILED(hr)) {
        for (auto& x : values) VariantClear(&x);
        return hr;
      }
    } else if (a.is_object() && a.contains("image")) {
      v.vt = VT_DISPATCH;
      IPictureDisp* image = nullptr;
      // A new snapshot of the raster each time, like a get of Image.
      picbox_->MakeImage(&image);
      v.pdispVal = image;
    } else {
      // Null, arrays and other values become a VT_DISPATCH with a null pointer.
      v.vt = VT_DISPATCH;  // Nothing
    }
  }
  LPOLESTR names[] = {member.data()};
  DISPID id = DISPID_UNKNOWN, put = DISPID_PROPERTYPUT;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  EXCEPINFO excep = {};
  VARIANT result;
  VariantInit(&result);
  if (SUCCEEDED(hr)) {
    // For puts, the named DISPID_PROPERTYPUT marks the last value as the new one, and no result is
    // asked for.
    bool isPut = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    DISPPARAMS params = {values.data(), isPut ? &put : nullptr,
                         static_cast<UINT>(values.size()), isPut ? 1u : 0u};
    UINT argErr = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                        isPut ? nullptr : &result, &excep, &argErr);
  }
  // The error is built from the HRESULT and EXCEPINFO before its strings are freed; SysFreeString
  // accepts null.
  out["error"] = ErrorJson(hr, &excep);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  // The result stays VT_EMPTY after puts and failures.
  out["value"] = VariantJson(result);
  VariantClear(&result);
  for (auto& x : values) VariantClear(&x);
  return hr;
}

json Host::Run(const json& line) {
  if (!line.is_array() || line.empty() || !line[0].is_string())
    throw ScriptError("a line is a JSON array that starts with a name");
  std::string name = line[0].get<std::string>();
  // The arguments are the rest of the line after the name.
  json args(line.begin() + 1, line.end());
  // Every answer starts with these keys, so its shape is the same whichever path runs.
  json out = {{"call", name}, {"hresult", nullptr}, {"result", nullptr},
              {"args", json::array()}, {"error", nullptr}};
  try {
    if (name.rfind("host.", 0) == 0) {
      HRESULT hr = Action(name, args, out);
      out["hresult"] = static_cast<uint32_t>(hr);
      // An action may set its own error, as Invoke does; otherwise the error comes from the
      // HRESULT.
      if (out["error"].is_null()) out["error"] = ErrorJson(hr, nullptr);
    } else {
      if (!server_) throw ScriptError("no server: use host.create first");
      // The signal count before the call tells whether the server announced a new map.
      const size_t signalled = signals_.size();
      // Raises serverCalls_ for the length of the call and lowers it in the destructor even if
      // CallServer throws. RunPosted can then see a message dispatched from inside the server
      // call.
      struct Counted {
        int& n;
        explicit Counted(int& count) : n(count) { ++n; }
        ~Counted() { --n; }
      } during(serverCalls_);
      CallOutcome r = CallServer(server_.Get(), name, args, Objects());
      // A new map is announced: the host marks its stations on it.
      if (signals_.size() > signalled) picbox_->DrawStations(stations_);
      out["hresult"] = static_cast<uint32_t>(r.hr);
      out["result"] = r.result;
      out["args"] = r.args;
      out["lowerBounds"] = r.lowerBounds;
      out["error"] = r.error;
    }
  } catch (const std::invalid_argument& e) {
    // The script asked for something the host cannot do; nothing was called.
    out["error"] = {{"number", -1}, {"description", e.what()}};
  }
  return out;
}

// Signals and message boxes are drained on every answer; "posted" appears only when some line ran
// from a posted message.
void Host::Describe(json& out) {
  json signals = json::array();
  for (const auto& s : signals_)
    signals.push_back({s.left, s.right, s.top, s.bottom, Utf8(s.title)});
  signals_.clear();
  json boxes = json::array();
  for (const auto& box : TakeBoxes())
    boxes.push_back({{"text", Utf8(box.text)}, {"caption", Utf8(box.caption)}, {"icon", box.icon},
                     {"owner", Utf8(box.owner)}, {"topmost", box.topmost},
                     {"coveredBy", Utf8(box.coveredBy)}});
  out["signals"] = signals;
  out["boxes"] = boxes;
  if (!posted_.empty()) {
    out["posted"] = posted_;
    posted_.clear();
  }
  out["caption"] = Utf8(form_->caption());
  out["picture"] = PictureState();
}

// For each line: strips a UTF-8 byte order mark from the first, drops a trailing CR, and skips
// blank lines without answering.
int RunScript(std::istream& in) {
  Host host;
  std::string text;
  bool first = true;
  while (std::getline(in, text)) {
    if (first && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    first = false;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    json out;
    try {
      out = host.Run(json::parse(text));
    } catch (const std::exception& e) {
      // Not JSON, or not a call at all.
      out = {{"call", nullptr},
             {"hresult", nullptr},
             {"result", nullptr},
             {"args", json::array()},
             {"error", {{"number", -1}, {"description", e.what()}}},
             {"line", text}};
    }
    host.Describe(out);
    // The replace handler turns bytes that are not UTF-8 into replacement characters instead of
    // throwing. Each answer is one line, flushed at once so a reader driving the host line by line
    // gets it without delay.
    std::string dumped = out.dump(-1, ' ', false, json::error_handler_t::replace);
    dumped += '\n';
    fwrite(dumped.data(), 1, dumped.size(), stdout);
    fflush(stdout);
  }
  host.ReleaseServer();
  return 0;
}

}  // namespace
}  // namespace maphost

int wmain(int argc, wchar_t** argv) {
  // Window mode runs its own loop under OLE and never reads a script.
  if (argc >= 2 && wcscmp(argv[1], L"--window") == 0) {
    if (FAILED(OleInitialize(nullptr))) return 1;
    int rc = maphost::RunWindow(std::vector<std::wstring>(argv + 2, argv + argc));
    OleUninitialize();
    return rc;
  }
  if (argc != 3 || wcscmp(argv[1], L"--script") != 0) {
    fputs("usage: maphost --script FILE|-\n"
          "       maphost --window [--area WEST,NORTH,EAST,SOUTH] [--progid PROGID] [--no-stations]\n",
          stderr);
    return 2;
  }
  // Binary mode keeps the C runtime from translating line ends: answers end in a bare LF, and
  // RunScript strips a CR from input itself.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  if (FAILED(OleInitialize(nullptr))) {
    fputs("maphost: OleInitialize failed\n", stderr);
    return 1;
  }
  // Started before the first line and stopped after the last, so message boxes from the whole
  // session are caught.
  maphost::StartBoxCatcher();
  int rc;
  if (wcscmp(argv[2], L"-") == 0) {
    rc = maphost::RunScript(std::cin);
  } else {
    FILE* f = _wfopen(maphost::WindowsPath(argv[2]).c_str(), L"rb");
    if (!f) {
      fwprintf(stderr, L"maphost: cannot read %ls\n", argv[2]);
      rc = 2;
    } else {
      std::string text;
      char buffer[4096];
      // The whole file is read into memory and run from a string stream, the same path as standard
      // input.
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
      fclose(f);
      std::istringstream script(text);
      rc = maphost::RunScript(script);
    }
  }
  maphost::StopBoxCatcher();
  OleUninitialize();
  return rc;
}
