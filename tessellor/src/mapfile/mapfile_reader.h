// Offline street maps from mapsforge binary map files (versions 3, 4 and 5):
// the OpenStreetMap data of a country or state in one file, cut into tiles
// of a few zoom intervals, which several providers publish for phone map
// programs. The reader turns the tiles a map covers into features (geometry
// in degrees and OpenStreetMap tags) for the style and the drawing.
//
// A file comes from outside and may be gigabytes long: opening reads its
// header only; a map reads the tile index entries and the tiles under it,
// nothing else, so memory follows the map's area, not the file's size.
// Every offset, length and count is checked against the file and against
// limits before it is used. A file whose header is damaged, cut short or
// foreign is refused with the reason; a damaged tile loses that tile only
// (counted, with the first reason); a read stops at the caller's deadline
// and at the limits on features and points, and says so.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mapfile/file_access.h"
#include "vector/feature.h"

namespace tessellor {

// Reads the file's numbers and strings from a bounded buffer. Fixed-size
// numbers are big-endian. VBE-U: 7 bits a byte, least significant first,
// the high bit set on every byte but the last. VBE-S: the same, but the last
// byte holds 6 bits of magnitude and the sign in bit 6. Strings: a VBE-U
// byte count, then UTF-8. Any read past the end (or a number of more than 5
// bytes) fails, and every later read fails too: check ok() at the end.
class MapFileBytes {
 public:
  MapFileBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t left() const { return size_ - pos_; }

  uint8_t Byte();
  int16_t Short();
  int32_t Int();
  int64_t Long();
  float Float();
  // At most 5 bytes: up to 2^35 - 1.
  uint64_t VbeU();
  // At most 5 bytes: magnitude up to 2^34 - 1.
  int64_t VbeS();
  // A string of at most `maxBytes` bytes (and of what is left); bytes that
  // are not UTF-8 come out as U+FFFD.
  std::string String(size_t maxBytes = 65535);
  void Skip(size_t n);
  void Seek(size_t pos);
  // Fails from here on.
  void Fail() {
    ok_ = false;
    pos_ = size_;
  }

 private:
  bool Need(size_t n);
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// One entry of a tag table, "key=value" split at the first '='. In version 5
// a value "%b", "%h", "%i", "%f" or "%s" is a placeholder: each feature with
// the tag carries its own value (a byte, 16-bit, 32-bit integer, float or
// string) after its tag ids.
struct MapFileTag {
  std::string key, value;
  char placeholder = 0;  // 'b', 'h', 'i', 'f', 's', or 0 for a plain value
};

// A zoom interval's sub-file: tiles of zoom `baseZoom` holding what is drawn
// from `minZoom` to `maxZoom`.
struct MapFileZoomInterval {
  int baseZoom = 0, minZoom = 0, maxZoom = 0;
  uint64_t start = 0, size = 0;  // in the file
  // The tile grid at baseZoom covering the file's bounds.
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  int64_t Columns() const { return right - left + 1; }
  int64_t Rows() const { return bottom - top + 1; }
  // The tile index's bytes at the sub-file's start (signature included).
  uint64_t indexBytes = 0;
};

// What the header says.
struct MapFileInfo {
  int version = 0;
  uint64_t fileSize = 0;
  int64_t createdMs = 0;  // milliseconds since 1970
  GeoBox bounds;
  int tileSize = 0;
  std::string projection;
  bool debug = false;  // signatures before the index, each tile, POI and way
  bool hasStartPosition = false;
  GeoPoint startPosition;
  int startZoom = -1;
  std::string languages;  // "en,de" as written, or empty
  std::string comment, createdBy;
  std::vector<MapFileTag> poiTags, wayTags;
  std::vector<MapFileZoomInterval> zoomIntervals;
  uint64_t headerBytes = 0;  // where the header ends
};

// Header limits: no real file comes near them.
constexpr uint32_t kMapFileMaxHeaderBytes = 4u << 20;
constexpr int kMapFileMaxZoom = 30;

// The header in `bytes` (from the file's first byte; at least the whole
// header) of a file of `fileSize` bytes. False with the reason for a file
// that is not a map file of a version read here, or whose header is damaged
// or does not fit the file (a file cut short says so).
bool ParseMapFileHeader(const uint8_t* bytes, size_t size, uint64_t fileSize, MapFileInfo* out,
                        std::string* why);

// Web Mercator tile numbers and edges at zoom z (latitudes beyond the
// projection's ±85.0511° come to its edge rows).
int64_t MapFileTileX(double lon, int z);
int64_t MapFileTileY(double lat, int z);
double MapFileTileWest(int64_t x, int z);
double MapFileTileNorth(int64_t y, int z);

// What a read may take, at most: in the 32-bit renderer about 100 MB at
// worst (a feature with its tags some 250 bytes, a point 16).
struct MapFileLimits {
  size_t maxFeatures = 200000;
  size_t maxPoints = 3000000;
  size_t maxTiles = 16384;  // tiles of the index looked at
  uint32_t maxTileBytes = 32u << 20;
};

struct MapFileQuery {
  GeoBox box;
  // The Web Mercator zoom level the map is drawn at: it picks the zoom
  // interval and how much of each tile is read.
  int zoom = 0;
  // Names in this language (an ISO 639 code as the file's header lists
  // them) where a version 4 or later file has them; empty: the default name.
  std::string language;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  MapFileLimits limits;
};

// How a read went.
struct MapFileReadStats {
  int tiles = 0;         // tiles of the index under the map
  int tilesRead = 0;     // of those, tiles with data, read whole
  int tilesDamaged = 0;  // tiles left out as damaged
  int seaTiles = 0;      // tiles the index marks as all water
  std::string damage;    // the first damaged tile's reason
  bool outOfTime = false;
  bool cut = false;  // a limit stopped the read
  std::string cutWhy;
  size_t points = 0;
  // What went wrong, for a log line ("3 tiles damaged (tile 14/8420/5384:
  // ...)"), or empty.
  std::string Problems() const;
};

class MapFile {
 public:
  // Reads and checks the header and the first entry of each tile index.
  // Null with the reason (for "map file X not read: <reason>").
  static std::unique_ptr<MapFile> Open(const std::filesystem::path& path, std::string* why);
  static std::unique_ptr<MapFile> Open(std::unique_ptr<RandomAccessFile> file, std::string* why);

  const MapFileInfo& info() const { return info_; }

  // Appends the features of the tiles under `q.box` to `out` (those wholly
  // outside the box are dropped; geometry is not clipped, and a way may
  // reach past the bounds to the edge of its tile), with the part of the
  // file's bounds inside the box as coverage and the index's all-water
  // tiles there as sea. A way stored alike in several tiles comes once.
  // A damaged tile is left out (a hole in what is drawn); the deadline or a
  // limit ends the read early, and the coverage then ends at the last row
  // of tiles read whole (none: no coverage). Both are said in *stats, and
  // the result is true; false only when the file itself fails (a read
  // error), with the reason.
  bool Read(const MapFileQuery& q, FeatureBatch* out, MapFileReadStats* stats, std::string* why);

 private:
  MapFile(std::unique_ptr<RandomAccessFile> file, MapFileInfo info)
      : file_(std::move(file)), info_(std::move(info)) {}
  struct TileReader;
  std::unique_ptr<RandomAccessFile> file_;
  MapFileInfo info_;
};

}  // namespace tessellor
