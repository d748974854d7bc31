// Closes every message box shown in this process at once and keeps what it
// said, so that no run ever waits for a person.
#pragma once

#include <string>
#include <vector>

namespace maphost {

struct MessageBoxRecord {
  std::wstring text;
  std::wstring caption;
  const char* icon;  // "stop", "information", "question", "exclamation", "none", "other"
  std::wstring owner;  // class of the box's owner window, empty when it has none
  bool topmost;
  // Class of a window above the box that overlaps it, empty when none does.
  std::wstring coveredBy;
};

// Installs the hook on the calling thread and starts the watchdog that
// catches boxes of other threads or boxes the hook missed.
void StartBoxCatcher();
void StopBoxCatcher();
// Top-level windows of the class created on this thread so far.
int WindowsCreated(const std::wstring& cls);
// The boxes closed since the last call, oldest first.
std::vector<MessageBoxRecord> TakeBoxes();

}  // namespace maphost
