// Where the renderer gets its web-map tiles: the cache, the user's extra
// tile folder and the tile server, behind one call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "tiles/tile_failure.h"

namespace tessellor {

struct TileKey {
  int z = 0, x = 0, y = 0;
};

// What one map's tiles came from, for the renderer's log.
struct TileCounts {
  int fromCache = 0;    // read from disk: fresh, (offline) stale or revalidated
  int revalidated = 0;  // of those, stale ones the tile server confirmed (304)
  int fetched = 0;      // downloaded
  int failed = 0;     // could not be had at all
  FailureTally why;   // the failed ones by reason
  // Of the failed ones, those the server refused lately and was not asked
  // for again, by what it answered then.
  FailureTally remembered;
  // The tile server asked to wait (429, 503; its status) and is not asked
  // again before `waitUntil` (seconds since 1970); 0 when it did not.
  int waitStatus = 0;
  int64_t waitUntil = 0;
  // Files the cache could not write (tiles, records) and the system's words
  // for the last failure.
  int unstored = 0;
  std::wstring unstoredWhy;
  // The map's own tiles alone are more than the cache's limit.
  bool mapOverCacheLimit = false;
  // What the log says about the tile sources besides the counts (a tile
  // pack not read, and why).
  std::vector<std::wstring> notes;
};

class TileProvider {
 public:
  virtual ~TileProvider() = default;
  // Everything one map needs, before any Get: lets the provider plan its
  // fetches (at most two connections) and apply the per-map cap. Optional.
  virtual void Plan(const std::vector<TileKey>& keys) { (void)keys; }
  // The tile decoded (normally 256 x 256); false when it cannot be had, in
  // which case the caller draws that area from the offline geography.
  virtual bool Get(const TileKey& key, Image* out) = 0;
  virtual TileCounts Counts() const = 0;
  // How many of the planned tiles are to be asked of the network (those
  // the map will wait for); 0 when none, or without a plan.
  virtual int NetworkTiles() const { return 0; }
  // After the last Get: keeps the cache in order (and may find the map too
  // large for it, see TileCounts). Optional.
  virtual void Finish() {}
};

}  // namespace tessellor
