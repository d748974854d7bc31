#include "layers/tiles_layer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "layers/stopwatch.h"

namespace tessellor {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kTile = 256;
constexpr int kMaxZoom = 24;

// Where one output column (or row) takes its two neighbouring tile pixels
// from: a slot in the list of tile columns (rows) the map uses, the pixel in
// that tile, and the weight of the second pixel in 1/256.
struct Tap {
  int slot0, px0, slot1, px1, f;
};

struct Axis {
  std::vector<Tap> taps;
  std::vector<int> tiles;   // tile column (row) index of each slot
  std::vector<bool> valid;  // rows only: inside the Mercator limit

  // The slot of tile column (row) `tile`, added when new.
  int Slot(int tile) {
    for (size_t s = 0; s < tiles.size(); ++s)
      if (tiles[s] == tile) return static_cast<int>(s);
    tiles.push_back(tile);
    return static_cast<int>(tiles.size() - 1);
  }
};

int Mod(int64_t a, int64_t n) { return static_cast<int>(((a % n) + n) % n); }

// Output pixel i's centre in degrees along an edge from a to b over n pixels.
double Centre(double a, double b, int i, int n) { return a + (i + 0.5) * (b - a) / n; }

Axis Columns(const Area& area, int width, int z) {
  const int64_t n = int64_t{1} << z, span = n * kTile;
  Axis axis;
  axis.taps.resize(width);
  int lastTile0 = -1, lastSlot0 = -1, lastTile1 = -1, lastSlot1 = -1;
  for (int x = 0; x < width; ++x) {
    // Wrapped first: far-out longitudes would not fit the integer pixels.
    double lon = std::fmod(Centre(area.lon1, area.lon2, x, width) + 180.0, 360.0);
    if (!std::isfinite(lon)) lon = 0;
    if (lon < 0) lon += 360.0;
    double u = TileX(lon - 180.0, z) * kTile - 0.5;
    double fl = std::floor(u);
    int64_t i0 = static_cast<int64_t>(fl);
    int a = Mod(i0, span), b = Mod(i0 + 1, span);
    Tap& t = axis.taps[x];
    int ta = a / kTile, tb = b / kTile;
    if (ta != lastTile0) lastTile0 = ta, lastSlot0 = axis.Slot(ta);
    if (tb != lastTile1) lastTile1 = tb, lastSlot1 = axis.Slot(tb);
    t.slot0 = lastSlot0;
    t.px0 = a % kTile;
    t.slot1 = lastSlot1;
    t.px1 = b % kTile;
    t.f = std::clamp(static_cast<int>(std::lround((u - fl) * 256)), 0, 256);
  }
  return axis;
}

Axis Rows(const Area& area, int height, int z) {
  const int64_t n = int64_t{1} << z, last = n * kTile - 1;
  Axis axis;
  axis.taps.resize(height);
  axis.valid.resize(height);
  for (int y = 0; y < height; ++y) {
    double lat = Centre(area.lat1, area.lat2, y, height);
    Tap& t = axis.taps[y];
    if (!(std::fabs(lat) <= kMercatorLimit)) {
      axis.valid[y] = false;
      t = Tap{0, 0, 0, 0, 0};
      continue;
    }
    axis.valid[y] = true;
    double v = TileY(lat, z) * kTile - 0.5;
    double fl = std::floor(v);
    int64_t j0 = static_cast<int64_t>(fl), j1 = j0 + 1;
    int f = std::clamp(static_cast<int>(std::lround((v - fl) * 256)), 0, 256);
    j0 = std::clamp<int64_t>(j0, 0, last);
    j1 = std::clamp<int64_t>(j1, 0, last);
    t.slot0 = axis.Slot(static_cast<int>(j0 / kTile));
    t.px0 = static_cast<int>(j0 % kTile);
    t.slot1 = axis.Slot(static_cast<int>(j1 / kTile));
    t.px1 = static_cast<int>(j1 % kTile);
    t.f = f;
  }
  return axis;
}

// Two pixels mixed, channel pairs at a time; f in 0..256 is b's weight.
inline Pixel Mix(Pixel a, Pixel b, int f) {
  if (a == b) return a;
  const uint32_t g = 256 - f;
  uint32_t rb = (((a & 0x00FF00FFu) * g + (b & 0x00FF00FFu) * f) >> 8) & 0x00FF00FFu;
  uint32_t ag = ((((a >> 8) & 0x00FF00FFu) * g + ((b >> 8) & 0x00FF00FFu) * f)) & 0xFF00FF00u;
  return rb | ag;
}

}  // namespace

double TileX(double lon, int z) { return (lon + 180.0) / 360.0 * std::ldexp(1.0, z); }

