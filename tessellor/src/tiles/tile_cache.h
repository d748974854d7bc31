// The disk cache of tiles in the common z/x/y.png layout, with the download
// metadata beside each tile in z/x/y.meta. Each tile source has a folder of
// its own in the cache (SourceFolderName), holding its address template in
// source.txt, its tiles and its records (tiles refused lately, a wait the
// server asked for); the size estimate at the root counts all of them under
// the one limit. Two renderer processes may use one cache at once: files are
// written beside their final name under a unique temporary name and renamed
// into place, so a reader never sees half a tile, and a tile that vanishes
// between two steps is simply a missing tile. Least recently used tiles go
// first when the cache outgrows its limit, whatever their source; a tile's
// file time is its last use.
//
// Earlier versions kept one source's tiles at the cache's root (see
// AdoptEarlierTiles), and a tile's decoded pixels beside it in z/x/y.pix;
// such a file counts towards its tile's size and goes with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tiles/freshness.h"
#include "tiles/tile_provider.h"

namespace tessellor {

// The tiles the tile server lately refused, in the source's folder.
constexpr char kFailedTilesFile[] = "failed-tiles.txt";
// The source's address template, in its folder: a folder holding one is the
// cache's.
constexpr char kSourceFile[] = "source.txt";

// The folder, in the cache, of the tiles of the source `urlTemplate`: its
// server's name made safe for a file name (letters, digits, dots and
// dashes), a dash and the template's fingerprint, so that every address has
// a folder of its own and the same one in every run.
std::string SourceFolderName(const std::wstring& urlTemplate);

struct CacheUsage {
  int64_t bytes = 0;
  int64_t tiles = 0;
  int64_t keptBytes = 0;  // of `bytes`, those of tiles that were not to be removed
};

class TileCache {
 public:
  // Tiles at `root` itself: the extra tile folder, or a cache seen as a
  // whole (its size, emptying it).
  explicit TileCache(std::filesystem::path root);
  // The cache at `root`, reading and writing the tiles of the source
  // `urlTemplate` in its folder there.
  TileCache(std::filesystem::path root, const std::wstring& urlTemplate);

  const std::filesystem::path& root() const { return root_; }
  // Where this cache's tiles and records are: the source's folder, or the
  // root.
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path TilePath(const TileKey& key) const;
  std::filesystem::path MetaPath(const TileKey& key) const;

  // The tile's bytes; `meta` (optional) gets its metadata, or an expired
  // one without validators when it has none (a tile put there by hand).
  bool Read(const TileKey& key, std::string* bytes, TileMeta* meta) const;
  // Stores the tile and then its metadata; false when either could not be
  // written (the cache then simply lacks or keeps the old tile). The first
  // write into a source's folder records the source there.
  bool Write(const TileKey& key, const std::string& bytes, const TileMeta& meta);
  bool WriteMeta(const TileKey& key, const TileMeta& meta);
  // Marks the tile as used at `when` (seconds since 1970).
  void Touch(const TileKey& key, int64_t when);
  void Remove(const TileKey& key);

  // Size and number of the tiles in the cache, of every source (a full
  // walk).
  CacheUsage Measure() const;
  // Removes the least recently used tiles until at most `targetBytes`
  // remain, and temporary files left by a writer that died; the usage after.
  // The tiles in `keep` (those of the map being drawn) are never removed,
  // even when the target cannot be reached without them.
  CacheUsage Evict(int64_t targetBytes, const std::vector<TileKey>& keep = {});
  // Removes every tile of every source and its metadata and the cache's
  // own files (its size estimate, the tiles remembered as failed), nothing
  // else: a wait a server asked for stays, and with it its source's folder.
  CacheUsage Clear();

  // Earlier versions kept the tiles of one source, `owner`, in z/x/y
  // folders at the cache's root: they move into that source's folder (with
  // its record of refused tiles), merged with what it holds. Cheap when
  // there are none: one look at the root.
  void AdoptEarlierTiles(const std::wstring& owner);

  // A small file of the cache's own in its folder(), read whole (false when
  // missing or larger than `limit`) and replaced whole.
  bool ReadOwnFile(const char* name, std::string* bytes, size_t limit) const;
  bool WriteOwnFile(const char* name, const std::string& bytes);

  // Files this object could not write (a full disk, no access), and the
  // system's error code for the last of them; a rename lost to another
  // process's reader does not count.
  int failedWrites() const { return failedWrites_.load(); }
  int lastError() const { return lastError_.load(); }
  // The system's words for an error code, with the code.
  static std::wstring ErrorText(int error);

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
  // Writes the source's record into its folder unless it is there.
  bool RecordSource();

  std::filesystem::path root_;
  std::filesystem::path folder_;
  std::string source_;  // the address template (UTF-8); empty: none
  std::atomic<bool> recorded_{false};
  std::atomic<int> failedWrites_{0}, lastError_{0};
  uint64_t token_;     // unique per cache object, for temporary names
  std::atomic<uint64_t> counter_{0};  // a writer thread and the map's may both write
};

}  // namespace tessellor
