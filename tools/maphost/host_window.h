// The host's main window in a script session (host.form_window), as other
// programs (the test renderers) find and drive it. Include after
// <windows.h>.
#pragma once

#define MAPHOST_FORM_CLASS L"MaphostForm"
// Posted to that window by anyone: the host runs the line given to
// host.on_post when its message loop hands the message out.
#define MAPHOST_WM_RUN_POSTED (WM_APP + 1)
