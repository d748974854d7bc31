#include "tiles/tile_cache.h"

#include "tiles/tile_header.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace tessellor {
namespace {

constexpr const char kLedger[] = "cache-usage.txt";
// A temporary file this old belongs to a writer that is gone.
constexpr int64_t kStaleTempSeconds = 600;

fs::file_time_type ToFileTime(int64_t unixSeconds) {
  return fs::file_time_type::clock::now() + std::chrono::seconds(unixSeconds - UnixNow());
}

int64_t FromFileTime(fs::file_time_type t) {
  return UnixNow() + std::chrono::duration_cast<std::chrono::seconds>(
                            t - fs::file_time_type::clock::now())
                            .count();
}

// Names are compared in the system's own characters: a folder the user
// chose may hold names that do not convert.
using Name = fs::path::string_type;

bool IsNumber(const Name& s) {
  if (s.empty() || s.size() > 10) return false;
  for (auto c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsNumber(const fs::path& p) { return IsNumber(p.filename().native()); }

// "123.png" for the extension ".png".
bool IsLayoutFile(const fs::path& p, const char* ext) {
  return p.extension() == ext && IsNumber(p.stem().native());
}

// "123.png.<token>.tmp" or "123.meta.<token>.tmp", as WriteFile names them.
bool IsTempFile(const fs::path& p) {
  const Name name = p.filename().native();
  return p.extension() == ".tmp" && IsNumber(name.substr(0, name.find('.')));
}

bool ReadFile(const fs::path& path, std::string* out, uintmax_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uintmax_t>(size) > limit) return false;
  in.seekg(0, std::ios::beg);
  out->assign(static_cast<size_t>(size), '\0');
  in.read(out->data(), size);
  return static_cast<bool>(in) || (size == 0 && !in.bad());
}

// The decoded copy of a tile: a 40-byte head (magic, width, height, zero,
// length and hash of the tile bytes it was decoded from, hash of the decoded
// pixels, which a copy must match to be used), then the pixels,
// row after row, as chunks: a 32-bit word whose low 30 bits are a count n
// and whose top bits say what follows: 00 the n pixels as they are, 10 one
// pixel to repeat n times, 01 nothing, the n pixels being those one row up
// (map tiles are mostly flat areas). Words are in this machine's order; the
// cache is not moved between machines, and a copy that does not read back is
// simply made again.
constexpr char kPixelsMagic[4] = {'T', 'P', 'X', '3'};
constexpr size_t kPixelsHead = 40;
constexpr uint32_t kRun = 0x80000000u, kUp = 0x40000000u, kCount = 0x3FFFFFFFu;
constexpr int kMaxPixelsSide = 1024;
constexpr uintmax_t kMaxPixelsBytes = kPixelsHead + 8ull * kMaxPixelsSide * kMaxPixelsSide;
// Shorter repeats are cheaper left in a literal.
constexpr size_t kMinRun = 3, kMinUp = 4;

uint64_t HashBytes(const void* data, size_t size) {
  const char* b = static_cast<const char*>(data);
  uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, b + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  for (; i < size; ++i) {
    h = (h ^ static_cast<uint8_t>(b[i])) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
  }
  h ^= h >> 33;
  return h * 0xFF51AFD7ED558CCDull;
}

uint64_t HashBytes(const std::string& b) { return HashBytes(b.data(), b.size()); }

uint64_t HashPixels(const Image& image) {
  return HashBytes(image.px.data(), image.px.size() * sizeof(Pixel));
}

void PutWord(std::string* out, uint32_t w) { out->append(reinterpret_cast<const char*>(&w), 4); }

std::string EncodePixels(const std::string& source, const Image& image) {
  std::string out(kPixelsHead, '\0');
  const uint32_t w = static_cast<uint32_t>(image.width), h = static_cast<uint32_t>(image.height);
  const uint64_t size = source.size(), hash = HashBytes(source), pixels = HashPixels(image);
  std::memcpy(&out[0], kPixelsMagic, 4);
  std::memcpy(&out[4], &w, 4);
  std::memcpy(&out[8], &h, 4);
  std::memcpy(&out[16], &size, 8);
  std::memcpy(&out[24], &hash, 8);
  std::memcpy(&out[32], &pixels, 8);
  const Pixel* px = image.px.data();
  const size_t n = image.px.size();
  // Lengths of the run of equal pixels and of the stretch equal to the row
  // above, starting at i.
  auto run = [&](size_t i) {
    size_t r = 1;
    while (i + r < n && px[i + r] == px[i]) ++r;
    return r;
  };
  auto up = [&](size_t i) {
    if (i < w) return size_t{0};
    size_t r = 0;
    while (i + r < n && px[i + r] == px[i + r - w]) ++r;
    return r;
  };
  size_t i = 0;
  while (i < n) {
    const size_t r = run(i), u = up(i);
    if (u >= kMinUp && u >= r) {
      PutWord(&out, kUp | static_cast<uint32_t>(u));
      i += u;
    } else if (r >= kMinRun) {
      PutWord(&out, kRun | static_cast<uint32_t>(r));
      PutWord(&out, px[i]);
      i += r;
    } else {
      const size_t start = i;
      while (i < n && run(i) < kMinRun && up(i) < kMinUp) ++i;
      PutWord(&out, static_cast<uint32_t>(i - start));
      out.append(reinterpret_cast<const char*>(px + start), (i - start) * 4);
    }
  }
  return out;
}

bool DecodePixels(const std::string& data, const std::string& source, Image* out) {
  if (data.size() < kPixelsHead || std::memcmp(data.data(), kPixelsMagic, 4) != 0) return false;
  uint32_t w, h;
  uint64_t size, hash, pixels;
  std::memcpy(&w, &data[4], 4);
  std::memcpy(&h, &data[8], 4);
  std::memcpy(&size, &data[16], 8);
  std::memcpy(&hash, &data[24], 8);
  std::memcpy(&pixels, &data[32], 8);
  if (w == 0 || h == 0 || w > kMaxPixelsSide || h > kMaxPixelsSide || size != source.size() ||
      hash != HashBytes(source))
    return false;
  Image image(static_cast<int>(w), static_cast<int>(h));
  Pixel* px = image.px.data();
  const size_t n = image.px.size();
  size_t at = kPixelsHead, i = 0;
  while (i < n) {
    uint32_t word;
    if (data.size() - at < 4) return false;
    std::memcpy(&word, &data[at], 4);
    at += 4;
    const size_t count = word & kCount;
    if (count == 0 || count > n - i) return false;
    switch (word & ~kCount) {
      case kRun: {
        Pixel p;
        if (data.size() - at < 4) return false;
        std::memcpy(&p, &data[at], 4);
        at += 4;
        std::fill(px + i, px + i + count, p);
        break;
      }
      case kUp:
        if (i < w) return false;
        // Pieces of at most a row, so that source and target never overlap.
        for (size_t done = 0; done < count;) {
          const size_t piece = std::min<size_t>(count - done, w);
          std::memcpy(px + i + done, px + i + done - w, piece * 4);
          done += piece;
        }
        break;
      case 0:
        if ((data.size() - at) / 4 < count) return false;
        std::memcpy(px + i, &data[at], count * 4);
        at += count * 4;
        break;
      default:
        return false;
    }
    i += count;
  }
  // Bytes flipped on disk may still form valid chunks, of wrong pixels.
  if (at != data.size() || HashPixels(image) != pixels) return false;
  *out = std::move(image);
  return true;
}

bool ReplaceFile(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

struct Entry {
  fs::path tile;
  int64_t used = 0;
  int64_t bytes = 0;
};

// Every tile of the cache's layout with its metadata's size folded in;
// temporary files of dead writers are removed on the way when `sweep`.
std::vector<Entry> Walk(const fs::path& root, bool sweep) {
  std::vector<Entry> entries;
  std::error_code ec;
  const int64_t now = UnixNow();
  for (fs::directory_iterator z(root, ec), end; !ec && z != end; z.increment(ec)) {
    if (!IsNumber(z->path()) || !z->is_directory(ec)) continue;
    std::error_code ecx;
    for (fs::directory_iterator x(z->path(), ecx); !ecx && x != end; x.increment(ecx)) {
      if (!IsNumber(x->path()) || !x->is_directory(ecx)) continue;
      std::error_code ecy;
      for (fs::directory_iterator y(x->path(), ecy); !ecy && y != end; y.increment(ecy)) {
        const fs::path& p = y->path();
        std::error_code e;
        if (IsLayoutFile(p, ".png")) {
          Entry entry;
          entry.tile = p;
          entry.bytes = static_cast<int64_t>(y->file_size(e));
          if (e) continue;  // vanished meanwhile
          entry.used = FromFileTime(y->last_write_time(e));
          for (const char* ext : {".meta", ".pix"}) {
            fs::path beside = p;
            beside.replace_extension(ext);
            uintmax_t besideBytes = fs::file_size(beside, e);
            if (!e) entry.bytes += static_cast<int64_t>(besideBytes);
          }
          entries.push_back(entry);
        } else if (sweep && IsLayoutFile(p, ".pix")) {
          // A decoded copy whose tile is gone.
          fs::path tile = p;
          tile.replace_extension(".png");
          if (!fs::exists(tile, e) && !e) fs::remove(p, e);
        } else if (sweep && IsTempFile(p)) {
          auto t = y->last_write_time(e);
          if (!e && now - FromFileTime(t) > kStaleTempSeconds) fs::remove(p, e);
        }
      }
    }
  }
  return entries;
}

void RemoveTileFiles(const fs::path& tile) {
  std::error_code e;
  fs::remove(tile, e);
  for (const char* ext : {".meta", ".pix"}) {
    fs::path beside = tile;
    beside.replace_extension(ext);
    fs::remove(beside, e);
  }
}

}  // namespace

TileCache::TileCache(fs::path root) : root_(std::move(root)) {
  std::random_device rd;
  uint64_t pid;
#ifdef _WIN32
  pid = static_cast<uint64_t>(_getpid());
#else
  pid = static_cast<uint64_t>(getpid());
#endif
  token_ = (static_cast<uint64_t>(rd()) << 32) ^ rd() ^ (pid << 40) ^
           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           reinterpret_cast<uintptr_t>(this);
}

fs::path TileCache::TilePath(const TileKey& key) const {
  return root_ / std::to_string(key.z) / std::to_string(key.x) / (std::to_string(key.y) + ".png");
}

fs::path TileCache::MetaPath(const TileKey& key) const {
  return root_ / std::to_string(key.z) / std::to_string(key.x) /
         (std::to_string(key.y) + ".meta");
}

fs::path TileCache::PixelsPath(const TileKey& key) const {
  return root_ / std::to_string(key.z) / std::to_string(key.x) /
         (std::to_string(key.y) + ".pix");
}

bool TileCache::Read(const TileKey& key, std::string* bytes, TileMeta* meta) const {
  if (root_.empty() || !ReadFile(TilePath(key), bytes, kMaxTileBytes)) return false;
  if (meta) {
    std::string text;
    if (!ReadFile(MetaPath(key), &text, 4096) || !ParseMeta(text, meta)) *meta = TileMeta();
  }
  return true;
}

bool TileCache::WriteFile(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%016llx%llu.tmp", static_cast<unsigned long long>(token_),
                static_cast<unsigned long long>(counter_++));
  fs::path temp = path;
  temp += suffix;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return false;
    }
  }
  // A reader holding the old file open makes the rename fail on Windows;
  // the tile then stays as it was.
  if (!ReplaceFile(temp, path)) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

