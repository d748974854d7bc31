#include "raster/text.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <unordered_map>

#include "raster/coverage.h"
#include "raster/stroker.h"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

namespace tessellor {

const uint8_t* BundledFontData(bool bold, size_t* size);

namespace {

// Glyph positions are kept to a quarter of a pixel: four drawings of each
// glyph along x and y at most, and no visible wobble in a line of text.
constexpr int kPhases = 4;
// Quadratic curves are drawn as chords this close to them (pixels).
constexpr double kCurveTolerance = 0.05;
// A font file larger than this is not one of ours.
constexpr size_t kMaxFontBytes = 16 << 20;

uint32_t U32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The TrueType checksum: the sum of the big-endian 32-bit words, the last
// one padded with zeros.
uint32_t Checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) sum += U32(p + i);
  if (i < n) {
    uint8_t last[4] = {0, 0, 0, 0};
    for (size_t k = 0; i + k < n; ++k) last[k] = p[i + k];
    sum += U32(last);
  }
  return sum;
}

struct Table {
  size_t offset = 0, length = 0;
  bool found = false;
};

// Checks what stb_truetype reads without checking it itself, as far as the
// tables' structure goes: the table directory, the glyph locations, the
// metrics and every character map it may pick (with the binary search's
// header). The glyph outlines and the kerning tables are covered by the
// checksums alone, which find damage but not a forgery: the renderer loads
// no font but the one it carries. Returns the reason for refusing, or "".
std::string CheckFont(const uint8_t* d, size_t size) {
  if (size < 12 || size > kMaxFontBytes) return "not a font of a sensible size";
  if (U32(d) != 0x00010000) return "not a TrueType font with glyph outlines";
  size_t numTables = U16(d + 4);
  if (numTables == 0 || numTables > 64 || 12 + 16 * numTables > size)
    return "a damaged table directory";
  Table cmap, glyf, head, hhea, hmtx, loca, maxp;
  struct Wanted {
    const char* tag;
    Table* table;
  } wanted[] = {{"cmap", &cmap}, {"glyf", &glyf}, {"head", &head}, {"hhea", &hhea},
                {"hmtx", &hmtx}, {"loca", &loca}, {"maxp", &maxp}};
  for (size_t i = 0; i < numTables; ++i) {
    const uint8_t* rec = d + 12 + 16 * i;
    size_t offset = U32(rec + 8), length = U32(rec + 12);
    if (offset > size || length > size - offset) return "a table lies outside the file";
    bool isHead = std::equal(rec, rec + 4, "head");
    uint32_t sum = Checksum(d + offset, length);
    if (isHead) {
      if (length < 54) return "a damaged head table";
      sum -= U32(d + offset + 8);  // the file's checksum adjustment is not counted
    }
    if (sum != U32(rec + 4)) return "a table's checksum does not match";
    for (Wanted& w : wanted) {
      if (std::equal(rec, rec + 4, w.tag)) *w.table = {offset, length, true};
    }
  }
  for (const Wanted& w : wanted) {
    if (!w.table->found) return std::string("no ") + w.tag + " table";
  }
  if (Checksum(d, size) != 0xB1B0AFBAu) return "the file's checksum does not match";
  if (maxp.length < 6 || hhea.length < 36) return "damaged metrics";
  size_t glyphs = U16(d + maxp.offset + 4);
  unsigned locFormat = U16(d + head.offset + 50);
  if (glyphs == 0 || locFormat > 1) return "damaged glyph locations";
  size_t locSize = locFormat ? 4 : 2;
  if (loca.length < (glyphs + 1) * locSize) return "damaged glyph locations";
  size_t previous = 0;
  for (size_t g = 0; g <= glyphs; ++g) {
    const uint8_t* e = d + loca.offset + g * locSize;
    size_t at = locFormat ? U32(e) : size_t{U16(e)} * 2;
    if (at < previous || at > glyf.length) return "damaged glyph locations";
    previous = at;
  }
  size_t hmetrics = U16(d + hhea.offset + 34);
  if (hmetrics == 0 || hmetrics > glyphs || hmtx.length < 4 * hmetrics + 2 * (glyphs - hmetrics))
    return "damaged horizontal metrics";
  // Every Unicode map stb_truetype may choose (it takes the last one).
  const uint8_t* c = d + cmap.offset;
  if (cmap.length < 4) return "a damaged character map";
  size_t maps = U16(c + 2);
  if (4 + 8 * maps > cmap.length) return "a damaged character map";
  bool unicode = false;
  for (size_t i = 0; i < maps; ++i) {
    unsigned platform = U16(c + 4 + 8 * i), encoding = U16(c + 6 + 8 * i);
    if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))) continue;
    unicode = true;
    size_t at = U32(c + 8 + 8 * i);
    if (at > cmap.length || cmap.length - at < 8) return "a damaged character map";
    const uint8_t* m = c + at;
    size_t room = cmap.length - at;
    unsigned format = U16(m);
    if (format == 4) {
      size_t length = U16(m + 2);
      size_t segments = U16(m + 6) / 2;
      if (length > room || segments == 0 || 16 + 8 * segments > length)
        return "a damaged character map";
      // stb_truetype's search starts from these: 2·2^⌊log2 n⌋, its log and
      // the rest.
      size_t power = 1, log = 0;
      while (power * 2 <= segments) {
        power *= 2;
        ++log;
      }
      if (U16(m + 8) != 2 * power || U16(m + 10) != log || U16(m + 12) != 2 * (segments - power))
        return "a damaged character map";
      for (size_t s = 0; s < segments; ++s) {
        unsigned end = U16(m + 14 + 2 * s), start = U16(m + 16 + 2 * segments + 2 * s);
        size_t rangeAt = 16 + 6 * segments + 2 * s;
        unsigned range = U16(m + rangeAt);
        if (start > end) return "a damaged character map";
        if (range != 0 && rangeAt + range + 2 * size_t{end - start} + 2 > length)
          return "a damaged character map";
      }
    } else if (format == 12 || format == 13) {
      if (room < 16) return "a damaged character map";
      size_t groups = U32(m + 12);
      if (groups > (room - 16) / 12) return "a damaged character map";
    } else if (format == 6) {
      if (room < 10 || 10 + 2 * size_t{U16(m + 8)} > room) return "a damaged character map";
    } else if (format == 0) {
      if (room < 262) return "a damaged character map";
    } else {
      return "a character map of a kind not read";
    }
  }
  if (!unicode) return "no Unicode character map";
  return "";
}

}  // namespace

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int more = 0;
    char32_t cp = 0;
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;  // no overlong forms
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    ++i;
    bool ok = true;
    for (int k = 0; k < more; ++k) {
      unsigned c = i < n ? static_cast<uint8_t>(s[i]) : 0;
      if (i >= n || c < lo || c > hi) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
      ++i;
      lo = 0x80;
      hi = 0xBF;
    }
    out.push_back(ok ? cp : 0xFFFD);
  }
  return out;
}

