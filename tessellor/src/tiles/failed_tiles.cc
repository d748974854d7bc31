/*
 * Works out how long a failed tile answer or a server's request to wait is honoured, and reads and
 * writes the two small text records that keep them. FailureUntil and WaitUntil turn an answer's
 * headers into an end time capped by kMaxFailureLifetime or kMaxWait, and ParseServerWait and
 * SerializeServerWait round-trip one wait line. FailedTiles maps (z, x, y) to status, end time and
 * kind: Parse fills the map from record text, Remember and Forget edit it and set changed_, Find
 * reports only live entries, and Serialize writes the live ones back. Both records start with a
 * fixed head and the source's fingerprint, so text of another format or source is dropped whole.
 */
#include "tiles/failed_tiles.h"

#include "tiles/url_template.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

namespace tessellor {
namespace {

// The exact first line of each record; any other first line makes Parse or ParseServerWait ignore
// the whole text.
constexpr char kHead[] = "tessellor failed tiles 1";
constexpr char kWaitHead[] = "tessellor server wait 1";
// Answers that were no tile, by the word the record gives them.
constexpr struct {
  TileFailure why;
  // Serialize appends this word after the status and Parse maps it back; a line without a word
  // takes its kind from FailureOfStatus.
  const char* word;
} kNoTile[] = {{TileFailure::kTooLarge, "too-large"}, {TileFailure::kNotATile, "not-a-tile"}};

// The tile address in the record's head.
std::string Fingerprint(const std::wstring& source) { return TemplateFingerprint(source); }

// A whole number of at most `digits` digits and nothing else.
bool ReadNumber(const std::string& s, size_t digits, int64_t* out) {
  // The length is checked before accumulating, so v stays far below the int64 range: "123" with 3
  // digits gives 123, while "1234", "-1" and "" are refused.
  if (s.empty() || s.size() > digits) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

int64_t FailureUntil(const CacheHeaders& headers, int64_t now, int status) {
  // A server error that says when to ask again is taken at its word; one
  // that does not is likely over soon.
  int64_t retry;
  if (status >= 500 && RetryAfterTime(headers, now, &retry))
    return std::min(retry, now + kMaxFailureLifetime);
  // Without a lifetime of its own the answer gets the default one, as a
  // revalidated tile keeps its previous lifetime.
  const TileMeta fallback{now, now + (status >= 500 ? kServerErrorLifetime : kFailureLifetime), "",
                          ""};
  // The fallback is passed as the previous meta, so a headerless answer reuses its lifetime: a 404
  // at now=1000 lasts until 4600 and a headerless 503 until 1060.
  bool store = true;
  const TileMeta meta = MetaFromAnswer(headers, now, &fallback, &store);
  // With no-store the end is now, and Find, which needs until > now, never reports such a tile.
  if (!store) return now;
  return std::min(meta.expires, now + kMaxFailureLifetime);
}

// RetryAfterTime never returns a time before now, so the result lies between now and now +
// kMaxWait: no header gives now+300, and Retry-After 7200 gives now+3600.
int64_t WaitUntil(const CacheHeaders& headers, int64_t now) {
  int64_t until;
  if (!RetryAfterTime(headers, now, &until)) until = now + kDefaultWait;
  return std::min(until, now + kMaxWait);
}

// Exactly three lines are read: the head, the source fingerprint, then status, since and until as
// bare digits with no fourth word.
bool ParseServerWait(const std::string& text, const std::wstring& source, int64_t now,
                     ServerWait* out) {
  std::istringstream in(text);
  std::string line, w[3], extra;
  if (!std::getline(in, line) || line != kWaitHead) return false;
  if (!std::getline(in, line) || line != "source " + Fingerprint(source)) return false;
  if (!std::getline(in, line)) return false;
  std::istringstream words(line);
  if (!(words >> w[0] >> w[1] >> w[2]) || (words >> extra)) return false;
  int64_t status, since, until;
  if (!ReadNumber(w[0], 3, &status) || !ReadNumber(w[1], 12, &since) ||
      !ReadNumber(w[2], 12, &until))
    return false;
  // A clock set back since it was written makes it say nothing.
  if (status < 100 || since > now || until <= now || until - since > kMaxWait) return false;
  *out = ServerWait{static_cast<int>(status), since, until};
  return true;
}

// Writes the three-line form that ParseServerWait reads.
std::string SerializeServerWait(const ServerWait& wait, const std::wstring& source) {
  return std::string(kWaitHead) + "\nsource " + Fingerprint(source) + "\n" +
         std::to_string(wait.status) + " " + std::to_string(wait.since) + " " +
         std::to_string(wait.until) + "\n";
}

// Only the fingerprint is kept; Parse compares it with each record's source line and Serialize
// writes it back.
FailedTiles::FailedTiles(const std::wstring& source) : source_(Fingerprint(source)) {}

// Adds entries without clearing tiles_ or setting changed_, so a later line for the same tile
// overrides an earlier one and loading alone does not mark the record changed.
void FailedTiles::Parse(const std::string& text, int64_t now) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHead) return;
  if (!std::getline(in, line) || line != "source " + source_) return;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string w[5], reason, extra;
    int64_t v[5];
    bool ok = true;
    for (int i = 0; i < 5 && ok; ++i) ok = static_cast<bool>(words >> w[i]);
    // A line needs five numbers and at most one word after them; a sixth word drops the line.
    if (!ok || ((words >> reason) && (words >> extra))) continue;
    // An answer that was no tile says which kind after its status.
    TileFailure why = TileFailure::kNone;
    for (const auto& n : kNoTile)
      if (reason == n.word) why = n.why;
    // An unknown word drops the line instead of guessing its kind.
    if (!reason.empty() && why == TileFailure::kNone) continue;
    // Digit caps for zoom, x, y, status and until, in that order.
    const size_t digits[5] = {2, 10, 10, 3, 12};
    for (int i = 0; i < 5 && ok; ++i) ok = ReadNumber(w[i], digits[i], &v[i]);
    if (!ok) continue;
    const TileKey key{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2])};
    // Coordinates must lie in the 2^z grid: at z=3, x and y run from 0 to 7, so x=8 is dropped; z
    // above 30 is refused before the shift.
    if (key.z > 30 || v[1] >= (int64_t{1} << key.z) || v[2] >= (int64_t{1} << key.z)) continue;
    // Expired entries, and ones ending after now plus seven days, are dropped.
    if (v[3] < 100 || v[4] <= now || v[4] > now + kMaxFailureLifetime) continue;
    const int status = static_cast<int>(v[3]);
    tiles_[Key(key.z, key.x, key.y)] =
        Failure{status, v[4], why == TileFailure::kNone ? FailureOfStatus(status) : why};
  }
}

