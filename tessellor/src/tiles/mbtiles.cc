/*
 * Finds and opens MBTiles packs and reads raster tiles from them, with every input bounded. The
 * first Read calls Open once. Open takes the named files, then sorted *.mbtiles files from the
 * folder, and caps them at kMaxTilePacks. It opens each pack read-only through an immutable URI,
 * sets SQLite limits and a deadline-checking progress handler, reads the metadata into
 * PackMetadata, and prepares one tile statement that is kept. Read walks the packs from `from`,
 * skipping broken ones and those whose metadata rules the tile out, and shares one per-map time
 * budget (spentUs_) across calls. Refusals and failures collect in problems_ and in each pack's
 * RefusedTiles, and Problems joins both for the log.
 */
#include "tiles/mbtiles.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "tiles/tile_header.h"

namespace tessellor {
namespace {

// Entries of the extra folder looked at for packs: its top level holds a
// few zoom folders, not thousands of files.
constexpr int kMaxFolderEntries = 4096;
// The pages one pack may keep in memory, in KiB.
constexpr int kPackCacheKiB = 1024;

// Folds only ASCII letters, so the result does not depend on the locale.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string TrimAscii(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// At most two digits and no more than 30: " 14 " gives 14, while "31", "-1" and "7a" are refused.
// On refusal *out is untouched, so a caller's -1 stays.
bool ParseZoom(const std::string& text, int* out) {
  const std::string s = TrimAscii(text);
  if (s.empty() || s.size() > 2) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 30) return false;
  *out = v;
  return true;
}

// The character filter runs before strtod, so forms strtod would also take, such as "0x1", "inf"
// or "nan", are refused. "1e999" passes the filter, but strtod returns infinity and isfinite
// refuses it. The whole trimmed text must be consumed.
bool ParseNumber(const std::string& text, double* out) {
  const std::string s = TrimAscii(text);
  if (s.empty() || s.size() > 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
      return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// "west,south,east,north" in degrees.
bool ParseBounds(const std::string& text, PackMetadata* m) {
  double v[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t comma = text.find(',', start);
    if ((i < 3) != (comma != std::string::npos)) return false;
    if (!ParseNumber(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                   : comma - start),
                     &v[i]))
      return false;
    start = comma + 1;
  }
  if (v[0] < -180 || v[2] > 180 || v[0] >= v[2] || v[1] < -90 || v[3] > 90 || v[1] >= v[3])
    return false;
  m->west = v[0], m->south = v[1], m->east = v[2], m->north = v[3];
  m->hasBounds = true;
  return true;
}

// A format name fit for the log: printable ASCII, short.
std::string Printable(const std::string& s) {
  std::string out;
  // Spaces, control bytes, non-ASCII bytes and the double quote become '?', because the result is
  // set inside quotes in the refusal text.
  for (char c : s.substr(0, 16)) out += (c > 0x20 && c < 0x7F && c != '"') ? c : '?';
  return out;
}

// A reason for the log line: SQLite's messages may quote names from the
// file, which must not break the line or run on.
std::wstring LogText(const std::string& s) {
  std::wstring out;
  // Cut to 160 characters and mapped byte by byte, so any byte outside printable ASCII, a line
  // break included, becomes '?'.
  for (char c : s.substr(0, 160)) out += (c >= 0x20 && c < 0x7F) ? static_cast<wchar_t>(c) : L'?';
  return out;
}

// SQLite's file name for opening `path` read-only as immutable: a URI,
// with the characters a URI gives a meaning escaped.
std::string PackUri(const std::filesystem::path& path) {
  // Only %, ? and # are escaped, because they would otherwise start an escape, the query or a
  // fragment. For example, "maps/50%.mbtiles" becomes "file:maps/50%25.mbtiles?immutable=1".
  std::string uri = "file:";
  for (char c : path.u8string()) {
    if (c == '%')
      uri += "%25";
    else if (c == '?')
      uri += "%3f";
    else if (c == '#')
      uri += "%23";
    else
      uri += c;
  }
  return uri + "?immutable=1";
}

}  // namespace

// Counts of zero are left out, and a comma separates the ones that remain.
std::wstring RefusedTiles::Text() const {
  std::wstring text;
  auto add = [&](int n, const wchar_t* what) {
    if (n) text += (text.empty() ? L"" : L", ") + std::to_wstring(n) + L" " + what;
  };
  add(tooLarge, L"too large");
  add(notATile, L"not a tile");
  add(damaged, L"damaged");
  return text;
}

// A name that is only ".mbtiles", or shorter, is not a pack; only ASCII capitals are folded.
bool IsPackName(const std::wstring& path) {
  static const std::wstring kExt = L".mbtiles";
  if (path.size() <= kExt.size()) return false;
  for (size_t i = 0; i < kExt.size(); ++i) {
    wchar_t c = path[path.size() - kExt.size() + i];
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    if (c != kExt[i]) return false;
  }
  return true;
}

// MBTiles rows count from the south, so the row is mirrored: at z = 2, web row 0 is TMS row 3, and
// at z = 0 both are 0.
int64_t TmsRow(int z, int64_t y) { return (int64_t{1} << z) - 1 - y; }

// Each format row is checked. Empty, png, jpg and jpeg pass, pbf and mvt are refused as vector
// tiles, and any other value, such as webp, is refused. For a repeated zoom or bounds row, the
// last readable one wins. If minzoom is above maxzoom, both stay at 0..30: min 5 with max 3 sets
// neither, while min 5 alone gives 5..30.
bool ParsePackMetadata(const std::vector<std::pair<std::string, std::string>>& rows,
                       PackMetadata* out, std::string* why) {
  PackMetadata m;
  int minZoom = -1, maxZoom = -1;
  for (const auto& row : rows) {
    const std::string name = Lower(TrimAscii(row.first));
    if (name == "format") {
      const std::string format = Lower(TrimAscii(row.second));
      if (format == "pbf" || format == "mvt") {
        *why = "vector tiles (" + Printable(format) + "), not pictures";
        return false;
      }
      if (format != "png" && format != "jpg" && format != "jpeg" && !format.empty()) {
        *why = "tiles in \"" + Printable(format) + "\", not PNG or JPEG";
        return false;
      }
    } else if (name == "minzoom") {
      ParseZoom(row.second, &minZoom);
    } else if (name == "maxzoom") {
      ParseZoom(row.second, &maxZoom);
    } else if (name == "bounds") {
      ParseBounds(row.second, &m);
    }
  }
  if (minZoom >= 0 && (maxZoom < 0 || minZoom <= maxZoom)) m.minZoom = minZoom;
  if (maxZoom >= 0 && (minZoom < 0 || minZoom <= maxZoom)) m.maxZoom = maxZoom;
  *out = m;
  return true;
}

// The tile's edges come from the web-mercator inverse. Rows grow southward, so lat(y) is the north
// edge and lat(y + 1) the south edge. For z = 1, x = 1, y = 0, the tile spans lon 0..180 and lat
// 0..about 85.05, which overlaps bounds -10,40,5,50.
bool PackMayHold(const PackMetadata& meta, const TileKey& key) {
  if (key.z < meta.minZoom || key.z > meta.maxZoom) return false;
  if (!meta.hasBounds) return true;
  constexpr double kPi = 3.14159265358979323846;
  const double n = std::ldexp(1.0, key.z);
  auto lon = [&](double x) { return x / n * 360.0 - 180.0; };
  auto lat = [&](double y) { return std::atan(std::sinh(kPi * (1 - 2 * y / n))) * 180.0 / kPi; };
  // A tile that only touches the bounds is not needed from this pack; a
  // hair of slack keeps bounds written to a tile's edge in rounding.
  constexpr double kSlack = 1e-9;
  return lon(key.x) < meta.east - kSlack && lon(key.x + 1) > meta.west + kSlack &&
         lat(key.y + 1) < meta.north - kSlack && lat(key.y) > meta.south + kSlack;
}

// One open pack.
struct TilePacks::Pack {
  // The tile statement is prepared once in Open and then bound and reset on every Read. The
  // deadline is set before each query and read by Progress.
  std::filesystem::path path;
  sqlite3* db = nullptr;
  sqlite3_stmt* tile = nullptr;
  PackMetadata meta;
  bool broken = false;  // left out for the rest of the map
  SteadyClock::time_point deadline;
  RefusedTiles refused;

