// The map picture, drawn as a list of layers (layers/layer.h): the offline
// geography beneath, the map files where they cover the map, web-map tiles
// (Web Mercator) resampled onto the map's linear degree scale over them,
// then the grids, the scale bar and the credits, and last the names of
// every layer, placed together.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config.h"
#include "geography.h"
#include "image.h"
#include "tiles/tile_provider.h"

namespace tessellor {

// Web Mercator reaches this far north and south; beyond it only the offline
// geography has anything to show.
constexpr double kMercatorLimit = 85.0511287798066;

// Position in tiles at zoom z (tile edges at whole numbers): x grows east
// from -180 and is not wrapped; y grows south from the Mercator limit.
double TileX(double lon, int z);
double TileY(double lat, int z);

// The zoom level whose tiles, drawn 1:1 (2:1, 4:1 at magnify 2, 4), come
// nearest the map's pixels per degree of longitude, within 0..maxZoom and
// lowered while the map would need more than maxTiles tiles.
int ChooseZoom(const Area& area, int width, int height, int magnify, int maxZoom, int maxTiles);

// The tiles a map of that size needs at zoom z (x wrapped, each once).
std::vector<TileKey> TilesFor(const Area& area, int width, int height, int z);

// What the map files gave one map, for its log line.
struct MapFilesInfo {
  int files = 0;         // files read for the map (their bounds meet it)
  int tiles = 0;         // tiles of their indexes under the map
  int tilesRead = 0;     // of those, tiles with data
  int tilesDamaged = 0;  // left out as damaged
  int features = 0;      // features read
  int drawn = 0;         // features with something drawn
  bool outOfTime = false;
  double ms = 0;  // opening, reading and drawing them
  // "map file X not read: why", "map file X: 2 tiles damaged (...)", a
  // folder that cannot be read, files beyond the limit.
  std::vector<std::wstring> notes;
};

struct ComposeInfo {
  int zoom = 0;
  int tilesUsed = 0;            // tiles that were had and drawn
  bool geographyShows = false;  // somewhere no tile covers the map
  std::vector<TownLabel> towns;  // the towns named on the map
  TileCounts counts;            // the provider's, after the map
  MapFilesInfo mapFiles;        // when the settings name map files
  // Where the time went, milliseconds: getting the tiles, drawing the
  // geography (reading its data included), resampling the tiles, and the
  // overlays with the names of every layer.
  double tilesMs = 0, geographyMs = 0, resampleMs = 0, overlayMs = 0;
};

// The offline geography, read from its file the first time a map needs it:
// a map wholly covered by tiles does without.
using GeographySource = std::function<const Geography&()>;

// Draws the map into *out, which has the map's size. `provider` may be null
// (geography only).
ComposeInfo Compose(const Area& area, int magnify, const Config& config,
                    const GeographySource& geography, TileProvider* provider, Image* out);

}  // namespace tessellor