// A glyph drawn at one size, phase and halo: its coverage and its halo's,
// with the glyph's origin at (0, 0) of both masks.
struct Typeface::Glyphs {
  CoverageMask fill, halo;
  size_t Bytes() const { return fill.cover.size() + halo.cover.size() + sizeof(*this); }
};

struct Typeface::Cache {
  struct Key {
    int glyph, size64, phaseX, phaseY, halo16;
    bool operator==(const Key& o) const {
      return glyph == o.glyph && size64 == o.size64 && phaseX == o.phaseX &&
             phaseY == o.phaseY && halo16 == o.halo16;
    }
  };
  struct Hash {
    size_t operator()(const Key& k) const {
      uint64_t h = 1469598103934665603ull;
      for (int v : {k.glyph, k.size64, k.phaseX, k.phaseY, k.halo16}) {
        h = (h ^ static_cast<uint32_t>(v)) * 1099511628211ull;
      }
      return static_cast<size_t>(h ^ (h >> 32));
    }
  };
  struct Entry {
    std::shared_ptr<const Glyphs> glyphs;
    std::list<Key>::iterator use;
  };
  std::unordered_map<Key, Entry, Hash> entries;
  std::list<Key> uses;  // most recently used first
};

Typeface::Typeface() : info_(new stbtt_fontinfo()), cache_(new Cache()) {}
Typeface::~Typeface() = default;