  // Finalizes the statement before closing, since SQLite does not close a connection that still
  // has statements open.
  ~Pack() {
    sqlite3_finalize(tile);
    sqlite3_close(db);
  }
  // A nonzero return makes SQLite stop the running statement with SQLITE_INTERRUPT; Open sets this
  // handler to run every 1000 VM instructions.
  static int Progress(void* self) {
    return SteadyClock::now() > static_cast<Pack*>(self)->deadline ? 1 : 0;
  }
};

namespace {

// Why a statement failed, in the log's words.
std::string Failure(sqlite3* db, int rc) {
  // Masked to the primary code, so extended codes such as SQLITE_CORRUPT_VTAB fall into their
  // primary case.
  switch (rc & 0xFF) {
    case SQLITE_NOTADB:
      return "not a SQLite file";
    case SQLITE_CORRUPT:
      return "damaged (" + std::string(sqlite3_errstr(rc)) + ")";
    case SQLITE_INTERRUPT:
      return "too slow to read";
    case SQLITE_NOMEM:
      return "too large to read";
    case SQLITE_CANTOPEN:
      return "cannot be opened";
    default:
      return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  }
}

}  // namespace

// Nothing is opened here; the first Read that has any source opens the packs.
TilePacks::TilePacks(std::vector<std::filesystem::path> files, std::filesystem::path folder,
                     Limits limits)
    : files_(std::move(files)), folder_(std::move(folder)), limits_(limits) {}

TilePacks::~TilePacks() = default;

void TilePacks::Open(SteadyClock::time_point mapDeadline) {
  opened_ = true;
  // Named files come first. Folder entries are sorted by path, because directory order is
  // unspecified, and an entry already among the named files is skipped.
  std::vector<std::filesystem::path> paths = files_;
  if (!folder_.empty()) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder_, ec), end;
    // seen counts every entry, not only packs, and an error from the iterator or its increment
    // ends the scan.
    for (int seen = 0; !ec && it != end && seen < kMaxFolderEntries; it.increment(ec), ++seen) {
      const std::filesystem::path& p = it->path();
      if (IsPackName(p.filename().wstring()) && it->is_regular_file(ec)) found.push_back(p);
    }
    std::sort(found.begin(), found.end());
    for (const auto& p : found)
      if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(p);
  }
  // Packs beyond the cap are dropped and never opened.
  if (paths.size() > kMaxTilePacks) {
    problems_.push_back(L"tile packs beyond the first " + std::to_wstring(kMaxTilePacks) +
                        L" not read");
    paths.resize(kMaxTilePacks);
  }
  for (const auto& path : paths) {
    // Checked before each pack, so a slow open leaves the remaining packs unread and marks the
    // whole source as out of time.
    if (SteadyClock::now() >= mapDeadline) {
      outOfTime_ = true;
      problems_.push_back(L"tile packs took more than " + std::to_wstring(limits_.mapMs) +
                          L" ms to open: the rest of them not read");
      break;
    }
    auto pack = std::make_unique<Pack>();
    pack->path = path;
    auto refuse = [&](const std::string& why) {
      problems_.push_back(L"tile pack " + path.wstring() + L" not read: " + LogText(why));
    };
    std::error_code ec;
    // Catches missing paths and folders before SQLite, which would report them less plainly.
    if (!std::filesystem::is_regular_file(path, ec)) {
      refuse("not found");
      continue;
    }
    int rc = sqlite3_open_v2(PackUri(path).c_str(), &pack->db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // A failed open may still set pack->db, which Failure then uses for the message; the Pack
    // destructor closes it when pack leaves scope on continue.
    if (rc != SQLITE_OK) {
      refuse(Failure(pack->db, rc));
      continue;
    }
    sqlite3* db = pack->db;
    // No value read is longer than a tile: SQLite refuses a longer one
    // (SQLITE_TOOBIG) before reading it into memory.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(kMaxTileBytes));
    // DEFENSIVE blocks SQL that can damage the file's structure, and TRUSTED_SCHEMA 0 keeps the
    // file's views and triggers from calling functions SQLite marks unsafe.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_progress_handler(db, 1000, &Pack::Progress, pack.get());
    // During opening, each pack gets queryMs but no more than the map's deadline: with 500 ms
    // left, it gets 500 ms.
    pack->deadline =
        std::min(SteadyClock::now() + std::chrono::milliseconds(limits_.queryMs), mapDeadline);
    // A negative cache_size counts KiB, so this is 1024 KiB of pages.
    sqlite3_exec(db, ("PRAGMA cache_size=-" + std::to_string(kPackCacheKiB)).c_str(), nullptr,
                 nullptr, nullptr);

    // The metadata: an MBTiles file has it, but a pack of raster tiles
    // without it is still drawn.
    std::vector<std::pair<std::string, std::string>> rows;
    sqlite3_stmt* st = nullptr;
    // LIMIT 16 bounds the rows read even when names repeat.
    rc = sqlite3_prepare_v2(db,
                            "SELECT name, value FROM metadata WHERE name IN "
                            "('format', 'bounds', 'minzoom', 'maxzoom') LIMIT 16",
                            -1, &st, nullptr);
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        auto text = [&](int col) {
          const unsigned char* t = sqlite3_column_text(st, col);
          // Text is fetched before its byte count, as SQLite requires for the count to match, and
          // each value is cut to 200 bytes.
          return t ? std::string(reinterpret_cast<const char*>(t),
                                 std::min(sqlite3_column_bytes(st, col), 200))
                   : std::string();
        };
        rows.emplace_back(text(0), text(1));
      }
      sqlite3_finalize(st);
      // Anything but SQLITE_DONE, such as an interrupt or corruption mid-scan, refuses the pack.
      if (rc != SQLITE_DONE) {
        refuse(Failure(db, rc));
        continue;
      }
    } else if ((rc & 0xFF) != SQLITE_ERROR) {
      refuse(Failure(db, rc));  // no SQLite file, or a damaged one
      continue;
    }
    std::string why;
    if (!ParsePackMetadata(rows, &pack->meta, &why)) {
      refuse(why);
      continue;
    }
    rc = sqlite3_prepare_v2(db,
                            "SELECT tile_data FROM tiles WHERE zoom_level = ?1 AND "
                            "tile_column = ?2 AND tile_row = ?3 LIMIT 1",
                            -1, &pack->tile, nullptr);
    if (rc != SQLITE_OK) {
      // SQLITE_ERROR at prepare means the table or one of its columns is missing.
      refuse((rc & 0xFF) == SQLITE_ERROR
                 ? "not an MBTiles file (no tiles table of zoom_level, tile_column, tile_row and "
                   "tile_data)"
                 : Failure(db, rc));
      continue;
    }
    packs_.push_back(std::move(pack));
  }
}

