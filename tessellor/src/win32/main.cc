// tessellor.exe: draws one map for the map server and ends.
//
//   tessellor.exe UIVIew32Mapserver&version=..&filename=C:\...\map.gif
//                 &width=W&height=H&lat1=..&lon1=..&lat2=..&lon2=..&magnify=0|2|4
//
// writes a W x H GIF at filename whose edges are lon1 (left), lon2 (right),
// lat1 (top) and lat2 (bottom), linear in degrees on both axes: web-map
// tiles from the cache or the tile server, resampled from Web Mercator, over
// the built-in geography (with the map files source: no tiles at all).
// Started without a request it shows the configuration panel.
//
// Exit codes:
//   0  the picture is written
//   2  bad request (missing or unusable values); nothing is written
//   3  the picture could not be made (out of memory, encoding failed)
//   4  the file could not be written (folder missing, no access, bad name)
// The picture is written beside filename and renamed over it when complete.
// On 3 and 4 an earlier picture at filename is removed, so that the server
// never shows an old map on a new map's scale. Each run adds one line to
// <data folder>\yyyyMMdd_tessellor.log.

#include <windows.h>
// After windows.h: its types only; the function is looked up at run time.
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "compose.h"
#include "geography.h"
#include "gif.h"
#include "quantize.h"
#include "request.h"
#include "tiles/freshness.h"
#include "tiles/tile_cache.h"
#include "win32/progress_output.h"
#include "win32/tile_service.h"

namespace tessellor {
namespace {

enum ExitCode { kOk = 0, kBadRequest = 2, kDrawFailed = 3, kWriteFailed = 4 };

class Clock {
 public:
  Clock() {
    QueryPerformanceFrequency(&freq_);
    QueryPerformanceCounter(&start_);
    last_ = start_;
  }
  // Milliseconds since the previous lap.
  double Lap() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    double ms = Ms(last_, now);
    last_ = now;
    return ms;
  }
  double Total() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return Ms(start_, now);
  }

 private:
  double Ms(LARGE_INTEGER a, LARGE_INTEGER b) const {
    return static_cast<double>(b.QuadPart - a.QuadPart) * 1000.0 /
           static_cast<double>(freq_.QuadPart);
  }
  LARGE_INTEGER freq_, start_, last_;
};

std::wstring ProgramFolder() {
  const std::wstring path = ProgramPath();
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash);
}

// A local time as the log writes it: "2024-05-01 13:45:07".
std::wstring Stamp(const SYSTEMTIME& t) {
  wchar_t buf[32];
  swprintf(buf, 32, L"%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
           t.wMinute, t.wSecond);
  return buf;
}

// One line appended to the day's log; two renderers may write at once, so
// the line goes out in one write to a file opened for appending. On a full
// disk `makeRoom` (when given) may free some, and the line is tried once
// more; a line the log cannot take goes to standard error.
void Log(const std::wstring& dataFolder, const std::wstring& text,
         const std::function<bool()>& makeRoom = nullptr) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  wchar_t name[32];
  swprintf(name, 32, L"\\%04u%02u%02u_tessellor.log", t.wYear, t.wMonth, t.wDay);
  std::wstring line = Stamp(t) + L" " + text + L"\r\n";
  int n = WideCharToMultiByte(CP_ACP, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string bytes(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, 0, line.c_str(), static_cast<int>(line.size()), &bytes[0], n,
                        nullptr, nullptr);
  HANDLE f = dataFolder.empty()
                 ? INVALID_HANDLE_VALUE
                 : CreateFileW((dataFolder + name).c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Without a data folder there is no log to open, and no call's error to
  // name.
  DWORD written = 0, error = dataFolder.empty() ? ERROR_PATH_NOT_FOUND : GetLastError();
  bool logged = false;
  if (f != INVALID_HANDLE_VALUE) {
    logged = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
             written == bytes.size();
    error = GetLastError();
    CloseHandle(f);
  }
  if (!logged && (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) && makeRoom &&
      makeRoom())
    return Log(dataFolder, text);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (!logged && err && err != INVALID_HANDLE_VALUE) {
    const std::string head =
        "tessellor: the log cannot be written (error " + std::to_string(error) + "): ";
    WriteFile(err, head.data(), static_cast<DWORD>(head.size()), &written, nullptr);
    WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}

// Seconds since 1970 as the log's local time.
std::wstring LocalTime(int64_t unixSeconds) {
  ULARGE_INTEGER u;
  u.QuadPart = static_cast<ULONGLONG>(unixSeconds + 11644473600LL) * 10000000ULL;
  FILETIME utc{u.LowPart, u.HighPart}, local;
  SYSTEMTIME t;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &t)) return L"?";
  return Stamp(t);
}

