// The renderer's Windows services around its tiles: the data folder, the
// settings file, the tile provider for one map (cache, extra folder, tile
// server) and the configuration panel.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "config.h"
#include "tiles/tile_provider.h"

namespace tessellor {

// This program's file, whatever the length of its path; empty when unknown.
std::wstring ProgramPath();
// %APPDATA%\ZEMTAR\tessellor, created when missing; empty when it cannot be.
std::wstring DataFolder();
// tessellor.ini in `dataFolder`; defaults for whatever is missing or junk.
Config LoadConfig(const std::wstring& dataFolder);
bool SaveConfig(const std::wstring& dataFolder, const Config& config);
// Where the tile cache lives: the configured folder or <dataFolder>\tiles.
std::wstring CacheFolder(const Config& config, const std::wstring& dataFolder);
// The provider one map draws its tiles from, per `config` (offline-only:
// cache and extra folder only; a source that asks no tile server asks
// none). Never null.
std::unique_ptr<TileProvider> MakeTileProvider(const Config& config,
                                               const std::wstring& dataFolder);
// The configuration window, shown when the program is started without a
// request; returns the process exit code.
int RunConfigPanel(HINSTANCE instance);

}  // namespace tessellor
