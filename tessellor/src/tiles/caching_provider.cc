#include "tiles/caching_provider.h"

#include "tiles/url_template.h"

#include <algorithm>

namespace tessellor {
namespace {

// The record of failed tiles is small: a line per tile.
constexpr size_t kMaxFailedRecordBytes = 64 * kMaxFailedTiles;

}  // namespace

CachingTileProvider::CachingTileProvider(ProviderOptions options,
                                         std::unique_ptr<HttpClient> http,
                                         std::unique_ptr<TileDecoder> decoder, Clock clock,
                                         std::unique_ptr<Backlog> writer)
    : options_(std::move(options)),
      http_(std::move(http)),
      decoder_(std::move(decoder)),
      clock_(std::move(clock)),
      cache_(options_.cacheRoot, options_.urlTemplate),
      extra_(options_.extraRoot),
      packs_(options_.extraPacks, options_.extraRoot),
      writer_(std::move(writer)) {
  if (!options_.earlierSource.empty()) cache_.AdoptEarlierTiles(options_.earlierSource);
}

CachingTileProvider::~CachingTileProvider() { Finish(); }

void CachingTileProvider::Finish() {
  if (finished_) return;
  finished_ = true;
  if (writer_) writer_->Drain();
  addedBytes_ += writtenBytes_.exchange(0);
  mapBytes_ += writtenMapBytes_.exchange(0);
  if (failures_ && failures_->changed())
    cache_.WriteOwnFile(kFailedTilesFile, failures_->Serialize(clock_()));
  if (waitChanged_)
    cache_.WriteOwnFile(kServerWaitFile, SerializeServerWait(wait_, options_.urlTemplate));
  const int64_t limit = options_.cacheLimitBytes;
  if (addedBytes_ != 0) {
    const CacheUsage after = cache_.Account(addedBytes_, limit, mapTiles_);
    if (after.keptBytes > limit) counts_.mapOverCacheLimit = true;
  }
  if (mapBytes_ > limit) counts_.mapOverCacheLimit = true;
  counts_.unstored = cache_.failedWrites();
  if (counts_.unstored) counts_.unstoredWhy = TileCache::ErrorText(cache_.lastError());
  counts_.notes.clear();
  if (extraRefused_.Any())
    counts_.notes.push_back(L"extra tile folder " + options_.extraRoot.wstring() +
                            L" had tiles refused: " + extraRefused_.Text());
  for (std::wstring& note : packs_.Problems()) counts_.notes.push_back(std::move(note));
}

bool CachingTileProvider::Waiting(int64_t now) {
  if (!waitRead_) {
    waitRead_ = true;
    std::string text;
    ServerWait earlier;
    if (cache_.ReadOwnFile(kServerWaitFile, &text, 256) &&
        ParseServerWait(text, options_.urlTemplate, now, &earlier)) {
      wait_ = earlier;
      counts_.waitStatus = earlier.status;
      counts_.waitUntil = earlier.until;
      networkDown_ = TileFailure::kBackOff;
    }
  }
  return networkDown_ == TileFailure::kBackOff;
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

TileFailure CachingTileProvider::Decode(const std::string& bytes, Image* out) {
  switch (CheckTileBytes(bytes)) {
    case TileCheck::kOk:
      break;
    case TileCheck::kTooLarge:
      return TileFailure::kTooLarge;
    case TileCheck::kNotATile:
      return TileFailure::kNotATile;
  }
  return decoder_->Decode(bytes, out) ? TileFailure::kNone : TileFailure::kNotATile;
}

bool CachingTileProvider::ReadExtra(const TileKey& key, size_t from, std::string* bytes, size_t* at,
                                    TileFailure* why) {
  *why = TileFailure::kNone;
  if (from == 0 && !extra_.root().empty()) {
    std::error_code ec;
    if (extra_.Read(key, bytes, nullptr)) {
      switch (CheckTileBytes(*bytes)) {
        case TileCheck::kOk:
          *at = 0;
          return true;
        case TileCheck::kTooLarge:
          *why = TileFailure::kTooLarge;
          break;
        case TileCheck::kNotATile:
          *why = TileFailure::kNotATile;
          break;
      }
    } else if (std::filesystem::exists(extra_.TilePath(key), ec)) {
      *why = TileFailure::kTooLarge;  // there, but more bytes than any tile
    }
    if (*why != TileFailure::kNone) extraRefused_.Add(*why);
  }
  TileFailure packWhy;
  size_t pack = 0;
  if (packs_.Read(key, bytes, &packWhy, from == 0 ? 0 : from - 1, &pack)) {
    *at = pack + 1;
    return true;
  }
  if (*why == TileFailure::kNone) *why = packWhy;
  return false;
}

void CachingTileProvider::ExtraDamaged(size_t at) {
  if (at == 0)
    ++extraRefused_.damaged;
  else
    packs_.Damaged(at - 1);
}

TileFailure CachingTileProvider::NoNetwork() const {
  if (options_.offline || !http_) return TileFailure::kOffline;
  if (networkDown_ != TileFailure::kNone) return networkDown_;
  if (requests_ >= options_.maxFetches) return TileFailure::kOverCap;
  return TileFailure::kNone;
}

HttpRequest CachingTileProvider::RequestFor(const TileKey& key, const std::string* cached,
                                            const TileMeta& meta) const {
  HttpRequest r;
  // The sub-domain the first tile asked for would have had on its own.
  if (subdomain_ < 0 && !options_.subdomains.empty())
    subdomain_ = static_cast<int>((static_cast<unsigned>(key.x) + static_cast<unsigned>(key.y)) %
                                  options_.subdomains.size());
  r.url = ExpandTileUrl(options_.urlTemplate, options_.subdomains, key,
                        static_cast<unsigned>(std::max(subdomain_, 0)));
  if (cached) {
    r.ifNoneMatch = meta.etag;
    r.ifModifiedSince = meta.lastModified;
  }
  return r;
}

void CachingTileProvider::Plan(const std::vector<TileKey>& keys) {
  mapTiles_.insert(mapTiles_.end(), keys.begin(), keys.end());
  if (NoNetwork() != TileFailure::kNone) return;
  const int64_t now = clock_();
  std::vector<HttpRequest> ahead;
  for (const TileKey& key : keys) {
    if (!IsValidTile(key, options_.maxZoom) || planned_.count({key.z, key.x, key.y})) continue;
    Planned& p = planned_[{key.z, key.x, key.y}];
    p.cached = cache_.Read(key, &p.bytes, &p.meta);
    if (p.cached && IsFresh(p.meta, now)) continue;
    // The extra source's tiles are as good as fresh ones.
    p.extraRead = true;
    p.haveExtra = ReadExtra(key, 0, &p.extraBytes, &p.extraAt, &p.extraWhy);
    if (p.haveExtra) continue;
    // The server asked to wait: nothing is asked for.
    if (Waiting(now)) return;
    // Refused lately: Get does not ask for it either.
    if (Failures().Find(key, now)) continue;
    if (requests_ + static_cast<int>(ahead.size()) >= options_.maxFetches) continue;
    ahead.push_back(RequestFor(key, p.cached ? &p.bytes : nullptr, p.meta));
  }
  networkTiles_ += static_cast<int>(ahead.size());
  http_->Prefetch(ahead);
}

bool CachingTileProvider::Get(const TileKey& key, Image* out) {
  if (!IsValidTile(key, options_.maxZoom)) {
    ++counts_.failed;
    counts_.why.Add(TileFailure::kNotATile);
    return false;
  }
  mapTiles_.push_back(key);
  const int64_t now = clock_();
  std::string bytes;
  TileMeta meta;
  Image cachedImage;
  bool cached;
  bool extraRead = false, haveExtra = false;
  std::string extraBytes;
  size_t extraAt = 0;
  TileFailure extraWhy = TileFailure::kNone;
  auto plan = planned_.find({key.z, key.x, key.y});
  if (plan != planned_.end()) {
    cached = plan->second.cached;
    bytes = std::move(plan->second.bytes);
    meta = plan->second.meta;
    extraRead = plan->second.extraRead;
    haveExtra = plan->second.haveExtra;
    extraBytes = std::move(plan->second.extraBytes);
    extraAt = plan->second.extraAt;
    extraWhy = plan->second.extraWhy;
    planned_.erase(plan);
  } else {
    cached = cache_.Read(key, &bytes, &meta);
  }
  std::error_code ec;
  if (!cached && !cache_.root().empty() && std::filesystem::exists(cache_.TilePath(key), ec))
    cache_.Remove(key);  // more bytes than any tile: not one
  if (cached && Decode(bytes, &cachedImage) != TileFailure::kNone) {
    // Damaged on disk: as good as missing, and not to be revalidated.
    cache_.Remove(key);
    cached = false;
  }
  if (cached) mapBytes_ += static_cast<int64_t>(bytes.size());
  if (cached && IsFresh(meta, now)) {
    *out = std::move(cachedImage);
    cache_.Touch(key, now);
    ++counts_.fromCache;
    return true;
  }
  if (!extraRead) haveExtra = ReadExtra(key, 0, &extraBytes, &extraAt, &extraWhy);
  while (haveExtra) {
    const TileFailure bad = Decode(extraBytes, out);
    if (bad == TileFailure::kNone) {
      ++counts_.fromCache;
      return true;
    }
    // A whole header on a picture that does not decode (its data cut short
    // or damaged): counted against its place, and the places after it are
    // asked, then the cache and the server.
    ExtraDamaged(extraAt);
    if (extraWhy == TileFailure::kNone) extraWhy = bad;
    TileFailure later;
    haveExtra = ReadExtra(key, extraAt + 1, &extraBytes, &extraAt, &later);
    if (extraWhy == TileFailure::kNone) extraWhy = later;
  }
  TileFailure why = NoNetwork();
  if (why == TileFailure::kNone && Waiting(now)) why = TileFailure::kBackOff;
  int status = 0;
  // The server asked to wait while this tile's request may have been on its
  // way already: such an answer counts for what it is.
  const bool collect = why == TileFailure::kBackOff && http_;
  if (why == TileFailure::kNone || collect) {
    if (const FailedTiles::Failure* lately = collect ? nullptr : Failures().Find(key, now)) {
      // Refused lately: not asked again until the refusal's lifetime is over.
      status = lately->status;
      why = lately->why;
      if (!cached) counts_.remembered.Add(why, status);
    } else {
      switch (FetchTile(key, cached ? &bytes : nullptr, meta, out, &why, &status, collect)) {
        case Fetch::kNew:
          ++counts_.fetched;
          return true;
        case Fetch::kRevalidated:
          *out = std::move(cachedImage);
          ++counts_.fromCache;
          ++counts_.revalidated;
          return true;
        case Fetch::kFailed:
          break;
      }
    }
  }
  // Offline, over the cap or the server failed: an old tile beats none.
  if (cached) {
    *out = std::move(cachedImage);
    cache_.Touch(key, now);
    ++counts_.fromCache;
    return true;
  }
  ++counts_.failed;
  // A tile of the extra folder that is no tile says more than "offline".
  if (extraWhy != TileFailure::kNone && (why == TileFailure::kOffline || why == TileFailure::kOverCap))
    why = extraWhy;
  counts_.why.Add(why, status);
  return false;
}

CachingTileProvider::Fetch CachingTileProvider::FetchTile(const TileKey& key,
                                                          const std::string* cached,
                                                          const TileMeta& meta, Image* out,
                                                          TileFailure* why, int* status,
                                                          bool collect) {
  const HttpRequest request = RequestFor(key, cached, meta);
  HttpAnswer answer;
  if (collect) {
    if (!http_->Collect(request, &answer)) {
      *why = TileFailure::kBackOff;  // never asked
      return Fetch::kFailed;
    }
  } else {
    ++requests_;
    answer = http_->Get(request.url, request.ifNoneMatch, request.ifModifiedSince);
  }
  const int64_t now = clock_();
  if (answer.status == 0) {
    *why = answer.failure == TileFailure::kNone ? TileFailure::kNetwork : answer.failure;
    if (FailureStopsNetwork(*why) && networkDown_ == TileFailure::kNone) {
      // The server as a whole cannot help (refused, timed out, time spent):
      // the rest of this map is drawn without the network rather than
      // waiting out every tile.
      networkDown_ = *why;
      http_->Drop();
    }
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
  // An answer that is no tile is remembered for its lifetime (without one
  // an hour, a minute for a server error), so that the next maps do not ask
  // again.
  auto remember = [&](TileFailure kind) {
    const int64_t until = FailureUntil(answer.headers, now, answer.status);
    if (until > now) Failures().Remember(key, answer.status, until, kind);
  };
  if (AsksToWait(answer.status)) {
    // The server is busy or refuses the pace: the whole source waits, for
    // the rest of this map and, for as long as it asked, the next ones.
    *why = FailureOfStatus(answer.status);
    *status = answer.status;
    networkDown_ = TileFailure::kBackOff;
    http_->Drop();
    waitRead_ = true;
    const int64_t until = WaitUntil(answer.headers, now);
    counts_.waitStatus = answer.status;
    counts_.waitUntil = until;
    if (until > now) {
      wait_ = ServerWait{answer.status, now, until};
      waitChanged_ = true;
    }
    return Fetch::kFailed;
  }
  if (answer.status != 200) {
    *why = answer.status == 304 ? TileFailure::kHttpStatus : FailureOfStatus(answer.status);
    *status = answer.status;
    // A 304 for a tile not held is as useless as an error.
    if (answer.status >= 400 || answer.status == 304) remember(*why);
    return Fetch::kFailed;
  }
  // Only a whole picture is worth keeping: an error page, a bomb or a body
  // cut short is not. A body too large to be read, or whose header says
  // so (all a bomb needs to show), is remembered like other answers that
  // are no tile; a body cut short is the network's failure, asked for
  // again on the next map.
  const TileCheck check =
      answer.failure == TileFailure::kTooLarge ? TileCheck::kTooLarge : CheckTileBytes(answer.body);
  if (check == TileCheck::kTooLarge) {
    *why = TileFailure::kTooLarge;
    remember(*why);
    return Fetch::kFailed;
  }
  if (IsCutShort(answer.body)) {
    *why = TileFailure::kCutShort;
    return Fetch::kFailed;
  }
  if (check != TileCheck::kOk) {
    *why = TileFailure::kNotATile;
    remember(*why);
    return Fetch::kFailed;
  }
  *why = Decode(answer.body, out);
  if (*why != TileFailure::kNone) {
    remember(*why);
    return Fetch::kFailed;
  }
  Failures().Forget(key);
  TileMeta fresh = MetaFromAnswer(answer.headers, now, nullptr, &store);
  if (store) {
    const int64_t before =
        cached ? static_cast<int64_t>(cached->size()) : -static_cast<int64_t>(SerializeMeta(fresh).size());
    const int64_t mapGrowth = static_cast<int64_t>(answer.body.size()) -
                              (cached ? static_cast<int64_t>(cached->size()) : 0);
    auto write = [this, key, body = std::move(answer.body), fresh, before, mapGrowth] {
      if (cache_.Write(key, body, fresh)) {
        writtenBytes_ += static_cast<int64_t>(body.size()) - before;
        writtenMapBytes_ += mapGrowth;
      }
    };
    if (writer_)
      writer_->Post(std::move(write));
    else
      write();
  } else if (cached) {
    cache_.Remove(key);  // the server does not want it kept
  }
  return Fetch::kNew;
}

}  // namespace tessellor
