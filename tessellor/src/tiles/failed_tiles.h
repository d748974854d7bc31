// Tiles the tile server lately answered with an error (404, 403, 500...) or
// with something that is no tile (a picture of another size, a compressed
// body, a 304 for a tile not held), remembered for the lifetime the answer
// gave (its Cache-Control or Expires; without either an hour, a minute for
// a server error), so that the next maps, a pan or a zoom back, do not ask
// for them again. Kept in a small text file in the source's cache folder,
// one tile a line: a record that does not read back, or that belongs to
// another tile address, is ignored.
//
// A server that asks the client to wait (429, 503) has the whole source
// wait: its Retry-After (seconds or a date; a few minutes without one, an
// hour at most) is kept in a small record of its own beside it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "tiles/freshness.h"
#include "tiles/tile_failure.h"
#include "tiles/tile_provider.h"

namespace tessellor {

// An error answer without a lifetime of its own is remembered this long,
// a server error (5xx) that says nothing of when to ask again...
constexpr int64_t kFailureLifetime = 3600;
constexpr int64_t kServerErrorLifetime = 60;
// ...and none longer than this, whatever it says.
constexpr int64_t kMaxFailureLifetime = 7 * 24 * 3600;
// The record keeps at most this many tiles, those remembered longest first.
constexpr size_t kMaxFailedTiles = 2000;

// Until when (seconds since 1970) a tile whose answer (`status`) carried
// `headers` is not asked for again; `now` when the answer forbids keeping it
// (no-store, no-cache, max-age=0). A server error's Retry-After comes first.
int64_t FailureUntil(const CacheHeaders& headers, int64_t now, int status);

// A source that asked to wait without saying how long waits this long...
constexpr int64_t kDefaultWait = 300;
// ...and never longer than this, whatever it says.
constexpr int64_t kMaxWait = 3600;
// Until when the source waits after an answer asking it to (AsksToWait)
// that carried `headers`: Retry-After in seconds, or a date read on the
// server's clock (its Date) when it sent one; `now` for "at once".
int64_t WaitUntil(const CacheHeaders& headers, int64_t now);

// The file, in the source's cache folder, of the wait the server asked for.
constexpr char kServerWaitFile[] = "server-wait.txt";

struct ServerWait {
  int status = 0;     // the answer that asked (429, 503)
  int64_t since = 0;  // when it came
  int64_t until = 0;  // not asked before, seconds since 1970
};
// The record of `source` (its address template); a record that does not
// read, is of another source, is over at `now` or asks longer than
// kMaxWait (a clock set back) reads as none (false).
bool ParseServerWait(const std::string& text, const std::wstring& source, int64_t now,
                     ServerWait* out);
std::string SerializeServerWait(const ServerWait& wait, const std::wstring& source);

class FailedTiles {
 public:
  struct Failure {
    int status = 0;     // the server's answer
    int64_t until = 0;  // seconds since 1970
    // kHttpStatus or kRefused (per status), or for an answer that was no
    // tile kTooLarge or kNotATile.
    TileFailure why = TileFailure::kHttpStatus;
  };

  // `source` names the tile source the record is for (its address template).
  explicit FailedTiles(const std::wstring& source);

  // The record as Serialize wrote it; lines that do not read, tiles
  // of another source and expired ones are left out.
  void Parse(const std::string& text, int64_t now);
  std::string Serialize(int64_t now) const;

  // The failure remembered for `key` at `now`, or null.
  const Failure* Find(const TileKey& key, int64_t now) const;
  // `why` is FailureOfStatus(status) unless given (kTooLarge, kNotATile).
  void Remember(const TileKey& key, int status, int64_t until,
                TileFailure why = TileFailure::kNone);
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
