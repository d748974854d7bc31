// The request parsing lives with the renderer; the stand-ins share it, and
// the helpers the small test renderers write their files with.
#pragma once

#include <windows.h>

#include <string>

#include "../../tessellor/src/request.h"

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
