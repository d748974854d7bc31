// The disk cache of tiles in the common z/x/y.png layout, with the download
// metadata beside each tile in z/x/y.meta. Two renderer processes may use one
// cache at once: files are written beside their final name under a unique
// temporary name and renamed into place, so a reader never sees half a tile,
// and a tile that vanishes between two steps is simply a missing tile.
// Least recently used tiles go first when the cache outgrows its limit; a
// tile's file time is its last use.
//
// Earlier versions kept a tile's decoded pixels beside it in z/x/y.pix; such
// a file counts towards its tile's size and goes with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tiles/freshness.h"
#include "tiles/tile_provider.h"

namespace tessellor {

// The tiles the tile server lately refused, at the cache's root.
constexpr char kFailedTilesFile[] = "failed-tiles.txt";

struct CacheUsage {
  int64_t bytes = 0;
  int64_t tiles = 0;
  int64_t keptBytes = 0;  // of `bytes`, those of tiles that were not to be removed
};

class TileCache {
 public:
  explicit TileCache(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path TilePath(const TileKey& key) const;
  std::filesystem::path MetaPath(const TileKey& key) const;

  // The tile's bytes; `meta` (optional) gets its metadata, or an expired
  // one without validators when it has none (a tile put there by hand).
  bool Read(const TileKey& key, std::string* bytes, TileMeta* meta) const;
  // Stores the tile and then its metadata; false when either could not be
  // written (the cache then simply lacks or keeps the old tile).
  bool Write(const TileKey& key, const std::string& bytes, const TileMeta& meta);
  bool WriteMeta(const TileKey& key, const TileMeta& meta);
  // Marks the tile as used at `when` (seconds since 1970).
  void Touch(const TileKey& key, int64_t when);
  void Remove(const TileKey& key);

  // Size and number of the tiles in the cache (a full walk).
  CacheUsage Measure() const;
  // Removes the least recently used tiles until at most `targetBytes`
  // remain, and temporary files left by a writer that died; the usage after.
  // The tiles in `keep` (those of the map being drawn) are never removed,
  // even when the target cannot be reached without them.
  CacheUsage Evict(int64_t targetBytes, const std::vector<TileKey>& keep = {});
  // Removes every tile and its metadata and the cache's own files (its size
  // estimate, the tiles remembered as failed), nothing else.
  CacheUsage Clear();

  // A small file of the cache's own at its root, read whole (false when
  // missing or larger than `limit`) and replaced whole.
  bool ReadOwnFile(const char* name, std::string* bytes, size_t limit) const;
  bool WriteOwnFile(const char* name, const std::string& bytes);

  // Keeps the cache within `limitBytes` after `addedBytes` were written,
  // without walking the whole cache after every map: a running estimate in
  // a small file at the root is trusted while it stays under the limit;
  // beyond it the cache is walked, trimmed to 90 % of the limit and the
  // estimate reset. Estimates of two processes may race; the next walk
  // corrects them. The tiles in `keep` stay (see Evict). The usage after a
  // walk, or all zero when none was needed.
  CacheUsage Account(int64_t addedBytes, int64_t limitBytes,
                     const std::vector<TileKey>& keep = {});

 private:
  bool WriteFile(const std::filesystem::path& path, const std::string& bytes);

  std::filesystem::path root_;
  uint64_t token_;     // unique per cache object, for temporary names
  std::atomic<uint64_t> counter_{0};  // a writer thread and the map's may both write
};

}  // namespace tessellor
