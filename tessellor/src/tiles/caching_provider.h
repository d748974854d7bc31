// The tile provider behind every map: the disk cache first, then the user's
// extra tile folder, then the tile server (revalidating a stale tile when it
// can), and a stale cached tile when the server cannot help. The network and
// the image decoder are passed in, so the whole policy runs in unit tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tiles/freshness.h"
#include "tiles/tile_cache.h"
#include "tiles/tile_provider.h"

namespace tessellor {

struct HttpAnswer {
  int status = 0;  // 0: no answer (refused, timed out, cut off)
  std::string body;
  CacheHeaders headers;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GET `url`, conditional when a validator is given.
  virtual HttpAnswer Get(const std::wstring& url, const std::string& ifNoneMatch,
                         const std::string& ifModifiedSince) = 0;
};

class TileDecoder {
 public:
  virtual ~TileDecoder() = default;
  // False when `bytes` is not a picture of sensible size.
  virtual bool Decode(const std::string& bytes, Image* out) = 0;
};

struct ProviderOptions {
  std::wstring urlTemplate;  // already checked with CheckTileUrl
  std::wstring subdomains;
  int maxZoom = 19;
  int maxFetches = 64;  // network requests per map, revalidations included
  bool offline = false;
  std::filesystem::path cacheRoot;  // empty: no cache
  std::filesystem::path extraRoot;  // empty: none
  int64_t cacheLimitBytes = 500ll << 20;
};

class CachingTileProvider : public TileProvider {
 public:
  using Clock = std::function<int64_t()>;  // seconds since 1970
  // `http` may be null (offline).
  CachingTileProvider(ProviderOptions options, std::unique_ptr<HttpClient> http,
                      std::unique_ptr<TileDecoder> decoder, Clock clock);
  // Finishes the map (see Finish).
  ~CachingTileProvider() override;

  bool Get(const TileKey& key, Image* out) override;
  TileCounts Counts() const override { return counts_; }

  // Keeps the cache within its limit after this map's downloads. Idempotent.
  void Finish();

 private:
  enum class Fetch { kNone, kNew, kRevalidated, kFailed };
  // Asks the server for the tile (conditionally when `cached` holds the
  // stale tile's bytes): kNew leaves the new tile in `out` and in the cache,
  // kRevalidated means the stale tile is current again.
  Fetch FetchTile(const TileKey& key, const std::string* cached, const TileMeta& meta,
                  Image* out);

  ProviderOptions options_;
  std::unique_ptr<HttpClient> http_;
  std::unique_ptr<TileDecoder> decoder_;
  Clock clock_;
  TileCache cache_;
  TileCache extra_;
  TileCounts counts_;
  int requests_ = 0;
  bool networkDown_ = false;
  int64_t addedBytes_ = 0;
  bool finished_ = false;
};

}  // namespace tessellor
