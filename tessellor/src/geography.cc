/*
 * Loads a geography file's header and section table, both covered by a CRC, and decodes each
 * section only on first use. Each decoded section is cached once per section by std::call_once, so
 * concurrent draws share a single read. Draw picks a shore resolution from the map's degrees per
 * pixel and fills land by an even-odd scanline over all shores, repeating shapes for every whole
 * turn of longitude in view. It then strokes rivers, state and national borders and shore lines
 * over the land. Towns are chosen by a population threshold derived from ground area per pixel and
 * handed to label placement as candidates; Load must succeed first, or every other call yields
 * nothing.
 */
#include "geography.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "font.h"
#include "label_placement.h"
#include "paint.h"

namespace tessellor {

namespace {

// Compared with the file's first eight bytes before anything else is read.
constexpr char kMagic[8] = {'T', 'S', 'G', 'E', 'O', 'G', '2', '\n'};
// Bit 3 of a shore's flags; bits 0 to 2 hold its level, and any higher bit rejects the section.
constexpr int kPolarFlag = 8;
// A resolution's rank is its index here, so 'c' is 0 and 'f' is 4.
constexpr const char kResolutions[] = "clihf";  // coarse to fine
// 256 MiB, checked against the file's size in Load.
constexpr size_t kMaxFileBytes = 256u << 20;

const Pixel kCoastColour = Rgb(92, 138, 168);
const Pixel kBorderColour = Rgb(150, 90, 165);
const Pixel kHaloColour = Rgb(255, 255, 255);
// A longer town name rejects the whole towns section.
constexpr size_t kMaxTownName = 64;

// CRC-32 (as zlib's), eight bytes a step.
uint32_t Crc32(const uint8_t* p, size_t n) {
  // Slicing-by-8 tables: t[0] is the ordinary byte table, and t[k][i] is byte i's effect after k
  // more zero bytes. The tables are built once, on first call, as a function-local static.
  static const auto t = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 255];
    return t;
  }();
  // Pre- and post-inversion, as zlib does it.
  uint32_t c = 0xFFFFFFFFu;
  for (; n >= 8; p += 8, n -= 8) {
    // Only the first four bytes are XORed with the running CRC, since it holds just 32 bits; the
    // next four enter through t[3] to t[0].
    uint32_t a = c ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    uint32_t b = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
    c = t[7][a & 255] ^ t[6][a >> 8 & 255] ^ t[5][a >> 16 & 255] ^ t[4][a >> 24] ^ t[3][b & 255] ^
        t[2][b >> 8 & 255] ^ t[1][b >> 16 & 255] ^ t[0][b >> 24];
  }
  // Fewer than eight bytes remain; they are taken one at a time.
  for (; n; ++p, --n) c = t[0][(c ^ *p) & 255] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Reads the file's little-endian integers and varints; any read past the end
// leaves ok false.
struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;

  size_t left() const { return static_cast<size_t>(end - p); }
  uint32_t U32() {
    // The comma expression sets ok to false and returns 0.
    if (left() < 4) return ok = false, 0;
    uint32_t v = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    p += 4;
    return v;
  }
  uint8_t U8() {
    if (left() < 1) return ok = false, 0;
    return *p++;
  }
  // LEB128: seven bits a byte, low first, at most five bytes. For example, 0xAC 0x02 gives 0x2C |
  // 2 << 7 = 300. A value past 32 bits, or a fifth byte still flagged to continue, fails.
  uint32_t Varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      if (!left()) break;
      uint8_t b = *p++;
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) {
        if (v > 0xFFFFFFFFu) break;
        return static_cast<uint32_t>(v);
      }
    }
    ok = false;
    return 0;
  }
  // Zigzag decoding: 0, 1, 2, 3 give 0, -1, 1, -2. For z = 3 it is -(1) - 1 = -2.
  int64_t Signed() {
    uint32_t z = Varint();
    return (z & 1) ? -static_cast<int64_t>(z >> 1) - 1 : static_cast<int64_t>(z >> 1);
  }
};

// Always returns false, so callers can write return Fail(...).
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = "geography data: " + why;
  return false;
}

// Without the zero test, strchr would find the string's terminator and give NUL rank 5; unknown
// letters give -1.
int Rank(char resolution) {
  const char* at = std::strchr(kResolutions, resolution);
  return resolution && at ? static_cast<int>(at - kResolutions) : -1;
}

}  // namespace

