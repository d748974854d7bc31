#include "quantize.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

Indexed Quantize(const Image& image, int maxColours) {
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
  return out;
}

}  // namespace tessellor