bool TileCache::Write(const TileKey& key, const std::string& bytes, const TileMeta& meta) {
  if (root_.empty()) return false;
  // The tile first: a reader that sees the new tile with the old metadata
  // revalidates with old validators, which is harmless; the other order
  // could confirm an old tile under a new ETag.
  return WriteFile(TilePath(key), bytes) && WriteMeta(key, meta);
}

bool TileCache::WriteMeta(const TileKey& key, const TileMeta& meta) {
  return !root_.empty() && WriteFile(MetaPath(key), SerializeMeta(meta));
}

bool TileCache::ReadPixels(const TileKey& key, const std::string& bytes, Image* out) const {
  std::string data;
  return !root_.empty() && ReadFile(PixelsPath(key), &data, kMaxPixelsBytes) &&
         DecodePixels(data, bytes, out);
}

int64_t TileCache::WritePixels(const TileKey& key, const std::string& bytes, const Image& image) {
  if (root_.empty() || image.width <= 0 || image.height <= 0 || image.width > kMaxPixelsSide ||
      image.height > kMaxPixelsSide ||
      image.px.size() != static_cast<size_t>(image.width) * image.height)
    return 0;
  const fs::path path = PixelsPath(key);
  std::error_code ec;
  const uintmax_t old = fs::file_size(path, ec);
  const std::string data = EncodePixels(bytes, image);
  if (!WriteFile(path, data)) return 0;
  return static_cast<int64_t>(data.size()) - (ec ? 0 : static_cast<int64_t>(old));
}