double TileY(double lat, int z) {
  double phi = std::clamp(lat, -kMercatorLimit, kMercatorLimit) * kPi / 180.0;
  double y = (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / kPi) / 2.0;
  return y * std::ldexp(1.0, z);
}

namespace {

// The tiles of the two axes at zoom z; none when no row lies on the tiles.
std::vector<TileKey> KeysOf(const Axis& cols, const Axis& rows, int z) {
  bool anyRow = std::find(rows.valid.begin(), rows.valid.end(), true) != rows.valid.end();
  std::vector<TileKey> keys;
  if (!anyRow) return keys;
  for (int ty : rows.tiles)
    for (int tx : cols.tiles) keys.push_back(TileKey{z, tx, ty});
  return keys;
}

}  // namespace

std::vector<TileKey> TilesFor(const Area& area, int width, int height, int z) {
  return KeysOf(Columns(area, width, z), Rows(area, height, z), z);
}

int ChooseZoom(const Area& area, int width, int height, int magnify, int maxZoom, int maxTiles) {
  double degrees = std::fabs(area.lon2 - area.lon1);
  // 2^z tiles of 256 pixels span 360 degrees.
  double wanted = std::log2(width / degrees * 360.0 / kTile);
  if (magnify == 2) wanted -= 1;
  if (magnify == 4) wanted -= 2;
  int z = std::isfinite(wanted) ? static_cast<int>(std::floor(wanted + 0.5)) : 0;
  z = std::clamp(z, 0, std::clamp(maxZoom, 0, kMaxZoom));
  const size_t cap = static_cast<size_t>(std::max(maxTiles, 1));
  while (z > 0 && TilesFor(area, width, height, z).size() > cap) --z;
  return z;
}

struct TilesLayer::Plan {
  int z = 0;
  Axis cols, rows;
  // tiles[rowSlot * columns + colSlot]; null where no tile could be had.
  std::vector<std::unique_ptr<Image>> tiles;
};

namespace {

// The pixels each slot of an axis reaches (through either of its taps), as
// [first, last + 1); empty where it reaches none.
std::vector<std::pair<int, int>> SlotSpans(const Axis& axis, int n) {
  std::vector<std::pair<int, int>> spans(axis.tiles.size(), {n, 0});
  for (int i = 0; i < n; ++i) {
    if (!axis.valid.empty() && !axis.valid[i]) continue;
    for (int slot : {axis.taps[i].slot0, axis.taps[i].slot1}) {
      auto& s = spans[slot];
      s = {std::min(s.first, i), std::max(s.second, i + 1)};
    }
  }
  return spans;
}

}  // namespace

// Where what lies beneath the tiles shows: rows beyond the Mercator limit,
// and the pixels of every tile that is missing or not wholly opaque.
std::vector<Rect> TilesLayer::Uncovered(const Plan& p, int w, int h) {
  std::vector<Rect> out;
  for (int y = 0; y < h;) {
    if (p.rows.valid[y]) {
      ++y;
      continue;
    }
    int end = y;
    while (end < h && !p.rows.valid[end]) ++end;
    out.push_back(Rect{0, y, w, end});
    y = end;
  }
  const std::vector<std::pair<int, int>> xs = SlotSpans(p.cols, w), ys = SlotSpans(p.rows, h);
  const size_t nc = p.cols.tiles.size();
  for (size_t r = 0; r < p.rows.tiles.size(); ++r)
    for (size_t c = 0; c < nc; ++c) {
      const Image* tile = p.tiles[r * nc + c].get();
      bool opaque = tile != nullptr;
      for (size_t i = 0; opaque && i < tile->px.size(); ++i) opaque = (tile->px[i] >> 24) == 255;
      if (opaque) continue;
      Rect box{xs[c].first, ys[r].first, xs[c].second, ys[r].second};
      if (!box.Empty()) out.push_back(box);
    }
  return out;
}

TilesLayer::TilesLayer(TileProvider* provider) : provider_(provider) {}
TilesLayer::~TilesLayer() = default;

