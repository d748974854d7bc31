// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessellor {

// The input's bytes, each as a code unit: what a file or the host may hand
// over, whatever its encoding.
inline std::wstring WideOf(const uint8_t* data, size_t size) {
  std::wstring w;
  w.reserve(size);
  for (size_t i = 0; i < size; ++i) w += static_cast<wchar_t>(data[i]);
  return w;
}

}  // namespace tessellor