std::unique_ptr<Typeface> Typeface::Load(const uint8_t* data, size_t size, std::string* error) {
  std::string why = data ? CheckFont(data, size) : "no data";
  std::unique_ptr<Typeface> face(new Typeface());
  if (why.empty() && !stbtt_InitFont(face->info_.get(), data, 0)) why = "not a font stb_truetype reads";
  if (!why.empty()) {
    if (error) *error = "font: " + why;
    return nullptr;
  }
  int lineGap = 0;
  stbtt_GetFontVMetrics(face->info_.get(), &face->ascent_, &face->descent_, &lineGap);
  int unitsPerEm = U16(data + face->info_->head + 18);
  face->unitsPerEm_ = unitsPerEm >= 16 ? unitsPerEm : 2048;
  return face;
}

std::vector<int> Typeface::GlyphIndices(std::string_view utf8) const {
  std::u32string cps = DecodeUtf8(utf8);
  std::vector<int> glyphs;
  glyphs.reserve(cps.size());
  // The font's glyph 0 is its missing-glyph box.
  for (char32_t cp : cps) {
    auto it = glyphOf_.find(cp);
    if (it == glyphOf_.end()) {
      if (glyphOf_.size() >= kMostRemembered) glyphOf_.clear();
      it = glyphOf_.emplace(cp, stbtt_FindGlyphIndex(info_.get(), static_cast<int>(cp))).first;
    }
    glyphs.push_back(it->second);
  }
  return glyphs;
}

bool Typeface::Covers(std::string_view utf8) const {
  const std::vector<int> glyphs = GlyphIndices(utf8);
  return std::find(glyphs.begin(), glyphs.end(), 0) == glyphs.end();
}

double Typeface::Kern(int left, int right) const {
  const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(left)) << 32 |
                       static_cast<uint32_t>(right);
  auto it = kerns_.find(key);
  if (it == kerns_.end()) {
    if (kerns_.size() >= kMostRemembered) kerns_.clear();
    it = kerns_.emplace(key, stbtt_GetGlyphKernAdvance(info_.get(), left, right)).first;
  }
  return it->second;
}

void Typeface::Outline(int glyph, double ox, double oy, double dirX, double dirY, double scale,
                       Path* out) const {
  stbtt_vertex* v = nullptr;
  int n = stbtt_GetGlyphShape(info_.get(), glyph, &v);
  // Font units are y up; the picture's y runs down. The glyph's x runs
  // along `dir`, its y along the upward normal (dirY, -dirX).
  auto map = [&](double fx, double fy, double* px, double* py) {
    *px = ox + scale * (fx * dirX + fy * dirY);
    *py = oy + scale * (fx * dirY - fy * dirX);
  };
  double cx = 0, cy = 0;  // the pen, font units
  int contours = 0;
  for (int i = 0; i < n; ++i) {
    const stbtt_vertex& e = v[i];
    double px, py;
    if (e.type == STBTT_vmove) {
      if (contours++ > 0) out->Close();
      map(e.x, e.y, &px, &py);
      out->MoveTo(px, py);
    } else if (e.type == STBTT_vline) {
      map(e.x, e.y, &px, &py);
      out->LineTo(px, py);
    } else if (e.type == STBTT_vcurve) {
      // Chords along a quadratic curve: its deviation from a chord over a
      // fraction 1/k of it is about |p0 − 2c + p1| / (4 k²).
      double ddx = cx - 2.0 * e.cx + e.x, ddy = cy - 2.0 * e.cy + e.y;
      double dev = std::hypot(ddx, ddy) * scale / 4;
      int k = std::clamp(static_cast<int>(std::ceil(std::sqrt(dev / kCurveTolerance))), 1, 64);
      for (int j = 1; j <= k; ++j) {
        double t = static_cast<double>(j) / k, u = 1 - t;
        double fx = u * u * cx + 2 * u * t * e.cx + t * t * e.x;
        double fy = u * u * cy + 2 * u * t * e.cy + t * t * e.y;
        map(fx, fy, &px, &py);
        out->LineTo(px, py);
      }
    } else {
      // TrueType glyphs hold no cubic curves; draw a chord should one come.
      map(e.x, e.y, &px, &py);
      out->LineTo(px, py);
    }
    cx = e.x;
    cy = e.y;
  }
  // Contours are closed (the halo strokes them all round).
  if (contours > 0) out->Close();
  stbtt_FreeShape(info_.get(), v);
}

