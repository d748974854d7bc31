// The tile provider behind every map: the disk cache first, then the user's
// extra tile folder, then the tile server (revalidating a stale tile when it
// can), and a stale cached tile when the server cannot help. The network and
// the image decoder are passed in, so the whole policy runs in unit tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tiles/failed_tiles.h"
#include "tiles/freshness.h"
#include "tiles/mbtiles.h"
#include "tiles/tile_cache.h"
#include "tiles/tile_header.h"
#include "tiles/tile_failure.h"
#include "tiles/tile_provider.h"

namespace tessellor {

struct HttpAnswer {
  // 0: no whole answer; `failure` says why. A body refused unread for its
  // size keeps its status and headers, with kTooLarge and no body.
  int status = 0;
  std::string body;
  CacheHeaders headers;
  TileFailure failure = TileFailure::kNone;
};

struct HttpRequest {
  std::wstring url;
  std::string ifNoneMatch, ifModifiedSince;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The requests a map is about to make, in the order it will Get them: the
  // client may start them ahead, so that the tile server works while the
  // map decodes and stores the tiles before. Optional.
  virtual void Prefetch(const std::vector<HttpRequest>& requests) { (void)requests; }
  // GET `url`, conditional when a validator is given. The answer is whole
  // (status > 0) or none; a body cut short is none, a body larger than
  // kMaxTileBody is not read (see HttpAnswer).
  virtual HttpAnswer Get(const std::wstring& url, const std::string& ifNoneMatch,
                         const std::string& ifModifiedSince) = 0;
  // Forget the requests started ahead: the map goes on without the network.
  virtual void Drop() {}
  // After Drop: the answer to a request that was already on its way (it is
  // waited for, within its time-out) or answered; false for one never
  // started, which is not started now either. Optional.
  virtual bool Collect(const HttpRequest& request, HttpAnswer* answer) {
    (void)request;
    (void)answer;
    return false;
  }
};

// Runs jobs one after another, away from the thread drawing the map;
// Drain returns once every job posted so far has run.
class Backlog {
 public:
  virtual ~Backlog() = default;
  virtual void Post(std::function<void()> job) = 0;
  virtual void Drain() = 0;
};

class TileDecoder {
 public:
  virtual ~TileDecoder() = default;
  // False when `bytes` is not a picture of sensible size. The provider
  // hands it only bytes whose header (CheckTileBytes) is a tile's.
  virtual bool Decode(const std::string& bytes, Image* out) = 0;
};

struct ProviderOptions {
  std::wstring urlTemplate;  // already checked with CheckTileUrl
  std::wstring subdomains;
  int maxZoom = 19;
  int maxFetches = 64;  // network requests per map, revalidations included
  bool offline = false;
  std::filesystem::path cacheRoot;  // empty: no cache
  std::filesystem::path extraRoot;  // empty: none; its *.mbtiles are read too
  std::vector<std::filesystem::path> extraPacks;  // .mbtiles files, before extraRoot's
  // The source whose tiles earlier versions kept at the cache's root (the
  // default one): they move into its folder. Empty: none.
  std::wstring earlierSource;
  int64_t cacheLimitBytes = 500ll << 20;
};

class CachingTileProvider : public TileProvider {
 public:
  using Clock = std::function<int64_t()>;  // seconds since 1970
  // `http` may be null (offline). New tiles go into the cache through
  // `writer` while the map goes on, or at once without one.
  CachingTileProvider(ProviderOptions options, std::unique_ptr<HttpClient> http,
                      std::unique_ptr<TileDecoder> decoder, Clock clock,
                      std::unique_ptr<Backlog> writer = nullptr);
  // Finishes the map (see Finish).
  ~CachingTileProvider() override;

  // Reads what the cache has of the map's tiles and hands the requests the
  // map will make to the network client ahead of time.
  void Plan(const std::vector<TileKey>& keys) override;
  bool Get(const TileKey& key, Image* out) override;
  TileCounts Counts() const override { return counts_; }
  int NetworkTiles() const override { return networkTiles_; }

