// Tiles the tile server lately answered with an error (404, 403, 500...),
// remembered for the lifetime the error answer gave (its Cache-Control or
// Expires; an hour without either), so that the next maps, a pan or a zoom
// back, do not ask for them again. Kept in a small text file at the cache's
// root, one tile a line, for one tile source: a record that does not read
// back, or that belongs to another tile address, is ignored.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "tiles/freshness.h"
#include "tiles/tile_provider.h"

namespace tessellor {

// An error answer without a lifetime of its own is remembered this long...
constexpr int64_t kFailureLifetime = 3600;
// ...and none longer than this, whatever it says.
constexpr int64_t kMaxFailureLifetime = 7 * 24 * 3600;
// The record keeps at most this many tiles, those remembered longest first.
constexpr size_t kMaxFailedTiles = 2000;

// Until when (seconds since 1970) a tile whose answer carried `headers` is
// not asked for again; `now` when the answer forbids keeping it (no-store,
// no-cache, max-age=0).
int64_t FailureUntil(const CacheHeaders& headers, int64_t now);

class FailedTiles {
 public:
  struct Failure {
    int status = 0;     // the server's answer
    int64_t until = 0;  // seconds since 1970
  };

  // `source` names the tile source the record is for (its address template).
  explicit FailedTiles(const std::wstring& source);

  // The record as Serialize wrote it; lines that do not read, tiles
  // of another source and expired ones are left out.
  void Parse(const std::string& text, int64_t now);
  std::string Serialize(int64_t now) const;

  // The failure remembered for `key` at `now`, or null.
  const Failure* Find(const TileKey& key, int64_t now) const;
  void Remember(const TileKey& key, int status, int64_t until);
  void Forget(const TileKey& key);
  bool changed() const { return changed_; }
  size_t size() const { return tiles_.size(); }

 private:
  using Key = std::tuple<int, int, int>;
  std::string source_;
  std::map<Key, Failure> tiles_;
  bool changed_ = false;
};

}  // namespace tessellor
