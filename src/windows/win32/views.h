// Win32 views of the control panel and the about window, and the names and
// identifiers by which other programs (the stand-in host, screenshots) find
// and drive them.
#pragma once

#include <memory>

#include "windows/about.h"
#include "windows/panel.h"

namespace zemtar {

std::unique_ptr<PanelView> CreateWin32PanelView(PanelEvents* events);
std::unique_ptr<AboutView> CreateWin32AboutView(AboutEvents* events);

}  // namespace zemtar

// Window classes.
#define ZEMTAR_PANEL_CLASS L"ZEMTARsvrControlPanel"
#define ZEMTAR_ABOUT_CLASS L"ZEMTARsvrAbout"

// Child controls of the panel.
#define ZEMTAR_ID_STATUS 101  // the status label drawn over the lamp
#define ZEMTAR_ID_LOG 102     // the log text box
// Child controls of the about window.
#define ZEMTAR_ID_ABOUT_OK 201
#define ZEMTAR_ID_ABOUT_URL 202
#define ZEMTAR_ID_ABOUT_LEGAL 203

// Menu command identifiers of the panel (WM_COMMAND).
#define ZEMTAR_CMD_FILE_CLOSE 1001
#define ZEMTAR_CMD_LOGGING0 1010
#define ZEMTAR_CMD_LOGGING1 1011
#define ZEMTAR_CMD_LOGGING2 1012
#define ZEMTAR_CMD_OPEN_LOG_FOLDER 1013
#define ZEMTAR_CMD_TESSELLOR_CONFIG 1020
#define ZEMTAR_CMD_HELP 1030
#define ZEMTAR_CMD_CHECK_UPDATE 1031
#define ZEMTAR_CMD_ABOUT 1032
// Sent to the panel window to click the status lamp.
#define ZEMTAR_CMD_LAMP_CLICK 1100

// Window properties of the panel that mirror the model for inspection
// (GetPropW, value cast from HANDLE): lamp and text colours (0x00BBGGRR),
// and the model's outer geometry in twips.
#define ZEMTAR_PROP_LAMP L"ZEMTARsvr.Lamp"
#define ZEMTAR_PROP_TEXT L"ZEMTARsvr.TextColour"
