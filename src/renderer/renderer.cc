#include "renderer/renderer.h"

#include <cstdint>

#include "common/error.h"
#include "common/numeric.h"
#include "hostenv/hostenv.h"
#include "logging/logging.h"
#include "renderer/progress.h"
#include "settings/settings.h"
#include "windows/panel.h"

namespace zemtar {

namespace {

const wchar_t kRendererRelative[] = L"Tessellor\\tessellor.exe";

// Shows the "not found" box when the renderer is missing; true when present.
bool CheckInstalled(Context& ctx, const std::wstring& path) {
  if (ctx.os.FindEntry(path)) return true;
  ctx.os.ShowMessage(path +
                        L" not found, please make sure to download and install "
                        L"this software from " +
                        ctx.ProjectPage(),
                    L"", kMbOk | kMbIconInformation);
  return false;
}

// A start that fails for another reason than a missing file (a busy
// system, a scanner holding the file) is tried once more after this pause.
constexpr uint32_t kStartRetryPauseMs = 200;

uint32_t Start(Context& ctx, const std::wstring& path, const std::wstring& args,
               bool captureOutput) {
  uint32_t processId = 0;
  for (int attempt = 1;; ++attempt) {
    long number = 0;
    std::wstring reason;
    if (ctx.os.StartProgram(path, args, kSwShowMinimized, captureOutput, &processId, &number,
                            &reason))
      return processId;
    const std::wstring what = L"Tessellor could not be started from " + path + L": " + reason +
                              L" (system error " + std::to_wstring(number) + L")";
    if (number == kSysFileNotFound || number == kSysPathNotFound)
      Raise(kErrFileNotFound, StandardErrorText(kErrFileNotFound) + L": " + what);
    if (attempt == 2) Raise(kErrPathFileAccess, what);
    LogMessage(ctx, L"W", what + L"; trying once more");
    ctx.os.Pause(kStartRetryPauseMs);
  }
}

}  // namespace

std::wstring BuildRenderRequest(const RenderRequest& r, wchar_t decimal) {
  return L"UIVIew32Mapserver&version=" + r.version +
         L"&filename=" + r.filename +
         L"&width=" + FormatNumber(r.width, 7, decimal) +
         L"&height=" + FormatNumber(r.height, 7, decimal) +
         L"&lat1=" + FormatNumber(r.lat1, 15, decimal) +
         L"&lon1=" + FormatNumber(r.lon1, 15, decimal) +
         L"&lat2=" + FormatNumber(r.lat2, 15, decimal) +
         L"&lon2=" + FormatNumber(r.lon2, 15, decimal) +
         L"&magnify=" + std::to_wstring(r.magnify);
}

std::wstring GetRendererPath(Context& ctx) {
  std::wstring folder = ctx.os.LibraryFolder();
  std::size_t p = folder.find(L"\\Map Server");
  // Without the install layout the renderer is looked for beside the
  // library, never relative to whatever the host's current folder is.
  if (p == std::wstring::npos) return folder + L"\\" + kRendererRelative;
  return folder.substr(0, p + 1) + kRendererRelative;
}

const Context::RendererSettingsSeen& RendererSettings(Context& ctx) {
  Context::RendererSettingsSeen& seen = ctx.rendererSettings;
  if (seen.path.empty()) {
    const std::wstring appData = GetSpecialFolderPath(ctx, 26);
    if (appData.empty()) return seen;
    seen.path = appData + L"\\" + ctx.os.Version().company + L"\\tessellor\\tessellor.ini";
  }
  // Asked on every map: the file is read only when it has changed since.
  Platform::FileStamp stamp;
  if (!ctx.os.StampOf(seen.path, &stamp)) {
    seen.stamp.reset();
    seen.offlineOnly = seen.mapFiles = false;
    return seen;
  }
  if (seen.stamp && *seen.stamp == stamp) return seen;
  // The renderer takes exactly "1" (blanks around it are trimmed by the
  // profile reader, as by the renderer).
  seen.offlineOnly = ReadIniString(ctx.os, seen.path, L"Map", L"OfflineOnly", L"") == L"1";
  std::wstring source = ReadIniString(ctx.os, seen.path, L"Tiles", L"Source", L"");
  for (wchar_t& c : source)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  seen.mapFiles = source == L"mapfiles";
  seen.stamp = stamp;
  return seen;
}

std::wstring GettingMapImageText(Context& ctx) {
  const Context::RendererSettingsSeen& settings = RendererSettings(ctx);
  // A map from the map files asks for no tiles at all, offline only or not.
  if (settings.mapFiles)
    return L"Getting the map image from Tessellor's offline map files and built-in geography";
  if (settings.offlineOnly)
    return L"Getting the map image from Tessellor's tile cache and built-in geography "
           L"(Tessellor is set to offline only)";
  return L"Getting the map image from internet";
}

bool RendererInstalled(Context& ctx) {
  return ctx.os.FindEntry(GetRendererPath(ctx));
}

RendererRun RunRenderer(Context& ctx, const std::wstring& request) {
  std::wstring path = GetRendererPath(ctx);
  if (!CheckInstalled(ctx, path)) return RendererRun::kNotInstalled;
  LogMessage(ctx, L"I", L"starting Tessellor...");
  // While it waits for tiles from the network the renderer says how many of
  // the map's tiles it has; the panel's status shows it. A renderer that
  // says nothing leaves the status as it is.
  ProgressListener listener;
  auto heard = [&ctx, &listener](const std::string& piece) {
    switch (listener.Feed(piece)) {
      case ProgressListener::Heard::kNothingNew:
        return true;
      case ProgressListener::Heard::kProgress:
        try {
          ShowMapProgress(ctx, listener.Latest().done, listener.Latest().total);
        } catch (const VbError& e) {
          // The count is not worth the map: the wait goes on without it.
          LogMessage(ctx, L"W", L"the map's progress cannot be shown: " + e.description);
          return false;
        }
        return true;
      case ProgressListener::Heard::kStop:
        break;
    }
    LogMessage(ctx, L"I",
               L"Tessellor wrote something other than its progress on its standard output; "
               L"the rest of it is not read");
    // Whatever count was shown is no longer known to be true.
    SetStatus(ctx, 1, L"");
    return false;
  };
  // A renderer that hangs, or that crashed and is held by the system's crash
  // handling, would otherwise freeze the host for good.
  const Platform::WaitResult waited =
      ctx.os.WaitForProcess(Start(ctx, path, request, true), ctx.RendererTimeoutMs, heard);
  // The host's own windows have not been painted during the run; let them
  // catch up.
  for (int i = 0; i < 3; ++i) ctx.os.DoEvents();
  if (waited == Platform::WaitResult::kTimedOut) {
    LogMessage(ctx, L"E", RendererTimeoutText(ctx));
    return RendererRun::kTimedOut;
  }
  LogMessage(ctx, L"I", L"...done with Tessellor");
  return RendererRun::kEnded;
}

std::wstring RendererTimeoutText(Context& ctx) {
  return L"Tessellor did not finish within " +
         FormatNumber(ctx.RendererTimeoutMs / 1000.0, 15, ctx.os.DecimalSymbol()) +
         L" seconds and was ended";
}

void StartRendererConfig(Context& ctx) {
  std::wstring path = GetRendererPath(ctx);
  if (!CheckInstalled(ctx, path)) return;
  LogMessage(ctx, L"I", L"starting Tessellor Config Panel...");
  Start(ctx, path, L"", false);
  ctx.os.DoEvents();
}

}  // namespace zemtar
