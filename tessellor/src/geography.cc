#include "geography.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "paint.h"

namespace tessellor {

namespace {

constexpr char kMagic[8] = {'T', 'S', 'G', 'E', 'O', 'G', '1', '\n'};
constexpr int kPolarFlag = 8;
constexpr const char kResolutions[] = "clihf";  // coarse to fine
constexpr size_t kMaxFileBytes = 256u << 20;

const Pixel kCoastColour = Rgb(92, 138, 168);
const Pixel kBorderColour = Rgb(150, 90, 165);

// CRC-32 (as zlib's), eight bytes a step.
uint32_t Crc32(const uint8_t* p, size_t n) {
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
  uint32_t c = 0xFFFFFFFFu;
  for (; n >= 8; p += 8, n -= 8) {
    uint32_t a = c ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    uint32_t b = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
    c = t[7][a & 255] ^ t[6][a >> 8 & 255] ^ t[5][a >> 16 & 255] ^ t[4][a >> 24] ^ t[3][b & 255] ^
        t[2][b >> 8 & 255] ^ t[1][b >> 16 & 255] ^ t[0][b >> 24];
  }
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
    if (left() < 4) return ok = false, 0;
    uint32_t v = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    p += 4;
    return v;
  }
  uint8_t U8() {
    if (left() < 1) return ok = false, 0;
    return *p++;
  }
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
  int64_t Signed() {
    uint32_t z = Varint();
    return (z & 1) ? -static_cast<int64_t>(z >> 1) - 1 : static_cast<int64_t>(z >> 1);
  }
};

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = "geography data: " + why;
  return false;
}

int Rank(char resolution) {
  const char* at = std::strchr(kResolutions, resolution);
  return resolution && at ? static_cast<int>(at - kResolutions) : -1;
}

}  // namespace

struct Geography::LevelCache {
  std::once_flag once;
  Shapes shapes;
};

bool Geography::Decode(const Level& level, Shapes* out) const {
  Reader r{level.bytes, level.bytes + level.length};
  const int64_t maxLon = static_cast<int64_t>(720 * units_),
                maxLat = static_cast<int64_t>(90 * units_);
  uint32_t count = 0;
  auto readShape = [&](Shape* s, size_t minPoints) {
    uint32_t n = r.Varint();
    if (!r.ok || n < minPoints || n > r.left() / 2) return false;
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
  out->shores.resize(level.shores);
  out->borders.resize(level.borders);
  out->xy.reserve(2 * static_cast<size_t>(level.points));
  for (uint32_t i = 0; i < level.shores; ++i) {
    Shape* s = &out->shores[i];
    uint32_t flags = r.Varint();
    s->level = static_cast<int>(flags & 7);
    s->polar = (flags & kPolarFlag) != 0;
    if (!r.ok || s->level < 1 || s->level > 4 || (flags & ~15u) || !readShape(s, 3)) return false;
    if (s->polar) s->y0 = static_cast<int32_t>(-maxLat);  // closed along the pole
  }
  for (uint32_t i = 0; i < level.borders; ++i)
    if (!readShape(&out->borders[i], 2)) return false;
  return r.left() == 0 && count == level.points;
}

const Geography::Shapes& Geography::ShapesOf(const Level& level) const {
  LevelCache& cache = *level.cache;
  std::call_once(cache.once, [&] {
    // The checksum has passed, so only a faulty writer makes this fail; the
    // resolution then shows as open sea.
    if (!Decode(level, &cache.shapes)) cache.shapes = Shapes();
  });
  return cache.shapes;
}

bool Geography::Load(const std::wstring& path, std::string* error) {
  levels_.clear();
  data_.reset();
  const std::filesystem::path file(path);
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(error, "cannot open " + file.u8string());
  auto data = std::make_shared<std::vector<uint8_t>>();
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxFileBytes)
    return Fail(error, "unreadable or too large: " + file.u8string());
  data->resize(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(data->data()), size)) return Fail(error, "read failed");

  const uint8_t* base = data->data();
  const size_t kHead = sizeof kMagic + 8, kEntry = 24;
  if (data->size() < kHead + 4 || std::memcmp(base, kMagic, sizeof kMagic) != 0)
    return Fail(error, "not a geography file");
  const size_t body = data->size() - 4;
  Reader tail{base + body, base + data->size()};
  if (tail.U32() != Crc32(base, body)) return Fail(error, "checksum mismatch");

  Reader head{base + sizeof kMagic, base + body};
  uint32_t units = head.U32(), count = head.U32();
  if (units < 1 || units > 10000000 || count < 1 || count > 16 || head.left() < count * kEntry)
    return Fail(error, "bad header");
  units_ = units;

  std::vector<Level> levels(count);
  for (Level& level : levels) {
    level.resolution = static_cast<char>(head.U8());
    head.p += 3;
    level.shores = head.U32();
    level.borders = head.U32();
    level.points = head.U32();
    uint32_t offset = head.U32(), length = head.U32();
    if (Rank(level.resolution) < 0 || offset < kHead + count * kEntry ||
        static_cast<uint64_t>(offset) + length > body)
      return Fail(error, "bad level table");
    level.bytes = base + offset;
    level.length = length;
    // Every shape and every point take at least two bytes.
    if (level.shores > length / 2 || level.borders > length / 2 || level.points > length / 2)
      return Fail(error, "bad shape count");
    level.cache = std::make_shared<LevelCache>();
  }
  std::sort(levels.begin(), levels.end(),
            [](const Level& a, const Level& b) { return Rank(a.resolution) < Rank(b.resolution); });
  data_ = std::move(data);
  levels_ = std::move(levels);
  return true;
}

