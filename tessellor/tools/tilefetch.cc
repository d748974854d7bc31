// Fetches tiles through the renderer's tile service exactly as a map would,
// for the tile service's end-to-end tests and for looking into a cache:
//   tilefetch z/x/y ...        one line per tile, then the counts (and why
//                              tiles failed)
//   tilefetch --usage          the cache's size and tile count
//   tilefetch --config         the settings in effect, one key=value a line
//   tilefetch --set key=value  ...changes them and saves the settings file
//   tilefetch --panel          the configuration panel
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config_values.h"
#include "tiles/tile_cache.h"
#include "win32/tile_service.h"

using namespace tessellor;

namespace {

void Print(const std::wstring& line) {
  std::string utf8(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr,
                                                           0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8.data(), static_cast<int>(utf8.size()),
                      nullptr, nullptr);
  std::printf("%s\n", utf8.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring data = DataFolder();
  Config config = LoadConfig(data);
  std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.empty()) return 2;
  if (args[0] == L"--panel") return RunConfigPanel(GetModuleHandleW(nullptr));
  if (args[0] == L"--usage") {
    CacheUsage u = TileCache(CacheFolder(config, data)).Measure();
    std::printf("usage %lld %lld\n", static_cast<long long>(u.bytes),
                static_cast<long long>(u.tiles));
    return 0;
  }
  if (args[0] == L"--config" || args[0] == L"--set") {
    int rc = 0;
    for (size_t i = 1; args[0] == L"--set" && i < args.size(); ++i) {
      size_t eq = args[i].find(L'=');
      std::wstring why = SetSetting(&config, args[i].substr(0, eq),
                                    eq == std::wstring::npos ? L"" : args[i].substr(eq + 1));
      if (!why.empty()) {
        Print(L"refused " + args[i] + L": " + why);
        rc = 1;
      }
    }
    if (args[0] == L"--set" && !SaveConfig(data, config)) rc = 1;
    for (const SettingKey& s : AllSettings()) Print(std::wstring(s.key) + L"=" + GetSetting(config, s.key));
    return rc;
  }
  std::vector<TileKey> keys;
  for (const std::wstring& a : args) {
    TileKey k;
    if (swscanf(a.c_str(), L"%d/%d/%d", &k.z, &k.x, &k.y) != 3) return 2;
    keys.push_back(k);
  }
  auto provider = MakeTileProvider(config, data);
  provider->Plan(keys);
  for (const TileKey& k : keys) {
    Image img;
    if (provider->Get(k, &img)) {
      std::printf("%d/%d/%d ok %dx%d %08x\n", k.z, k.x, k.y, img.width, img.height,
                  static_cast<unsigned>(img.at(0, 0)));
    } else {
      std::printf("%d/%d/%d failed\n", k.z, k.x, k.y);
    }
  }
  TileCounts c = provider->Counts();
  provider.reset();  // keeps the cache within its limit
  std::printf("counts %d %d %d\n", c.fromCache, c.fetched, c.failed);
  if (c.failed) Print(L"why " + c.why.Text());
  return 0;
}
