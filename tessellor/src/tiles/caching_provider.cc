#include "tiles/caching_provider.h"

#include "tiles/url_template.h"

namespace tessellor {
namespace {

// The record of failed tiles is small: a line per tile.
constexpr size_t kMaxFailedRecordBytes = 64 * kMaxFailedTiles;

}  // namespace

CachingTileProvider::CachingTileProvider(ProviderOptions options,
                                         std::unique_ptr<HttpClient> http,
                                         std::unique_ptr<TileDecoder> decoder, Clock clock)
    : options_(std::move(options)),
      http_(std::move(http)),
      decoder_(std::move(decoder)),
      clock_(std::move(clock)),
      cache_(options_.cacheRoot),
      extra_(options_.extraRoot) {}

CachingTileProvider::~CachingTileProvider() { Finish(); }

void CachingTileProvider::Plan(const std::vector<TileKey>& keys) {
  mapTiles_.insert(mapTiles_.end(), keys.begin(), keys.end());
}

void CachingTileProvider::Finish() {
  if (finished_) return;
  finished_ = true;
  if (failures_ && failures_->changed())
    cache_.WriteOwnFile(kFailedTilesFile, failures_->Serialize(clock_()));
  const int64_t limit = options_.cacheLimitBytes;
  if (addedBytes_ != 0) {
    const CacheUsage after = cache_.Account(addedBytes_, limit, mapTiles_);
    if (after.keptBytes > limit) counts_.mapOverCacheLimit = true;
  }
  if (mapBytes_ > limit) counts_.mapOverCacheLimit = true;
}

FailedTiles& CachingTileProvider::Failures() {
  if (!failures_) {
    failures_ = std::make_unique<FailedTiles>(options_.urlTemplate);
    std::string text;
    if (cache_.ReadOwnFile(kFailedTilesFile, &text, kMaxFailedRecordBytes))
      failures_->Parse(text, clock_());
  }
  return *failures_;
}

TileCheck CachingTileProvider::Decode(const std::string& bytes, Image* out) {
  const TileCheck check = CheckTileBytes(bytes);
  if (check != TileCheck::kOk) return check;
  return decoder_->Decode(bytes, out) ? TileCheck::kOk : TileCheck::kNotATile;
}

void CachingTileProvider::CountFailure(TileCheck why) {
  if (why == TileCheck::kTooLarge) ++counts_.tooLarge;
  if (why == TileCheck::kNotATile) ++counts_.notATile;
}

bool CachingTileProvider::Get(const TileKey& key, Image* out) {
  if (!IsValidTile(key, options_.maxZoom)) {
    ++counts_.failed;
    return false;
  }
  mapTiles_.push_back(key);
  const int64_t now = clock_();
  std::string bytes;
  TileMeta meta;
  Image cachedImage;
  bool cached = cache_.Read(key, &bytes, &meta);
  std::error_code ec;
  if (!cached && !cache_.root().empty() && std::filesystem::exists(cache_.TilePath(key), ec))
    cache_.Remove(key);  // more bytes than any tile: not one
  if (cached && !cache_.ReadPixels(key, bytes, &cachedImage)) {
    if (Decode(bytes, &cachedImage) == TileCheck::kOk) {
      addedBytes_ += cache_.WritePixels(key, bytes, cachedImage);
    } else {
      // Damaged on disk: as good as missing, and not to be revalidated.
      cache_.Remove(key);
      cached = false;
    }
  }
  if (cached) mapBytes_ += static_cast<int64_t>(bytes.size());
  if (cached && IsFresh(meta, now)) {
    *out = std::move(cachedImage);
    cache_.Touch(key, now);
    ++counts_.fromCache;
    return true;
  }
  TileCheck extraCheck = TileCheck::kOk;
  if (!cached) {
    std::string extraBytes;
    if (extra_.Read(key, &extraBytes, nullptr)) {
      extraCheck = Decode(extraBytes, out);
      if (extraCheck == TileCheck::kOk) {
        ++counts_.fromCache;
        return true;
      }
    } else if (!extra_.root().empty() && std::filesystem::exists(extra_.TilePath(key), ec)) {
      extraCheck = TileCheck::kTooLarge;  // there, but more bytes than any tile
    }
  }
  TileCheck fetchCheck = TileCheck::kOk;
  switch (FetchTile(key, cached ? &bytes : nullptr, meta, out, &fetchCheck)) {
    case Fetch::kNew:
      ++counts_.fetched;
      return true;
    case Fetch::kRevalidated:
      *out = std::move(cachedImage);
      ++counts_.fetched;
      return true;
    case Fetch::kNone:
    case Fetch::kFailed:
      break;
  }
  // Offline, over the cap or the server failed: an old tile beats none.
  if (cached) {
    *out = std::move(cachedImage);
    cache_.Touch(key, now);
    ++counts_.fromCache;
    return true;
  }
  ++counts_.failed;
  CountFailure(fetchCheck != TileCheck::kOk ? fetchCheck : extraCheck);
  return false;
}

CachingTileProvider::Fetch CachingTileProvider::FetchTile(const TileKey& key,
                                                          const std::string* cached,
                                                          const TileMeta& meta, Image* out,
                                                          TileCheck* check) {
  if (options_.offline || !http_ || networkDown_) return Fetch::kNone;
  // Refused lately: not asked again until the refusal's lifetime is over.
  if (Failures().Find(key, clock_())) {
    if (!cached) ++counts_.remembered;
    return Fetch::kFailed;
  }
  if (requests_ >= options_.maxFetches) return Fetch::kNone;
  ++requests_;
  const std::wstring url = ExpandTileUrl(options_.urlTemplate, options_.subdomains, key);
  HttpAnswer answer = cached ? http_->Get(url, meta.etag, meta.lastModified)
                             : http_->Get(url, std::string(), std::string());
  const int64_t now = clock_();
  if (answer.status == 0) {
    // No answer at all (refused, timed out): the rest of this map is drawn
    // without the network rather than waiting out every tile.
    networkDown_ = true;
    return Fetch::kFailed;
  }
  bool store = true;
  if (answer.status == 304 && cached) {
    TileMeta fresh = MetaFromAnswer(answer.headers, now, &meta, &store);
    if (store) {
      cache_.WriteMeta(key, fresh);
      cache_.Touch(key, now);
    }
    return Fetch::kRevalidated;
  }
  if (answer.status >= 400) {
    const int64_t until = FailureUntil(answer.headers, now);
    if (until > now) Failures().Remember(key, answer.status, until);
    return Fetch::kFailed;
  }
  if (answer.status != 200) return Fetch::kFailed;
  // Only a picture is worth keeping: an error page or a cut-off body is not.
  *check = Decode(answer.body, out);
  if (*check != TileCheck::kOk) return Fetch::kFailed;
  Failures().Forget(key);
  TileMeta fresh = MetaFromAnswer(answer.headers, now, nullptr, &store);
  if (store) {
    const int64_t before =
        cached ? static_cast<int64_t>(cached->size()) : -static_cast<int64_t>(SerializeMeta(fresh).size());
    if (cache_.Write(key, answer.body, fresh)) {
      addedBytes_ += static_cast<int64_t>(answer.body.size()) - before;
      addedBytes_ += cache_.WritePixels(key, answer.body, *out);
      mapBytes_ += static_cast<int64_t>(answer.body.size()) -
                   (cached ? static_cast<int64_t>(cached->size()) : 0);
    }
  } else if (cached) {
    cache_.Remove(key);  // the server does not want it kept
  }
  return Fetch::kNew;
}

}  // namespace tessellor
