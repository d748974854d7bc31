#include "tiles/tile_cache.h"

#include "tiles/tile_header.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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
          // ".pix": the decoded copy earlier versions kept beside a tile.
          for (const char* ext : {".meta", ".pix"}) {
            fs::path beside = p;
            beside.replace_extension(ext);
            uintmax_t besideBytes = fs::file_size(beside, e);
            if (!e) entry.bytes += static_cast<int64_t>(besideBytes);
          }
          entries.push_back(entry);
        } else if (sweep && IsLayoutFile(p, ".pix")) {
          // A decoded copy, as earlier versions kept beside a tile, whose
          // tile is gone.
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