// Writes `bytes` beside `path` and renames the result over it, so that a
// reader never sees half a picture.
bool WriteWhole(const std::wstring& path, const std::string& bytes) {
  wchar_t suffix[32];
  swprintf(suffix, 32, L".%lu.tmp", static_cast<unsigned long>(GetCurrentProcessId()));
  const std::wstring temp = path + suffix;
  HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ok = CloseHandle(f) && ok && written == bytes.size();
  if (ok) ok = MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

std::wstring Ms(double v) {
  wchar_t buf[32];
  swprintf(buf, 32, L"%.0f", v);
  return buf;
}

// The most memory the renderer has held so far, as " | peak memory N MB",
// or nothing where Windows cannot say (Vista has no K32 functions).
std::wstring PeakMemory() {
  using Query = BOOL(WINAPI*)(HANDLE, PROCESS_MEMORY_COUNTERS*, DWORD);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto query = kernel ? reinterpret_cast<Query>(reinterpret_cast<void (*)()>(
                                  GetProcAddress(kernel, "K32GetProcessMemoryInfo")))
                            : nullptr;
  PROCESS_MEMORY_COUNTERS c{};
  c.cb = sizeof c;
  if (!query || !query(GetCurrentProcess(), &c, sizeof c)) return L"";
  const SIZE_T peak = std::max(c.PeakWorkingSetSize, c.PeakPagefileUsage);
  return L" | peak memory " + std::to_wstring((peak + (1u << 19)) >> 20) + L" MB";
}

int Render(const std::wstring& args) {
  Clock clock;
  const std::wstring dataFolder = DataFolder();
  Request r;
  std::wstring why;
  if (!ParseRequest(args, &r, &why)) {
    Log(dataFolder, L"bad request (" + why + L"): " + args);
    return kBadRequest;
  }
  const Config config = LoadConfig(dataFolder);
  const double settingsMs = clock.Lap();
  Geography geography;
  std::string geoError;
  bool geographyRead = false, haveGeography = false;
  double geographyMs = 0;
  auto readGeography = [&]() -> const Geography& {
    if (!geographyRead) {
      Clock load;
      geographyRead = true;
      haveGeography = geography.Load(ProgramFolder() + L"\\" + kGeographyFile, &geoError);
      geographyMs = load.Lap();
    }
    return geography;
  };

  ComposeInfo info;
  std::string gif;
  double paletteMs = 0, gifMs = 0;
  int code = kOk;
  try {
    Image picture(r.width, r.height);
    // Whoever started the renderer with a pipe for its output hears how far
    // a map that waits for the network is. The map files source draws no
    // tiles: no cache, no tile server.
    std::unique_ptr<ProgressSink> progress = StandardOutputProgress();
    std::unique_ptr<TileProvider> tiles =
        DrawsTiles(config) ? MakeTileProvider(config, dataFolder) : nullptr;
    if (progress && tiles)
      tiles = std::make_unique<ProgressTiles>(std::move(tiles), progress.get());
    info = Compose(Area{r.lat1, r.lon1, r.lat2, r.lon2}, r.magnify, config, readGeography,
                   tiles.get(), &picture);
    // The tiles' time includes storing the last ones and the end of the
    // network's workers.
    Clock finish;
    if (tiles) {
      tiles->Finish();
      info.counts = tiles->Counts();
      tiles.reset();
    }
    info.tilesMs += finish.Lap();
    clock.Lap();
    Indexed indexed = Quantize(picture);
    picture = Image();
    paletteMs = clock.Lap();
    gif = EncodeGif(indexed);
    gifMs = clock.Lap();
  } catch (const std::bad_alloc&) {
    why = L"out of memory";
    code = kDrawFailed;
  } catch (const std::exception& e) {
    why = std::wstring(e.what(), e.what() + strlen(e.what()));
    code = kDrawFailed;
  }
  if (code == kOk && !WriteWhole(r.filename, gif)) {
    wchar_t err[32];
    swprintf(err, 32, L"error %lu", GetLastError());
    why = std::wstring(L"cannot write the file, ") + err;
    code = kWriteFailed;
  }
  if (code != kOk) DeleteFileW(r.filename.c_str());
  const double writeMs = code == kOk ? clock.Lap() : 0;

  // Cached tiles the tile server confirmed (304) are counted with the cache.
  const std::wstring revalidated =
      info.counts.revalidated ? L" (" + std::to_wstring(info.counts.revalidated) + L" revalidated)"
                              : std::wstring();
  wchar_t head[160];
  swprintf(head, 160, L"%dx%d magnify %d zoom %d | tiles %d from cache%ls, %d fetched, %d failed",
           r.width, r.height, r.magnify, info.zoom, info.counts.fromCache, revalidated.c_str(),
           info.counts.fetched, info.counts.failed);
  std::wstring line = args + L" | " + head;
  // Why the geography shows where tiles were meant, by reason.
  if (info.counts.failed > 0) line += L" | failed tiles: " + info.counts.why.Text();
  // Missing tiles of an offline map were never asked for.
  if (!DrawsTiles(config))
    line += L" | source: offline map files, no tiles" +
            std::wstring(config.mapFiles.empty() ? L" ([Map] MapFiles names none)" : L"");
  else if (config.offlineOnly)
    line += L" | offline only";
  if (!config.noNetworkBecause.empty())
    line += L" | no network tiles: " + config.noNetworkBecause;
  for (const std::wstring& note : config.settingNotes) line += L" | setting " + note;
  const TileCounts& counts = info.counts;
  if (counts.remembered.Total())
    line += L" | not asked again: " + counts.remembered.Text(true);
  if (counts.waitStatus)
    line += L" | the tile server asked to slow down (HTTP " + std::to_wstring(counts.waitStatus) +
            L"): not asked " +
            (counts.waitUntil > UnixNow() ? L"until " + LocalTime(counts.waitUntil)
                                          : std::wstring(L"again for this map"));
  if (counts.unstored)
    line += L" | the cache could not store " + std::to_wstring(counts.unstored) + L" files: " +
            counts.unstoredWhy;
  if (counts.mapOverCacheLimit)
    line += L" | this map alone is larger than the cache limit (" +
            std::to_wstring(config.cacheLimitMB) + L" MB): its tiles were kept";
  for (const std::wstring& note : counts.notes) line += L" | " + note;
  // What the map files gave: those whose bounds meet the map.
  const MapFilesInfo& files = info.mapFiles;
  if (!config.mapFiles.empty()) {
    wchar_t part[200];
    swprintf(part, 200,
             L" | map files: %d read, %d tiles (%d with data, %d damaged), %d features (%d drawn)%ls",
             files.files, files.tiles, files.tilesRead, files.tilesDamaged, files.features,
             files.drawn, files.outOfTime ? L", out of time" : L"");
    line += part;
  }
  for (const std::wstring& note : files.notes) line += L" | " + note;
  if (geographyRead && !haveGeography)
    line += L" | no geography (" + std::wstring(geoError.begin(), geoError.end()) + L")";
  if (code == kOk)
    line += L" | gif " + std::to_wstring(gif.size()) + L" bytes | " + Ms(clock.Total()) +
            L" ms (settings " + Ms(settingsMs) + L", geography data " + Ms(geographyMs) +
            L", tiles " + Ms(info.tilesMs) + L", map files " + Ms(files.ms) + L", background " + Ms(info.geographyMs - geographyMs) +
            L", resampling " + Ms(info.resampleMs) + L", overlays " + Ms(info.overlayMs) +
            L", palette " + Ms(paletteMs) + L", gif " + Ms(gifMs) + L", write " + Ms(writeMs) +
            L")" + PeakMemory();
  else
    line += L" | failed (" + why + L"), exit " + std::to_wstring(code) + L" | " +
            Ms(clock.Total()) + L" ms";
  // The tile cache gives way to the log line on a disk it fills, when the
  // two share it: a megabyte of its least recently used tiles.
  auto makeRoom = [&] {
    const std::wstring cache = CacheFolder(config, dataFolder);
    auto volume = [](const std::wstring& path) {
      wchar_t v[MAX_PATH];
      std::wstring s = GetVolumePathNameW(path.c_str(), v, MAX_PATH) ? v : L"";
      while (!s.empty() && s.back() == L'\\') s.pop_back();
      return s;
    };
    const std::wstring disk = volume(dataFolder);
    if (cache.empty() || disk.empty() || lstrcmpiW(volume(cache).c_str(), disk.c_str()) != 0)
      return false;
    TileCache tiles(cache);
    const int64_t bytes = tiles.Measure().bytes;
    return bytes > 0 && tiles.Evict(std::max<int64_t>(0, bytes - (1 << 20))).bytes < bytes;
  };
  Log(dataFolder, line, makeRoom);
  return code;
}

}  // namespace
}  // namespace tessellor

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  std::wstring args = tessellor::ArgumentsOf(GetCommandLineW(), tessellor::ProgramPath());
  if (args.empty()) return tessellor::RunConfigPanel(instance);
  return tessellor::Render(args);
}