  // Keeps the cache within its limit after this map's downloads, without
  // removing a tile of this map, and keeps the record of failed tiles.
  // Idempotent.
  void Finish() override;

 private:
  enum class Fetch { kNew, kRevalidated, kFailed };
  // Asks the server for the tile (conditionally when `cached` holds the
  // stale tile's bytes): kNew leaves the new tile in `out` and has it
  // written to the cache (through the writer: done by Finish at the
  // latest), kRevalidated means the stale tile is current again; kFailed
  // sets *why (and *status for an error answer).
  // `collect`: the network stopped for an answer asking to wait; only the
  // answer to a request already made is taken (HttpClient::Collect), else
  // kFailed with kBackOff.
  Fetch FetchTile(const TileKey& key, const std::string* cached, const TileMeta& meta, Image* out,
                  TileFailure* why, int* status, bool collect = false);
  // Why the network cannot be asked now; kNone when it can.
  TileFailure NoNetwork() const;
  // Whether the tile server asked this source to wait, on this map or an
  // earlier one (its record is read at the first tile the server would be
  // asked for); stops the network when it did.
  bool Waiting(int64_t now);
  HttpRequest RequestFor(const TileKey& key, const std::string* cached, const TileMeta& meta) const;
  // The tile's pixels, its bytes checked before the decoder sees them:
  // kNone, kTooLarge or kNotATile.
  TileFailure Decode(const std::string& bytes, Image* out);
  // The tile's bytes, their header checked, from the extra source's
  // places from the `from`-th on (0 the folder, then the tile packs in
  // order); *at says which place gave them. False when none has them,
  // *why saying why a copy there was refused.
  bool ReadExtra(const TileKey& key, size_t from, std::string* bytes, size_t* at, TileFailure* why);
  // The copy the extra source's place `at` gave did not decode: counted
  // against that place for the log.
  void ExtraDamaged(size_t at);
  FailedTiles& Failures();

  // A tile's cache entry as Plan read it, for Get to use once, and what
  // ReadExtra gave when Plan asked it (a tile not fresh in the cache).
  struct Planned {
    bool cached = false;
    std::string bytes;
    TileMeta meta;
    bool extraRead = false, haveExtra = false;
    std::string extraBytes;
    size_t extraAt = 0;
    TileFailure extraWhy = TileFailure::kNone;
  };
  using KeyId = std::tuple<int, int, int>;

  ProviderOptions options_;
  std::unique_ptr<HttpClient> http_;
  std::unique_ptr<TileDecoder> decoder_;
  Clock clock_;
  TileCache cache_;
  TileCache extra_;
  TilePacks packs_;
  RefusedTiles extraRefused_;  // the extra folder's
  TileCounts counts_;
  std::map<KeyId, Planned> planned_;
  int requests_ = 0;
  int networkTiles_ = 0;  // the requests Plan handed to the network client
  TileFailure networkDown_ = TileFailure::kNone;  // why the network is no longer asked
  int64_t addedBytes_ = 0;
  // What the writer's jobs add to addedBytes_ and mapBytes_.
  std::atomic<int64_t> writtenBytes_{0}, writtenMapBytes_{0};
  bool finished_ = false;
  // This map's tiles: never evicted for it.
  std::vector<TileKey> mapTiles_;
  int64_t mapBytes_ = 0;
  // Read from the cache at the first tile the server would be asked for.
  std::unique_ptr<FailedTiles> failures_;
  bool waitRead_ = false, waitChanged_ = false;
  ServerWait wait_;
  // The sub-domain of this map's tiles ({s}), from its first request.
  mutable int subdomain_ = -1;
  // Last, so that it ends (its jobs done) before what they use.
  std::unique_ptr<Backlog> writer_;
};

}  // namespace tessellor
