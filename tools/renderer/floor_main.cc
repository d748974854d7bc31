// renderfloor: the least time any map server can take for one map from a
// given renderer: start it with the request the way the server does (quoted
// program path, minimised and active), wait for it through a SYNCHRONIZE
// handle, let messages through, and load the picture it wrote. Repeated N
// times; prints each time and the median in milliseconds.
//
//   renderfloor N RENDERER REQUEST
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "request.h"

namespace {

double Now() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// One start-wait-load cycle; false with a reason on the first failure.
bool Once(const std::wstring& renderer, const std::wstring& request,
          const std::wstring& picture, std::wstring* why) {
  std::wstring line = L"\"" + renderer + L"\" " + request;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWMINIMIZED;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(renderer.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &si, &pi)) {
    *why = L"cannot start the renderer";
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pi.dwProcessId)) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  for (int i = 0; i < 3; ++i) Pump();
  IPicture* pic = nullptr;
  HRESULT hr = OleLoadPicturePath(const_cast<LPOLESTR>(picture.c_str()), nullptr, 0, 0,
                                  IID_IPicture, reinterpret_cast<void**>(&pic));
  if (FAILED(hr) || !pic) {
    *why = L"the renderer left no loadable picture";
    return false;
  }
  pic->Release();
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fputs("usage: renderfloor N RENDERER REQUEST\n", stderr);
    return 2;
  }
  int n = _wtoi(argv[1]);
  tessellor::Request r;
  std::wstring why;
  if (n < 1 || n > 10000 || !tessellor::ParseRequest(argv[3], &r, &why)) {
    fwprintf(stderr, L"renderfloor: bad count or request (%ls)\n", why.c_str());
    return 2;
  }
  if (FAILED(OleInitialize(nullptr))) return 1;
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    DeleteFileW(r.filename.c_str());  // a picture left from before proves nothing
    double start = Now();
    if (!Once(argv[2], argv[3], r.filename, &why)) {
      fwprintf(stderr, L"renderfloor: run %d: %ls\n", i + 1, why.c_str());
      OleUninitialize();
      return 1;
    }
    ms.push_back(Now() - start);
    printf("run %d %.2f ms\n", i + 1, ms.back());
  }
  OleUninitialize();
  std::sort(ms.begin(), ms.end());
  double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  printf("median %.2f ms\n", median);
  return 0;
}