std::shared_ptr<const Typeface::Glyphs> Typeface::Cached(int glyph, double sizePx, int phaseX,
                                                         int phaseY, double haloWidth) {
  Cache::Key key{glyph, static_cast<int>(std::lround(sizePx * 64)), phaseX, phaseY,
                 static_cast<int>(std::lround(haloWidth * 16))};
  auto it = cache_->entries.find(key);
  if (it != cache_->entries.end()) {
    cache_->uses.splice(cache_->uses.begin(), cache_->uses, it->second.use);
    return it->second.glyphs;
  }
  auto g = std::make_shared<Glyphs>();
  double scale = key.size64 / 64.0 / unitsPerEm_;
  Path outline;
  Outline(glyph, static_cast<double>(phaseX) / kPhases, static_cast<double>(phaseY) / kPhases, 1,
          0, scale, &outline);
  int x0, y0, x1, y1;
  if (!outline.Empty() && stbtt_GetGlyphBox(info_.get(), glyph, &x0, &y0, &x1, &y1)) {
    double halo = key.halo16 / 16.0;
    int m = static_cast<int>(std::ceil(halo)) + 2;
    int left = static_cast<int>(std::floor(x0 * scale)) - m;
    int right = static_cast<int>(std::ceil(x1 * scale)) + m;
    int top = static_cast<int>(std::floor(-y1 * scale)) - m;
    int bottom = static_cast<int>(std::ceil(-y0 * scale)) + m;
    RasterizeMask(outline, FillRule::kNonZero, left, top, right, bottom, &g->fill);
    if (halo > 0) {
      Stroke s;
      s.width = 2 * halo;
      s.join = LineJoin::kRound;
      Path ring;
      StrokeOutline(outline, s, &ring);
      RasterizeMask(ring, FillRule::kNonZero, left, top, right, bottom, &g->halo);
    }
  }
  size_t bytes = g->Bytes();
  if (bytes > kGlyphCacheBytes / 4) return g;  // too large to keep
  while (cacheBytes_ + bytes > kGlyphCacheBytes && !cache_->uses.empty()) {
    auto last = cache_->entries.find(cache_->uses.back());
    cacheBytes_ -= last->second.glyphs->Bytes();
    cache_->entries.erase(last);
    cache_->uses.pop_back();
  }
  cache_->uses.push_front(key);
  cache_->entries[key] = {g, cache_->uses.begin()};
  cacheBytes_ += bytes;
  return g;
}

TextMetrics Typeface::Measure(std::string_view utf8, double sizePx) const {
  TextMetrics m;
  if (!(sizePx >= 1 && sizePx <= kMaxTextSize)) return m;
  double scale = sizePx / unitsPerEm_;
  m.ascent = ascent_ * scale;
  m.descent = -descent_ * scale;
  std::vector<int> glyphs = GlyphIndices(utf8);
  double pen = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (i > 0) pen += Kern(glyphs[i - 1], glyphs[i]) * scale;
    int x0, y0, x1, y1;
    if (stbtt_GetGlyphBox(info_.get(), glyphs[i], &x0, &y0, &x1, &y1) && x1 > x0 && y1 > y0) {
      double l = pen + x0 * scale, r = pen + x1 * scale, t = -y1 * scale, b = -y0 * scale;
      if (!m.hasInk) {
        m.inkLeft = l;
        m.inkRight = r;
        m.inkTop = t;
        m.inkBottom = b;
        m.hasInk = true;
      } else {
        m.inkLeft = std::min(m.inkLeft, l);
        m.inkRight = std::max(m.inkRight, r);
        m.inkTop = std::min(m.inkTop, t);
        m.inkBottom = std::max(m.inkBottom, b);
      }
    }
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(info_.get(), glyphs[i], &advance, &lsb);
    pen += advance * scale;
  }
  m.width = pen;
  return m;
}

