#include "quantize.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tessellor {
namespace {

// One occupied histogram cell: how many pixels and their mean colour.
struct Colour {
  double n = 0, r = 0, g = 0, b = 0;
  int cell = 0;
};

int Cell(Pixel p) {
  return static_cast<int>(((p >> 9) & 0x7C00) | ((p >> 6) & 0x3E0) | ((p >> 3) & 0x1F));
}

struct Box {
  size_t begin, end;  // into the colour list
  double sse;         // pixels' squared distance from the box's mean
  int axis;           // channel of the widest spread: 0 r, 1 g, 2 b
};

double Channel(const Colour& c, int axis) { return axis == 0 ? c.r : axis == 1 ? c.g : c.b; }

Box Measure(const std::vector<Colour>& cs, size_t begin, size_t end) {
  double n = 0, s[3] = {0, 0, 0}, q[3] = {0, 0, 0};
  for (size_t i = begin; i < end; ++i) {
    const Colour& c = cs[i];
    n += c.n;
    for (int a = 0; a < 3; ++a) {
      double v = Channel(c, a);
      s[a] += c.n * v;
      q[a] += c.n * v * v;
    }
  }
  Box box{begin, end, 0, 0};
  double best = -1;
  for (int a = 0; a < 3; ++a) {
    double var = n > 0 ? q[a] - s[a] * s[a] / n : 0;
    box.sse += var;
    if (var > best) best = var, box.axis = a;
  }
  if (end - begin < 2) box.sse = 0;
  return box;
}

int Nearest(const std::vector<Pixel>& palette, double r, double g, double b) {
  int best = 0;
  double bestD = 1e300;
  for (size_t i = 0; i < palette.size(); ++i) {
    Pixel p = palette[i];
    double dr = r - ((p >> 16) & 255), dg = g - ((p >> 8) & 255), db = b - (p & 255);
    // Green weighs most to the eye, blue least.
    double d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
    if (d < bestD) bestD = d, best = static_cast<int>(i);
  }
  return best;
}

Pixel Opaque(double r, double g, double b) {
  auto c = [](double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
  return Rgb(c(r), c(g), c(b));
}

// --- Dithering of smooth gradients ---

// Neighbours further apart than this in a channel make an edge (text, a line,
// a coast), which stays undithered.
constexpr int kSmoothStep = 16;
// Entries a dithered pixel chooses among, by its place in the pattern.
constexpr int kCandidates = 8;
// How far (levels a channel) a candidate is looked for from the colour.
constexpr int kReach = 6;

const uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

bool Smooth(const Image& image, int x, int y) {
  const Pixel p = image.at(x, y);
  const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
  for (int dy = -1; dy <= 1; ++dy) {
    const int yy = y + dy;
    if (yy < 0 || yy >= image.height) continue;
    for (int dx = -1; dx <= 1; ++dx) {
      const int xx = x + dx;
      if (xx < 0 || xx >= image.width) continue;
      const Pixel q = image.at(xx, yy);
      if (std::abs(static_cast<int>((q >> 16) & 255) - r) > kSmoothStep ||
          std::abs(static_cast<int>((q >> 8) & 255) - g) > kSmoothStep ||
          std::abs(static_cast<int>(q & 255) - b) > kSmoothStep)
        return false;
    }
  }
  return true;
}

// Ordered dithering for a palette of any shape: each pixel's candidates are
// the entries a run of error diffusion on that one colour would pick (their
// mean is the colour), sorted by lightness; the pixel's place in the Bayer
// pattern picks one of them.
void Dither(const Image& image, const std::vector<Pixel>& palette, std::vector<uint8_t>* px) {
  if (palette.size() < 2) return;
  // The nearest entry by 18-bit colour (6 bits a channel), filled as needed.
  std::vector<int16_t> nearest;
  auto lookup = [&](int r, int g, int b) {
    r = std::clamp(r, 0, 255), g = std::clamp(g, 0, 255), b = std::clamp(b, 0, 255);
    int16_t& n = nearest[(r >> 2) << 12 | (g >> 2) << 6 | (b >> 2)];
    if (n < 0) n = static_cast<int16_t>(Nearest(palette, r, g, b));
    return n;
  };
  std::vector<int> light(palette.size());
  for (size_t k = 0; k < palette.size(); ++k) {
    Pixel e = palette[k];
    light[k] = 299 * ((e >> 16) & 255) + 587 * ((e >> 8) & 255) + 114 * (e & 255);
  }
  // Neighbouring pixels of a gradient often share a colour: its candidates
  // are kept for the next.
  Pixel last = 0;
  int pick[kCandidates];
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const size_t i = static_cast<size_t>(y) * image.width + x;
      const Pixel p = image.px[i] | 0xFF000000u;
      if (((palette[(*px)[i]] ^ p) & 0xFFFFFFu) == 0 || !Smooth(image, x, y)) continue;
      if (nearest.empty()) nearest.assign(1 << 18, -1);
      if (p != last) {
        last = p;
        const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        int er = 0, eg = 0, eb = 0;
        // Looked for no further than a few levels off, so that no pixel
        // takes an entry far from its own colour.
        auto off = [](int e) { return std::clamp(e, -kReach, kReach); };
        for (int k = 0; k < kCandidates; ++k) {
          const int n = lookup(r + off(er), g + off(eg), b + off(eb));
          const Pixel e = palette[n];
          er += r - static_cast<int>((e >> 16) & 255);
          eg += g - static_cast<int>((e >> 8) & 255);
          eb += b - static_cast<int>(e & 255);
          pick[k] = n;
        }
        std::sort(pick, pick + kCandidates, [&](int a, int c) { return light[a] < light[c]; });
      }
      (*px)[i] = static_cast<uint8_t>(pick[kBayer[y & 7][x & 7] * kCandidates / 64]);
    }
}

}  // namespace

