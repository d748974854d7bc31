// Where the test tiles' edges must fall on a map with a linear degree scale.
//
// The test tiles (tile_server.py, and the fake provider of the unit tests)
// are checkerboards of 64-pixel cells; a tile's colour family follows
// (x mod 3, y mod 3), light and dark cells alternate. On a correct map every
// cell edge at Web Mercator position (zoom z) lies at the pixel that the
// linear scale gives for its longitude (latitude): one pixel and a half
// before it the map shows the cell on that side, one pixel and a half after
// it the other cell. Between edges a pixel shows its cell's colour.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace placement {

constexpr int kCell = 64;

inline uint32_t TileColour(int x, int y, int px, int py) {
  static const int kFamilies[9][3] = {{255, 80, 80},  {80, 230, 80},  {80, 80, 255},
                                      {250, 250, 70}, {250, 80, 250}, {70, 250, 250},
                                      {255, 160, 40}, {150, 40, 255}, {200, 200, 200}};
  const int* c = kFamilies[(y % 3) * 3 + (x % 3)];
  bool light = ((px / kCell) + (py / kCell)) % 2 == 0;
  auto ch = [&](int v) { return static_cast<uint32_t>(light ? v : static_cast<int>(v * 0.45)); };
  return 0xFF000000u | ch(c[0]) << 16 | ch(c[1]) << 8 | ch(c[2]);
}

inline int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8) {
    int x = static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255);
    d += x * x;
  }
  return d;
}

struct Map {
  int width, height;
  double lat1, lon1, lat2, lon2;
  int zoom;
  std::function<uint32_t(int, int)> pixel;  // the map's pixel (x, y)
  // Rows at the bottom that the attribution box may cover.
  int ignoreBottom = 0;
};

struct Report {
  int edges = 0, cells = 0, failures = 0;
  std::string first;  // the first few failures
};

inline Report Check(const Map& m) {
  constexpr double kPi = 3.14159265358979323846;
  const double world = 256.0 * std::ldexp(1.0, m.zoom);
  const int64_t n = int64_t{1} << m.zoom;
  auto gx = [&](double lon) { return (lon + 180.0) / 360.0 * world; };
  auto gy = [&](double lat) {
    double phi = lat * kPi / 180;
    return (1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / kPi) / 2 * world;
  };
  auto latOf = [&](double y) {
    return std::atan(std::sinh(kPi * (1 - 2 * y / world))) * 180 / kPi;
  };
  auto lonAt = [&](double x) { return m.lon1 + x * (m.lon2 - m.lon1) / m.width; };
  auto latAt = [&](double y) { return m.lat1 + y * (m.lat2 - m.lat1) / m.height; };
  // The test pattern's colour at a world position.
  auto colour = [&](double x, double y) {
    int64_t ix = static_cast<int64_t>(std::floor(x)), iy = static_cast<int64_t>(std::floor(y));
    ix = ((ix % (n * 256)) + n * 256) % (n * 256);
    return TileColour(static_cast<int>(ix / 256 % 3), static_cast<int>(iy / 256 % 3),
                      static_cast<int>(ix % 256), static_cast<int>(iy % 256));
  };
  auto inMercator = [](double lat) { return std::fabs(lat) < 85.0; };
  Report r;
  auto fail = [&](const char* what, int x, int y, uint32_t got, uint32_t want) {
    if (++r.failures <= 6) {
      char buf[160];
      snprintf(buf, sizeof buf, "%s at pixel (%d, %d): %06X, expected %06X\n", what, x, y,
               got & 0xFFFFFF, want & 0xFFFFFF);
      r.first += buf;
    }
  };
  // One pixel either side of an edge shows its own side, not the other.
  auto side = [&](int x, int y, uint32_t want, uint32_t other) {
    if (x < 0 || y < 0 || x >= m.width || y >= m.height - m.ignoreBottom) return;
    uint32_t got = m.pixel(x, y);
    if (Distance(got, want) >= Distance(got, other)) fail("edge misplaced", x, y, got, want);
  };
  // Rows (columns) through the middle of cells, where only edges across the
  // line matter.
  auto midRows = [&](std::vector<int>* rows) {
    for (int y = 0; y < m.height - m.ignoreBottom; ++y) {
      double lat = latAt(y + 0.5);
      if (!inMercator(lat)) continue;
      double c = std::fmod(gy(lat), kCell);
      if (c > 24 && c < 40) rows->push_back(y);
    }
  };
  std::vector<int> rows, cols;
  midRows(&rows);
  for (int x = 0; x < m.width; ++x) {
    double c = std::fmod(std::fmod(gx(lonAt(x + 0.5)), kCell) + kCell, kCell);
    if (c > 24 && c < 40) cols.push_back(x);
  }
  // Vertical edges.
  double a = gx(std::min(m.lon1, m.lon2)), b = gx(std::max(m.lon1, m.lon2));
  for (double e = std::ceil(a / kCell) * kCell; e <= b; e += kCell) {
    double lon = e / world * 360.0 - 180.0;
    double X = (lon - m.lon1) / (m.lon2 - m.lon1) * m.width;
    for (size_t i = 0; i < rows.size(); i += std::max<size_t>(1, rows.size() / 8)) {
      int y = rows[i];
      double wy = gy(latAt(y + 0.5));
      int xa = static_cast<int>(std::floor(X - 1.5)), xb = static_cast<int>(std::floor(X + 1.5));
      uint32_t ca = colour(gx(lonAt(xa + 0.5)), wy), cb = colour(gx(lonAt(xb + 0.5)), wy);
      if (ca == cb) continue;  // cannot happen on a checkerboard; keeps the check honest
      side(xa, y, ca, cb);
      side(xb, y, cb, ca);
      ++r.edges;
    }
  }
  // Horizontal edges, inside the Mercator range.
  double top = std::min(85.0, std::max(m.lat1, m.lat2)),
         bottom = std::max(-85.0, std::min(m.lat1, m.lat2));
  if (top > bottom) {
    for (double e = std::ceil(gy(top) / kCell) * kCell; e <= gy(bottom); e += kCell) {
      double lat = latOf(e);
      double Y = (lat - m.lat1) / (m.lat2 - m.lat1) * m.height;
      for (size_t i = 0; i < cols.size(); i += std::max<size_t>(1, cols.size() / 8)) {
        int x = cols[i];
        double wx = gx(lonAt(x + 0.5));
        int ya = static_cast<int>(std::floor(Y - 1.5)), yb = static_cast<int>(std::floor(Y + 1.5));
        if (!inMercator(latAt(ya + 0.5)) || !inMercator(latAt(yb + 0.5))) continue;
        uint32_t ca = colour(wx, gy(latAt(ya + 0.5))), cb = colour(wx, gy(latAt(yb + 0.5)));
        if (ca == cb) continue;
        side(x, ya, ca, cb);
        side(x, yb, cb, ca);
        ++r.edges;
      }
    }
  }
  // Cell middles show the cell's own colour (which tile, which cell).
  for (size_t i = 0; i < rows.size(); i += std::max<size_t>(1, rows.size() / 6))
    for (size_t j = 0; j < cols.size(); j += std::max<size_t>(1, cols.size() / 6)) {
      int x = cols[j], y = rows[i];
      uint32_t want = colour(gx(lonAt(x + 0.5)), gy(latAt(y + 0.5)));
      uint32_t got = m.pixel(x, y);
      ++r.cells;
      if (Distance(got, want) > 3 * 12 * 12) fail("wrong colour", x, y, got, want);
    }
  return r;
}

}  // namespace placement