bool Drawable(const Area& a) {
  auto finite = [](double v) { return std::isfinite(v); };
  return finite(a.lat1) && finite(a.lat2) && finite(a.lon1) && finite(a.lon2) && a.lon1 != a.lon2 &&
         a.lat1 != a.lat2 && std::fabs(a.lon1) <= 36000 && std::fabs(a.lon2) <= 36000;
}

std::wstring Geography::Attribution() const {
  return levels_.empty() ? L"" : L"Coastlines: GSHHG (Wessel & Smith)";
}

const Geography::Level* Geography::Pick(const Area& a, int width, int height) const {
  if (levels_.empty() || width <= 0 || height <= 0) return nullptr;
  // Degrees per pixel on the finer axis; each resolution serves down to
  // about its own detail (crude ~25 km, low ~5 km, intermediate ~1 km).
  double dpp = std::min(std::fabs(a.lon2 - a.lon1) / width, std::fabs(a.lat2 - a.lat1) / height);
  int want = dpp >= 0.2 ? 0 : dpp >= 0.03 ? 1 : 2;
  for (const Level& level : levels_)
    if (Rank(level.resolution) >= want) return &level;
  return &levels_.back();
}

char Geography::ResolutionFor(const Area& area, int width, int height) const {
  const Level* level = Pick(area, width, height);
  return level ? level->resolution : 0;
}

