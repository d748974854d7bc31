// Watches the server's control panel from a thread of its own while the
// host's thread is inside a call: what its status said, and when. The text
// is asked of the panel as any program asks a window for its text, so the
// host's thread answers it even while it waits for the renderer.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

namespace maphost {

class PanelWatch {
 public:
  ~PanelWatch() { Stop(); }
  // Looks every `everyMs` milliseconds; false when a watch already runs or
  // the thread cannot be made.
  bool Start(DWORD everyMs);
  // Ends the watch and returns what it saw, the status at the end included:
  // one entry per change of the status, {"ms": since the start, "status",
  // "lamp"}; null without a watch.
  nlohmann::json Stop();

 private:
  static DWORD WINAPI Run(void* self);
  // Notes the status when it differs from the last one noted.
  void Look();
  HANDLE thread_ = nullptr;
  HANDLE stop_ = nullptr;
  DWORD everyMs_ = 50;
  ULONGLONG start_ = 0;
  nlohmann::json seen_;
};

}  // namespace maphost
