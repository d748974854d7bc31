// The external renderer: found beside the server's install folder, started
// with a one-line request, waited for.
#pragma once

#include <string>

#include "common/context.h"

namespace zemtar {

struct RenderRequest {
  std::wstring version;   // "2.0.1"
  std::wstring filename;  // full path of the image to write
  float width = 0, height = 0;
  double lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
  int magnify = 0;
};
// "UIVIew32Mapserver&version=...&...&magnify=0", numbers as locale text.
std::wstring BuildRenderRequest(const RenderRequest& r, wchar_t decimal);

std::wstring GetRendererPath(Context& ctx);
bool RendererInstalled(Context& ctx);
enum class RendererRun {
  kNotInstalled,  // its box has been shown; nothing was started
  kEnded,         // started and has ended (or could not be waited for)
  kTimedOut,      // did not end within ctx.RendererTimeoutMs and was ended
};
// Starts the renderer and waits for it. Raises 53 when it is installed but
// cannot be started.
RendererRun RunRenderer(Context& ctx, const std::wstring& request);
// "Tessellor did not finish within 120 seconds and was ended".
std::wstring RendererTimeoutText(Context& ctx);
// What the server needs of the renderer's own settings file (tessellor.ini
// in the company's folder beside the server's data folder): whether it is
// set to draw without the network ([Map] OfflineOnly=1) and whether from
// the user's offline map files alone ([Tiles] Source=mapfiles, in any
// case); both false without the file. Only read, never written; read again
// only when its stamp (time written, size) has changed.
const Context::RendererSettingsSeen& RendererSettings(Context& ctx);
// The pipeline's log line for fetching the map image: the system's own
// text, or one that does not claim the internet when the renderer is set
// to offline only.
std::wstring GettingMapImageText(Context& ctx);
// Opens the renderer's own configuration panel and returns at once.
void StartRendererConfig(Context& ctx);

}  // namespace zemtar