void TilesLayer::Prepare(MapFrame& frame) {
  if (!provider_) return;
  Stopwatch watch;
  ComposeInfo& info = *frame.info;
  const Config& config = *frame.config;
  const int w = frame.image->width, h = frame.image->height;
  plan_ = std::make_unique<Plan>();
  Plan& p = *plan_;
  p.z = ChooseZoom(frame.area, w, h, frame.magnify, config.maxZoom, config.maxTilesPerMap);
  info.zoom = p.z;
  p.cols = Columns(frame.area, w, p.z);
  p.rows = Rows(frame.area, h, p.z);
  provider_->Plan(KeysOf(p.cols, p.rows, p.z));
  const size_t nc = p.cols.tiles.size();
  p.tiles.resize(p.rows.tiles.size() * nc);
  for (size_t r = 0; r < p.rows.tiles.size(); ++r)
    for (size_t c = 0; c < nc; ++c) {
      auto img = std::make_unique<Image>();
      if (provider_->Get(TileKey{p.z, p.cols.tiles[c], p.rows.tiles[r]}, img.get()) &&
          img->width == kTile && img->height == kTile &&
          img->px.size() == static_cast<size_t>(kTile) * kTile) {
        p.tiles[r * nc + c] = std::move(img);
        ++info.tilesUsed;
      }
    }
  info.counts = provider_->Counts();
  // Opaque tiles over every row leave nothing beneath them to draw.
  bool covered = std::find(p.rows.valid.begin(), p.rows.valid.end(), false) == p.rows.valid.end();
  for (size_t i = 0; covered && i < p.tiles.size(); ++i) {
    if (!p.tiles[i]) {
      covered = false;
      break;
    }
    for (Pixel px : p.tiles[i]->px)
      if ((px >> 24) != 255) {
        covered = false;
        break;
      }
  }
  frame.coveredByTiles = covered;
  frame.tilesPlanned = true;
  frame.withoutTiles = covered ? std::vector<Rect>{} : Uncovered(p, w, h);
  if (info.tilesUsed > 0 && !config.attribution.empty())
    frame.attributions.push_back(config.attribution);
  info.tilesMs += watch.Lap();
}

void TilesLayer::Draw(MapFrame& frame) {
  if (!plan_) return;
  Stopwatch watch;
  ComposeInfo& info = *frame.info;
  Image* out = frame.image;
  const int w = out->width, h = out->height;
  const Plan& p = *plan_;
  const Axis &cols = p.cols, &rows = p.rows;
  info.geographyShows = false;
  // Which pixels a tile shows, so that what is named beneath the tiles
  // shows only where they do not.
  if (!frame.coveredByTiles) frame.tilePixels.assign(static_cast<size_t>(w) * h, 0);
  uint8_t* marks = frame.tilePixels.empty() ? nullptr : frame.tilePixels.data();
  const size_t nc = cols.tiles.size();
  std::vector<const Pixel*> upper(nc), lower(nc);

  for (int y = 0; y < h; ++y) {
    Pixel* line = &out->px[static_cast<size_t>(y) * w];
    uint8_t* mark = marks ? marks + static_cast<size_t>(y) * w : nullptr;
    if (!rows.valid[y]) {
      info.geographyShows = true;
      continue;
    }
    const Tap& ry = rows.taps[y];
    // The two tile rows this output row mixes, per tile column; null where
    // the tile is missing.
    for (size_t c = 0; c < nc; ++c) {
      const Image* a = p.tiles[ry.slot0 * nc + c].get();
      const Image* b = p.tiles[ry.slot1 * nc + c].get();
      upper[c] = a ? &a->px[static_cast<size_t>(ry.px0) * kTile] : nullptr;
      lower[c] = b ? &b->px[static_cast<size_t>(ry.px1) * kTile] : nullptr;
    }
    for (int x = 0; x < w; ++x) {
      const Tap& cx = cols.taps[x];
      const Pixel* u0 = upper[cx.slot0];
      const Pixel* u1 = upper[cx.slot1];
      const Pixel* l0 = lower[cx.slot0];
      const Pixel* l1 = lower[cx.slot1];
      Pixel px;
      if (mark && (u0 || u1 || l0 || l1)) mark[x] = 1;
      if (u0 && u1 && l0 && l1) {
        px = Mix(Mix(u0[cx.px0], u1[cx.px1], cx.f), Mix(l0[cx.px0], l1[cx.px1], cx.f), ry.f);
        if ((px >> 24) == 255) {
          line[x] = px;
          continue;
        }
      } else {
        info.geographyShows = true;
        if (!u0 && !u1 && !l0 && !l1) continue;
        const Pixel bg = line[x];
        px = Mix(Mix(u0 ? u0[cx.px0] : bg, u1 ? u1[cx.px1] : bg, cx.f),
                 Mix(l0 ? l0[cx.px0] : bg, l1 ? l1[cx.px1] : bg, cx.f), ry.f);
      }
      // See-through tile pixels show what lies beneath.
      uint32_t alpha = px >> 24;
      if (alpha != 255) {
        info.geographyShows = true;
        px = Mix(line[x], px | 0xFF000000u, static_cast<int>(alpha + (alpha >> 7)));
      }
      line[x] = px | 0xFF000000u;
    }
  }
  plan_.reset();
  info.resampleMs += watch.Lap();
}

}  // namespace tessellor
