#include "tiles/failed_tiles.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

namespace tessellor {
namespace {

constexpr char kHead[] = "tessellor failed tiles 1";

// A short fingerprint of the tile address, for the record's head.
std::string Fingerprint(const std::wstring& source) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (wchar_t c : source) {
    h = (h ^ static_cast<uint32_t>(c)) * 0x100000001B3ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// A whole number of at most `digits` digits and nothing else.
bool ReadNumber(const std::string& s, size_t digits, int64_t* out) {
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

int64_t FailureUntil(const CacheHeaders& headers, int64_t now) {
  // Without a lifetime of its own the answer gets the default one, as a
  // revalidated tile keeps its previous lifetime.
  const TileMeta fallback{now, now + kFailureLifetime, "", ""};
  bool store = true;
  const TileMeta meta = MetaFromAnswer(headers, now, &fallback, &store);
  if (!store) return now;
  return std::min(meta.expires, now + kMaxFailureLifetime);
}

FailedTiles::FailedTiles(const std::wstring& source) : source_(Fingerprint(source)) {}

void FailedTiles::Parse(const std::string& text, int64_t now) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHead) return;
  if (!std::getline(in, line) || line != "source " + source_) return;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string w[5], extra;
    int64_t v[5];
    bool ok = true;
    for (int i = 0; i < 5 && ok; ++i) ok = static_cast<bool>(words >> w[i]);
    if (!ok || (words >> extra)) continue;
    const size_t digits[5] = {2, 10, 10, 3, 12};
    for (int i = 0; i < 5 && ok; ++i) ok = ReadNumber(w[i], digits[i], &v[i]);
    if (!ok) continue;
    const TileKey key{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2])};
    if (key.z > 30 || v[1] >= (int64_t{1} << key.z) || v[2] >= (int64_t{1} << key.z)) continue;
    if (v[3] < 100 || v[4] <= now || v[4] > now + kMaxFailureLifetime) continue;
    tiles_[Key(key.z, key.x, key.y)] = Failure{static_cast<int>(v[3]), v[4]};
  }
}

std::string FailedTiles::Serialize(int64_t now) const {
  std::vector<std::pair<Key, Failure>> live;
  for (const auto& t : tiles_) {
    if (t.second.until > now) live.push_back(t);
  }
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
    std::snprintf(buf, sizeof buf, "%d %d %d %d %lld\n", std::get<0>(t.first),
                  std::get<1>(t.first), std::get<2>(t.first), t.second.status,
                  static_cast<long long>(t.second.until));
    out += buf;
  }
  return out;
}

const FailedTiles::Failure* FailedTiles::Find(const TileKey& key, int64_t now) const {
  auto it = tiles_.find(Key(key.z, key.x, key.y));
  return it != tiles_.end() && it->second.until > now ? &it->second : nullptr;
}

void FailedTiles::Remember(const TileKey& key, int status, int64_t until) {
  tiles_[Key(key.z, key.x, key.y)] = Failure{status, until};
  changed_ = true;
}

void FailedTiles::Forget(const TileKey& key) {
  changed_ = tiles_.erase(Key(key.z, key.x, key.y)) > 0 || changed_;
}

}  // namespace tessellor