Indexed Quantize(const Image& image, int maxColours, bool dither) {
  maxColours = std::clamp(maxColours, 2, 256);
  Indexed out;
  out.width = image.width;
  out.height = image.height;

  std::vector<Colour> cells(32768);
  for (Pixel p : image.px) {
    Colour& c = cells[Cell(p)];
    c.n += 1;
    c.r += (p >> 16) & 255;
    c.g += (p >> 8) & 255;
    c.b += p & 255;
  }
  std::vector<Colour> cs;
  for (int i = 0; i < 32768; ++i)
    if (cells[i].n > 0) {
      Colour c = cells[i];
      c.r /= c.n;
      c.g /= c.n;
      c.b /= c.n;
      c.cell = i;
      cs.push_back(c);
    }
  if (cs.empty()) {
    out.palette = {Rgb(0, 0, 0)};
    return out;
  }

  // Median cut: split the box with the largest error at the pixel median of
  // its widest channel.
  std::vector<Box> boxes{Measure(cs, 0, cs.size())};
  while (static_cast<int>(boxes.size()) < maxColours) {
    auto it = std::max_element(boxes.begin(), boxes.end(),
                               [](const Box& a, const Box& b) { return a.sse < b.sse; });
    if (it->sse <= 0) break;
    Box box = *it;
    int axis = box.axis;
    std::sort(
        cs.begin() + box.begin, cs.begin() + box.end,
        [axis](const Colour& a, const Colour& b) { return Channel(a, axis) < Channel(b, axis); });
    double total = 0;
    for (size_t i = box.begin; i < box.end; ++i) total += cs[i].n;
    double seen = 0;
    size_t cut = box.begin + 1;
    for (size_t i = box.begin; i < box.end - 1; ++i) {
      seen += cs[i].n;
      cut = i + 1;
      if (seen >= total / 2) break;
    }
    *it = Measure(cs, box.begin, cut);
    boxes.push_back(Measure(cs, cut, box.end));
  }
  for (const Box& box : boxes) {
    double n = 0, r = 0, g = 0, b = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
      n += cs[i].n;
      r += cs[i].n * cs[i].r;
      g += cs[i].n * cs[i].g;
      b += cs[i].n * cs[i].b;
    }
    out.palette.push_back(Opaque(r / n, g / n, b / n));
  }

  // Each palette entry becomes the mean of the colours nearest to it.
  std::vector<int> choice(cs.size());
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < cs.size(); ++i)
      choice[i] = Nearest(out.palette, cs[i].r, cs[i].g, cs[i].b);
    if (round == 2) break;
    std::vector<Colour> sum(out.palette.size());
    for (size_t i = 0; i < cs.size(); ++i) {
      Colour& s = sum[choice[i]];
      s.n += cs[i].n;
      s.r += cs[i].n * cs[i].r;
      s.g += cs[i].n * cs[i].g;
      s.b += cs[i].n * cs[i].b;
    }
    for (size_t k = 0; k < sum.size(); ++k)
      if (sum[k].n > 0)
        out.palette[k] = Opaque(sum[k].r / sum[k].n, sum[k].g / sum[k].n, sum[k].b / sum[k].n);
  }

  std::vector<uint8_t> lut(32768);
  for (size_t i = 0; i < cs.size(); ++i) lut[cs[i].cell] = static_cast<uint8_t>(choice[i]);
  out.px.resize(image.px.size());
  for (size_t i = 0; i < image.px.size(); ++i) out.px[i] = lut[Cell(image.px[i])];
  if (dither) Dither(image, out.palette, &out.px);
  return out;
}

}  // namespace tessellor
