// A renderer that writes a file at "filename" that is no picture at all.
#include <windows.h>

#include <string>

#include "request.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  tessellor::Request r;
  if (!OwnRequest(&r)) return 2;
  HANDLE f = CreateFileW(r.filename.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 4;
  static const char kText[] = "GIF? no: this renderer writes text, not a picture.\r\n";
  DWORD written = 0;
  WriteFile(f, kText, sizeof kText - 1, &written, nullptr);
  CloseHandle(f);
  return 0;
}
