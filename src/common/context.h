// State that exists once per loaded library: the shared settings, the map
// tool, the request state of the map pipeline and the server's windows. The
// library owns one Context; tests build their own with a fake platform.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace zemtar {

class MapTool;
class ControlPanel;
class AboutWindow;

// The map title and the text of the call-back to the host.
extern const wchar_t kServerTitle[];
// "UI-View ZEMTARsvr"
extern const wchar_t kAppTitle[];

struct Context {
  explicit Context(Platform& platform);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Platform& os;

  // Shared settings.
  std::unique_ptr<MapTool> mapTool;  // created by Initialize
  std::wstring AppTitle, AppVersion, AppFullName, HelpFile;
  std::wstring AppDataFolderPath, IniFile;
  int16_t LogLevel = 0;
  int16_t PanelLeft = 0, PanelTop = 0;
  int16_t SaveOption = 0, FolderOption = 0;
  std::wstring MapPath, MapPrefix;

  // Request state of the map pipeline.
  bool ResizeInProgress = false;
  bool MapError = false;
  double MapLat1 = 0, MapLon1 = 0, MapLat2 = 0, MapLon2 = 0;
  std::wstring MapImageFile;
  int32_t LastMapWidth = 0, LastMapHeight = 0;
  // How long a map request waits for the renderer before ending it. The
  // renderer bounds its own network work far below this.
  uint32_t RendererTimeoutMs = kDefaultRendererTimeoutMs;
  static constexpr uint32_t kDefaultRendererTimeoutMs = 120000;

  // The renderer's settings file as last read for its offline-only setting:
  // read again only when its stamp has changed.
  struct RendererSettingsSeen {
    std::wstring path;                          // empty until first looked for
    std::optional<Platform::FileStamp> stamp;  // none while there is no file
    bool offlineOnly = false;
    bool mapFiles = false;  // [Tiles] Source=mapfiles
  } rendererSettings;

  // Log writer: the path whose write failed and whose box has been shown,
  // so a failing log file shows its box once in a session.
  std::wstring logFailedPath;
  // The log file whose end this session knows to be a line end (it wrote
  // the last line there), and the lines lost since its last good write.
  std::wstring logLineStartPath;
  int logLinesLost = 0;

  // The control panel (absent until first use) and the about window.
  std::unique_ptr<ControlPanel> panel;
  // Set while the server object is being destroyed: a panel the user closed
  // stays closed, and the last log lines go to the file only.
  bool releasing = false;
  std::unique_ptr<AboutWindow> about;

  // The library's version as "major.minor.revision" and as AppVersion.
  std::wstring VersionText();
  std::wstring VersionTextV();
  // Sets AppTitle, AppVersion, AppFullName and HelpFile from the library.
  void SetTitles();
  // The help file beside the library.
  std::wstring HelpFilePath();
  // Where the about window and the renderer's "not found" box send people
  // for the server and its renderer. The project has no web page yet, so it
  // is the help file; a page's address put here replaces it in both.
  std::wstring ProjectPage();
};

}  // namespace zemtar