// Held through a shared_ptr in each Section, since a once_flag can be neither copied nor moved.
struct Geography::SectionCache {
  std::once_flag once;
  Shapes shapes;
};

bool Geography::Decode(const Section& section, const std::vector<uint8_t>& bytes,
                       Shapes* out) const {
  Reader r{bytes.data(), bytes.data() + bytes.size()};
  if (section.kind == kTowns) {
    // Each town is a zigzag delta from the previous town's position, then a varint whose low bit
    // marks a capital, then the name's length and its bytes.
    out->towns.resize(section.count);
    int64_t x = 0, y = 0;
    const int64_t maxLon = static_cast<int64_t>(180 * townUnits_),
                  maxLat = static_cast<int64_t>(90 * townUnits_);
    for (Town& t : out->towns) {
      x += r.Signed();
      y += r.Signed();
      uint32_t pop = r.Varint(), n = r.Varint();
      // The name's length is checked against the bytes left before it is copied, so a short
      // section can never be read past its end.
      if (!r.ok || x < -maxLon || x > maxLon || y < -maxLat || y > maxLat || n < 1 ||
          n > kMaxTownName || n > r.left())
        return false;
      t.lon = x / townUnits_;
      t.lat = y / townUnits_;
      // For example, a varint of 2001 gives population 1000 and capital true.
      t.population = pop >> 1;
      t.capital = pop & 1;
      t.name.assign(reinterpret_cast<const char*>(r.p), n);
      r.p += n;
      for (char c : t.name)
        if (c < ' ' || c > '~') return false;
    }
    // Leftover bytes mean the section is not as the table says.
    return r.left() == 0;
  }
  // Shape longitudes may run to ±720 degrees, so a shape can lie past the antimeridian; each
  // shape's points are deltas in units_ per degree.
  const int64_t maxLon = static_cast<int64_t>(720 * units_),
                maxLat = static_cast<int64_t>(90 * units_);
  uint32_t count = 0;
  auto readShape = [&](Shape* s, size_t minPoints) {
    uint32_t n = r.Varint();
    // Each point takes at least two bytes, so a count above half the bytes left cannot be real.
    if (!r.ok || n < minPoints || n > r.left() / 2) return false;
    // begin and end index points, not ints, into the flat xy array; point i sits at xy[2 * i] and
    // xy[2 * i + 1].
    s->begin = count;
    s->end = count += n;
    int64_t x = 0, y = 0;
    s->x0 = s->y0 = INT32_MAX;
    s->x1 = s->y1 = INT32_MIN;
    for (uint32_t i = 0; i < n; ++i) {
      x += r.Signed();
      y += r.Signed();
      if (!r.ok || x < -maxLon || x > maxLon || y < -maxLat || y > maxLat) return false;
      int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
      out->xy.push_back(px);
      out->xy.push_back(py);
      s->x0 = std::min(s->x0, px);
      s->x1 = std::max(s->x1, px);
      s->y0 = std::min(s->y0, py);
      s->y1 = std::max(s->y1, py);
    }
    return true;
  };
  out->shapes.resize(section.count);
  out->xy.reserve(2 * static_cast<size_t>(section.points));
  for (Shape& s : out->shapes) {
    if (section.kind == kShores) {
      uint32_t flags = r.Varint();
      s.level = static_cast<int>(flags & 7);
      s.polar = (flags & kPolarFlag) != 0;
      if (!r.ok || s.level < 1 || s.level > 4 || (flags & ~15u) || !readShape(&s, 3)) return false;
      // A polar shore is open and is closed along the south pole when filled, so its box is
      // stretched down to the pole.
      if (s.polar) s.y0 = static_cast<int32_t>(-maxLat);  // closed along the pole
    } else if (!readShape(&s, 2)) {
      return false;
    }
  }
  // The running point total must match the table's count.
  return r.left() == 0 && count == section.points;
}

