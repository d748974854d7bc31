// The graticule and the attribution box, drawn over any map.
#include "overlay.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "font.h"
#include "geography.h"
#include "paint.h"

namespace tessellor {

namespace {

const Pixel kGridColour = Rgb(60, 60, 60);
const Pixel kLabelColour = Rgb(45, 45, 45);
const Pixel kHaloColour = Rgb(255, 255, 255);

int Decimals(double step) {
  int d = 0;
  while (d < 6 && std::fabs(step * std::pow(10.0, d) - std::round(step * std::pow(10.0, d))) > 1e-6)
    ++d;
  return d;
}

struct Box {
  int x0, y0, x1, y1;
  bool Overlaps(const Box& o, int gap) const {
    return x0 < o.x1 + gap && o.x0 < x1 + gap && y0 < o.y1 + gap && o.y0 < y1 + gap;
  }
};

}  // namespace

double GraticuleStep(double least) {
  if (!(least > 1e-6)) return 1e-6;
  if (least <= 1) {
    double p = std::pow(10.0, std::floor(std::log10(least)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
      if (m * p >= least * (1 - 1e-9)) return m * p;
  }
  for (double s : {2.0, 5.0, 10.0, 15.0, 30.0, 45.0})
    if (s >= least) return s;
  return 90;
}

std::wstring DegreeLabel(double value, double step, bool latitude) {
  const int decimals = Decimals(step);
  long long pow10 = 1;
  for (int i = 0; i < decimals; ++i) pow10 *= 10;
  long long n = std::llround(value * pow10);
  if (!latitude) {  // into (-180, 180]
    long long turn = 360 * pow10;
    n %= turn;
    if (n > turn / 2) n -= turn;
    if (n <= -turn / 2) n += turn;
  }
  long long m = n < 0 ? -n : n;
  std::wstring text = std::to_wstring(m / pow10);
  long long frac = m % pow10;
  if (frac) {
    std::wstring digits = std::to_wstring(frac + pow10).substr(1);
    while (!digits.empty() && digits.back() == L'0') digits.pop_back();
    text += L"." + digits;
  }
  text += L'\u00B0';
  if (n != 0 && !(!latitude && m == 180 * pow10))
    text += latitude ? (n > 0 ? L'N' : L'S') : (n > 0 ? L'E' : L'W');
  return text;
}

void DrawGraticule(const Area& a, int magnify, Image* image) {
  const int w = image->width, h = image->height;
  if (w <= 0 || h <= 0 || !Drawable(a)) return;
  const int s = MagnifyScale(magnify);
  const double sx = w / (a.lon2 - a.lon1), sy = h / (a.lat2 - a.lat1);
  const double minSpacing = 90.0 * s;  // pixels between lines, at least
  const double lonStep = GraticuleStep(minSpacing / std::fabs(sx));
  const double latStep = GraticuleStep(minSpacing / std::fabs(sy));
  const int textH = kFontAscent * s;

  struct Mark {
    int at;  // pixel column or row of the line
    double value;
  };
  // The lines that fall on the picture (size pixels along the axis).
  auto marks = [](double from, double to, double step, double scale, int size, double lo,
                  double hi) {
    std::vector<Mark> out;
    double a0 = std::max(std::min(from, to), lo), a1 = std::min(std::max(from, to), hi);
    for (long long k = static_cast<long long>(std::ceil(a0 / step - 1e-9));
         k * step <= a1 + 1e-9 * step && out.size() < 4096; ++k) {
      int at = static_cast<int>(std::floor((k * step - from) * scale));
      if (at >= 0 && at < size) out.push_back({at, k * step});
    }
    return out;
  };
  const std::vector<Mark> lons = marks(a.lon1, a.lon2, lonStep, sx, w, -1e9, 1e9);
  const std::vector<Mark> lats = marks(a.lat1, a.lat2, latStep, sy, h, -90, 90);

  const int lw = s, half = lw / 2;
  for (const Mark& m : lons)
    FillRect(image, m.at - half, 0, m.at - half + lw, h, kGridColour, 0.35);
  for (const Mark& m : lats)
    FillRect(image, 0, m.at - half, w, m.at - half + lw, kGridColour, 0.35);

  // Labels: longitudes along the top, latitudes along the left edge, none
  // where it would run into another or off the picture.
  std::vector<Box> placed;
  auto place = [&](int x, int y, const std::wstring& text) {
    Box b{x, y, x + TextWidth(text, s), y + textH};
    if (b.x0 < 0 || b.y0 < 0 || b.x1 > w || b.y1 > h) return;
    for (const Box& o : placed)
      if (b.Overlaps(o, 3 * s)) return;
    placed.push_back(b);
    DrawText(image, x, y, text, s, kLabelColour, true, kHaloColour);
  };
  const int margin = 3 * s;
  for (const Mark& m : lons)
    place(m.at + half + margin, margin, DegreeLabel(m.value, lonStep, false));
  for (const Mark& m : lats) {
    int y = m.at - half - margin - textH;
    if (y < 0) y = m.at - half + lw + margin;
    place(margin, y, DegreeLabel(m.value, latStep, true));
  }
}

void DrawAttribution(const std::wstring& text, int magnify, int line, Image* image) {
  if (text.empty() || image->width <= 0 || image->height <= 0) return;
  const int s = MagnifyScale(magnify);
  const int pad = 3 * s, boxH = (kFontHeight + 2) * s;
  const int boxW = TextWidth(text, s) + 2 * pad;
  const int x0 = image->width - boxW, y0 = image->height - (std::max(line, 0) + 1) * boxH;
  FillRect(image, x0, y0, image->width, y0 + boxH, Rgb(255, 255, 255), 0.75);
  DrawText(image, x0 + pad, y0 + s, text, s, Rgb(40, 40, 40));
}

}  // namespace tessellor
