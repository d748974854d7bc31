#include "tiles/tile_cache.h"

#include "tiles/tile_header.h"
#include "tiles/url_template.h"

#include <algorithm>
#include <cctype>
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
#include <cerrno>
#include <fcntl.h>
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

// The folders holding a z/x/y tree of the cache: the root (a tile folder of
// the user's, or a cache of earlier versions) and each source's folder.
std::vector<fs::path> Trees(const fs::path& root) {
  std::vector<fs::path> trees{root};
  std::error_code ec;
  for (fs::directory_iterator d(root, ec), end; !ec && d != end; d.increment(ec)) {
    std::error_code e;
    if (!IsNumber(d->path()) && d->is_directory(e) && fs::exists(d->path() / kSourceFile, e))
      trees.push_back(d->path());
  }
  return trees;
}

// Every tile of the layout under `root` with its metadata's size folded in;
// temporary files of dead writers are removed on the way when `sweep`.
void WalkTree(const fs::path& root, bool sweep, std::vector<Entry>* out) {
  std::vector<Entry>& entries = *out;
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
}

// The tiles of every source in the cache at `root`.
std::vector<Entry> Walk(const fs::path& root, bool sweep) {
  std::vector<Entry> entries;
  for (const fs::path& tree : Trees(root)) WalkTree(tree, sweep, &entries);
  return entries;
}

// Moves `from` to `to`, merging into what is there: a file already at `to`
// wins over the one moved.
void MoveMerging(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::exists(to, ec)) {
    fs::rename(from, to, ec);
    if (!ec) return;
  }
  if (fs::is_directory(from, ec) && fs::is_directory(to, ec)) {
    std::vector<fs::path> children;
    for (fs::directory_iterator d(from, ec), end; !ec && d != end; d.increment(ec))
      children.push_back(d->path());
    for (const fs::path& c : children) MoveMerging(c, to / c.filename());
  }
  fs::remove(from, ec);  // a file the folder has, or a folder emptied
}

