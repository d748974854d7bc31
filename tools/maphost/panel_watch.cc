#include "panel_watch.h"

#include <string>

#include "dispatch.h"
#include "probe.h"
#include "windows/win32/views.h"

namespace maphost {
bool PanelWatch::Start(DWORD everyMs) {
  if (thread_) return false;
  everyMs_ = everyMs;
  seen_ = nlohmann::json::array();
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  start_ = GetTickCount64();
  thread_ = stop_ ? CreateThread(nullptr, 0, &Run, this, 0, nullptr) : nullptr;
  if (!thread_ && stop_) {
    CloseHandle(stop_);
    stop_ = nullptr;
  }
  return thread_ != nullptr;
}

void PanelWatch::Look() {
  HWND panel = FindOwnWindow(ZEMTAR_PANEL_CLASS);
  HWND status = panel ? GetDlgItem(panel, ZEMTAR_ID_STATUS) : nullptr;
  if (!status) return;
  wchar_t text[256] = {};
  DWORD_PTR got = 0;
  // Sent to the host's thread; a thread that does not answer within the
  // time is itself a finding (the entry says so).
  if (!SendMessageTimeoutW(status, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text),
                           SMTO_ABORTIFHUNG, 2000, &got)) {
    seen_.push_back({{"ms", GetTickCount64() - start_}, {"unanswered", true}});
    return;
  }
  const std::string now = Utf8(std::wstring(text, got));
  if (!seen_.empty() && seen_.back().value("status", "") == now) return;
  const auto lamp =
      static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(GetPropW(panel, ZEMTAR_PROP_LAMP)));
  seen_.push_back({{"ms", GetTickCount64() - start_}, {"status", now}, {"lamp", lamp}});
}

DWORD WINAPI PanelWatch::Run(void* arg) {
  PanelWatch* self = static_cast<PanelWatch*>(arg);
  do self->Look();
  while (WaitForSingleObject(self->stop_, self->everyMs_) == WAIT_TIMEOUT);
  return 0;
}

nlohmann::json PanelWatch::Stop() {
  if (!thread_) return nullptr;
  SetEvent(stop_);
  // The watch may be sending to this thread: answer it until it ends.
  while (MsgWaitForMultipleObjects(1, &thread_, FALSE, INFINITE, QS_SENDMESSAGE) ==
         WAIT_OBJECT_0 + 1) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  CloseHandle(thread_);
  CloseHandle(stop_);
  thread_ = stop_ = nullptr;
  // How the call left the status.
  Look();
  return std::move(seen_);
}

}  // namespace maphost
