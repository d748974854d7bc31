// A renderer that draws nothing itself: it copies a picture made beforehand
// to "filename", so a benchmark measures the server and not the drawing.
// The picture is %ZEMTAR_PREPARED_GIF% when set, else prepared.gif beside
// this program.
#include <windows.h>

#include <string>

#include "request.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  tessellor::Request r;
  std::wstring exe;
  if (!OwnRequest(&r, &exe)) return 2;
  wchar_t env[MAX_PATH * 4];
  DWORD e = GetEnvironmentVariableW(L"ZEMTAR_PREPARED_GIF", env, MAX_PATH * 4);
  std::wstring source = (e > 0 && e < MAX_PATH * 4)
                            ? std::wstring(env, e)
                            : exe.substr(0, exe.find_last_of(L'\\') + 1) + L"prepared.gif";
  return CopyFileW(source.c_str(), r.filename.c_str(), FALSE) ? 0 : 3;
}