double Typeface::Draw(Image* image, double x, double baselineY, std::string_view utf8,
                      double sizePx, Pixel colour, Pixel halo, double haloWidth) {
  if (!(sizePx >= 1 && sizePx <= kMaxTextSize) || !std::isfinite(x) ||
      !std::isfinite(baselineY))
    return 0;
  if (!(haloWidth > 0)) haloWidth = 0;
  haloWidth = std::min(haloWidth, kMaxHaloWidth);
  double scale = sizePx / unitsPerEm_;
  std::vector<int> glyphs = GlyphIndices(utf8);
  // Large text is filled from its outlines straight away: its glyphs would
  // not stay in the cache, and their masks held for the whole text would
  // take a lot of memory.
  bool large = sizePx > kLargestCachedSize;
  Path outlines;
  struct Drawn {
    std::shared_ptr<const Glyphs> g;
    int x, y;
  };
  std::vector<Drawn> drawn;
  // A glyph reaches at most this far from its pen position.
  double reach = 2 * sizePx + haloWidth + 2;
  bool visible = image && baselineY > -reach && baselineY < image->height + reach;
  double pen = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (i > 0) pen += Kern(glyphs[i - 1], glyphs[i]) * scale;
    double gx = x + pen;
    if (visible && gx > -reach && gx < image->width + reach && large) {
      Outline(glyphs[i], gx, baselineY, 1, 0, scale, &outlines);
    } else if (visible && gx > -reach && gx < image->width + reach) {
      double fx = std::floor(gx), fy = std::floor(baselineY);
      int px = static_cast<int>(std::lround((gx - fx) * kPhases));
      int py = static_cast<int>(std::lround((baselineY - fy) * kPhases));
      int ix = static_cast<int>(fx) + px / kPhases, iy = static_cast<int>(fy) + py / kPhases;
      drawn.push_back({Cached(glyphs[i], sizePx, px % kPhases, py % kPhases, haloWidth), ix, iy});
    }
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(info_.get(), glyphs[i], &advance, &lsb);
    pen += advance * scale;
  }
  if (large && !outlines.Empty()) {
    if (haloWidth > 0) {
      Stroke s;
      s.width = 2 * haloWidth;
      s.join = LineJoin::kRound;
      StrokePath(image, outlines, s, halo);
    }
    FillPath(image, outlines, FillRule::kNonZero, colour);
  }
  // Every halo first, so that no glyph's halo covers its neighbour.
  if (haloWidth > 0) {
    for (const Drawn& d : drawn) BlendMask(image, d.g->halo, d.x, d.y, halo, 255);
  }
  for (const Drawn& d : drawn) BlendMask(image, d.g->fill, d.x, d.y, colour, 255);
  return pen;
}

bool Typeface::PlaceAlong(const std::vector<Path::Point>& line, std::string_view utf8,
                          double sizePx, double maxTurnDegrees,
                          std::vector<Placed>* placed) const {
  placed->clear();
  if (!(sizePx >= 1 && sizePx <= kMaxTextSize)) return false;
  std::vector<Path::Point> p;
  for (const Path::Point& q : line) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
    if (!p.empty() && p.back().x == q.x && p.back().y == q.y) continue;
    p.push_back(q);
  }
  if (p.size() < 2) return false;
  // Upright text: along the line from its left end.
  if (p.back().x < p.front().x) std::reverse(p.begin(), p.end());
  std::vector<double> at(p.size(), 0);  // distance along the line
  for (size_t i = 1; i < p.size(); ++i)
    at[i] = at[i - 1] + std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
  double length = at.back();
  auto pointAt = [&](double s) {
    s = std::clamp(s, 0.0, length);
    size_t i = std::upper_bound(at.begin(), at.end(), s) - at.begin();
    i = std::clamp<size_t>(i, 1, p.size() - 1);
    double seg = at[i] - at[i - 1];
    double t = seg > 0 ? (s - at[i - 1]) / seg : 0;
    return Path::Point{p[i - 1].x + t * (p[i].x - p[i - 1].x),
                       p[i - 1].y + t * (p[i].y - p[i - 1].y)};
  };

  double scale = sizePx / unitsPerEm_;
  std::vector<int> glyphs = GlyphIndices(utf8);
  if (glyphs.empty()) return false;
  std::vector<double> pens, advances;
  double pen = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (i > 0) pen += Kern(glyphs[i - 1], glyphs[i]) * scale;
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(info_.get(), glyphs[i], &advance, &lsb);
    pens.push_back(pen);
    advances.push_back(advance * scale);
    pen += advance * scale;
  }
  if (pen > length) return false;
  double start = (length - pen) / 2;
  // The baseline lies below the line by half the font's height, so that the
  // text stands centred on it.
  double drop = (ascent_ + descent_) * scale / 2;
  constexpr double kPi = 3.14159265358979323846;
  double maxTurn = maxTurnDegrees * kPi / 180;
  double firstAngle = 0, lastAngle = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    // A glyph of no advance (a combining mark) takes the direction a
    // twentieth of an em gives.
    double s0 = start + pens[i], s1 = s0 + std::max(advances[i], 0.05 * sizePx);
    Path::Point a = pointAt(s0), b = pointAt(s1);
    double dx = b.x - a.x, dy = b.y - a.y, d = std::hypot(dx, dy);
    if (!(d > 0)) return false;
    dx /= d;
    dy /= d;
    double angle = std::atan2(dy, dx);
    if (i == 0) {
      firstAngle = lastAngle = angle;
    } else {
      double turn = std::remainder(angle - lastAngle, 2 * kPi);
      double spread = std::remainder(angle - firstAngle, 2 * kPi);
      if (std::fabs(turn) > maxTurn || std::fabs(spread) > 3 * maxTurn) return false;
      lastAngle = angle;
    }
    // The glyph's middle sits on the line; its baseline runs along the
    // chord its advance spans.
    Path::Point mid = pointAt(s0 + advances[i] / 2);
    placed->push_back({glyphs[i], mid.x - dx * advances[i] / 2 - dy * drop,
                       mid.y - dy * advances[i] / 2 + dx * drop, dx, dy, advances[i]});
  }
  return true;
}