// Only entries still live at now are written, so expired ones disappear from the file while tiles_
// still holds them.
std::string FailedTiles::Serialize(int64_t now) const {
  std::vector<std::pair<Key, Failure>> live;
  for (const auto& t : tiles_) {
    if (t.second.until > now) live.push_back(t);
  }
  // Over the cap, nth_element puts the 2000 entries that expire last in front, resize drops the
  // rest, and sorting by key brings back map order.
  if (live.size() > kMaxFailedTiles) {
    std::nth_element(live.begin(), live.begin() + kMaxFailedTiles, live.end(),
                     [](const auto& a, const auto& b) { return a.second.until > b.second.until; });
    live.resize(kMaxFailedTiles);
    std::sort(live.begin(), live.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::string out = std::string(kHead) + "\nsource " + source_ + "\n";
  char buf[96];
  for (const auto& t : live) {
    std::snprintf(buf, sizeof buf, "%d %d %d %d %lld", std::get<0>(t.first),
                  std::get<1>(t.first), std::get<2>(t.first), t.second.status,
                  static_cast<long long>(t.second.until));
    out += buf;
    // Only kTooLarge and kNotATile get a word; other kinds are rebuilt from the status when read.
    for (const auto& n : kNoTile)
      if (t.second.why == n.why) out += std::string(" ") + n.word;
    out += "\n";
  }
  return out;
}

const FailedTiles::Failure* FailedTiles::Find(const TileKey& key, int64_t now) const {
  auto it = tiles_.find(Key(key.z, key.x, key.y));
  // An entry past its until stays in the map but reads as null here.
  return it != tiles_.end() && it->second.until > now ? &it->second : nullptr;
}

void FailedTiles::Remember(const TileKey& key, int status, int64_t until, TileFailure why) {
  // Overwrites any earlier entry for the tile.
  tiles_[Key(key.z, key.x, key.y)] =
      Failure{status, until, why == TileFailure::kNone ? FailureOfStatus(status) : why};
  changed_ = true;
}

void FailedTiles::Forget(const TileKey& key) {
  // changed_ turns true only when a tile was actually erased, and is never reset here.
  changed_ = tiles_.erase(Key(key.z, key.x, key.y)) > 0 || changed_;
}

}  // namespace tessellor