void TileCache::Touch(const TileKey& key, int64_t when) {
  std::error_code ec;
  fs::last_write_time(TilePath(key), ToFileTime(when), ec);
}

void TileCache::Remove(const TileKey& key) { RemoveTileFiles(TilePath(key)); }

CacheUsage TileCache::Measure() const {
  CacheUsage usage;
  if (root_.empty()) return usage;
  for (const Entry& e : Walk(root_, false)) {
    usage.bytes += e.bytes;
    ++usage.tiles;
  }
  return usage;
}

CacheUsage TileCache::Evict(int64_t targetBytes, const std::vector<TileKey>& keep) {
  CacheUsage usage;
  if (root_.empty()) return usage;
  std::vector<Entry> entries = Walk(root_, true);
  for (const Entry& e : entries) usage.bytes += e.bytes;
  usage.tiles = static_cast<int64_t>(entries.size());
  std::set<fs::path> kept;
  for (const TileKey& k : keep) kept.insert(TilePath(k));
  // Oldest use first; equal times by name so that runs agree.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.used != b.used ? a.used < b.used : a.tile < b.tile;
  });
  for (const Entry& e : entries) {
    if (kept.count(e.tile)) {
      usage.keptBytes += e.bytes;
      continue;
    }
    if (usage.bytes <= targetBytes) continue;
    RemoveTileFiles(e.tile);
    usage.bytes -= e.bytes;
    --usage.tiles;
  }
  return usage;
}