bool Typeface::LayoutAlong(const std::vector<Path::Point>& line, std::string_view utf8,
                           double sizePx, double maxTurnDegrees,
                           std::vector<GlyphBox>* boxes) const {
  boxes->clear();
  std::vector<Placed> placed;
  if (!PlaceAlong(line, utf8, sizePx, maxTurnDegrees, &placed)) return false;
  double scale = sizePx / unitsPerEm_;
  double up = ascent_ * scale, down = -descent_ * scale;
  for (const Placed& g : placed) {
    // Along the baseline (dirX, dirY); the glyph's up is (dirY, −dirX).
    auto at = [&](double along, double above) {
      return Path::Point{g.x + along * g.dirX + above * g.dirY,
                         g.y + along * g.dirY - above * g.dirX};
    };
    boxes->push_back({{at(0, up), at(g.advance, up), at(g.advance, -down), at(0, -down)}});
  }
  return true;
}

bool Typeface::DrawAlong(Image* image, const std::vector<Path::Point>& line,
                         std::string_view utf8, double sizePx, Pixel colour, Pixel halo,
                         double haloWidth, double maxTurnDegrees) {
  std::vector<Placed> placed;
  if (!image || !PlaceAlong(line, utf8, sizePx, maxTurnDegrees, &placed)) return false;
  double scale = sizePx / unitsPerEm_;
  Path outlines;
  for (const Placed& g : placed) Outline(g.glyph, g.x, g.y, g.dirX, g.dirY, scale, &outlines);
  if (haloWidth > 0) {
    Stroke s;
    s.width = 2 * std::min(haloWidth, kMaxHaloWidth);
    s.join = LineJoin::kRound;
    StrokePath(image, outlines, s, halo);
  }
  FillPath(image, outlines, FillRule::kNonZero, colour);
  return true;
}

namespace {

struct Loaded {
  std::unique_ptr<Typeface> face;
  std::string why;
};

Loaded LoadBundled(bool bold) {
  Loaded l;
  size_t size = 0;
  const uint8_t* data = BundledFontData(bold, &size);
  l.face = Typeface::Load(data, size, &l.why);
  return l;
}

Typeface* Take(const Loaded& l, std::string* error) {
  if (!l.face && error) *error = l.why;
  return l.face.get();
}

}  // namespace

Typeface* BundledSans(std::string* error) {
  static const Loaded regular = LoadBundled(false);
  return Take(regular, error);
}

Typeface* BundledSansBold(std::string* error) {
  static const Loaded bold = LoadBundled(true);
  return Take(bold, error);
}

}  // namespace tessellor
