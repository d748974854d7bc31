// Tile packs: MBTiles files (SQLite databases of raster tiles) that the user
// brings along for places without a network, read as part of the extra tile
// source beside, or instead of, a folder of z/x/y tiles. A pack is opened
// read-only and as immutable (no locks, no journal, nothing written beside
// it), so it may lie on read-only media or be copied by others meanwhile.
// Everything read from it is bounded: the number of packs, each tile's
// bytes, the time of each query and of all queries of one map. A pack that
// is not a raster MBTiles (vector tiles, a damaged or foreign file) is left
// out with the reason, for the log, and the map goes on without it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tiles/tile_failure.h"
#include "tiles/tile_provider.h"

namespace tessellor {

// Packs read for one map at most, named ones and a folder's together.
constexpr size_t kMaxTilePacks = 16;

// Whether `path` names a tile pack (ends in .mbtiles, in any case).
bool IsPackName(const std::wstring& path);

// MBTiles numbers a zoom level's rows from the south: the row of the web
// map's tile row `y` at zoom `z`.
int64_t TmsRow(int z, int64_t y);

// What a pack's metadata table says that matters for drawing it.
struct PackMetadata {
  int minZoom = 0, maxZoom = 30;
  bool hasBounds = false;
  double west = -180, south = -90, east = 180, north = 90;
};

// From the metadata's (name, value) rows. False, with *why, for a pack
// that holds no raster tiles (format pbf, webp...); unreadable bounds or
// zoom levels are left out rather than refused.
bool ParsePackMetadata(const std::vector<std::pair<std::string, std::string>>& rows,
                       PackMetadata* out, std::string* why);

// Whether the pack's zoom levels and bounds leave room for the tile.
bool PackMayHold(const PackMetadata& meta, const TileKey& key);

// Tiles a source of the extra tile source held but that were refused, by
// reason, for the log.
struct RefusedTiles {
  int tooLarge = 0, notATile = 0;  // by their header (kTooLarge, kNotATile)
  int damaged = 0;                 // a whole header, but they did not decode
  void Add(TileFailure why) { ++(why == TileFailure::kTooLarge ? tooLarge : notATile); }
  bool Any() const { return tooLarge || notATile || damaged; }
  // "1 too large, 2 damaged"; empty when none.
  std::wstring Text() const;
};

// The packs of the extra tile source, read in order; each is opened at the
// first tile looked for.
class TilePacks {
 public:
  struct Limits {
    int queryMs = 2000;  // one query, before it is stopped
    int mapMs = 10000;   // all queries of one map
  };
  // `files` first, then the *.mbtiles files in `folder` (empty: none) by
  // name; kMaxTilePacks in all.
  TilePacks(std::vector<std::filesystem::path> files, std::filesystem::path folder,
            Limits limits);
  TilePacks(std::vector<std::filesystem::path> files, std::filesystem::path folder)
      : TilePacks(std::move(files), std::move(folder), Limits()) {}
  ~TilePacks();
  TilePacks(const TilePacks&) = delete;
  TilePacks& operator=(const TilePacks&) = delete;

  // The tile's bytes from the first pack, from the `from`-th one on (in the
  // order they are read), that holds a picture's worth of them (their
  // header is checked); *pack (optional) says which one it was. False when
  // none does; *why then says why a copy that was there was refused
  // (kTooLarge, kNotATile), else kNone.
  bool Read(const TileKey& key, std::string* bytes, TileFailure* why, size_t from = 0,
            size_t* pack = nullptr);

  // The copy of a tile that pack `pack` gave passed the header check but
  // did not decode: counted against the pack for the log ("1 damaged"). The
  // tile is then looked for in the packs after it (Read from `pack` + 1).
  void Damaged(size_t pack);

  // What kept packs (or some of their tiles) from being read, one line each
  // ("tile pack C:\x.mbtiles not read: vector tiles (pbf), not pictures").
  std::vector<std::wstring> Problems() const;

 private:
  using SteadyClock = std::chrono::steady_clock;
  struct Pack;
  // Opens the packs, until `mapDeadline` at most.
  void Open(SteadyClock::time_point mapDeadline);

  std::vector<std::filesystem::path> files_;
  std::filesystem::path folder_;
  Limits limits_;
  bool opened_ = false;
  std::vector<std::unique_ptr<Pack>> packs_;
  std::vector<std::wstring> problems_;
  int64_t spentUs_ = 0;
  bool outOfTime_ = false;
};

}  // namespace tessellor
