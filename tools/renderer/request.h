// The request parsing lives with the renderer; the stand-ins share it, and
// the helpers the small test renderers write their files with.
#pragma once

#include <windows.h>

#include <string>

#include "../../tessellor/src/request.h"

// The program's own path, and the request it was started with as the
// renderer reads its command line; false when there is none.
inline bool OwnRequest(tessellor::Request* r, std::wstring* exe = nullptr) {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  const std::wstring path(self, n);
  if (exe) *exe = path;
  std::wstring why;
  return tessellor::ParseRequest(tessellor::ArgumentsOf(GetCommandLineW(), path), r, &why);
}

// Writes `size` bytes to `path`, replacing it; false when any of it failed.
inline bool WriteBytes(const std::wstring& path, const void* bytes, DWORD size) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, bytes, size, &written, nullptr) && written == size;
  CloseHandle(h);
  return ok;
}

// A valid 1 x 1 white GIF: the picture of a renderer that tests something else.
inline bool WriteTinyGif(const std::wstring& path) {
  static const unsigned char kGif[] = {
      'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
      ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
  return WriteBytes(path, kGif, sizeof kGif);
}
