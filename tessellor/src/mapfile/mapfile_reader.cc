/*
 * Reads mapsforge binary map files: it checks the header, then for a query's box and zoom decodes
 * the POIs and ways of each covering tile into features. MapFileBytes is a bounds-checked
 * big-endian cursor whose first overrun sets a lasting failure, so several reads can be chained
 * and checked once. MapFile::Open reads and parses the header and compares each zoom interval's
 * first index entry with the grid its bounds give. MapFile::Read picks a zoom interval, walks its
 * tile index row by row, hands each tile to TileReader, records runs of sea tiles and the area
 * covered, and stops early at the deadline or a limit. A WaySet shared by all tiles of one read
 * drops way blocks that repeat in neighbouring tiles.
 */
#include "mapfile/mapfile_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tessellor {
namespace {

// Compared with memcmp over kMagicBytes, so the string's terminating null is never matched against
// the file.
constexpr char kMagic[] = "mapsforge binary OSM";
constexpr size_t kMagicBytes = 20;
// Magic, then the header's size in bytes (counted from the byte after it).
constexpr size_t kHeadBytes = kMagicBytes + 4;
constexpr size_t kIndexSignatureBytes = 16;
constexpr size_t kSignatureBytes = 32;  // before a tile, a POI or a way
// An index entry is 5 bytes (40 bits): bit 39 marks a tile that is all sea, the lower 39 bits give
// the tile's offset from the zoom interval's start.
constexpr size_t kIndexEntryBytes = 5;
constexpr uint64_t kWaterBit = uint64_t{1} << 39;
constexpr uint64_t kOffsetMask = kWaterBit - 1;
// The latitude where Web Mercator's square world ends; MapFileTileY clamps latitudes to it before
// taking the logarithm.
constexpr double kMaxMercatorLat = 85.05112877980659;
constexpr double kPi = 3.14159265358979323846;
// Coordinates a little beyond the globe's come from clipping with a margin;
// further out they are damage.
constexpr double kCoordinateSlack = 0.01;
// Check the clock this often within a tile.
constexpr size_t kClockEvery = 256;

// False for NaN, as every comparison with NaN is false.
bool InRange(double v, double lo, double hi) { return v >= lo && v <= hi; }

std::string Num(uint64_t v) { return std::to_string(v); }

// UTF-8 as it is, each byte of a broken sequence as U+FFFD.
void AppendUtf8(const uint8_t* p, size_t n, std::string* out) {
  // U+FFFD, the replacement character, in UTF-8.
  static const char kReplacement[] = "\xEF\xBF\xBD";
  out->reserve(out->size() + n);
  size_t i = 0, run = 0;  // run: where the valid bytes not yet appended start
  while (i < n) {
    uint8_t c = p[i];
    // Sequence length from the lead byte: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4;
    // continuation bytes and 0xF8 and up give 0 and count as broken.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool good = len > 0 && i + len <= n;
    if (good && len > 1) {
      // 0x7F >> len keeps the lead byte's payload bits: 5 for a 2-byte sequence, 4 for 3 bytes, 3
      // for 4 bytes.
      uint32_t cp = c & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) {
          good = false;
          break;
        }
        cp = (cp << 6) | (p[i + k] & 0x3F);
      }
      // Overlong forms, surrogates and code points past U+10FFFF.
      if (good && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
                   (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)))
        good = false;
    }
    if (good) {
      // A good sequence only lengthens the pending run, so runs of valid text are copied in a
      // single append.
      i += len;
    } else {
      // The valid run before it, whole, then the replacement.
      out->append(reinterpret_cast<const char*>(p + run), i - run);
      out->append(kReplacement);
      // Only the lead byte is replaced and scanning resumes at the next byte; e.g. E2 82 41 gives
      // U+FFFD, U+FFFD, "A", as 0x82 alone is a stray continuation byte.
      run = ++i;
    }
  }
  out->append(reinterpret_cast<const char*>(p + run), n - run);
}

// Splits at the first '='; without one, the whole string is the key. A value of exactly '%' and
// one of b, h, i, f, s marks a placeholder whose value a version 5 file stores with each feature,
// e.g. "ele=%i" gives key "ele" and placeholder 'i'.
MapFileTag SplitTag(const std::string& s) {
  MapFileTag t;
  size_t eq = s.find('=');
  if (eq == std::string::npos) {
    t.key = s;
  } else {
    t.key = s.substr(0, eq);
    t.value = s.substr(eq + 1);
  }
  if (t.value.size() == 2 && t.value[0] == '%' && std::strchr("bhifs", t.value[1]))
    t.placeholder = t.value[1];
  return t;
}

