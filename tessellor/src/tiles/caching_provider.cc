#include "tiles/caching_provider.h"

#include "tiles/url_template.h"

namespace tessellor {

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

void CachingTileProvider::Finish() {
  if (finished_) return;
  finished_ = true;
  if (addedBytes_ != 0) cache_.Account(addedBytes_, options_.cacheLimitBytes);
}

bool CachingTileProvider::Get(const TileKey& key, Image* out) {
  if (!IsValidTile(key, options_.maxZoom)) {
    ++counts_.failed;
    return false;
  }
  const int64_t now = clock_();
  std::string bytes;
  TileMeta meta;
  Image cachedImage;
  bool cached = cache_.Read(key, &bytes, &meta);
  if (cached && !cache_.ReadPixels(key, bytes, &cachedImage)) {
    if (decoder_->Decode(bytes, &cachedImage)) {
      addedBytes_ += cache_.WritePixels(key, bytes, cachedImage);
    } else {
      // Damaged on disk: as good as missing, and not to be revalidated.
      cache_.Remove(key);
      cached = false;
    }
  }
  if (cached && IsFresh(meta, now)) {
    *out = std::move(cachedImage);
    cache_.Touch(key, now);
    ++counts_.fromCache;
    return true;
  }
  if (!cached) {
    std::string extraBytes;
    if (extra_.Read(key, &extraBytes, nullptr) && decoder_->Decode(extraBytes, out)) {
      ++counts_.fromCache;
      return true;
    }
  }
  switch (FetchTile(key, cached ? &bytes : nullptr, meta, out)) {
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
  return false;
}

CachingTileProvider::Fetch CachingTileProvider::FetchTile(const TileKey& key,
                                                          const std::string* cached,
                                                          const TileMeta& meta, Image* out) {
  if (options_.offline || !http_ || networkDown_ || requests_ >= options_.maxFetches)
    return Fetch::kNone;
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
  if (answer.status != 200) return Fetch::kFailed;
  // Only a picture is worth keeping: an error page or a cut-off body is not.
  if (!decoder_->Decode(answer.body, out)) return Fetch::kFailed;
  TileMeta fresh = MetaFromAnswer(answer.headers, now, nullptr, &store);
  if (store) {
    const int64_t before =
        cached ? static_cast<int64_t>(cached->size()) : -static_cast<int64_t>(SerializeMeta(fresh).size());
    if (cache_.Write(key, answer.body, fresh)) {
      addedBytes_ += static_cast<int64_t>(answer.body.size()) - before;
      addedBytes_ += cache_.WritePixels(key, answer.body, *out);
    }
  } else if (cached) {
    cache_.Remove(key);  // the server does not want it kept
  }
  return Fetch::kNew;
}

}  // namespace tessellor
