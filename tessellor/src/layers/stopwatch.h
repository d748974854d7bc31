// Milliseconds between laps, for the renderer's log of where a map's time
// went.
#pragma once

#include <chrono>

namespace tessellor {

class Stopwatch {
 public:
  // Since the last lap (or the watch's start).
  double Lap() {
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
    return ms;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace tessellor
