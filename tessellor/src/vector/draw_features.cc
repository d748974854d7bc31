#include "draw_features.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>

#include "../paint.h"
#include "../raster/canvas.h"
#include "style.h"

namespace tessellor {
namespace {

// Points closer than this to the one before (pixels) add nothing to the
// picture; dropping them keeps a country's coastline cheap on a small map.
constexpr double kThin = 0.3;
// At most this many copies of the world side by side are drawn (a map wider
// than that shows nothing of a file at any legible size).
constexpr int kMaxTurns = 4;
// Points stroked in one call at most (the rasterizer's memory for one path
// stays well within its bounds).
constexpr size_t kPenBatchPoints = 4000;

using Pt = Path::Point;

struct Box {
  double x0, y0, x1, y1;  // x0 < x1, y0 < y1
};

bool Finite(const GeoPoint& p) { return std::isfinite(p.lat) && std::isfinite(p.lon); }

// The longitude shifts (whole turns, degrees) that bring [west, east] onto
// the map's longitudes.
struct TurnList {
  double shift[kMaxTurns];
  size_t count = 0;
  const double* begin() const { return shift; }
  const double* end() const { return shift + count; }
};
TurnList Turns(double west, double east, double minLon, double maxLon) {
  TurnList out;
  double k0 = std::ceil((minLon - east) / 360), k1 = std::floor((maxLon - west) / 360);
  for (double k = k0; k <= k1 && out.count < kMaxTurns; ++k) out.shift[out.count++] = k * 360;
  return out;
}

// Sutherland-Hodgman against one edge of the box; `axis` 0 is x, `upper`
// keeps the side below `limit`.
void ClipEdge(const std::vector<Pt>& in, std::vector<Pt>* out, int axis, double limit, bool upper) {
  out->clear();
  if (in.empty()) return;
  auto inside = [&](const Pt& p) {
    double v = axis == 0 ? p.x : p.y;
    return upper ? v <= limit : v >= limit;
  };
  auto cross = [&](const Pt& a, const Pt& b) {
    double va = axis == 0 ? a.x : a.y, vb = axis == 0 ? b.x : b.y;
    double t = (limit - va) / (vb - va);
    Pt p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    (axis == 0 ? p.x : p.y) = limit;
    return p;
  };
  Pt prev = in.back();
  bool prevIn = inside(prev);
  for (const Pt& p : in) {
    bool in_ = inside(p);
    if (in_ != prevIn) out->push_back(cross(prev, p));
    if (in_) out->push_back(p);
    prev = p;
    prevIn = in_;
  }
}

// A ring clipped to the box: what it encloses inside the box is unchanged,
// so fills with holes stay right under either rule.
void ClipRing(std::vector<Pt>* ring, const Box& b) {
  std::vector<Pt> tmp;
  ClipEdge(*ring, &tmp, 0, b.x0, false);
  ClipEdge(tmp, ring, 0, b.x1, true);
  ClipEdge(*ring, &tmp, 1, b.y0, false);
  ClipEdge(tmp, ring, 1, b.y1, true);
}

// Trims a segment to the box; false when nothing is left.
bool ClipSegment(Pt* a, Pt* b, const Box& box) {
  return ::tessellor::ClipSegment(a->x, a->y, b->x, b->y, box.x0, box.y0, box.x1, box.y1);
}

// The pieces of a polyline inside the box, point by point: `start` with
// each piece's first point, `next` with each point after it.
template <typename Start, typename Next>
void Clipped(const std::vector<Pt>& line, const Box& box, Start start, Next next) {
  bool open = false;
  for (size_t i = 1; i < line.size(); ++i) {
    Pt a = line[i - 1], b = line[i];
    if (!ClipSegment(&a, &b, box)) {
      open = false;
      continue;
    }
    if (!open) start(a);
    next(b);
    // The piece goes on only while the segment ended inside the box.
    open = b.x == line[i].x && b.y == line[i].y;
  }
}

// A polyline clipped to the box: the pieces inside it.
std::vector<std::vector<Pt>> ClipLine(const std::vector<Pt>& line, const Box& box) {
  std::vector<std::vector<Pt>> pieces;
  Clipped(
      line, box, [&](const Pt& a) { pieces.push_back({a}); },
      [&](const Pt& b) { pieces.back().push_back(b); });
  return pieces;
}

// The same pieces appended to `path` as open subpaths; the number of points
// appended.
size_t AppendClipped(const std::vector<Pt>& line, const Box& box, Path* path) {
  size_t added = 0;
  Clipped(
      line, box,
      [&](const Pt& a) {
        path->MoveTo(a.x, a.y);
        ++added;
      },
      [&](const Pt& b) {
        path->LineTo(b.x, b.y);
        ++added;
      });
  return added;
}

double Length(const std::vector<Pt>& line) {
  double n = 0;
  for (size_t i = 1; i < line.size(); ++i)
    n += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
  return n;
}

// The point halfway along a line.
Pt Middle(const std::vector<Pt>& line) {
  double half = Length(line) / 2;
  for (size_t i = 1; i < line.size(); ++i) {
    double d = std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    if (d >= half && d > 0) {
      double t = half / d;
      return {line[i - 1].x + (line[i].x - line[i - 1].x) * t,
              line[i - 1].y + (line[i].y - line[i - 1].y) * t};
    }
    half -= d;
  }
  return line.empty() ? Pt{} : line.back();
}

// Twice the signed area of a ring.
double Area2(const std::vector<Pt>& ring) {
  double a = 0;
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
    a += ring[j].x * ring[i].y - ring[i].x * ring[j].y;
  return a;
}

// The number of characters in UTF-8 text.
size_t Characters(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// A map file cuts its ways at the edges of its tiles (and a little beyond),
// closing an area's piece along the cut, so a pen along the ring would draw
// the tile's edge. Such a side runs along a parallel or a meridian at the
// piece's own bounds, and another piece of the same way reaches across that
// line; pens leave those sides out.
struct Side {
  size_t part = 0, index = 0;     // points index and index + 1 (or 0, closing the ring)
  bool parallel = false;          // along a parallel (else a meridian)
  double at = 0, lo = 0, hi = 0;  // its latitude (longitude), and its extent the other way
};

// The number of sides of a ring (its closing point, if repeated, not counted).
size_t SidesOf(const std::vector<GeoPoint>& ring) {
  size_t n = ring.size();
  if (n >= 2 && ring.front().lat == ring.back().lat && ring.front().lon == ring.back().lon) --n;
  return n >= 3 ? n : 0;
}

// The sides of an area's rings straight along its bounds: where a cut may be.
std::vector<Side> StraightSidesAtBounds(const Feature& f, const GeoBox& b) {
  std::vector<Side> out;
  for (size_t p = 0; p < f.parts.size(); ++p) {
    const std::vector<GeoPoint>& ring = f.parts[p];
    const size_t n = SidesOf(ring);
    for (size_t k = 0; k < n; ++k) {
      const GeoPoint &u = ring[k], &v = ring[(k + 1) % n];
      if (u.lat == v.lat && (u.lat == b.south || u.lat == b.north))
        out.push_back({p, k, true, u.lat, std::min(u.lon, v.lon), std::max(u.lon, v.lon)});
      else if (u.lon == v.lon && (u.lon == b.west || u.lon == b.east))
        out.push_back({p, k, false, u.lon, std::min(u.lat, v.lat), std::max(u.lat, v.lat)});
    }
  }
  return out;
}

// A ring as the open lines between its cut sides (`cuts`: indices of the
// ring's sides, sorted); false when none of its sides is cut.
bool OpenAtCuts(const std::vector<GeoPoint>& ring, const std::vector<size_t>& cuts,
                std::vector<std::vector<GeoPoint>>* runs) {
  const size_t n = SidesOf(ring);
  if (cuts.empty() || n == 0) return false;
  auto cut = [&](size_t k) { return std::binary_search(cuts.begin(), cuts.end(), k); };
  const size_t first = cuts.front();
  runs->clear();
  std::vector<GeoPoint> run{ring[(first + 1) % n]};
  for (size_t i = 1; i <= n; ++i) {
    const size_t k = (first + i) % n;
    if (i < n && !cut(k)) {
      run.push_back(ring[(k + 1) % n]);
      continue;
    }
    if (run.size() >= 2) runs->push_back(std::move(run));
    run = {ring[(k + 1) % n]};
  }
  return true;
}

struct Projected {
  const Feature* feature;
  double shift;  // degrees of longitude added
  GeoBox box;    // its bounds, shifted
  // Per ring, its sides cut along the source's tiles (sorted); empty: none.
  std::vector<std::vector<size_t>> cuts;
};

class Drawer {
 public:
  Drawer(const Area& area, Image* image)
      : proj_(area, image->width, image->height),
        image_(image),
        minLon_(std::min(area.lon1, area.lon2)),
        maxLon_(std::max(area.lon1, area.lon2)),
        minLat_(std::min(area.lat1, area.lat2)),
        maxLat_(std::max(area.lat1, area.lat2)) {}

  const DegreeProjection& proj() const { return proj_; }
  double minLon() const { return minLon_; }
  double maxLon() const { return maxLon_; }
  double minLat() const { return minLat_; }
  double maxLat() const { return maxLat_; }

  // A part in pixels, thinned; empty when it has too few points left.
  std::vector<Pt> Project(const std::vector<GeoPoint>& part, double shift, bool ring) const {
    std::vector<Pt> out;
    ProjectInto(part, shift, ring, &out);
    return out;
  }
  void ProjectInto(const std::vector<GeoPoint>& part, double shift, bool ring,
                   std::vector<Pt>* into) const {
    std::vector<Pt>& out = *into;
    out.clear();
    out.reserve(part.size());
    for (const GeoPoint& g : part) {
      if (!Finite(g)) continue;
      Pt p{proj_.X(g.lon + shift), proj_.Y(g.lat)};
      if (!out.empty() && std::fabs(p.x - out.back().x) < kThin &&
          std::fabs(p.y - out.back().y) < kThin)
        continue;
      out.push_back(p);
    }
    // The last point stays where it was, however close, so a line ends
    // where it should.
    if (!part.empty() && Finite(part.back()) && out.size() >= 2) {
      const GeoPoint& g = part.back();
      out.back() = {proj_.X(g.lon + shift), proj_.Y(g.lat)};
    }
    if (out.size() < (ring ? 3u : 2u)) out.clear();
  }

  // Appends the feature's path for a fill (rings) or a pen, clipped to the
  // image and a margin, to `path`; the number of points appended.
  size_t Build(const Projected& p, bool fill, double margin, Path* path) const {
    const Feature& f = *p.feature;
    Box box{-margin, -margin, image_->width + margin, image_->height + margin};
    size_t added = 0;
    bool rings = f.kind == Feature::Kind::kArea;
    std::vector<Pt>& pts = points_;
    for (size_t i = 0; i < f.parts.size(); ++i) {
      ProjectInto(f.parts[i], p.shift, rings, &pts);
      if (pts.empty()) {
        if (rings && i == 0) return added;  // the outer ring is smaller than a pixel
        continue;
      }
      std::vector<std::vector<GeoPoint>> runs;
      if (rings && !fill && i < p.cuts.size() && OpenAtCuts(f.parts[i], p.cuts[i], &runs)) {
        for (const std::vector<GeoPoint>& run : runs) {
          ProjectInto(run, p.shift, false, &pts);
          added += AppendClipped(pts, box, path);
        }
      } else if (rings) {
        ClipRing(&pts, box);
        if (pts.size() < 3) continue;
        path->MoveTo(pts[0].x, pts[0].y);
        for (size_t k = 1; k < pts.size(); ++k) path->LineTo(pts[k].x, pts[k].y);
        path->Close();
        added += pts.size();
      } else if (!fill) {
        added += AppendClipped(pts, box, path);
      }
    }
    return added;
  }

 private:
  DegreeProjection proj_;
  Image* image_;
  double minLon_, maxLon_, minLat_, maxLat_;
  mutable std::vector<Pt> points_;  // a part in pixels, kept between features
};

// Pixel rectangles of boxes in degrees, each turn that shows.
std::vector<Box> PixelBoxes(const std::vector<GeoBox>& boxes, const Drawer& d) {
  std::vector<Box> out;
  for (const GeoBox& g : boxes) {
    if (!(std::isfinite(g.south) && std::isfinite(g.north) && std::isfinite(g.west) &&
          std::isfinite(g.east) && g.south <= g.north && g.west <= g.east))
      continue;
    if (g.north < d.minLat() || g.south > d.maxLat()) continue;
    for (double shift : Turns(g.west, g.east, d.minLon(), d.maxLon())) {
      double x0 = d.proj().X(g.west + shift), x1 = d.proj().X(g.east + shift);
      double y0 = d.proj().Y(g.north), y1 = d.proj().Y(g.south);
      out.push_back({std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)});
    }
  }
  return out;
}

// Coverage per pixel, 0..1: boxes side by side add up to a whole pixel.
std::vector<float> Coverage(const std::vector<Box>& boxes, int w, int h) {
  std::vector<float> m(static_cast<size_t>(w) * h, 0.f);
  std::vector<float> across;  // each column's share of the box
  for (const Box& b : boxes) {
    int x0 = static_cast<int>(std::floor(std::clamp(b.x0, 0.0, double(w))));
    int x1 = static_cast<int>(std::ceil(std::clamp(b.x1, 0.0, double(w))));
    int y0 = static_cast<int>(std::floor(std::clamp(b.y0, 0.0, double(h))));
    int y1 = static_cast<int>(std::ceil(std::clamp(b.y1, 0.0, double(h))));
    if (x0 >= x1) continue;
    across.assign(static_cast<size_t>(x1 - x0), 0.f);
    for (int x = x0; x < x1; ++x) {
      const double fx = std::min(x + 1.0, b.x1) - std::max(double(x), b.x0);
      across[static_cast<size_t>(x - x0)] = fx > 0 ? static_cast<float>(fx) : 0.f;
    }
    for (int y = y0; y < y1; ++y) {
      const double fy = std::min(y + 1.0, b.y1) - std::max(double(y), b.y0);
      if (!(fy > 0)) continue;
      const float f = static_cast<float>(fy);
      float* row = &m[static_cast<size_t>(y) * w + x0];
      for (size_t i = 0; i < across.size(); ++i) row[i] = std::min(1.f, row[i] + across[i] * f);
    }
  }
  return m;
}

Pixel Mix(Pixel under, Pixel over, double a) {
  auto ch = [&](int s) {
    double u = (under >> s) & 255, o = (over >> s) & 255;
    return static_cast<uint32_t>(std::lround(u + (o - u) * a)) << s;
  };
  return 0xFF000000u | ch(16) | ch(8) | ch(0);
}

// Marks the sides of areas drawn with pens alone (closed streets, borders,
// contour lines) that are cuts: straight along the piece's bounds, with
// another piece of the same tags reaching across.
// Two pens that draw alike.
bool Alike(const Paint& a, const Paint& b) {
  const Stroke &s = a.stroke, &t = b.stroke;
  return a.fill == b.fill && a.colour == b.colour && a.opacity == b.opacity && s.width == t.width &&
         s.join == t.join && s.cap == t.cap && s.miterLimit == t.miterLimit &&
         s.dashes == t.dashes && s.dashOffset == t.dashOffset;
}

// The styles of the features shown: each distinct list of paints kept once
// (the streets of a class share theirs), and the names offered apart, so
// that a map of many features holds little for each.
class StyleStore {
 public:
  // The style's number.
  size_t Add(FeatureStyle&& s) {
    Entry e;
    e.paints = Intern(std::move(s.paints));
    if (!s.name.text.empty()) {
      e.name = static_cast<int64_t>(names_.size());
      names_.push_back(std::move(s.name));
    }
    entries_.push_back(e);
    return entries_.size() - 1;
  }
  const std::vector<Paint>& paints(size_t id) const { return sets_[entries_[id].paints]; }
  // Null when the feature offers no name.
  const NameOffer* name(size_t id) const {
    const int64_t n = entries_[id].name;
    return n < 0 ? nullptr : &names_[static_cast<size_t>(n)];
  }