const Geography::Shapes& Geography::ShapesOf(const Section& section) const {
  SectionCache& cache = *section.cache;
  // Any failure leaves the cache empty, and since call_once has then run, a damaged section is
  // never read again. The returned reference lives as long as the section's cache.
  std::call_once(cache.once, [&] {
    // A section that cannot be read, is damaged or not as the table says
    // shows nothing.
    std::vector<uint8_t> bytes(section.length);
    std::ifstream in(std::filesystem::path(path_), std::ios::binary);
    if (!in || !in.seekg(section.offset) ||
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())) ||
        Crc32(bytes.data(), bytes.size()) != section.crc || !Decode(section, bytes, &cache.shapes))
      cache.shapes = Shapes();
  });
  return cache.shapes;
}

// A linear scan returning the first match; a file holds at most 256 sections.
const Geography::Section* Geography::Find(int kind, char resolution, int cls) const {
  for (const Section& s : sections_)
    if (s.kind == kind && s.resolution == resolution && s.cls == cls) return &s;
  return nullptr;
}

bool Geography::Load(const std::wstring& path, std::string* error) {
  // Cleared first, so a failed load leaves nothing to draw.
  sections_.clear();
  path_.clear();
  const std::filesystem::path file(path);
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(error, "cannot open " + file.u8string());
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxFileBytes)
    return Fail(error, "unreadable or too large: " + file.u8string());
  in.seekg(0);
  // The header is the magic plus three 32-bit values: units, town units and section count. Each
  // table entry is 24 bytes: kind, resolution, class, one unused byte, then count, points, offset,
  // length and CRC.
  const size_t kHead = sizeof kMagic + 12, kEntry = 24, kMaxSections = 256;
  std::vector<uint8_t> head(kHead);
  if (!in.read(reinterpret_cast<char*>(head.data()), kHead) ||
      std::memcmp(head.data(), kMagic, sizeof kMagic) != 0)
    return Fail(error, "not a geography file");
  Reader r{head.data() + sizeof kMagic, head.data() + kHead};
  uint32_t units = r.U32(), townUnits = r.U32(), count = r.U32();
  if (units < 1 || units > 10000000 || townUnits < 1 || townUnits > 10000000 || count < 1 ||
      count > kMaxSections)
    return Fail(error, "bad header");
  // The header and the table, then their checksum.
  head.resize(kHead + count * kEntry + 4);
  // count is at most 256, so the table is at most 6148 bytes.
  if (!in.read(reinterpret_cast<char*>(head.data() + kHead),
               static_cast<std::streamsize>(head.size() - kHead)))
    return Fail(error, "the section table is cut short");
  const size_t tableEnd = head.size() - 4;
  Reader sum{head.data() + tableEnd, head.data() + head.size()};
  if (sum.U32() != Crc32(head.data(), tableEnd)) return Fail(error, "checksum mismatch");

  Reader t{head.data() + kHead, head.data() + tableEnd};
  std::vector<Section> sections(count);
  for (Section& s : sections) {
    s.kind = t.U8();
    s.resolution = static_cast<char>(t.U8());
    s.cls = t.U8();
    t.U8();
    s.count = t.U32();
    s.points = t.U32();
    s.offset = t.U32();
    s.length = t.U32();
    s.crc = t.U32();
    bool towns = s.kind == kTowns;
    // Towns carry no resolution; other kinds need a known one. Only rivers and towns may have a
    // nonzero class. Each section must lie after the table and within the file.
    if (s.kind < kShores || s.kind > kTowns ||
        (towns ? s.resolution != 0 : Rank(s.resolution) < 0) ||
        (s.kind != kRivers && !towns && s.cls != 0) || s.offset < head.size() ||
        static_cast<uint64_t>(s.offset) + s.length > static_cast<uint64_t>(size))
      return Fail(error, "bad section table");
    // Every shape, point and town take at least two bytes.
    if (s.count > s.length / 2 || (!towns && s.points > s.length / 2))
      return Fail(error, "bad shape count");
    s.cache = std::make_shared<SectionCache>();
  }
  // Members are set only after every entry has passed, so a failed load never leaves half a table.
  units_ = units;
  townUnits_ = townUnits;
  path_ = path;
  sections_ = std::move(sections);
  return true;
}

// A map needs finite bounds, a nonzero span on both axes and longitudes within ±36000 degrees.
bool Drawable(const Area& a) {
  auto finite = [](double v) { return std::isfinite(v); };
  return finite(a.lat1) && finite(a.lat2) && finite(a.lon1) && finite(a.lon2) && a.lon1 != a.lon2 &&
         a.lat1 != a.lat2 && std::fabs(a.lon1) <= 36000 && std::fabs(a.lon2) <= 36000;
}