CacheUsage TileCache::Clear() {
  if (root_.empty()) return CacheUsage();
  std::error_code ec;
  for (const Entry& e : Walk(root_, true)) RemoveTileFiles(e.tile);
  // Empty folders of the layout go too; anything else the user keeps there
  // stays, and so do the folders holding it.
  for (fs::directory_iterator z(root_, ec), end; !ec && z != end; z.increment(ec)) {
    if (!IsNumber(z->path())) continue;
    std::error_code e;
    for (fs::directory_iterator x(z->path(), e); !e && x != end; x.increment(e)) {
      std::error_code r;
      if (IsNumber(x->path())) fs::remove(x->path(), r);
    }
  }
  for (fs::directory_iterator z(root_, ec), end; !ec && z != end; z.increment(ec)) {
    std::error_code r;
    if (IsNumber(z->path())) fs::remove(z->path(), r);
  }
  fs::remove(root_ / kLedger, ec);
  fs::remove(root_ / kFailedTilesFile, ec);
  return Measure();
}

bool TileCache::ReadOwnFile(const char* name, std::string* bytes, size_t limit) const {
  return !root_.empty() && ReadFile(root_ / name, bytes, limit);
}

bool TileCache::WriteOwnFile(const char* name, const std::string& bytes) {
  return !root_.empty() && WriteFile(root_ / name, bytes);
}

CacheUsage TileCache::Account(int64_t addedBytes, int64_t limitBytes,
                              const std::vector<TileKey>& keep) {
  CacheUsage walked;
  if (root_.empty()) return walked;
  const fs::path ledger = root_ / kLedger;
  std::string text;
  int64_t estimate = -1;
  if (ReadFile(ledger, &text, 64)) {
    try {
      size_t used = 0;
      long long v = std::stoll(text, &used);
      if (v >= 0) estimate = v;
    } catch (const std::exception&) {
    }
  }
  if (estimate >= 0 && estimate + addedBytes <= limitBytes) {
    estimate = std::max<int64_t>(0, estimate + addedBytes);
  } else {
    walked = Evict(limitBytes / 10 * 9, keep);
    estimate = walked.bytes;
  }
  WriteFile(ledger, std::to_string(estimate) + "\n");
  return walked;
}

}  // namespace tessellor