// A float as text: whole numbers without a fraction ("250", not "250.0").
std::string FloatText(float f) {
  double d = f;
  char buf[32];
  // Whole values below 1e15 print without a fraction; others use up to 7 significant digits, e.g.
  // 2.5 gives "2.5" and 1e20 gives "1e+20".
  if (d == std::floor(d) && std::fabs(d) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", d);
  else
    std::snprintf(buf, sizeof buf, "%.7g", d);
  return buf;
}

// The name to show from a version 4 file's names: "default\rlang\bname\r...".
// The part for `language` if there is one, else the default, else the first.
std::string PickName(const std::string& all, const std::string& language) {
  // Text with neither separator is a plain name.
  if (all.find('\r') == std::string::npos && all.find('\b') == std::string::npos) return all;
  std::string fallback, first;
  bool haveFallback = false;
  size_t start = 0;
  // The <= also visits the empty part after a trailing '\r'. E.g. "Wien\rde\bWien\ren\bVienna"
  // gives "Vienna" for language "en" and "Wien", the first part without '\b', for "fr".
  while (start <= all.size()) {
    size_t end = all.find('\r', start);
    if (end == std::string::npos) end = all.size();
    std::string part = all.substr(start, end - start);
    size_t mark = part.find('\b');
    if (mark == std::string::npos) {
      if (!haveFallback) {
        fallback = part;
        haveFallback = true;
      }
    } else {
      std::string lang = part.substr(0, mark), name = part.substr(mark + 1);
      if (!language.empty() && lang == language && !name.empty()) return name;
      if (first.empty()) first = name;
    }
    start = end + 1;
  }
  // An empty default falls back to the name of the first language part.
  return haveFallback && !fallback.empty() ? fallback : first;
}

// Hashes bytes by xor then multiply, one byte at a time, into a 64-bit state; strings add their
// length first, so ("ab", "c") and ("a", "bc") feed different bytes.
struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void Add(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  void Add(int64_t v) { Add(&v, sizeof v); }
  void Add(const std::string& s) {
    Add(static_cast<int64_t>(s.size()));
    Add(s.data(), s.size());
  }
};

// The fingerprints of the ways read: open addressing in one array, as a map
// reads tens of thousands of ways and a node-based set spent most of the
// read's time allocating.
class WaySet {
 public:
  // False when `h` is there already.
  bool Insert(uint64_t h) {
    // Keeps at most half the slots used, erased ones included, so an empty slot always ends a
    // probe; e.g. with 2048 of 4096 slots used, the next insert first grows the table to 8192.
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    const uint64_t k = Key(h);
    size_t i = Slot(k), free = SIZE_MAX;
    for (;; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == k) return false;
      // The first erased slot on the probe is remembered for reuse, but the probe goes on to an
      // empty slot so that a copy of `k` stored further along is still found.
      if (slots_[i] == kErased && free == SIZE_MAX) free = i;
      if (slots_[i] == kEmpty) break;
    }
    // Only filling an empty slot raises used_; reusing an erased one leaves it unchanged.
    if (free == SIZE_MAX) {
      free = i;
      ++used_;
    }
    slots_[free] = k;
    return true;
  }
  void Erase(uint64_t h) {
    if (slots_.empty()) return;
    const uint64_t k = Key(h);
    for (size_t i = Slot(k); slots_[i] != kEmpty; i = (i + 1) & (slots_.size() - 1))
      if (slots_[i] == k) {
        // Marked erased rather than emptied, so probes for keys stored past this slot don't stop
        // here.
        slots_[i] = kErased;
        return;
      }
  }

 private:
  static constexpr uint64_t kEmpty = 0, kErased = 1;
  // 0 and 1 are the empty and erased markers, so hashes 0 and 1 are moved to 2 and 3, out of their
  // way.
  static uint64_t Key(uint64_t h) { return h <= kErased ? h + 2 : h; }
  size_t Slot(uint64_t k) const {
    // Multiplicative hashing: the top bits_ bits of the 64-bit product pick a slot in the
    // power-of-two table.
    return static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  void Grow() {
    std::vector<uint64_t> old;
    old.swap(slots_);
    // The first growth makes 4096 slots; each later one doubles them.
    bits_ = old.empty() ? 12 : bits_ + 1;
    slots_.assign(size_t{1} << bits_, kEmpty);
    // Erased slots are dropped in the rehash, so used_ is counted again from live keys only.
    used_ = 0;
    for (uint64_t k : old)
      if (k > kErased) {
        size_t i = Slot(k);
        while (slots_[i] != kEmpty) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = k;
        ++used_;
      }
  }
  std::vector<uint64_t> slots_;
  size_t used_ = 0;  // slots not empty, erased ones too
  int bits_ = 0;
};

}  // namespace

// ------------------------------------------------------------ primitives

bool MapFileBytes::Need(size_t n) {
  // Written as n > size_ - pos_ so nothing overflows; Seek and Skip keep pos_ at or below size_.
  // Once failed, every later read fails too and returns 0.
  if (!ok_ || n > size_ - pos_) {
    Fail();
    return false;
  }
  return true;
}

uint8_t MapFileBytes::Byte() {
  if (!Need(1)) return 0;
  return data_[pos_++];
}

int16_t MapFileBytes::Short() {
  if (!Need(2)) return 0;
  // Big-endian: the first byte is the high one.
  uint16_t v = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
  pos_ += 2;
  return static_cast<int16_t>(v);
}

int32_t MapFileBytes::Int() {
  if (!Need(4)) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | data_[pos_++];
  return static_cast<int32_t>(v);
}

int64_t MapFileBytes::Long() {
  if (!Need(8)) return 0;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | data_[pos_++];
  return static_cast<int64_t>(v);
}