// Removes the empty z/x folders of the layout under `tree`.
void RemoveEmptyLayout(const fs::path& tree) {
  std::error_code ec;
  for (fs::directory_iterator z(tree, ec), end; !ec && z != end; z.increment(ec)) {
    if (!IsNumber(z->path())) continue;
    std::error_code e;
    for (fs::directory_iterator x(z->path(), e); !e && x != end; x.increment(e)) {
      std::error_code r;
      if (IsNumber(x->path())) fs::remove(x->path(), r);
    }
  }
  for (fs::directory_iterator z(tree, ec), end; !ec && z != end; z.increment(ec)) {
    std::error_code r;
    if (IsNumber(z->path())) fs::remove(z->path(), r);
  }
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

std::string SourceFolderName(const std::wstring& urlTemplate) {
  // The server's name: after the scheme, up to the path.
  size_t start = urlTemplate.find(L"://");
  start = start == std::wstring::npos ? 0 : start + 3;
  const size_t end = urlTemplate.find(L'/', start);
  std::string name;
  for (size_t i = start; i < std::min(end, urlTemplate.size()) && name.size() < 40; ++i) {
    const wchar_t c = urlTemplate[i];
    if ((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'.' || c == L'-')
      name += static_cast<char>(c);
    else if (c >= L'A' && c <= L'Z')
      name += static_cast<char>(c - L'A' + L'a');
    else if (c == L':')
      name += '-';  // before a port
  }
  name.erase(0, name.find_first_not_of(".-"));
  // Never a name Windows keeps for a device (nul.example.org is "NUL").
  static const char* const kDevices[] = {"con", "prn", "aux", "nul", "com", "lpt"};
  for (const char* d : kDevices)
    if (name.compare(0, 3, d) == 0 &&
        (name.size() == 3 || name[3] == '.' || name[3] == '-' ||
         (std::isdigit(static_cast<unsigned char>(name[3])) && (name.size() == 4 || name[4] == '.'))))
      name = "_" + name;
  return (name.empty() ? std::string("tiles") : name) + "-" + TemplateFingerprint(urlTemplate);
}

TileCache::TileCache(fs::path root, const std::wstring& urlTemplate) : TileCache(std::move(root)) {
  if (root_.empty()) return;
  folder_ = root_ / SourceFolderName(urlTemplate);
  try {
    source_ = fs::path(urlTemplate).u8string();
  } catch (const std::exception&) {
    source_ = SourceFolderName(urlTemplate);  // not text (a lone surrogate): its folder's name
  }
}

TileCache::TileCache(fs::path root) : root_(std::move(root)), folder_(root_) {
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
  return folder_ / std::to_string(key.z) / std::to_string(key.x) / (std::to_string(key.y) + ".png");
}

fs::path TileCache::MetaPath(const TileKey& key) const {
  return folder_ / std::to_string(key.z) / std::to_string(key.x) /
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
  // The system's own calls, for the system's own error (a full disk, no
  // access) when one fails.
  int error = 0;
#ifdef _WIN32
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
  } else {
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
      error = static_cast<int>(GetLastError());
    else if (written != bytes.size())
      error = ERROR_WRITE_FAULT;  // short without a reason: never renamed into place
    if (!CloseHandle(file) && !error) error = static_cast<int>(GetLastError());
  }
#else
  const int file = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) {
    error = errno;
  } else {
    for (size_t done = 0; done < bytes.size() && !error;) {
      const ssize_t n = write(file, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno != EINTR) error = errno;
      if (n == 0) error = EIO;  // no progress: never renamed into place
      if (n > 0) done += static_cast<size_t>(n);
    }
    if (close(file) != 0 && !error) error = errno;
  }
#endif
  if (error) {
    fs::remove(temp, ec);
    lastError_ = error;
    ++failedWrites_;
    return false;
  }
  // A reader holding the old file open makes the rename fail on Windows;
  // the tile then stays as it was.
  if (!ReplaceFile(temp, path)) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

bool TileCache::RecordSource() {
  if (source_.empty() || recorded_) return true;
  std::error_code ec;
  if (fs::exists(folder_ / kSourceFile, ec) || WriteFile(folder_ / kSourceFile, source_ + "\n"))
    recorded_ = true;
  return recorded_;
}

bool TileCache::Write(const TileKey& key, const std::string& bytes, const TileMeta& meta) {
  if (root_.empty()) return false;
  // The tile first: a reader that sees the new tile with the old metadata
  // revalidates with old validators, which is harmless; the other order
  // could confirm an old tile under a new ETag.
  return RecordSource() && WriteFile(TilePath(key), bytes) && WriteMeta(key, meta);
}

bool TileCache::WriteMeta(const TileKey& key, const TileMeta& meta) {
  return !root_.empty() && RecordSource() && WriteFile(MetaPath(key), SerializeMeta(meta));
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
  // stays, and so do the folders holding it. A source's folder goes when
  // nothing but its record is left.
  for (const fs::path& tree : Trees(root_)) {
    RemoveEmptyLayout(tree);
    fs::remove(tree / kFailedTilesFile, ec);
    if (tree == root_) continue;
    int left = 0;
    for (fs::directory_iterator d(tree, ec), end; !ec && d != end; d.increment(ec))
      left += d->path().filename() != kSourceFile;
    if (!ec && left == 0) {
      fs::remove(tree / kSourceFile, ec);
      fs::remove(tree, ec);
    }
  }
  fs::remove(root_ / kLedger, ec);
  return Measure();
}

void TileCache::AdoptEarlierTiles(const std::wstring& owner) {
  if (root_.empty()) return;
  std::vector<fs::path> zoomFolders;
  std::error_code ec;
  for (fs::directory_iterator d(root_, ec), end; !ec && d != end; d.increment(ec)) {
    std::error_code e;
    if (IsNumber(d->path()) && d->is_directory(e)) zoomFolders.push_back(d->path());
  }
  if (zoomFolders.empty()) return;
  TileCache target(root_, owner);
  if (!target.RecordSource()) return;  // left where they are, still counted
  for (const fs::path& z : zoomFolders) MoveMerging(z, target.folder_ / z.filename());
  if (fs::exists(root_ / kFailedTilesFile, ec))
    MoveMerging(root_ / kFailedTilesFile, target.folder_ / kFailedTilesFile);
}

bool TileCache::ReadOwnFile(const char* name, std::string* bytes, size_t limit) const {
  return !root_.empty() && ReadFile(folder_ / name, bytes, limit);
}

bool TileCache::WriteOwnFile(const char* name, const std::string& bytes) {
  return !root_.empty() && RecordSource() && WriteFile(folder_ / name, bytes);
}

std::wstring TileCache::ErrorText(int error) {
  std::wstring text;
#ifdef _WIN32
  wchar_t* buf = nullptr;
  if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&buf), 0,
                     nullptr) &&
      buf) {
    text = buf;
    LocalFree(buf);
  }
#else
  const char* s = std::strerror(error);
  text.assign(s, s + std::strlen(s));
#endif
  while (!text.empty() && (text.back() == L'.' || text.back() == L' ' || text.back() == L'\r' ||
                           text.back() == L'\n'))
    text.pop_back();
  return (text.empty() ? std::wstring(L"error") : text) + L" (error " + std::to_wstring(error) +
         L")";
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