std::wstring Geography::Attribution(bool towns) const {
  if (sections_.empty()) return L"";
  // Short, so it takes no more room than the shores' credit alone.
  return towns ? L"GSHHG (Wessel & Smith), GeoNames" : L"Coastlines: GSHHG (Wessel & Smith)";
}

namespace {

// Degrees per pixel on the finer axis.
double DegreesPerPixel(const Area& a, int width, int height) {
  // For example, 360 by 180 degrees on 1800 by 900 pixels gives 0.2.
  return std::min(std::fabs(a.lon2 - a.lon1) / width, std::fabs(a.lat2 - a.lat1) / height);
}

}  // namespace

char Geography::Pick(const Area& a, int width, int height) const {
  if (sections_.empty() || width <= 0 || height <= 0) return 0;
  // Each resolution serves down to about its own detail (crude ~25 km, low
  // ~5 km, intermediate ~1 km); the finest the file has when it lacks one.
  double dpp = DegreesPerPixel(a, width, height);
  // Wanted rank: 0 ('c') at 0.2 degrees per pixel or more, 1 ('l') down to 0.03, otherwise 2
  // ('i').
  int want = dpp >= 0.2 ? 0 : dpp >= 0.03 ? 1 : 2;
  char best = 0, finest = 0;  // the coarsest as fine as wanted; the finest
  for (const Section& s : sections_) {
    if (s.kind != kShores) continue;
    int rank = Rank(s.resolution);
    // For example, at 0.05 degrees per pixel the wanted rank is 1; a file with c, i and f gives
    // 'i', and a file with only c falls back to c.
    if (rank >= want && (!best || rank < Rank(best))) best = s.resolution;
    if (!finest || rank > Rank(finest)) finest = s.resolution;
  }
  return best ? best : finest;
}

char Geography::ResolutionFor(const Area& area, int width, int height) const {
  return Pick(area, width, height);
}

int Geography::RiverClassFor(const Area& area, int width, int height) const {
  // Major rivers on a world map, the smaller classes as the map comes nearer.
  double dpp = DegreesPerPixel(area, width, height);
  // For example, 0.1 degrees per pixel gives class 2, so Draw strokes classes 0 to 2.
  return dpp >= 0.2 ? 1 : dpp >= 0.05 ? 2 : dpp >= 0.015 ? 3 : 4;
}

bool Geography::StatesFor(const Area& area, int width, int height) const {
  return DegreesPerPixel(area, width, height) < 0.2;
}