 private:
  struct Entry {
    size_t paints = 0;
    int64_t name = -1;
  };
  static uint64_t Hash(const std::vector<Paint>& list) {
    uint64_t h = 1469598103934665603ull;
    auto add = [&h](const void* p, size_t n) {
      for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
    };
    for (const Paint& q : list) {
      add(&q.order, sizeof q.order);
      add(&q.colour, sizeof q.colour);
      add(&q.stroke.width, sizeof q.stroke.width);
      add(&q.fill, sizeof q.fill);
    }
    return h;
  }
  static bool Same(const std::vector<Paint>& a, const std::vector<Paint>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].order != b[i].order || !Alike(a[i], b[i])) return false;
    return true;
  }
  size_t Intern(std::vector<Paint>&& list) {
    std::vector<size_t>& same = byHash_[Hash(list)];
    for (size_t i : same)
      if (Same(sets_[i], list)) return i;
    sets_.push_back(std::move(list));
    same.push_back(sets_.size() - 1);
    return sets_.size() - 1;
  }
  std::vector<std::vector<Paint>> sets_;
  std::unordered_map<uint64_t, std::vector<size_t>> byHash_;
  std::vector<NameOffer> names_;
  std::vector<Entry> entries_;
};

void FindCuts(const StyleStore& styles, const std::vector<size_t>& styleOf,
              std::vector<Projected>* shown) {
  auto pensOnly = [&](size_t i) {
    const Projected& p = (*shown)[i];
    if (p.feature->kind != Feature::Kind::kArea) return false;
    const std::vector<Paint>& paints = styles.paints(styleOf[i]);
    return !paints.empty() &&
           std::none_of(paints.begin(), paints.end(), [](const Paint& q) { return q.fill; });
  };
  auto signature = [](const Feature& f) {
    std::string s = std::to_string(f.layer);
    for (const Tag& t : f.tags) s += '\n' + t.key + '=' + t.value;
    return s;
  };
  std::vector<size_t> candidates;
  std::unordered_map<std::string, std::vector<size_t>> groups;
  for (size_t i = 0; i < shown->size(); ++i) {
    if (!pensOnly(i)) continue;
    groups[signature(*(*shown)[i].feature)].push_back(i);
    candidates.push_back(i);
  }
  for (size_t i : candidates) {
    Projected& p = (*shown)[i];
    const std::vector<Side> sides = StraightSidesAtBounds(
        *p.feature, {p.box.south, p.box.west - p.shift, p.box.north, p.box.east - p.shift});
    if (sides.empty()) continue;
    const std::vector<size_t>& group = groups[signature(*p.feature)];
    for (const Side& side : sides) {
      const double at = side.parallel ? side.at : side.at + p.shift;
      const double lo = side.parallel ? side.lo + p.shift : side.lo;
      const double hi = side.parallel ? side.hi + p.shift : side.hi;
      bool across = false;
      for (size_t j : group) {
        const Projected& q = (*shown)[j];
        if (q.feature == p.feature) continue;
        const GeoBox& b = q.box;
        across = side.parallel ? (b.south < at && at < b.north && b.west <= hi && lo <= b.east)
                               : (b.west < at && at < b.east && b.south <= hi && lo <= b.north);
        if (across) break;
      }
      if (!across) continue;
      if (p.cuts.size() < p.feature->parts.size()) p.cuts.resize(p.feature->parts.size());
      p.cuts[side.part].push_back(side.index);
    }
  }
}

