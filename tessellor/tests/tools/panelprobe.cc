// Works Tessellor's settings panel as a user would, for the renderer's
// end-to-end tests: starts tessellor.exe without a request, waits for its
// panel, types into its fields, presses a button and answers each warning
// box with OK.
//
//   panelprobe.exe TESSELLOR [ID=TEXT | ID#N | ?ID | !ID | ~MS]... PRESS [PRESS]
//
// ID is a control number of the panel: ID=TEXT types into it, ID#N picks
// entry N (from 0) of a list as a user does, ?ID prints "ID: <text>", with
// " (greyed)" when the control is disabled, !ID drops a list open (for a
// picture) and ~MS waits MS milliseconds. PRESS is "ok", "cancel" or
// "apply"; the presses are made in turn, the next once the panel is waiting
// again. Prints "panel", then "warning: <text>" for every box answered, then
// "exit <code>" when the program has ended, or "no panel" / "still running".
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWaitMs = 30000;

struct Find {
  DWORD pid;
  HWND skip;
  HWND found;
};

// A dialog window of the process captioned "Tessellor settings", not `skip`.
BOOL CALLBACK Match(HWND w, LPARAM arg) {
  auto* f = reinterpret_cast<Find*>(arg);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  wchar_t cls[32] = L"", caption[64] = L"";
  GetClassNameW(w, cls, 32);
  GetWindowTextW(w, caption, 64);
  if (pid == f->pid && w != f->skip && IsWindowVisible(w) && wcscmp(cls, L"#32770") == 0 &&
      wcscmp(caption, L"Tessellor settings") == 0) {
    f->found = w;
    return FALSE;
  }
  return TRUE;
}

HWND FindDialog(DWORD pid, HWND skip) {
  Find f{pid, skip, nullptr};
  EnumWindows(Match, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

std::string Utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  return s;
}

// The text of a message box: its static control's.
std::wstring BoxText(HWND box) {
  std::wstring text;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[16] = L"";
    GetClassNameW(c, cls, 16);
    wchar_t buf[1024] = L"";
    if (_wcsicmp(cls, L"Static") == 0 && GetWindowTextW(c, buf, 1024) > 0) text += buf;
  }
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  std::wstring line = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[1], &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 3;
  CloseHandle(pi.hThread);
  HWND panel = nullptr;
  for (DWORD waited = 0; !panel && waited < kWaitMs; waited += 50) {
    Sleep(50);
    panel = FindDialog(pi.dwProcessId, nullptr);
  }
  if (!panel) {
    std::printf("no panel\n");
    TerminateProcess(pi.hProcess, 1);
    return 4;
  }
  std::printf("panel\n");
  std::fflush(stdout);  // a script may wait for it
  for (int i = 2; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg[0] == L'?') {
      HWND item = GetDlgItem(panel, _wtoi(arg.c_str() + 1));
      // Asked, not read: GetWindowText gives another process's controls' text
      // as empty.
      wchar_t text[512] = L"";
      SendMessageW(item, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
      std::printf("%s: %s%s\n", Utf8(arg.substr(1)).c_str(), Utf8(text).c_str(),
                  IsWindowEnabled(item) ? "" : " (greyed)");
      continue;
    }
    if (arg[0] == L'!') {
      SendMessageW(GetDlgItem(panel, _wtoi(arg.c_str() + 1)), CB_SHOWDROPDOWN, TRUE, 0);
      continue;
    }
    if (arg[0] == L'~') {
      Sleep(static_cast<DWORD>(_wtoi(arg.c_str() + 1)));
      continue;
    }
    const size_t hash = arg.find(L'#');
    if (hash != std::wstring::npos) {
      const int id = _wtoi(arg.substr(0, hash).c_str());
      HWND list = GetDlgItem(panel, id);
      SendMessageW(list, CB_SETCURSEL, _wtoi(arg.c_str() + hash + 1), 0);
      // Picking an entry tells the panel; setting it from outside does not.
      SendMessageW(panel, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(list));
      continue;
    }
    const size_t eq = arg.find(L'=');
    if (eq != std::wstring::npos) {
      const int id = _wtoi(arg.substr(0, eq).c_str());
      SendMessageW(GetDlgItem(panel, id), WM_SETTEXT, 0,
                   reinterpret_cast<LPARAM>(arg.substr(eq + 1).c_str()));
      continue;
    }
    const int button = arg == L"ok" ? IDOK : arg == L"cancel" ? IDCANCEL : 313;  // Apply
    // Posted: the panel may answer with a box of its own, which waits.
    PostMessageW(panel, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(panel, button)));
    // Answer warnings until the panel waits for the user again or is gone.
    for (DWORD waited = 0; waited < 2000; waited += 50) {
      Sleep(50);
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
      if (HWND box = FindDialog(pi.dwProcessId, panel)) {
        std::printf("warning: %s\n", Utf8(BoxText(box)).c_str());
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        waited = 0;
      }
    }
  }
  if (WaitForSingleObject(pi.hProcess, kWaitMs) != WAIT_OBJECT_0) {
    std::printf("still running\n");
    TerminateProcess(pi.hProcess, 1);
    return 5;
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  std::printf("exit %lu\n", static_cast<unsigned long>(code));
  CloseHandle(pi.hProcess);
  return 0;
}
