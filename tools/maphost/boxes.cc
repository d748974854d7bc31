#include "boxes.h"

#include <windows.h>

#include <map>
#include <set>

namespace maphost {
namespace {

// The toolchain's thread model has no std::thread or std::mutex.
SRWLOCK mu = SRWLOCK_INIT;
struct Lock {
  Lock() { AcquireSRWLockExclusive(&mu); }
  ~Lock() { ReleaseSRWLockExclusive(&mu); }
};
std::vector<MessageBoxRecord> boxes;   // guarded by mu
std::set<HWND> closed;                 // guarded by mu
HHOOK hook = nullptr;
// MAPHOST_BOX_HOLD_MS: how long a box stays up before it is closed, so that
// a screenshot can show it; 0 (the default) closes it at once.
DWORD holdMs = 0;
volatile LONG stopping = 0;
HANDLE watchdog = nullptr;

bool IsDialog(HWND h) {
  wchar_t cls[16] = {};
  GetClassNameW(h, cls, 16);
  return wcscmp(cls, L"#32770") == 0;
}

std::wstring Text(HWND h) {
  int n = GetWindowTextLengthW(h);
  std::wstring s(n + 1, L'\0');
  s.resize(GetWindowTextW(h, s.data(), n + 1));
  return s;
}

// Enumeration callbacks are plain functions: a lambda has no stdcall
// conversion on 32-bit targets.
BOOL CALLBACK FindIcon(HWND child, LPARAM found) {
  wchar_t cls[16] = {};
  GetClassNameW(child, cls, 16);
  if (_wcsicmp(cls, L"Static") != 0 ||
      (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
    return TRUE;
  *reinterpret_cast<HICON*>(found) =
      reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
  return FALSE;
}

BOOL CALLBACK CollectOwnDialogs(HWND h, LPARAM out) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid == GetCurrentProcessId() && IsDialog(h))
    reinterpret_cast<std::set<HWND>*>(out)->insert(h);
  return TRUE;
}

const char* IconName(HWND box) {
  HICON icon = nullptr;
  EnumChildWindows(box, FindIcon, reinterpret_cast<LPARAM>(&icon));
  if (!icon) return "none";
  const std::pair<LPCWSTR, const char*> known[] = {
      {IDI_HAND, "stop"}, {IDI_ASTERISK, "information"},
      {IDI_QUESTION, "question"}, {IDI_EXCLAMATION, "exclamation"}};
  for (const auto& [id, name] : known)
    if (LoadIconW(nullptr, id) == icon) return name;
  return "other";
}

// The class of the first visible window above the box in the z-order
// that overlaps it (a box that a person could not see whole), or "".
std::wstring CoveredBy(HWND box) {
  RECT mine{}, theirs{}, both{};
  GetWindowRect(box, &mine);
  for (HWND h = GetWindow(box, GW_HWNDPREV); h; h = GetWindow(h, GW_HWNDPREV)) {
    if (!IsWindowVisible(h) || !GetWindowRect(h, &theirs) ||
        !IntersectRect(&both, &mine, &theirs))
      continue;
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    return cls;
  }
  return L"";
}

// Records and closes the box once, whoever sees it first.
void Close(HWND box) {
  {
    Lock lock;
    if (!closed.insert(box).second) return;
  }
  wchar_t text[4096] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 4096);
  wchar_t owner[64] = {};
  if (HWND o = GetWindow(box, GW_OWNER)) GetClassNameW(o, owner, 64);
  MessageBoxRecord record{text, Text(box), IconName(box), owner,
                          (GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0,
                          CoveredBy(box)};
  // Every button of a message box ends it with its id; IDOK ends even a box
  // that shows no OK button.
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  Lock lock;
  boxes.push_back(std::move(record));
}

std::map<std::wstring, int> created;  // top-level windows by class; UI thread only

LRESULT CALLBACK CbtProc(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_ACTIVATE && holdMs == 0 && IsDialog(reinterpret_cast<HWND>(wp)))
    Close(reinterpret_cast<HWND>(wp));
  if (code == HCBT_CREATEWND &&
      !(reinterpret_cast<CBT_CREATEWNDW*>(lp)->lpcs->style & WS_CHILD)) {
    wchar_t cls[64] = {};
    GetClassNameW(reinterpret_cast<HWND>(wp), cls, 64);
    ++created[cls];
  }
  return CallNextHookEx(hook, code, wp, lp);
}

DWORD WINAPI Watch(void*) {
  std::map<HWND, ULONGLONG> seen;
  while (!InterlockedCompareExchange(&stopping, 0, 0)) {
    Sleep(25);
    std::set<HWND> now;
    EnumWindows(CollectOwnDialogs, reinterpret_cast<LPARAM>(&now));
    for (auto it = seen.begin(); it != seen.end();)
      it = now.count(it->first) ? std::next(it) : seen.erase(it);
    {
      Lock lock;
      for (auto it = closed.begin(); it != closed.end();)
        it = now.count(*it) ? std::next(it) : closed.erase(it);
    }
    for (HWND h : now) {
      auto [it, fresh] = seen.emplace(h, GetTickCount64());
      // A box still being filled in has no text yet; leave the hook its
      // turn first.
      if (!fresh && GetTickCount64() - it->second > (holdMs ? holdMs : 250)) Close(h);
    }
  }
  return 0;
}

}  // namespace

void StartBoxCatcher() {
  wchar_t hold[16] = {};
  if (GetEnvironmentVariableW(L"MAPHOST_BOX_HOLD_MS", hold, 16) > 0)
    holdMs = wcstoul(hold, nullptr, 10);
  hook = SetWindowsHookExW(WH_CBT, CbtProc, nullptr, GetCurrentThreadId());
  InterlockedExchange(&stopping, 0);
  watchdog = CreateThread(nullptr, 0, Watch, nullptr, 0, nullptr);
}

void StopBoxCatcher() {
  InterlockedExchange(&stopping, 1);
  if (watchdog) {
    WaitForSingleObject(watchdog, INFINITE);
    CloseHandle(watchdog);
    watchdog = nullptr;
  }
  if (hook) UnhookWindowsHookEx(hook);
  hook = nullptr;
}

int WindowsCreated(const std::wstring& cls) {
  auto it = created.find(cls);
  return it == created.end() ? 0 : it->second;
}

std::vector<MessageBoxRecord> TakeBoxes() {
  Lock lock;
  std::vector<MessageBoxRecord> out;
  out.swap(boxes);
  return out;
}

}  // namespace maphost