struct Item {
  int major, layer, minor;
  size_t feature;  // index into the projected features
  size_t paint;
};

}  // namespace

DegreeProjection::DegreeProjection(const Area& area, int width, int height)
    : lon1(area.lon1),
      lat1(area.lat1),
      perLon(width / (area.lon2 - area.lon1)),
      perLat(height / (area.lat2 - area.lat1)) {}

std::vector<float> CoverageOf(const FeatureBatch& batch, const Area& area, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  if (!Drawable(area)) return std::vector<float>(static_cast<size_t>(width) * height, 0.f);
  Image probe;
  probe.width = width;
  probe.height = height;
  Drawer d(area, &probe);
  return Coverage(PixelBoxes(batch.coverage, d), width, height);
}

FeatureDrawInfo DrawFeatures(const FeatureBatch& batch, const Area& area, int magnify, Image* image,
                             std::vector<LabelCandidate>* labels,
                             const std::vector<float>* coverage) {
  FeatureDrawInfo info;
  const int w = image->width, h = image->height;
  if (w <= 0 || h <= 0 || image->px.size() != static_cast<size_t>(w) * h || !Drawable(area))
    return info;
  Drawer d(area, image);
  const std::vector<float> own =
      coverage && coverage->size() == image->px.size() ? std::vector<float>()
                                                       : CoverageOf(batch, area, w, h);
  const std::vector<float>& mask = own.empty() ? *coverage : own;
  // The part of the image the coverage touches; features beyond it are
  // skipped, and pixels partly covered are mixed back at the end.
  Box reach{1e300, 1e300, -1e300, -1e300};
  bool partial = false;
  for (int y = 0; y < h; ++y) {
    const float* row = &mask[static_cast<size_t>(y) * w];
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x) {
      if (row[x] < 1) partial = true;
      if (row[x] > 0) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    reach = {std::min(reach.x0, double(first)), std::min(reach.y0, double(y)),
             std::max(reach.x1, last + 1.0), std::max(reach.y1, y + 1.0)};
  }
  if (reach.x0 > reach.x1) return info;
  const Image before = partial ? *image : Image();

  // Land wherever the source has data, then its sea.
  for (size_t i = 0; i < mask.size(); ++i)
    if (mask[i] > 0) image->px[i] = kVectorLandColour;
  {
    Path sea;
    const Box clip{-2, -2, w + 2.0, h + 2.0};
    for (const Box& b : PixelBoxes(batch.sea, d)) {
      Box c{std::max(b.x0, clip.x0), std::max(b.y0, clip.y0), std::min(b.x1, clip.x1),
            std::min(b.y1, clip.y1)};
      if (c.x0 >= c.x1 || c.y0 >= c.y1) continue;
      sea.MoveTo(c.x0, c.y0);
      sea.LineTo(c.x1, c.y0);
      sea.LineTo(c.x1, c.y1);
      sea.LineTo(c.x0, c.y1);
      sea.Close();
    }
    if (!sea.Empty()) FillPath(image, sea, FillRule::kNonZero, kVectorWaterColour);
  }

  // Every feature that reaches the covered part of the map, at each turn of
  // the world that shows it, with its style.
  const double zoom = StyleZoom(area, w, magnify);
  std::vector<Projected> shown;
  std::vector<size_t> styleOf;  // per shown feature, its style in `styles`
  StyleStore styles;
  std::vector<Item> items;
  for (const Feature& f : batch.features) {
    GeoBox gb{1e300, 1e300, -1e300, -1e300};
    for (const auto& part : f.parts)
      for (const GeoPoint& p : part)
        if (Finite(p))
          gb = {std::min(gb.south, p.lat), std::min(gb.west, p.lon), std::max(gb.north, p.lat),
                std::max(gb.east, p.lon)};
    if (gb.south > gb.north) continue;
    const TurnList turns = Turns(gb.west, gb.east, d.minLon(), d.maxLon());
    // A pen's margin is only known from the style: a generous one first.
    auto reaches = [&](double shift, double margin) {
      double x0 = d.proj().X(gb.west + shift), x1 = d.proj().X(gb.east + shift);
      double y0 = d.proj().Y(gb.north), y1 = d.proj().Y(gb.south);
      return !(std::max(x0, x1) < reach.x0 - margin || std::min(x0, x1) > reach.x1 + margin ||
               std::max(y0, y1) < reach.y0 - margin || std::min(y0, y1) > reach.y1 + margin);
    };
    if (std::none_of(turns.begin(), turns.end(), [&](double t) { return reaches(t, 500); }))
      continue;
    FeatureStyle s = StyleFeature(f, zoom, magnify);
    if (s.paints.empty() && s.name.text.empty()) continue;
    double widest = 0;
    for (const Paint& p : s.paints) widest = std::max(widest, p.fill ? 0 : p.stroke.width);
    bool any = false;
    size_t style = 0;
    for (double shift : turns) {
      if (!reaches(shift, widest / 2 + 2)) continue;
      if (!any) style = styles.Add(std::move(s));
      any = true;
      shown.push_back({&f, shift, {gb.south, gb.west + shift, gb.north, gb.east + shift}, {}});
      styleOf.push_back(style);
      const std::vector<Paint>& paints = styles.paints(style);
      for (size_t pi = 0; pi < paints.size(); ++pi) {
        int order = paints[pi].order;
        bool transport = order >= kOrderRoadCasing && order < kOrderTransportEnd;
        items.push_back({transport ? kOrderRoadCasing : order, f.layer, transport ? order : 0,
                         shown.size() - 1, pi});
      }
    }
  }
  FindCuts(styles, styleOf, &shown);
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.layer != b.layer) return a.layer < b.layer;
    return a.minor < b.minor;
  });

  // Pens alike one after the other (the streets of a class) are stroked as
  // one path, in batches of a bounded size: far fewer calls, and a
  // see-through pen does not darken where its lines meet.
  std::vector<bool> drawn(batch.features.size(), false);
  Path pens, ground;
  size_t pensPoints = 0;
  const Paint* pensPaint = nullptr;
  auto flush = [&] {
    if (pensPaint && !pens.Empty())
      StrokePath(image, pens, pensPaint->stroke, pensPaint->colour, pensPaint->opacity);
    pens.Clear();
    pensPoints = 0;
    pensPaint = nullptr;
  };
  for (const Item& it : items) {
    const Projected& p = shown[it.feature];
    const Paint& paint = styles.paints(styleOf[it.feature])[it.paint];
    if (paint.fill && p.feature->kind != Feature::Kind::kArea) continue;
    if (paint.fill) {
      // Areas are filled one by one: even-odd across two areas would
      // cut their overlap out.
      ground.Clear();
      if (!d.Build(p, true, 2, &ground)) continue;
      drawn[p.feature - batch.features.data()] = true;
      flush();
      FillPath(image, ground, FillRule::kEvenOdd, paint.colour, paint.opacity);
      continue;
    }
    if (pensPaint && (!Alike(*pensPaint, paint) || pensPoints > kPenBatchPoints)) flush();
    const size_t added = d.Build(p, false, paint.stroke.width / 2 + 4, &pens);
    if (!added) continue;
    drawn[p.feature - batch.features.data()] = true;
    pensPaint = &paint;
    pensPoints += added;
  }
  flush();
  for (bool b : drawn) info.drawn += b;

  // Beyond the coverage the map stays as it was.
  if (partial)
    for (size_t i = 0; i < mask.size(); ++i)
      if (mask[i] < 1) image->px[i] = Mix(before.px[i], image->px[i], mask[i]);

  if (!labels) return info;
  // Names: each where its feature is on the covered map. A name along a
  // line goes on the line's longest piece in the picture; of the pieces of
  // one road or river only those far enough apart are offered.
  const Box frame{0, 0, double(w), double(h)};
  auto coveredAt = [&](double x, double y) {
    if (!(x >= 0 && y >= 0 && x < w && y < h)) return false;
    return mask[static_cast<size_t>(y) * w + static_cast<size_t>(x)] >= 0.5f;
  };
  struct Along {
    LabelCandidate c;
    double length;
  };
  std::vector<Along> alongs;
  for (size_t i = 0; i < shown.size(); ++i) {
    const Feature& f = *shown[i].feature;
    const NameOffer* offer = styles.name(styleOf[i]);
    if (!offer) continue;
    const NameOffer& n = *offer;
    LabelCandidate c;
    c.kind = n.kind;
    c.text = n.text;
    c.priority = n.priority;
    c.dotRadius = n.dotRadius;
    c.colour = n.colour;
    c.halo = n.halo;
    c.sizePx = n.sizePx;
    if (n.along) {
      std::vector<Pt> best;
      for (const auto& part : f.parts) {
        std::vector<std::vector<GeoPoint>> runs;
        const size_t k = &part - f.parts.data();
        if (k >= shown[i].cuts.size() || !OpenAtCuts(part, shown[i].cuts[k], &runs)) runs = {part};
        for (const std::vector<GeoPoint>& run : runs)
          for (std::vector<Pt>& piece : ClipLine(d.Project(run, shown[i].shift, false), frame))
            if (Length(piece) > Length(best)) best = std::move(piece);
      }
      double length = Length(best);
      if (length < Characters(n.text) * n.sizePx * 0.6 + 2 * n.sizePx) continue;
      Pt mid = Middle(best);
      if (!coveredAt(mid.x, mid.y)) continue;
      c.x = mid.x;
      c.y = mid.y;
      for (const Pt& p : best) {
        c.along.push_back(p.x);
        c.along.push_back(p.y);
      }
      alongs.push_back({std::move(c), length});
      continue;
    }
    Pt at;
    if (f.hasLabelPosition && Finite(f.labelPosition)) {
      at = {d.proj().X(f.labelPosition.lon + shown[i].shift), d.proj().Y(f.labelPosition.lat)};
    } else if (f.parts.empty() || f.parts[0].empty()) {
      continue;
    } else if (f.kind == Feature::Kind::kArea) {
      std::vector<Pt> ring = d.Project(f.parts[0], shown[i].shift, true);
      if (ring.empty()) continue;
      // The centroid of the outer ring.
      double a = Area2(ring), cx = 0, cy = 0;
      for (size_t k = 0, j = ring.size() - 1; k < ring.size(); j = k++) {
        double cr = ring[j].x * ring[k].y - ring[k].x * ring[j].y;
        cx += (ring[j].x + ring[k].x) * cr;
        cy += (ring[j].y + ring[k].y) * cr;
      }
      if (std::fabs(a) < 1e-9) continue;
      at = {cx / (3 * a), cy / (3 * a)};
    } else if (f.kind == Feature::Kind::kLine) {
      at = Middle(d.Project(f.parts[0], shown[i].shift, false));
    } else {
      const GeoPoint& g = f.parts[0][0];
      if (!Finite(g)) continue;
      at = {d.proj().X(g.lon + shown[i].shift), d.proj().Y(g.lat)};
    }
    if (n.minAreaPx > 0) {
      if (f.kind != Feature::Kind::kArea) continue;
      double px = 0;
      for (size_t k = 0; k < f.parts.size(); ++k) {
        std::vector<Pt> ring = d.Project(f.parts[k], shown[i].shift, true);
        if (!ring.empty()) px += (k == 0 ? 1 : -1) * std::fabs(Area2(ring)) / 2;
      }
      if (px < n.minAreaPx) continue;
      c.priority += n.priorityPerDoubling * std::log2(px / n.minAreaPx);
      c.priority = std::min(c.priority, 700.0);
    }
    if (!coveredAt(at.x, at.y)) continue;
    c.x = at.x;
    c.y = at.y;
    labels->push_back(std::move(c));
    ++info.named;
  }
  // Longest pieces first; a repeat of a name keeps its distance.
  std::stable_sort(alongs.begin(), alongs.end(),
                   [](const Along& a, const Along& b) { return a.length > b.length; });
  std::map<std::string, std::vector<Pt>> placed;
  const double apart = 200 * MagnifyScale(magnify);
  for (Along& a : alongs) {
    std::vector<Pt>& seen = placed[a.c.text];
    bool near = false;
    for (const Pt& p : seen) near = near || std::hypot(p.x - a.c.x, p.y - a.c.y) < apart;
    if (near) continue;
    seen.push_back({a.c.x, a.c.y});
    labels->push_back(std::move(a.c));
    ++info.named;
  }
  return info;
}

}  // namespace tessellor