float MapFileBytes::Float() {
  // A failed read gives bits 0, so the float is then 0.
  uint32_t bits = static_cast<uint32_t>(Int());
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Unsigned variable-length number, 7 bits per byte with the low bits first and a set high bit
// meaning more follow; e.g. 0xAC 0x02 gives 44 + 2·128 = 300. A sixth byte counts as damage, so
// values stay below 2^35.
uint64_t MapFileBytes::VbeU() {
  uint64_t v = 0;
  for (int i = 0; i < 5; ++i) {
    uint8_t b = Byte();
    if (!ok_) return 0;
    v |= uint64_t{b & 0x7Fu} << (7 * i);
    if (!(b & 0x80)) return v;
  }
  Fail();
  return 0;
}

// The last byte holds 6 value bits and the sign in 0x40: 0x05 gives 5, 0x45 gives -5, 0x80 0x01
// gives 128.
int64_t MapFileBytes::VbeS() {
  uint64_t v = 0;
  for (int i = 0; i < 5; ++i) {
    uint8_t b = Byte();
    if (!ok_) return 0;
    if (b & 0x80) {
      v |= uint64_t{b & 0x7Fu} << (7 * i);
    } else {
      v |= uint64_t{b & 0x3Fu} << (7 * i);
      return (b & 0x40) ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    }
  }
  Fail();
  return 0;
}

std::string MapFileBytes::String(size_t maxBytes) {
  uint64_t n = VbeU();
  if (!ok_) return {};
  // The length must fit both `maxBytes` and the bytes left before any text is built.
  if (n > maxBytes || !Need(static_cast<size_t>(n))) {
    Fail();
    return {};
  }
  std::string s;
  AppendUtf8(data_ + pos_, static_cast<size_t>(n), &s);
  pos_ += static_cast<size_t>(n);
  return s;
}

void MapFileBytes::Skip(size_t n) {
  // A skip past the end fails the reader and leaves pos_ where it was.
  if (Need(n)) pos_ += n;
}

void MapFileBytes::Seek(size_t pos) {
  // Seeking to size_ itself, the end, is allowed; beyond it fails.
  if (!ok_ || pos > size_)
    Fail();
  else
    pos_ = pos;
}

// ------------------------------------------------------------ tiles

int64_t MapFileTileX(double lon, int z) {
  // The column of the 2^z-wide grid holding `lon`, clamped to 0..2^z-1 so that longitude 180 falls
  // into the last column and NaN into column 0. E.g. longitude 16.37 at zoom 8: 196.37 / 360 · 256
  // = 139.6, column 139.
  const int64_t n = int64_t{1} << z;
  double x = std::floor((lon + 180.0) / 360.0 * static_cast<double>(n));
  if (!(x >= 0)) return 0;
  return std::min<int64_t>(static_cast<int64_t>(std::min(x, 1e18)), n - 1);
}

int64_t MapFileTileY(double lat, int z) {
  const int64_t n = int64_t{1} << z;
  // NaN is the only value that differs from itself; it gives row 0.
  if (!(lat == lat)) return 0;
  lat = std::max(-kMaxMercatorLat, std::min(kMaxMercatorLat, lat));
  double s = std::sin(lat * kPi / 180.0);
  // Web Mercator's y runs from 0 at the northern limit to 1 at the southern one; latitude 0 gives
  // 0.5, the first row of the southern half.
  double y = std::floor((0.5 - std::log((1 + s) / (1 - s)) / (4 * kPi)) * static_cast<double>(n));
  if (!(y >= 0)) return 0;
  return std::min<int64_t>(static_cast<int64_t>(std::min(y, 1e18)), n - 1);
}

double MapFileTileWest(int64_t x, int z) {
  return static_cast<double>(x) / static_cast<double>(int64_t{1} << z) * 360.0 - 180.0;
}

double MapFileTileNorth(int64_t y, int z) {
  // Inverse of MapFileTileY: the latitude of row y's northern edge, so row y + 1 gives its
  // southern edge.
  double m = kPi * (1 - 2 * static_cast<double>(y) / static_cast<double>(int64_t{1} << z));
  return std::atan(std::sinh(m)) * 180.0 / kPi;
}

// ------------------------------------------------------------ header

bool ParseMapFileHeader(const uint8_t* bytes, size_t size, uint64_t fileSize, MapFileInfo* out,
                        std::string* why) {
  if (size < kHeadBytes || std::memcmp(bytes, kMagic, kMagicBytes) != 0) {
    *why = "not a map file (no mapsforge signature)";
    return false;
  }
  MapFileBytes r(bytes, size);
  r.Skip(kMagicBytes);
  int32_t headerSize = r.Int();
  // The size read from the file must lie between 1 and kMapFileMaxHeaderBytes before anything is
  // read or allocated by it.
  if (headerSize <= 0 || static_cast<uint32_t>(headerSize) > kMapFileMaxHeaderBytes) {
    *why = "header size " + std::to_string(headerSize) + " out of range";
    return false;
  }
  // Counted from the file's start: the 24 bytes of magic and size, then the header.
  const uint64_t headerEnd = kHeadBytes + static_cast<uint64_t>(headerSize);
  if (headerEnd > fileSize) {
    *why =
        "cut short: " + Num(fileSize) + " bytes, shorter than its header (" + Num(headerEnd) + ")";
    return false;
  }
  if (headerEnd > size) {
    *why = "header not read whole";
    return false;
  }
  // Nothing of the header is read beyond its stated end.
  MapFileBytes h(bytes, static_cast<size_t>(headerEnd));
  h.Seek(kHeadBytes);
  MapFileInfo info;
  info.headerBytes = headerEnd;
  info.version = h.Int();
  if (!h.ok()) {
    *why = "header damaged";
    return false;
  }
  if (info.version < 3 || info.version > 5) {
    *why = "format version " + std::to_string(info.version) + " (versions 3 to 5 are read)";
    return false;
  }
  int64_t statedSize = h.Long();
  // A stated size beyond the file means it was cut short; any other mismatch is reported by the
  // next test. A failed read here is left to the check after the zoom intervals.
  if (h.ok() && statedSize >= 0 && static_cast<uint64_t>(statedSize) > fileSize) {
    *why = "cut short: " + Num(fileSize) + " of its " + Num(static_cast<uint64_t>(statedSize)) +
           " bytes";
    return false;
  }
  if (h.ok() && (statedSize < 0 || static_cast<uint64_t>(statedSize) != fileSize)) {
    *why =
        "its header gives " + std::to_string(statedSize) + " bytes, the file has " + Num(fileSize);
    return false;
  }
  info.fileSize = fileSize;
  info.createdMs = h.Long();
  int32_t minLat = h.Int(), minLon = h.Int(), maxLat = h.Int(), maxLon = h.Int();
  // Coordinates are whole microdegrees; e.g. 48123456 is 48.123456°.
  info.bounds = {minLat / 1e6, minLon / 1e6, maxLat / 1e6, maxLon / 1e6};
  if (h.ok() && !(minLat <= maxLat && minLon <= maxLon && InRange(minLat, -90e6, 90e6) &&
                  InRange(maxLat, -90e6, 90e6) && InRange(minLon, -180e6, 180e6) &&
                  InRange(maxLon, -180e6, 180e6))) {
    *why = "bounds out of range";
    return false;
  }
  info.tileSize = static_cast<uint16_t>(h.Short());
  info.projection = h.String(256);
  if (h.ok() && info.projection != "Mercator") {
    *why = "projection \"" + info.projection + "\" (only Mercator is read)";
    return false;
  }
  // 0x80 marks a debug file, with signatures before the index, tiles, POIs and ways; 0x40 a start
  // position, 0x20 a start zoom, 0x10 languages, 0x08 a comment, 0x04 the creator. Each optional
  // field is present only when its bit is set, in this order.
  uint8_t flags = h.Byte();
  info.debug = flags & 0x80;
  if (flags & 0x40) {
    info.hasStartPosition = true;
    int32_t lat = h.Int(), lon = h.Int();
    info.startPosition = {lat / 1e6, lon / 1e6};
  }
  if (flags & 0x20) info.startZoom = h.Byte();
  if (flags & 0x10) info.languages = h.String();
  if (flags & 0x08) info.comment = h.String();
  if (flags & 0x04) info.createdBy = h.String();
  for (auto* table : {&info.poiTags, &info.wayTags}) {
    uint16_t n = static_cast<uint16_t>(h.Short());
    // Each tag takes at least one byte, its length, so a count above the bytes left is damage,
    // caught before reserve allocates for it.
    if (!h.ok() || n > h.left()) {
      *why = "tag table damaged";
      return false;
    }
    table->reserve(n);
    // Reading stops at the first failure; the check after the zoom intervals reports it.
    for (uint16_t i = 0; i < n && h.ok(); ++i) table->push_back(SplitTag(h.String()));
  }
  int intervals = h.Byte();
  if (!h.ok()) {
    *why = "header damaged";
    return false;
  }
  if (intervals == 0) {
    *why = "no zoom intervals";
    return false;
  }
  for (int i = 0; i < intervals; ++i) {
    MapFileZoomInterval z;
    z.baseZoom = h.Byte();
    z.minZoom = h.Byte();
    z.maxZoom = h.Byte();
    int64_t start = h.Long(), subSize = h.Long();
    // A failed read is left to the check after the loop.
    if (!h.ok()) break;
    const std::string name = "zoom interval " + std::to_string(i + 1);
    if (z.minZoom > z.maxZoom || z.maxZoom > kMapFileMaxZoom || z.baseZoom > kMapFileMaxZoom) {
      *why = name + " has zoom levels out of range";
      return false;
    }
    // The data must start after the header and lie inside the file; start is checked against
    // fileSize first, so fileSize - start cannot wrap.
    if (start < 0 || subSize <= 0 || static_cast<uint64_t>(start) < headerEnd ||
        static_cast<uint64_t>(start) > fileSize ||
        static_cast<uint64_t>(subSize) > fileSize - static_cast<uint64_t>(start)) {
      *why = name + "'s data (" + std::to_string(start) + ", " + std::to_string(subSize) +
             " bytes) lies outside the file";
      return false;
    }
    z.start = static_cast<uint64_t>(start);
    z.size = static_cast<uint64_t>(subSize);
    // The interval's grid is the tile range of the bounds at its base zoom.
    z.left = MapFileTileX(info.bounds.west, z.baseZoom);
    z.right = MapFileTileX(info.bounds.east, z.baseZoom);
    z.top = MapFileTileY(info.bounds.north, z.baseZoom);
    z.bottom = MapFileTileY(info.bounds.south, z.baseZoom);
    // At most 2^60 tiles at zoom 30: the product fits.
    uint64_t tiles = static_cast<uint64_t>(z.Columns()) * static_cast<uint64_t>(z.Rows());
    // Each tile has a 5-byte entry; e.g. a grid of 4 columns by 3 rows needs 60 bytes of index,
    // plus 16 in a debug file.
    if (tiles > z.size / kIndexEntryBytes) {
      *why = name + " is too small for its tile index";
      return false;
    }
    z.indexBytes = (info.debug ? kIndexSignatureBytes : 0) + tiles * kIndexEntryBytes;
    if (z.indexBytes > z.size) {
      *why = name + " is too small for its tile index";
      return false;
    }
    info.zoomIntervals.push_back(z);
  }
  if (!h.ok()) {
    *why = "header damaged (it ends before its fields do)";
    return false;
  }
  *out = std::move(info);
  return true;
}

// ------------------------------------------------------------ reading

std::string MapFileReadStats::Problems() const {
  std::string s;
  auto add = [&s](const std::string& part) { s += (s.empty() ? "" : "; ") + part; };
  // Read keeps the reason only for the first damaged tile.
  if (tilesDamaged)
    add(std::to_string(tilesDamaged) + (tilesDamaged == 1 ? " tile" : " tiles") +
        " damaged, left out (" + damage + ")");
  if (outOfTime)
    add("out of time after " + std::to_string(tilesRead) + " of " + std::to_string(tiles) +
        " tiles");
  if (cut) add(cutWhy);
  return s;
}

std::unique_ptr<MapFile> MapFile::Open(const std::filesystem::path& path, std::string* why) {
  std::unique_ptr<RandomAccessFile> file = OpenRandomAccessFile(path, why);
  if (!file) return nullptr;
  return Open(std::move(file), why);
}

std::unique_ptr<MapFile> MapFile::Open(std::unique_ptr<RandomAccessFile> file, std::string* why) {
  const uint64_t fileSize = file->Size();
  // Fewer bytes than the magic and the header size cannot be a map file.
  if (fileSize < kHeadBytes) {
    *why = fileSize == 0 ? "empty file" : "not a map file (too short)";
    return nullptr;
  }
  std::vector<uint8_t> head(kHeadBytes);
  std::string err;
  if (!file->ReadAt(0, head.data(), head.size(), &err)) {
    *why = err;
    return nullptr;
  }
  if (std::memcmp(head.data(), kMagic, kMagicBytes) != 0) {
    *why = "not a map file (no mapsforge signature)";
    return nullptr;
  }
  // The header's size follows the 20-byte magic as a big-endian 32-bit number.
  uint32_t headerSize = (uint32_t{head[20]} << 24) | (uint32_t{head[21]} << 16) |
                        (uint32_t{head[22]} << 8) | head[23];
  // The parser says what is wrong with a size out of range.
  if (headerSize > 0 && headerSize <= kMapFileMaxHeaderBytes &&
      kHeadBytes + uint64_t{headerSize} <= fileSize) {
    // Only a size the parser will accept is read; for any other, the 24 bytes alone go to
    // ParseMapFileHeader, which reports the problem.
    head.resize(kHeadBytes + headerSize);
    if (!file->ReadAt(kHeadBytes, head.data() + kHeadBytes, headerSize, &err)) {
      *why = err;
      return nullptr;
    }
  }
  MapFileInfo info;
  if (!ParseMapFileHeader(head.data(), head.size(), fileSize, &info, why)) return nullptr;
  // Each tile index must start as its grid says: its signature, then a first
  // tile right after the index. A file whose bounds give another grid than
  // the one it was written with would be read as nonsense.
  for (size_t i = 0; i < info.zoomIntervals.size(); ++i) {
    const MapFileZoomInterval& z = info.zoomIntervals[i];
    uint8_t first[kIndexSignatureBytes + kIndexEntryBytes];
    const size_t sig = info.debug ? kIndexSignatureBytes : 0;
    if (!file->ReadAt(z.start, first, sig + kIndexEntryBytes, &err)) {
      *why = err;
      return nullptr;
    }
    if (info.debug && std::memcmp(first, "+++IndexStart+++", kIndexSignatureBytes) != 0) {
      *why = "zoom interval " + std::to_string(i + 1) + " lacks its index signature";
      return nullptr;
    }
    uint64_t entry = 0;
    // The first entry, big-endian, with the sea bit masked off must equal indexBytes: the first
    // tile starts right after the index, e.g. at offset 60 for a 4-by-3 grid without signatures.
    for (size_t k = 0; k < kIndexEntryBytes; ++k) entry = (entry << 8) | first[sig + k];
    if ((entry & kOffsetMask) != z.indexBytes) {
      *why = "zoom interval " + std::to_string(i + 1) +
             "'s tile index does not match the file's bounds";
      return nullptr;
    }
  }
  // A plain new, as make_unique cannot call MapFile's constructor from here.
  return std::unique_ptr<MapFile>(new MapFile(std::move(file), std::move(info)));
}

// Reads one tile's POIs and ways for the query into features.
struct MapFile::TileReader {
  TileReader(const MapFileInfo& i, const MapFileQuery& query, FeatureBatch* o, MapFileReadStats* st,
             WaySet* seen)
      : info(i), q(query), out(o), stats(st), seenWays(seen) {}
  // TileReader holds references only; it lives within one MapFile::Read.
  const MapFileInfo& info;
  const MapFileQuery& q;
  FeatureBatch* out;
  MapFileReadStats* stats;
  WaySet* seenWays;
  // The tile's top left corner in whole microdegrees, cut toward zero as
  // the writer cuts it: positions come back as written, alike from every
  // tile.
  int64_t north = 0, west = 0;
  // The row of each tile's zoom table that belongs to the query's zoom.
  int row = 0;  // of the zoom table
  // One row per zoom level of the interval.
  int zoomRows = 0;
  std::string damage;              // why the tile is damaged
  // Erased from seenWays again if the tile turns out damaged.
  std::vector<uint64_t> tileWays;  // this tile's ways in seenWays

  // Returns false so that callers can write `return Damaged(...)`.
  bool Damaged(const std::string& what) {
    damage = what;
    return false;
  }

  // Appends `f` (its bounds: s, w, n, e) unless outside the box; false when
  // a limit is reached (stats->cut says which).
  bool Emit(Feature&& f, size_t points, double s, double w, double n, double e) {
    // Features outside the query box are dropped and count toward neither limit.
    if (!q.box.Intersects(GeoBox{s, w, n, e})) return true;
    // Either limit sets stats->cut, which Read checks before each POI, way and tile.
    if (out->features.size() >= q.limits.maxFeatures) {
      stats->cut = true;
      stats->cutWhy = "cut at " + std::to_string(q.limits.maxFeatures) + " features (the limit)";
      return false;
    }
    if (stats->points + points > q.limits.maxPoints) {
      stats->cut = true;
      stats->cutWhy = "cut at " + std::to_string(stats->points) + " points (the limit is " +
                      std::to_string(q.limits.maxPoints) + ")";
      return false;
    }
    stats->points += points;
    out->features.push_back(std::move(f));
    return true;
  }

  // Tag ids, then (version 5) the values of placeholders, as tags.
  bool Tags(MapFileBytes& r, int count, const std::vector<MapFileTag>& table,
            std::vector<Tag>* tags, Fnv* fp) {
    // The count comes from 4 bits, so there are at most 15 ids; all ids come first, then the
    // placeholder values in the same order.
    size_t ids[15];
    tags->reserve(count);  // the name, house number and ref or height come after
    for (int i = 0; i < count; ++i) {
      uint64_t id = r.VbeU();
      if (!r.ok()) return Damaged("tags cut short");
      if (id >= table.size()) return Damaged("tag " + Num(id) + " not in the tag table");
      ids[i] = static_cast<size_t>(id);
      if (fp) fp->Add(static_cast<int64_t>(id));
    }
    for (int i = 0; i < count; ++i) {
      const MapFileTag& t = table[ids[i]];
      std::string value = t.value;
      bool keep = true;
      // Below version 5 a placeholder tag keeps its literal value, such as "%i".
      if (t.placeholder && info.version >= 5) {
        switch (t.placeholder) {
          case 'b':
            value = std::to_string(static_cast<int8_t>(r.Byte()));
            break;
          case 'h':
            value = std::to_string(r.Short());
            break;
          case 'i':
            value = std::to_string(r.Int());
            break;
          case 'f': {
            float f = r.Float();
            // A non-finite float drops the tag, though its bytes have been read.
            keep = std::isfinite(f);
            if (keep) value = FloatText(f);
            break;
          }
          case 's':
            value = r.String();
            break;
        }
        if (!r.ok()) return Damaged("tag values cut short");
        if (fp) fp->Add(value);
      }
      if (keep) tags->push_back({t.key, std::move(value)});
    }
    return true;
  }

  void AddTag(Feature* f, const char* key, std::string value) {
    // Skipped when the value is empty or f->Find finds the key, so a tag already among the tags is
    // kept over the name fields.
    if (value.empty() || f->Find(key)) return;
    f->tags.push_back({key, std::move(value)});
  }

  bool Poi(MapFileBytes& r) {
    int64_t dLat = r.VbeS(), dLon = r.VbeS();
    uint8_t special = r.Byte();
    if (!r.ok()) return Damaged("POI cut short");
    Feature f;
    f.kind = Feature::Kind::kPoint;
    // The high nibble minus 5, so layers run from -5 to 10; the low nibble counts the tags.
    f.layer = (special >> 4) - 5;
    if (!Tags(r, special & 0x0F, info.poiTags, &f.tags, nullptr)) return false;
    // 0x80 marks a name, 0x40 a house number, 0x20 an elevation.
    uint8_t flags = r.Byte();
    f.tags.reserve(f.tags.size() + ((flags & 0x80) != 0) + ((flags & 0x40) != 0) +
                   ((flags & 0x20) != 0));
    std::string name = (flags & 0x80) ? r.String() : std::string();
    std::string house = (flags & 0x40) ? r.String() : std::string();
    bool hasEle = flags & 0x20;
    int64_t ele = hasEle ? r.VbeS() : 0;
    if (!r.ok()) return Damaged("POI cut short");
    if (info.version >= 4) name = PickName(name, q.language);
    AddTag(&f, "name", std::move(name));
    AddTag(&f, "addr:housenumber", std::move(house));
    if (hasEle) AddTag(&f, "ele", std::to_string(ele));
    // Offsets from the tile's northwest corner in microdegrees; e.g. north 48200000 and dLat -1500
    // give latitude 48.1985.
    GeoPoint p{(north + dLat) / 1e6, (west + dLon) / 1e6};
    if (!InRange(p.lat, -90 - kCoordinateSlack, 90 + kCoordinateSlack) ||
        !InRange(p.lon, -180 - kCoordinateSlack, 180 + kCoordinateSlack))
      return Damaged("POI outside the globe");
    f.parts.push_back({p});
    // A false return from Emit only means a limit; Read sees stats->cut before the next feature.
    Emit(std::move(f), 1, p.lat, p.lon, p.lat, p.lon);
    return true;
  }

  // One way from `r`, which holds exactly its bytes.
  bool Way(MapFileBytes& r) {
    r.Skip(2);  // which sub-tiles the way touches
    uint8_t special = r.Byte();
    if (!r.ok()) return Damaged("way cut short");
    Fnv fp;
    std::vector<Tag> tags;
    int layer = (special >> 4) - 5;
    // The layer enters the fingerprint, so the same geometry on two layers stays two features.
    fp.Add(int64_t{layer});
    if (!Tags(r, special & 0x0F, info.wayTags, &tags, &fp)) return false;
    uint8_t flags = r.Byte();
    tags.reserve(tags.size() + ((flags & 0x80) != 0) + ((flags & 0x40) != 0) +
                 ((flags & 0x20) != 0));
    std::string name = (flags & 0x80) ? r.String() : std::string();
    std::string house = (flags & 0x40) ? r.String() : std::string();
    std::string ref = (flags & 0x20) ? r.String() : std::string();
    bool hasLabel = flags & 0x10;
    // The label's offset is counted from the way's first node.
    int64_t labelLat = hasLabel ? r.VbeS() : 0, labelLon = hasLabel ? r.VbeS() : 0;
    // 0x08 gives a block count (else one block); 0x04 selects double-delta coordinates.
    uint64_t blocks = (flags & 0x08) ? r.VbeU() : 1;
    const bool doubleDelta = flags & 0x04;
    if (!r.ok()) return Damaged("way cut short");
    // Each block takes at least one byte, so a count above the bytes left is damage.
    if (blocks == 0 || blocks > r.left()) return Damaged("way with " + Num(blocks) + " blocks");
    fp.Add(name);
    fp.Add(house);
    fp.Add(ref);
    if (info.version >= 4) {
      name = PickName(name, q.language);
      ref = PickName(ref, q.language);
    }

    // Each block is a feature of its own: a line, or an area with holes.
    // The same block, stored whole in several tiles (those near a tile's
    // edge go to its neighbours too), comes once.
    bool firstNode = true;
    GeoPoint labelAt;
    for (uint64_t b = 0; b < blocks; ++b) {
      uint64_t rings = r.VbeU();
      if (!r.ok() || rings == 0 || rings > r.left())
        return Damaged("way block with " + Num(rings) + " coordinate blocks");
      Feature f;
      // Copies the way's fingerprint (layer, tags, names) and adds absolute coordinates, so a
      // block stored again in a neighbouring tile, with other offsets from a different corner,
      // hashes the same.
      Fnv blockFp = fp;
      size_t points = 0;
      double s = 1e9, w = 1e9, n = -1e9, e = -1e9;
      bool closed = false;
      for (uint64_t k = 0; k < rings; ++k) {
        uint64_t nodes = r.VbeU();
        // Each node takes two bytes at least.
        if (!r.ok() || nodes == 0 || nodes > r.left() / 2)
          return Damaged("way ring of " + Num(nodes) + " nodes past its data");
        std::vector<GeoPoint> ring;
        ring.reserve(static_cast<size_t>(nodes));
        int64_t lat = 0, lon = 0, offLat = 0, offLon = 0;
        int64_t firstLat = 0, firstLon = 0;
        for (uint64_t i = 0; i < nodes; ++i) {
          int64_t dLat = r.VbeS(), dLon = r.VbeS();
          // Single delta: each pair moves from the previous node. Double delta: pairs after the
          // first change the step; e.g. latitude deltas 10, 2, 2 give 10, 12, 16.
          if (i == 0 || !doubleDelta) {
            lat += dLat;
            lon += dLon;
          } else {
            offLat += dLat;
            offLon += dLon;
            lat += offLat;
            lon += offLon;
          }
          if (i == 0) {
            firstLat = lat;
            firstLon = lon;
          }
          GeoPoint p{(north + lat) / 1e6, (west + lon) / 1e6};
          if (!InRange(p.lat, -90 - kCoordinateSlack, 90 + kCoordinateSlack) ||
              !InRange(p.lon, -180 - kCoordinateSlack, 180 + kCoordinateSlack))
            return Damaged("way outside the globe");
          s = std::min(s, p.lat);
          n = std::max(n, p.lat);
          w = std::min(w, p.lon);
          e = std::max(e, p.lon);
          blockFp.Add(north + lat);
          blockFp.Add(west + lon);
          // The label is placed relative to the first node of the first ring of the first block.
          if (firstNode) {
            labelAt = {(north + lat + labelLat) / 1e6, (west + lon + labelLon) / 1e6};
            firstNode = false;
          }
          ring.push_back(p);
        }
        if (!r.ok()) return Damaged("way nodes cut short");
        // Only the first ring decides: at least 3 nodes, ending where it began.
        if (k == 0) closed = nodes >= 3 && lat == firstLat && lon == firstLon;
        // A ring separator, so splitting the same nodes into other rings changes the fingerprint.
        blockFp.Add(-1);  // where a ring ends
        points += ring.size();
        f.parts.push_back(std::move(ring));
      }
      // A block already read is skipped with its rings and points.
      if (!seenWays->Insert(blockFp.h)) continue;
      tileWays.push_back(blockFp.h);
      f.kind = (closed || rings > 1) ? Feature::Kind::kArea : Feature::Kind::kLine;
      f.layer = layer;
      const bool last = b + 1 == blocks;
      // Only the last block takes the tags and names by move; earlier blocks get copies.
      f.tags = last ? std::move(tags) : tags;
      AddTag(&f, "name", last ? std::move(name) : name);
      AddTag(&f, "addr:housenumber", last ? std::move(house) : house);
      AddTag(&f, "ref", last ? std::move(ref) : ref);
      if (hasLabel) {
        f.hasLabelPosition = true;
        f.labelPosition = labelAt;
      }
      // A limit was reached: the rest of the way is left, and Read stops at its next check.
      if (!Emit(std::move(f), points, s, w, n, e)) return true;
    }
    return true;
  }

  bool TimeIsUp() {
    if (std::chrono::steady_clock::now() < q.deadline) return false;
    stats->outOfTime = true;
    return true;
  }

  // The tile in `bytes`; false with `damage` set when it is damaged (what it
  // gave before the damage is kept).
  bool Read(const uint8_t* bytes, size_t size) {
    MapFileBytes r(bytes, size);
    if (info.debug) {
      if (size < kSignatureBytes || std::memcmp(bytes, "###TileStart", 12) != 0)
        return Damaged("no tile signature");
      r.Skip(kSignatureBytes);
    }
    uint64_t pois = 0, ways = 0, cumPois = 0, cumWays = 0;
    // Counts add up across rows: the query row's totals include the levels before it. E.g. rows (3
    // POIs, 5 ways) and (2, 1) give 5 POIs and 6 ways at row 1.
    for (int i = 0; i < zoomRows; ++i) {
      cumPois += r.VbeU();
      cumWays += r.VbeU();
      if (i == row) {
        pois = cumPois;
        ways = cumWays;
      }
    }
    // The distance from here to the first way, past every POI of the tile.
    uint64_t firstWay = r.VbeU();
    if (!r.ok()) return Damaged("zoom table cut short");
    // Each feature takes at least a byte, so larger counts are damage.
    if (pois > r.left() || ways > r.left())
      return Damaged("zoom table counts " + Num(pois) + " POIs and " + Num(ways) +
                     " ways, more than the tile holds");
    if (firstWay > r.left()) return Damaged("first way offset past the tile");
    const size_t waysAt = r.pos() + static_cast<size_t>(firstWay);
    for (uint64_t i = 0; i < pois; ++i) {
      // The clock is read every 256th feature; a cut or timeout returns true, so the tile is not
      // counted as damaged, though Read does not count it as read either.
      if (stats->cut || (i % kClockEvery == kClockEvery - 1 && TimeIsUp())) return true;
      if (info.debug) {
        if (r.left() < kSignatureBytes || std::memcmp(bytes + r.pos(), "***POIStart", 11) != 0)
          return Damaged("no POI signature");
        r.Skip(kSignatureBytes);
      }
      if (!Poi(r)) return false;
      // POIs must end where the ways begin.
      if (r.pos() > waysAt) return Damaged("POIs run into the ways");
    }
    // Skips any POIs of later zoom rows that were not read.
    r.Seek(waysAt);
    for (uint64_t i = 0; i < ways; ++i) {
      if (stats->cut || (i % kClockEvery == kClockEvery - 1 && TimeIsUp())) return true;
      if (info.debug) {
        if (r.left() < kSignatureBytes || std::memcmp(bytes + r.pos(), "---WayStart", 11) != 0)
          return Damaged("no way signature");
        r.Skip(kSignatureBytes);
      }
      uint64_t wayBytes = r.VbeU();
      if (!r.ok() || wayBytes > r.left()) return Damaged("way size past the tile");
      // Each way gets a reader over exactly its own bytes, so it cannot read into the next, and r
      // then skips the stated size however much Way used.
      MapFileBytes w(bytes + r.pos(), static_cast<size_t>(wayBytes));
      if (!Way(w)) return false;
      r.Skip(static_cast<size_t>(wayBytes));
    }
    return true;
  }
};

bool MapFile::Read(const MapFileQuery& q, FeatureBatch* out, MapFileReadStats* stats,
                   std::string* why) {
  *stats = MapFileReadStats();
  // Only the part of the query box inside the file's bounds is read.
  const GeoBox& b = info_.bounds;
  GeoBox cover{std::max(q.box.south, b.south), std::max(q.box.west, b.west),
               std::min(q.box.north, b.north), std::min(q.box.east, b.east)};
  // No overlap: nothing to read, and not a failure.
  if (!(cover.south <= cover.north && cover.west <= cover.east)) return true;

  // The zoom interval drawn at the map's zoom, else the nearest one.
  const MapFileZoomInterval* zi = nullptr;
  // Where several intervals hold the zoom, the last one wins.
  for (const MapFileZoomInterval& z : info_.zoomIntervals)
    if (q.zoom >= z.minZoom && q.zoom <= z.maxZoom) zi = &z;
  if (!zi) {
    for (const MapFileZoomInterval& z : info_.zoomIntervals) {
      // Distance from the zoom to an interval; e.g. zoom 5 with intervals 7–11 and 0–2 gives gaps
      // 2 and 3, so 7–11 is chosen.
      auto gap = [&q](const MapFileZoomInterval& c) {
        return q.zoom < c.minZoom ? c.minZoom - q.zoom : q.zoom - c.maxZoom;
      };
      if (!zi || gap(z) < gap(*zi)) zi = &z;
    }
  }
  const int zoom = zi->baseZoom;
  // The zoom clamped into the interval; e.g. zoom 14 in an interval of 12 to 21 is row 2.
  const int row = std::max(zi->minZoom, std::min(zi->maxZoom, q.zoom)) - zi->minZoom;

  // The covering tiles, clamped to the interval's grid.
  int64_t x0 = std::max(zi->left, MapFileTileX(cover.west, zoom));
  int64_t x1 = std::min(zi->right, MapFileTileX(cover.east, zoom));
  int64_t y0 = std::max(zi->top, MapFileTileY(cover.north, zoom));
  int64_t y1 = std::min(zi->bottom, MapFileTileY(cover.south, zoom));
  if (x0 > x1 || y0 > y1) return true;
  const uint64_t tiles = static_cast<uint64_t>(x1 - x0 + 1) * static_cast<uint64_t>(y1 - y0 + 1);
  // Capped to fit the int field.
  stats->tiles = static_cast<int>(std::min<uint64_t>(tiles, INT32_MAX));
  if (tiles > q.limits.maxTiles) {
    stats->cut = true;
    stats->cutWhy = "the map covers " + Num(tiles) + " tiles of zoom " + std::to_string(zoom) +
                    ", more than " + Num(q.limits.maxTiles) + "; none read";
    return true;
  }
  // The coverage is the part of the bounds in the box; a read that ends
  // early (the deadline, a limit) covers only the rows of tiles it finished,
  // so that the map is drawn from elsewhere below them.
  out->coverage.push_back(cover);
  const size_t coverageAt = out->coverage.size() - 1;
  // Drops the sea found in the unfinished row and ends the coverage at that row's northern edge;
  // if no row was finished, the coverage entry is removed.
  auto endEarly = [&](int64_t row, size_t seaBefore) {
    out->sea.resize(seaBefore);
    const double done = MapFileTileNorth(row, zoom);
    if (row == y0 || done <= cover.south)
      out->coverage.erase(out->coverage.begin() + coverageAt);
    else
      out->coverage[coverageAt].south = std::max(cover.south, done);
    return true;
  };

  // Entries follow the index signature in debug files.
  const uint64_t indexAt = zi->start + (info_.debug ? kIndexSignatureBytes : 0);
  const uint64_t entries = static_cast<uint64_t>(zi->Columns()) * static_cast<uint64_t>(zi->Rows());
  WaySet seenWays;
  TileReader reader(info_, q, out, stats, &seenWays);
  reader.row = row;
  reader.zoomRows = zi->maxZoom - zi->minZoom + 1;
  std::vector<uint8_t> index, tile;
  for (int64_t ty = y0; ty <= y1; ++ty) {
    const size_t seaBefore = out->sea.size();
    if (reader.TimeIsUp() || stats->cut) return endEarly(ty, seaBefore);
    // This row's entries and the one after the last (where its tile ends).
    const uint64_t first = static_cast<uint64_t>(ty - zi->top) * zi->Columns() + (x0 - zi->left);
    const uint64_t count = static_cast<uint64_t>(x1 - x0 + 1);
    // The entry after the row's last tile gives where that tile ends; the grid's last tile ends at
    // the interval's size instead.
    const bool hasNext = first + count < entries;
    index.resize((count + (hasNext ? 1 : 0)) * kIndexEntryBytes);
    if (!file_->ReadAt(indexAt + first * kIndexEntryBytes, index.data(), index.size(), why)) {
      *why = "tile index not read: " + *why;
      return false;
    }
    auto entry = [&index](uint64_t i) {
      uint64_t v = 0;
      for (size_t k = 0; k < kIndexEntryBytes; ++k) v = (v << 8) | index[i * kIndexEntryBytes + k];
      return v;
    };
    const double north = MapFileTileNorth(ty, zoom);
    const double south = MapFileTileNorth(ty + 1, zoom);
    int64_t seaFrom = -1;
    // Closes a run of sea tiles from seaFrom up to the west edge of column tx, clipped to the
    // cover.
    auto endSea = [&](int64_t tx) {
      if (seaFrom < 0) return;
      GeoBox sea{std::max(south, cover.south), std::max(MapFileTileWest(seaFrom, zoom), cover.west),
                 std::min(north, cover.north), std::min(MapFileTileWest(tx, zoom), cover.east)};
      if (sea.south <= sea.north && sea.west <= sea.east) out->sea.push_back(sea);
      seaFrom = -1;
    };
    for (int64_t tx = x0; tx <= x1; ++tx) {
      const uint64_t i = static_cast<uint64_t>(tx - x0);
      const uint64_t e = entry(i);
      if (e & kWaterBit) {
        ++stats->seaTiles;
        if (seaFrom < 0) seaFrom = tx;
      } else {
        endSea(tx);
      }
      if (stats->cut || stats->outOfTime) continue;
      if (reader.TimeIsUp()) continue;
      const std::string where =
          "tile " + std::to_string(zoom) + "/" + std::to_string(tx) + "/" + std::to_string(ty);
      const uint64_t from = e & kOffsetMask;
      // A tile ends where the next entry's tile begins.
      const uint64_t to = (i + 1 < count || hasNext) ? (entry(i + 1) & kOffsetMask) : zi->size;
      auto damaged = [&](const std::string& what) {
        // Only the first damaged tile's reason is kept; later ones are only counted.
        if (!stats->tilesDamaged) stats->damage = where + ": " + what;
        ++stats->tilesDamaged;
      };
      // The offset must lie past the index and before the next tile's.
      if (from < zi->indexBytes || to > zi->size || to < from) {
        damaged("index entry out of order or past the data");
        continue;
      }
      // An empty tile holds nothing to read.
      if (to == from) continue;
      if (to - from > q.limits.maxTileBytes) {
        damaged(Num(to - from) + " bytes, more than a tile may hold");
        continue;
      }
      tile.resize(static_cast<size_t>(to - from));
      if (!file_->ReadAt(zi->start + from, tile.data(), tile.size(), why)) {
        *why = where + " not read: " + *why;
        return false;
      }
      // Truncated toward zero, as TileReader's corner fields require.
      reader.north = static_cast<int64_t>(std::trunc(north * 1e6));
      reader.west = static_cast<int64_t>(std::trunc(MapFileTileWest(tx, zoom) * 1e6));
      reader.damage.clear();
      reader.tileWays.clear();
      // Kept so that a damaged tile's features and points can be taken back.
      const size_t features = out->features.size(), points = stats->points;
      if (reader.Read(tile.data(), tile.size())) {
        // Only tiles read to their end count as read.
        if (!stats->outOfTime && !stats->cut) ++stats->tilesRead;
      } else {
        // A damaged tile is left out whole.
        damaged(reader.damage);
        out->features.resize(features);
        stats->points = points;
        // Erasing its fingerprints lets a whole copy of the same blocks in a later tile still be
        // shown.
        for (uint64_t h : reader.tileWays) seenWays.Erase(h);
      }
    }
    // Closes a run of sea that reaches the row's last tile.
    endSea(x1 + 1);
    // The coverage ends at this row's northern edge, as the row was not finished.
    if (stats->outOfTime || stats->cut) return endEarly(ty, seaBefore);
  }
  return true;
}

}  // namespace tessellor