void Geography::Draw(const Area& a, int magnify, Image* image) const {
  // Sea is filled first, so an unusable area or a missing shore section gives plain sea.
  std::fill(image->px.begin(), image->px.end(), kSeaColour);
  const int w = image->width, h = image->height;
  if (w <= 0 || h <= 0 || !Drawable(a)) return;
  const char resolution = Pick(a, w, h);
  const Section* shoreSection = resolution ? Find(kShores, resolution, 0) : nullptr;
  if (!shoreSection) return;
  static const Shapes kNone;
  // Rivers and borders use the shores' resolution; a missing section draws nothing.
  auto shapesOf = [&](int kind, int cls) -> const Shapes& {
    const Section* s = Find(kind, resolution, cls);
    return s ? ShapesOf(*s) : kNone;
  };
  const Shapes& shores = ShapesOf(*shoreSection);

  // Pixel x of longitude lon (degrees) is (lon - lon1) * sx; likewise y.
  const double sx = w / (a.lon2 - a.lon1), sy = h / (a.lat2 - a.lat1);
  const double u = units_, full = 360 * u;
  const double viewW = std::min(a.lon1, a.lon2) * u, viewE = std::max(a.lon1, a.lon2) * u;

  // Row centre latitudes in data units, ascending, clamped to the poles.
  std::vector<double> rowLat(h);
  const bool northUp = sy < 0;
  for (int i = 0; i < h; ++i) {
    int y = northUp ? h - 1 - i : i;
    double lat = a.lat1 + (y + 0.5) / sy;
    // Rows past a pole take a latitude just inside it, and so get the crossings found there.
    rowLat[i] = std::clamp(lat, -90 + 1e-7, 90 - 1e-7) * u;
  }
  // Maps an index in the ascending rowLat back to its image row.
  auto rowOf = [&](size_t i) {
    return northUp ? h - 1 - static_cast<int>(i) : static_cast<int>(i);
  };
  const double viewS = rowLat.front(), viewN = rowLat.back();

  // Each shape is drawn once for every whole turn of longitude that brings
  // its box into view.
  auto forEachShift = [&](const Shape& s, auto&& draw) {
    if (s.y1 < viewS - 1 || s.y0 > viewN + 1) return;
    // k0 and k1 bound the turns k for which the box shifted by k turns overlaps the view. For
    // example, with view 170..190 and a shape at -180..-170, k0 = ceil(340/360) = 1 and k1 =
    // floor(370/360) = 1, so the shape is drawn once, 360 degrees east.
    long k0 = static_cast<long>(std::ceil((viewW - s.x1) / full));
    long k1 = static_cast<long>(std::floor((viewE - s.x0) / full));
    for (long k = k0; k <= k1; ++k) draw(k * 360.0);
  };
  // Land: an even-odd scanline fill of every shore at once. Shores never
  // cross and lie nested land / lake / island / pond, so the parity of the
  // shores around a point tells land from water.
  std::vector<int> crossRow;
  std::vector<float> crossX;
  auto edge = [&](double xa, double ya, double xb, double yb, double shift) {
    // A horizontal edge crosses no row centre.
    if (ya == yb) return;
    double lo = std::min(ya, yb), hi = std::max(ya, yb);
    if (hi <= viewS || lo > viewN) return;
    // Rows with centre latitude in [lo, hi): half-open, so a vertex shared by two edges is counted
    // once.
    auto i0 = std::lower_bound(rowLat.begin(), rowLat.end(), lo) - rowLat.begin();
    auto i1 = std::lower_bound(rowLat.begin(), rowLat.end(), hi) - rowLat.begin();
    double slope = (xb - xa) / (yb - ya);
    for (auto i = i0; i < i1; ++i) {
      double px = ((xa + (rowLat[i] - ya) * slope) / u + shift - a.lon1) * sx;
      crossRow.push_back(rowOf(i));
      // The clamp keeps far-off crossings small enough for a float without changing their order
      // within the row.
      crossX.push_back(static_cast<float>(std::clamp(px, -1.0, w + 1.0)));
    }
  };
  const int32_t* xy = shores.xy.data();
  for (const Shape& s : shores.shapes) {
    forEachShift(s, [&](double shift) {
      for (uint32_t i = s.begin; i < s.end; ++i) {
        uint32_t j = i + 1 < s.end ? i + 1 : s.begin;
        // A polar shore has no closing edge; it is closed by the two edges down to the pole below.
        if (s.polar && j == s.begin) break;
        edge(xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1], shift);
      }
      if (s.polar) {  // down to the pole from both ends
        const int32_t* first = xy + 2 * s.begin;
        const int32_t* last = xy + 2 * (s.end - 1);
        edge(last[0], last[1], last[0], -90 * u, shift);
        edge(first[0], -90 * u, first[0], first[1], shift);
      }
    });
  }
  // A counting sort of the crossings by row: count per row, turn the counts into prefix sums, then
  // scatter.
  std::vector<uint32_t> start(h + 1, 0);
  for (int r : crossRow) ++start[r + 1];
  for (int y = 0; y < h; ++y) start[y + 1] += start[y];
  std::vector<float> sorted(crossX.size());
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < crossX.size(); ++i) sorted[fill[crossRow[i]]++] = crossX[i];
  }
  for (int y = 0; y < h; ++y) {
    // By index: a row no shore crosses (every row, on open sea) has no
    // crossings to point at.
    const size_t b = start[y], e = start[y + 1];
    std::sort(sorted.begin() + b, sorted.begin() + e);
    Pixel* row = &image->at(0, y);
    for (size_t c = b; c + 1 < e; c += 2) {
      // A pixel is filled when its centre lies in [left, right). For example, crossings 2.3 and
      // 5.6 give x0 = ceil(1.8) = 2 and x1 = ceil(5.1) = 6, so pixels 2 to 5 are filled. An odd
      // last crossing is left unpaired.
      int x0 = std::max(0, static_cast<int>(std::ceil(sorted[c] - 0.5f)));
      int x1 = std::min(w, static_cast<int>(std::ceil(sorted[c + 1] - 0.5f)));
      for (int x = x0; x < x1; ++x) row[x] = kLandColour;
    }
  }

  // Rivers, state borders, national borders, then shores over them.
  const double scale = MagnifyScale(magnify);
  auto polyline = [&](const Shapes& set, const Shape& s, const Pen& pen, bool closed) {
    const int32_t* xy = set.xy.data();
    forEachShift(s, [&](double shift) {
      // A new painter for each turn, so copies of a shape are never joined to one another.
      PolylinePainter p(image, pen);
      auto at = [&](uint32_t i, bool first) {
        double px = (xy[2 * i] / u + shift - a.lon1) * sx;
        double py = (xy[2 * i + 1] / u - a.lat1) * sy;
        first ? p.MoveTo(px, py) : p.LineTo(px, py);
      };
      for (uint32_t i = s.begin; i < s.end; ++i) at(i, i == s.begin);
      // Adds the segment back to the first point; polar shores stay open, since their pole edges
      // are not drawn.
      if (closed) at(s.begin, false);
    });
  };
  auto lines = [&](const Shapes& set, const Pen& pen) {
    for (const Shape& s : set.shapes) polyline(set, s, pen, false);
  };
  const int finest = RiverClassFor(a, w, h);
  for (int cls = 0; cls <= finest; ++cls) {
    // The larger the river, the broader its line.
    double width = cls <= 1 ? 1.3 : cls == 2 ? 1.0 : 0.8;
    lines(shapesOf(kRivers, cls), Pen{kRiverColour, width * scale, cls <= 2 ? 1.0 : 0.8});
  }
  if (StatesFor(a, w, h))
    lines(shapesOf(kStates, 0), Pen{kStateColour, 0.8 * scale, 0.8, 3 * scale, 2 * scale});
  lines(shapesOf(kBorders, 0), Pen{kBorderColour, 1.0 * scale, 0.85, 4 * scale, 2.5 * scale});
  // Lake shores a little lighter than the sea's, so a land of many lakes
  // stays readable.
  Pen coast{kCoastColour, 1.0 * scale, 1.0}, lake{kCoastColour, 0.8 * scale, 0.75};
  // Level 1 shores get the coast pen, levels 2 to 4 the lake pen; shores are drawn last, over
  // every border.
  for (const Shape& s : shores.shapes) polyline(shores, s, s.level == 1 ? coast : lake, !s.polar);
}

