// The renderer's settings, kept in tessellor.ini in its data folder
// (%APPDATA%\ZEMTAR\tessellor). Missing or unreadable values fall back to the
// defaults below (a value that is there is named in settingNotes), except a
// tile address that is there but refused, which means no tile server at all
// (see noNetworkBecause). Keys:
//   [Tiles] Source (openstreetmap, opentopomap, mapfiles or custom), Url,
//           Subdomains, Attribution, MaxZoom, Contact, MaxTilesPerMap,
//           TimeoutMs, NetworkBudgetMs. A named tile server brings its own
//           Url, Subdomains, Attribution and MaxZoom, which are still
//           written for earlier versions; mapfiles (no tile server) keeps
//           the four values the file holds, as custom does. A file without
//           Source (an earlier version's) is the tile server whose four
//           values it holds, else custom.
//   [Cache] Folder, LimitMB, ExtraFolder
//   [Map]   OfflineOnly, Grid (degrees, locator, both or none), ScaleBar,
//           MapFiles; Graticule (0 or 1) is what files of earlier versions
//           hold: read where Grid is missing, written beside it for them
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessellor {

enum class GridKind { kNone, kDegrees, kLocator, kBoth };
inline bool HasDegrees(GridKind g) { return g == GridKind::kDegrees || g == GridKind::kBoth; }
inline bool HasLocator(GridKind g) { return g == GridKind::kLocator || g == GridKind::kBoth; }

// Where the map comes from: a tile server the renderer knows by name, the
// address and the rest as the user gives them, or no tile server at all but
// the user's map files (mapFiles) over the built-in geography.
enum class TileSource { kOpenStreetMap, kOpenTopoMap, kCustom, kMapFiles };

struct Config {
  // The tile source: a known one fills the four values below with its own.
  TileSource tileSource = TileSource::kOpenStreetMap;
  // Tile address: {z} {x} {y}, and {s} for one of `subdomains`' letters.
  std::wstring tileUrl = L"https://tile.openstreetmap.org/{z}/{x}/{y}.png";
  std::wstring subdomains = L"abc";
  std::wstring attribution = L"\u00A9 OpenStreetMap contributors";
  int maxZoom = 19;
  // Who to contact about this installation; goes into the User-Agent.
  std::wstring contact;
  // Empty: <data folder>\tiles.
  std::wstring cacheFolder;
  int64_t cacheLimitMB = 500;
  // Tiles obtained elsewhere, read-only: a folder of z/x/y.png tiles and/or
  // tile packs (.mbtiles files), separated by ';' (see tiles/mbtiles.h).
  std::wstring extraTileFolder;
  bool offlineOnly = false;
  // The lines drawn over the map: the degree graticule, the Maidenhead
  // locator grid, both or none.
  GridKind grid = GridKind::kBoth;
  // A bar of a round length in km and in miles in the bottom-left corner.
  bool scaleBar = true;
  // Mapsforge map files (.map) and/or folders whose own *.map files are
  // read after the named ones, separated by ';' (see ParseMapFiles in
  // config_values.h). Drawn where they cover the map with the map files
  // source, and with a tile source wherever a tile cannot be had.
  std::wstring mapFiles;
  // Network tiles one map may fetch; beyond it, a lower zoom level is used.
  int maxTilesPerMap = 64;
  // Per-request network time-out, milliseconds.
  int timeoutMs = 15000;
  // All the network time one map may take, milliseconds; tiles not had by
  // then come from the cache (however old) or the offline geography.
  int networkBudgetMs = 20000;

  // Set when the settings file asks for a tile source that cannot be used
  // (a refused Url) or cannot be read at all: why, naming the setting. The
  // renderer then asks no tile server, not even the default one, and draws
  // from the cache, the extra folder and the geography.
  std::wstring noNetworkBecause;
  // What the settings file holds that is not used as it stands: one
  // sentence for each such value, naming its key and what is used instead.
  std::vector<std::wstring> settingNotes;
};

// Whether a map is drawn from tiles at all (cache, extra tile source, tile
// server): not with the map files source, whose maps are the map files
// where they cover them and the built-in geography beyond.
inline bool DrawsTiles(const Config& c) { return c.tileSource != TileSource::kMapFiles; }
// Whether a map may ask the tile server for tiles.
inline bool AsksTileServer(const Config& c) {
  return DrawsTiles(c) && !c.offlineOnly && c.noNetworkBecause.empty();
}

}  // namespace tessellor