// With no files and no folder, Read returns at once without opening anything. Otherwise the first
// call opens the packs, with a map deadline of now + mapMs.
bool TilePacks::Read(const TileKey& key, std::string* bytes, TileFailure* why, size_t from,
                     size_t* which) {
  *why = TileFailure::kNone;
  if (files_.empty() && folder_.empty()) return false;
  const auto start = SteadyClock::now();
  if (!opened_) Open(start + std::chrono::milliseconds(limits_.mapMs));
  bool found = false;
  for (size_t i = from; i < packs_.size(); ++i) {
    auto& pack = packs_[i];
    if (pack->broken || outOfTime_ || !PackMayHold(pack->meta, key)) continue;
    // Map budget left = mapMs minus time spent in earlier Reads minus time spent in this one. With
    // mapMs 10000, 9500 ms already spent and 200 ms in this call, 300 ms are left, so the deadline
    // is min(2000, 300) = 300 ms. A negative value is clamped to 0, so the query is stopped at the
    // handler's first check.
    const int64_t leftMs = limits_.mapMs - spentUs_ / 1000 -
                           std::chrono::duration_cast<std::chrono::milliseconds>(
                               SteadyClock::now() - start)
                               .count();
    pack->deadline =
        SteadyClock::now() + std::chrono::milliseconds(std::max<int64_t>(
                                 0, std::min<int64_t>(limits_.queryMs, leftMs)));
    sqlite3_stmt* st = pack->tile;
    sqlite3_bind_int(st, 1, key.z);
    sqlite3_bind_int64(st, 2, key.x);
    sqlite3_bind_int64(st, 3, TmsRow(key.z, key.y));
    const int rc = sqlite3_step(st);
    TileFailure refused = TileFailure::kNone;
    if (rc == SQLITE_ROW) {
      // A text, integer or NULL tile_data counts as not a tile.
      if (sqlite3_column_type(st, 0) != SQLITE_BLOB) {
        refused = TileFailure::kNotATile;
      } else {
        // No longer than a tile (the length limit); the check says more.
        const char* data = static_cast<const char*>(sqlite3_column_blob(st, 0));
        // A zero-length blob comes back as a null pointer and is read as empty bytes, which
        // CheckTileBytes then judges.
        bytes->assign(data ? data : "",
                      data ? static_cast<size_t>(sqlite3_column_bytes(st, 0)) : 0);
        const TileCheck check = CheckTileBytes(*bytes);
        found = check == TileCheck::kOk;
        if (!found)
          refused = check == TileCheck::kTooLarge ? TileFailure::kTooLarge : TileFailure::kNotATile;
      }
    } else if ((rc & 0xFF) == SQLITE_TOOBIG) {
      refused = TileFailure::kTooLarge;
    } else if ((rc & 0xFF) == SQLITE_INTERRUPT && leftMs <= limits_.queryMs) {
      outOfTime_ = true;
      problems_.push_back(L"tile packs took more than " + std::to_wstring(limits_.mapMs) +
                          L" ms: the rest of the map drawn without them");
    } else if (rc != SQLITE_DONE) {
      // Damaged where this tile lies, or too slow: left out from now on.
      pack->broken = true;
      problems_.push_back(L"tile pack " + pack->path.wstring() + L" left out: " +
                          LogText(Failure(pack->db, rc)));
    }
    // Resets the statement so the next Read can bind and step it again.
    sqlite3_reset(st);
    if (found) {
      if (which) *which = i;
      break;
    }
    if (refused != TileFailure::kNone) {
      pack->refused.Add(refused);
      // The first refusal across the packs is kept as the reason, and the search goes on to the
      // next pack.
      if (*why == TileFailure::kNone) *why = refused;
    }
  }
  // Kept in microseconds so that many short Reads add up instead of each rounding to 0 ms.
  spentUs_ +=
      std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start).count();
  // A copy found in a later pack clears any refusal seen in the earlier ones.
  if (found) *why = TileFailure::kNone;
  return found;
}

void TilePacks::Damaged(size_t pack) {
  // An index outside the opened packs is ignored.
  if (pack < packs_.size()) ++packs_[pack]->refused.damaged;
}

std::vector<std::wstring> TilePacks::Problems() const {
  // Open and read failures come first, followed by one line per pack whose refused count is
  // nonzero.
  std::vector<std::wstring> all = problems_;
  for (const auto& pack : packs_)
    if (pack->refused.Any())
      all.push_back(L"tile pack " + pack->path.wstring() + L" had tiles refused: " +
                    pack->refused.Text());
  return all;
}

}  // namespace tessellor