double Geography::LeastPopulationFor(const Area& a, int width, int height, int magnify) {
  // HUGE_VAL tells TownsFor that no town is wanted.
  if (width <= 0 || height <= 0 || !Drawable(a)) return HUGE_VAL;
  // Ground per pixel at the map's middle latitude, km2. Towns of the same
  // population lie about as densely everywhere, so the number shown stays
  // about the same at every scale.
  constexpr double kPi = 3.14159265358979323846;
  // Clamped to ±85 degrees, so the cosine never reaches zero.
  double midLat = std::clamp((a.lat1 + a.lat2) / 2, -85.0, 85.0);
  double kmX = std::fabs(a.lon2 - a.lon1) / width * 111.32 * std::cos(midLat * kPi / 180);
  double kmY = std::fabs(a.lat2 - a.lat1) / height * 110.57;
  const int s = MagnifyScale(magnify);
  // For example, 360 by 180 degrees on 1800 by 900 pixels at the equator and scale 1 gives about
  // 22.26 × 22.11 km, so towns of about 985,000 and more.
  return std::max(1000.0, 2000.0 * kmX * kmY * s * s);
}

std::vector<const Town*> Geography::TownsFor(const Area& a, int width, int height,
                                             int magnify) const {
  std::vector<const Town*> out;
  const double least = LeastPopulationFor(a, width, height, magnify);
  if (!std::isfinite(least)) return out;
  // A capital is what a reader looks for first on a map of a continent or
  // the world, whatever its size: a tenth of that will do.
  const double leastCapital = std::max(1000.0, least / 10);
  const double west = std::min(a.lon1, a.lon2), east = std::max(a.lon1, a.lon2);
  const double south = std::min(a.lat1, a.lat2), north = std::max(a.lat1, a.lat2);
  // Tiers run from the largest towns down: a tier whose largest town (the
  // least of the tier before) is below the least wanted is not read.
  double upper = HUGE_VAL;
  for (int tier = 0;; ++tier) {
    const Section* section = nullptr;
    // Takes the last towns section of this tier's class, unlike Find, which takes the first.
    for (const Section& s : sections_)
      if (s.kind == kTowns && s.cls == tier) section = &s;
    // For a towns section, points holds a population, which becomes the next tier's bound.
    if (!section || upper <= leastCapital) break;
    for (const Town& t : ShapesOf(*section).towns)
      if (t.population >= (t.capital ? leastCapital : least) && t.lat >= south && t.lat <= north) {
        // Longitude within the map, whole turns apart.
        double lon = t.lon + 360 * std::ceil((west - t.lon) / 360);
        if (lon <= east) out.push_back(&t);
      }
    upper = section->points;
  }
  // Capitals first, then larger towns; the stable sort keeps file order among equals. The pointers
  // stay valid as long as the loaded sections do.
  std::stable_sort(out.begin(), out.end(), [](const Town* x, const Town* y) {
    if (x->capital != y->capital) return x->capital;
    return x->population > y->population;
  });
  return out;
}

