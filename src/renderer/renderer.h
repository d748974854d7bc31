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
// Returns true when the renderer was started and has ended; false when it
// was not installed (its box has been shown). Raises 53 when it is installed
// but cannot be started.
bool RunRenderer(Context& ctx, const std::wstring& request);
// Opens the renderer's own configuration panel and returns at once.
void StartRendererConfig(Context& ctx);

}  // namespace zemtar