void Geography::Draw(const Area& a, int magnify, Image* image) const {
  std::fill(image->px.begin(), image->px.end(), kSeaColour);
  const int w = image->width, h = image->height;
  if (w <= 0 || h <= 0 || !Drawable(a)) return;
  const Level* picked = Pick(a, w, h);
  if (!picked) return;
  const Shapes* level = &ShapesOf(*picked);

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
    rowLat[i] = std::clamp(lat, -90 + 1e-7, 90 - 1e-7) * u;
  }
  auto rowOf = [&](size_t i) {
    return northUp ? h - 1 - static_cast<int>(i) : static_cast<int>(i);
  };
  const double viewS = rowLat.front(), viewN = rowLat.back();

  // Each shape is drawn once for every whole turn of longitude that brings
  // its box into view.
  auto forEachShift = [&](const Shape& s, auto&& draw) {
    if (s.y1 < viewS - 1 || s.y0 > viewN + 1) return;
    long k0 = static_cast<long>(std::ceil((viewW - s.x1) / full));
    long k1 = static_cast<long>(std::floor((viewE - s.x0) / full));
    for (long k = k0; k <= k1; ++k) draw(k * 360.0);
  };
  const int32_t* xy = level->xy.data();

  // Land: an even-odd scanline fill of every shore at once. Shores never
  // cross and lie nested land / lake / island / pond, so the parity of the
  // shores around a point tells land from water.
  std::vector<int> crossRow;
  std::vector<float> crossX;
  auto edge = [&](double xa, double ya, double xb, double yb, double shift) {
    if (ya == yb) return;
    double lo = std::min(ya, yb), hi = std::max(ya, yb);
    if (hi <= viewS || lo > viewN) return;
    auto i0 = std::lower_bound(rowLat.begin(), rowLat.end(), lo) - rowLat.begin();
    auto i1 = std::lower_bound(rowLat.begin(), rowLat.end(), hi) - rowLat.begin();
    double slope = (xb - xa) / (yb - ya);
    for (auto i = i0; i < i1; ++i) {
      double px = ((xa + (rowLat[i] - ya) * slope) / u + shift - a.lon1) * sx;
      crossRow.push_back(rowOf(i));
      crossX.push_back(static_cast<float>(std::clamp(px, -1.0, w + 1.0)));
    }
  };
  for (const Shape& s : level->shores) {
    forEachShift(s, [&](double shift) {
      for (uint32_t i = s.begin; i < s.end; ++i) {
        uint32_t j = i + 1 < s.end ? i + 1 : s.begin;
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
  std::vector<uint32_t> start(h + 1, 0);
  for (int r : crossRow) ++start[r + 1];
  for (int y = 0; y < h; ++y) start[y + 1] += start[y];
  std::vector<float> sorted(crossX.size());
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < crossX.size(); ++i) sorted[fill[crossRow[i]]++] = crossX[i];
  }
  for (int y = 0; y < h; ++y) {
    float* b = sorted.data() + start[y];
    float* e = sorted.data() + start[y + 1];
    std::sort(b, e);
    Pixel* row = &image->at(0, y);
    for (float* c = b; c + 1 < e; c += 2) {
      int x0 = std::max(0, static_cast<int>(std::ceil(c[0] - 0.5f)));
      int x1 = std::min(w, static_cast<int>(std::ceil(c[1] - 0.5f)));
      for (int x = x0; x < x1; ++x) row[x] = kLandColour;
    }
  }

  // Borders, then shores over them.
  const double scale = MagnifyScale(magnify);
  auto polyline = [&](const Shape& s, const Pen& pen, bool closed) {
    forEachShift(s, [&](double shift) {
      PolylinePainter p(image, pen);
      auto at = [&](uint32_t i, bool first) {
        double px = (xy[2 * i] / u + shift - a.lon1) * sx;
        double py = (xy[2 * i + 1] / u - a.lat1) * sy;
        first ? p.MoveTo(px, py) : p.LineTo(px, py);
      };
      for (uint32_t i = s.begin; i < s.end; ++i) at(i, i == s.begin);
      if (closed) at(s.begin, false);
    });
  };
  Pen border{kBorderColour, 1.0 * scale, 0.85, 4 * scale, 2.5 * scale};
  for (const Shape& s : level->borders) polyline(s, border, false);
  // Lake shores a little lighter than the sea's, so a land of many lakes
  // stays readable.
  Pen coast{kCoastColour, 1.0 * scale, 1.0}, lake{kCoastColour, 0.8 * scale, 0.75};
  for (const Shape& s : level->shores) polyline(s, s.level == 1 ? coast : lake, !s.polar);
}

}  // namespace tessellor