namespace {

// Capitals and towns of a million or more get the larger dot.
double DotRadius(const Town& t, int s) { return (t.population >= 1000000 || t.capital ? 2.5 : 1.8) * s; }

LabelCandidate TownCandidate(const Town& t, double x, double y, int s) {
  LabelCandidate c;
  c.kind = LabelCandidate::Kind::kPlace;
  c.text = t.name;
  c.x = x;
  c.y = y;
  // Capitals first, then by population.
  c.priority = t.population + (t.capital ? 4294967296.0 : 0.0);
  c.dotRadius = DotRadius(t, s);
  c.colour = kTownColour;
  c.halo = kHaloColour;
  c.sizePx = kFontHeight * s;
  c.beneathTiles = true;
  return c;
}

}  // namespace

std::vector<LabelCandidate> Geography::TownCandidates(const std::vector<const Town*>& towns,
                                                      const Area& a, int magnify, int w, int h) {
  std::vector<LabelCandidate> out;
  if (w <= 0 || h <= 0 || !Drawable(a)) return out;
  const int s = MagnifyScale(magnify);
  const double sx = w / (a.lon2 - a.lon1), sy = h / (a.lat2 - a.lat1);
  const double west = std::min(a.lon1, a.lon2);
  for (const Town* t : towns) {
    // Longitude within the map, whole turns apart.
    double lon = t->lon + 360 * std::ceil((west - t->lon) / 360);
    // The same projection Draw uses, so a dot lands on its town's spot on the map.
    out.push_back(TownCandidate(*t, (lon - a.lon1) * sx, (t->lat - a.lat1) * sy, s));
  }
  return out;
}

std::vector<TownLabel> Geography::PlaceTowns(const std::vector<const Town*>& towns, const Area& a,
                                             int magnify, int w, int h,
                                             const std::vector<uint8_t>* blocked) {
  // One candidate per town, in the same order, so a placed label's candidate index also indexes
  // towns.
  const std::vector<LabelCandidate> cands = TownCandidates(towns, a, magnify, w, h);
  std::vector<TownLabel> out;
  for (const PlacedLabel& p :
       PlaceLabels(cands, w, h, MagnifyScale(magnify), BitmapLabelFont(), blocked)) {
    const LabelCandidate& c = cands[p.candidate];
    out.push_back(TownLabel{towns[p.candidate], c.x, c.y, p.textX, p.textY, p.box});
  }
  return out;
}

void Geography::DrawTowns(const std::vector<TownLabel>& labels, int magnify, Image* image) {
  const int s = MagnifyScale(magnify);
  std::vector<LabelCandidate> cands;
  std::vector<PlacedLabel> placed;
  for (const TownLabel& l : labels) {
    // Each label is paired with the candidate at the same index, so drawing repeats no placement.
    placed.push_back(PlacedLabel{cands.size(), l.textX, l.textY, l.box});
    cands.push_back(TownCandidate(*l.town, l.dotX, l.dotY, s));
  }
  DrawLabels(cands, placed, s, BitmapLabelFont(), image);
}

}  // namespace tessellor
