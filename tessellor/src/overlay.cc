// The graticule, the locator grid, the scale bar and the attribution boxes,
// drawn over any map.
#include "overlay.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "font.h"
#include "paint.h"

namespace tessellor {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Degrees of longitude at the equator, in metres, on a sphere of the
// Earth's mean radius (6371.0088 km).
constexpr double kMetresPerDegree = 6371008.8 * kPi / 180.0;

const Pixel kGridColour = Rgb(60, 60, 60);
const Pixel kLabelColour = Rgb(45, 45, 45);
const Pixel kHaloColour = Rgb(255, 255, 255);
const Pixel kLocatorColour = Rgb(200, 20, 60);
const Pixel kLocatorLabelColour = Rgb(160, 0, 40);
const Pixel kScaleColour = Rgb(30, 30, 30);

int Decimals(double step) {
  int d = 0;
  while (d < 6 && std::fabs(step * std::pow(10.0, d) - std::round(step * std::pow(10.0, d))) > 1e-6)
    ++d;
  return d;
}

using Taken = OverlayBoxes;

bool Inside(const Rect& r, int w, int h) {
  return r.x0 >= 0 && r.y0 >= 0 && r.x1 <= w && r.y1 <= h;
}

struct Mark {
  int at;  // pixel column or row of the line
  double value;
  long long index;  // value = origin + index * step
};

// The lines origin + k * step that fall on the picture (`size` pixels along
// an axis running from `from` to `to`), within [lo, hi].
std::vector<Mark> Marks(double from, double to, double origin, double step, int size, double lo,
                        double hi) {
  std::vector<Mark> out;
  const double scale = size / (to - from);
  double a0 = std::max(std::min(from, to), lo), a1 = std::min(std::max(from, to), hi);
  for (long long k = static_cast<long long>(std::ceil((a0 - origin) / step - 1e-9));
       origin + k * step <= a1 + 1e-9 * step && out.size() < 4096; ++k) {
    double v = origin + k * step;
    // A line exactly on a pixel's edge belongs to the pixel after it, also
    // when the step's rounding puts it a hair before.
    int at = static_cast<int>(std::floor((v - from) * scale + 1e-6));
    if (at >= 0 && at < size) out.push_back({at, v, k});
  }
  return out;
}

void VerticalLine(Image* image, int at, int width, Pixel colour, double alpha) {
  const int half = width / 2;
  FillRect(image, at - half, 0, at - half + width, image->height, colour, alpha);
}

void HorizontalLine(Image* image, int at, int width, Pixel colour, double alpha) {
  const int half = width / 2;
  FillRect(image, 0, at - half, image->width, at - half + width, colour, alpha);
}

// --- Degree graticule ---

struct Graticule {
  double lonStep, latStep;
  std::vector<Mark> lons, lats;
};

Graticule GraticuleOf(const Area& a, int w, int h, int s) {
  Graticule g;
  const double sx = w / (a.lon2 - a.lon1), sy = h / (a.lat2 - a.lat1);
  const double minSpacing = 90.0 * s;  // pixels between lines, at least
  g.lonStep = GraticuleStep(minSpacing / std::fabs(sx));
  g.latStep = GraticuleStep(minSpacing / std::fabs(sy));
  g.lons = Marks(a.lon1, a.lon2, 0, g.lonStep, w, -1e9, 1e9);
  g.lats = Marks(a.lat1, a.lat2, 0, g.latStep, h, -90, 90);
  return g;
}

void GraticuleLines(const Graticule& g, int s, Image* image) {
  for (const Mark& m : g.lons) VerticalLine(image, m.at, s, kGridColour, 0.35);
  for (const Mark& m : g.lats) HorizontalLine(image, m.at, s, kGridColour, 0.35);
}

// Longitudes along the top, latitudes along the left edge, none where it
// would run into another label or off the picture.
void GraticuleLabels(const Graticule& g, int s, Image* image, Taken* taken) {
  const int w = image->width, h = image->height;
  const int textH = kFontAscent * s, lw = s, half = lw / 2, margin = 3 * s;
  auto place = [&](int x, int y, const std::wstring& text) {
    Rect b{x, y, x + TextWidth(text, s), y + textH};
    if (!Inside(b, w, h) || taken->Blocker(b, 3 * s)) return;
    taken->Add(b);
    DrawText(image, x, y, text, s, kLabelColour, true, kHaloColour);
  };
  for (const Mark& m : g.lons)
    place(m.at + half + margin, margin, DegreeLabel(m.value, g.lonStep, false));
  for (const Mark& m : g.lats) {
    int y = m.at - half - margin - textH;
    if (y < 0) y = m.at - half + lw + margin;
    place(margin, y, DegreeLabel(m.value, g.latStep, true));
  }
}

// --- Maidenhead locator grid ---

// Finest-level units: an extended square is 1/120 degree of longitude and
// 1/240 degree of latitude.
constexpr long long kUnitsLon = 120, kUnitsLat = 240;

struct LocatorGrid {
  int fine = 0, coarse = 0;  // levels (pairs); coarse == fine for fields alone
  std::vector<Mark> fineLons, fineLats, coarseLons, coarseLats;
};

// Pixels between a level's lines on the map, across and down.
void CellPixels(const Area& a, int w, int h, int pairs, double* cw, double* ch) {
  *cw = std::fabs(w / (a.lon2 - a.lon1)) * LocatorCellLon(pairs);
  *ch = std::fabs(h / (a.lat2 - a.lat1)) * LocatorCellLat(pairs);
}

LocatorGrid LocatorGridOf(const Area& a, int w, int h, int magnify) {
  LocatorGrid g;
  g.fine = LocatorLevel(a, w, h, magnify);
  if (g.fine == 0) return g;
  g.coarse = std::max(g.fine - 1, 1);
  auto marks = [&](int pairs, std::vector<Mark>* lons, std::vector<Mark>* lats) {
    *lons = Marks(a.lon1, a.lon2, -180, LocatorCellLon(pairs), w, -1e9, 1e9);
    *lats = Marks(a.lat1, a.lat2, -90, LocatorCellLat(pairs), h, -90, 90);
  };
  marks(g.fine, &g.fineLons, &g.fineLats);
  marks(g.coarse, &g.coarseLons, &g.coarseLats);
  return g;
}

// Fine lines are one line width, the coarser level's two; where both fall
// together only the coarse one is drawn.
void LocatorLines(const LocatorGrid& g, int s, Image* image) {
  if (g.fine == 0) return;
  if (g.fine != g.coarse) {
    const long long ratio =
        std::llround(LocatorCellLon(g.coarse) / LocatorCellLon(g.fine));  // same for latitude
    for (const Mark& m : g.fineLons)
      if (m.index % ratio != 0) VerticalLine(image, m.at, s, kLocatorColour, 0.45);
    for (const Mark& m : g.fineLats)
      if (m.index % ratio != 0) HorizontalLine(image, m.at, s, kLocatorColour, 0.45);
  }
  for (const Mark& m : g.coarseLons) VerticalLine(image, m.at, 2 * s, kLocatorColour, 0.6);
  for (const Mark& m : g.coarseLats) HorizontalLine(image, m.at, 2 * s, kLocatorColour, 0.6);
}

// Each cell of a level (the part of it on the picture) labelled in its
// south-west corner; false when the level's labels do not fit its cells.
bool LabelCells(const Area& a, int pairs, int s, Image* image, Taken* taken) {
  const int w = image->width, h = image->height;
  const double sx = w / (a.lon2 - a.lon1), sy = h / (a.lat2 - a.lat1);
  const double cellLon = LocatorCellLon(pairs), cellLat = LocatorCellLat(pairs);
  const int textH = kFontAscent * s, margin = 3 * s;
  // Every label of a level is as wide (letters and digits alike are five
  // pixels but for 'I' and a few lower-case ones): measure the widest.
  const int textW = TextWidth(std::wstring(2 * pairs, L'M'), s);
  double cw, ch;
  CellPixels(a, w, h, pairs, &cw, &ch);
  if (textW + 2 * margin + 2 * s > cw || textH + 2 * margin + 2 * s > ch) return false;

  // The cells' west and south edges on the picture (from the level's lines,
  // plus the cell the map's edge cuts).
  const double lonLo = std::min(a.lon1, a.lon2), lonHi = std::max(a.lon1, a.lon2);
  const double latLo = std::max(std::min(a.lat1, a.lat2), -90.0);
  const double latHi = std::min(std::max(a.lat1, a.lat2), 90.0);
  const long long i0 = static_cast<long long>(std::floor((lonLo + 180) / cellLon));
  const long long i1 = static_cast<long long>(std::ceil((lonHi + 180) / cellLon));
  const long long j0 = static_cast<long long>(std::floor((latLo + 90) / cellLat));
  const long long j1 = static_cast<long long>(std::ceil((latHi + 90) / cellLat));
  if ((i1 - i0) * (j1 - j0) > 20000) return true;  // many turns of longitude: no labels
  auto px = [&](double lon) { return static_cast<int>(std::floor((lon - a.lon1) * sx)); };
  auto py = [&](double lat) { return static_cast<int>(std::floor((lat - a.lat1) * sy)); };
  for (long long j = j0; j < j1; ++j) {
    const double south = -90 + j * cellLat, north = south + cellLat;
    int ya = py(std::max(south, latLo)), yb = py(std::min(north, latHi));
    for (long long i = i0; i < i1; ++i) {
      const double west = -180 + i * cellLon, east = west + cellLon;
      int xa = px(std::max(west, lonLo)), xb = px(std::min(east, lonHi));
      // The visible part of the cell, inside its lines.
      Rect cell{std::max(std::min(xa, xb), 0), std::max(std::min(ya, yb), 0),
                std::min(std::max(xa, xb), w), std::min(std::max(ya, yb), h)};
      cell.x0 += s;
      cell.y0 += s;
      if (cell.x1 - cell.x0 < textW + 2 * margin || cell.y1 - cell.y0 < textH + 2 * margin)
        continue;
      const std::wstring text =
          Locator(std::clamp(south + cellLat / 2, -90.0, 90.0), west + cellLon / 2, pairs);
      const int tw = TextWidth(text, s);
      // South-west: left unless the map is mirrored east-west, bottom unless
      // it is mirrored north-south.
      Rect b;
      b.x0 = sx > 0 ? cell.x0 + margin : cell.x1 - margin - tw;
      b.y0 = sy < 0 ? cell.y1 - margin - textH : cell.y0 + margin;
      b.x1 = b.x0 + tw;
      b.y1 = b.y0 + textH;
      // What is in the way (another label, the scale bar, the attributions):
      // beside it in the corner's row, or else past it and what follows up
      // (down) the corner's column.
      auto fits = [&](const Rect& r) {
        return r.x0 >= cell.x0 + margin && r.x1 <= cell.x1 - margin && r.y0 >= cell.y0 + margin &&
               r.y1 <= cell.y1 - margin;
      };
      if (const Rect* o = taken->Blocker(b, 2 * s)) {
        const int gap = 2 * s + 1;
        Rect across = b;
        const int dx = sx > 0 ? o->x1 + gap - b.x0 : o->x0 - gap - b.x1;
        across.x0 += dx, across.x1 += dx;
        if (fits(across) && !taken->Blocker(across, 2 * s)) {
          b = across;
        } else {
          for (int tries = 0; o && tries < 4; ++tries) {
            const int dy = sy < 0 ? o->y0 - gap - b.y1 : o->y1 + gap - b.y0;
            b.y0 += dy, b.y1 += dy;
            o = taken->Blocker(b, 2 * s);
          }
          if (o || !fits(b)) continue;
        }
      }
      if (!Inside(b, w, h)) continue;
      taken->Add(b);
      DrawText(image, b.x0, b.y0, text, s, kLocatorLabelColour, true, kHaloColour);
    }
  }
  return true;
}

void LocatorLabels(const Area& a, const LocatorGrid& g, int s, Image* image, Taken* taken) {
  if (g.fine == 0) return;
  if (!LabelCells(a, g.fine, s, image, taken) && g.coarse != g.fine)
    LabelCells(a, g.coarse, s, image, taken);
}

// --- Scale bar ---

// The longest of 1, 2, 5 x 10^n not over `most`; 0 below 1.
double RoundLength(double most) {
  if (!(most >= 1) || !std::isfinite(most)) return 0;
  double p = std::pow(10.0, std::floor(std::log10(most)));
  for (double m : {5.0, 2.0, 1.0})
    if (m * p <= most * (1 + 1e-9)) return m * p;
  return p;
}

// Picks the unit: the large one (km, mi) when at least one of it fits.
ScaleLength Pick(double mostMetres, double metresPerPixel, double big, const wchar_t* bigName,
                 double small, const wchar_t* smallName) {
  ScaleLength out;
  double n;
  const wchar_t* name;
  if (mostMetres >= big) {
    n = RoundLength(mostMetres / big);
    out.metres = n * big;
    name = bigName;
  } else {
    n = RoundLength(mostMetres / small);
    out.metres = n * small;
    name = smallName;
  }
  if (n <= 0) return ScaleLength();
  out.pixels = out.metres / metresPerPixel;
  out.label = std::to_wstring(std::llround(n)) + L" " + name;
  return out;
}

struct BarLayout {
  ScaleBar bar;
  Rect box;
  int s = 1, pad = 3, rowH = 11;
};

ScaleBar ChooseScaleBarWithin(const Area& a, int width, int height, int magnify,
                              double mostPixels);

BarLayout LayoutScaleBar(const Area& a, int magnify, int w, int h,
                         const std::vector<std::wstring>& attributions) {
  BarLayout l;
  l.s = MagnifyScale(magnify);
  l.pad = 3 * l.s;
  l.rowH = (kFontHeight + 2) * l.s;
  auto boxOf = [&](const ScaleBar& bar) {
    const int barW = static_cast<int>(std::lround(std::max(bar.metric.pixels, bar.imperial.pixels)));
    const int textW =
        std::max(TextWidth(bar.metric.label, l.s), TextWidth(bar.imperial.label, l.s));
    return Rect{0, h - 2 * l.rowH, l.pad + barW + l.s + l.pad + textW + l.pad, h};
  };
  l.bar = ChooseScaleBar(a, w, h, magnify);
  if (!l.bar.shown) return l;
  Rect box = boxOf(l.bar);
  const Rect attribution = AttributionRect(attributions, magnify, w, h);
  if (box.Overlaps(attribution)) {
    // A shorter bar beside the attributions, if one still says something;
    // else the bar above them.
    const int gap = 2 * l.s;
    const double room = attribution.x0 - gap - (box.x1 - std::max(l.bar.metric.pixels,
                                                                    l.bar.imperial.pixels));
    ScaleBar shorter = ChooseScaleBarWithin(a, w, h, magnify, room);
    if (shorter.shown && shorter.metric.pixels >= 30 * l.s && shorter.imperial.pixels >= 30 * l.s &&
        !boxOf(shorter).Overlaps(attribution, gap - 1)) {
      l.bar = shorter;
      box = boxOf(shorter);
    } else {
      box.y1 = attribution.y0;
      box.y0 = box.y1 - 2 * l.rowH;
    }
  }
  if (box.x1 > w || box.y0 < h / 2) {
    l.bar.shown = false;
    return l;
  }
  l.box = box;
  return l;
}

// --- Attributions ---

struct TextLine {
  std::wstring text;
  int scale;
  Rect box;
};

// `text` in lines of at most `width` pixels with their padding, at scale
// `s` or smaller if a word would not fit; letter by letter at scale 1 when
// even that is too wide.
std::vector<TextLine> Wrap(const std::wstring& text, int s, int width) {
  std::vector<std::wstring> words;
  for (size_t i = 0; i < text.size();) {
    size_t j = text.find(L' ', i);
    if (j == std::wstring::npos) j = text.size();
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  std::vector<TextLine> lines;
  for (int sc = s; sc >= 1; --sc) {
    const int room = width - 6 * sc;  // the box's padding, 3 font pixels a side
    lines.clear();
    std::wstring line;
    bool fits = true;
    for (const std::wstring& word : words) {
      std::wstring longer = line.empty() ? word : line + L" " + word;
      if (TextWidth(longer, sc) <= room) {
        line = longer;
        continue;
      }
      if (!line.empty()) lines.push_back({line, sc, {}});
      line = word;
      if (TextWidth(word, sc) > room) {
        if (sc > 1) {
          fits = false;
          break;
        }
        // Letter by letter, at least one a line.
        line.clear();
        for (wchar_t ch : word) {
          if (!line.empty() && TextWidth(line + ch, sc) > room) {
            lines.push_back({line, sc, {}});
            line.clear();
          }
          line += ch;
        }
      }
    }
    if (!fits) continue;
    if (!line.empty()) lines.push_back({line, sc, {}});
    return lines;
  }
  return lines;
}

// Every line's box, stacked upwards from `bottom`: the first text lowest,
// each text's lines in reading order.
std::vector<TextLine> LayoutAttributions(const std::vector<std::wstring>& texts, int magnify,
                                         int width, int bottom) {
  std::vector<TextLine> all;
  if (width <= 0) return all;
  int y = bottom;
  for (const std::wstring& text : texts) {
    if (text.empty()) continue;
    std::vector<TextLine> lines = Wrap(text, MagnifyScale(magnify), width);
    for (size_t k = lines.size(); k-- > 0;) {
      TextLine& l = lines[k];
      const int boxH = (kFontHeight + 2) * l.scale, boxW = TextWidth(l.text, l.scale) + 6 * l.scale;
      l.box = Rect{std::max(width - boxW, 0), y - boxH, width, y};
      y -= boxH;
      all.push_back(l);
    }
  }
  return all;
}

void DrawLines(const std::vector<TextLine>& lines, Image* image) {
  for (const TextLine& l : lines) {
    FillRect(image, l.box.x0, l.box.y0, l.box.x1, l.box.y1, Rgb(255, 255, 255), 0.75);
    DrawText(image, l.box.x0 + 3 * l.scale, l.box.y0 + l.scale, l.text, l.scale, Rgb(40, 40, 40));
  }
}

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
  if (image->width <= 0 || image->height <= 0 || !Drawable(a)) return;
  const int s = MagnifyScale(magnify);
  Graticule g = GraticuleOf(a, image->width, image->height, s);
  GraticuleLines(g, s, image);
  Taken taken;
  GraticuleLabels(g, s, image, &taken);
}

double LocatorCellLon(int pairs) {
  static const double kCell[] = {360, 20, 2, 2.0 / 24, 2.0 / 240};
  return kCell[std::clamp(pairs, 0, kLocatorPairs)];
}

double LocatorCellLat(int pairs) {
  static const double kCell[] = {180, 10, 1, 1.0 / 24, 1.0 / 240};
  return kCell[std::clamp(pairs, 0, kLocatorPairs)];
}

std::wstring Locator(double lat, double lon, int pairs) {
  pairs = std::clamp(pairs, 1, kLocatorPairs);
  if (!std::isfinite(lat) || !std::isfinite(lon)) return L"";
  double x = std::fmod(lon + 180.0, 360.0);
  if (x < 0) x += 360.0;
  const double y = std::clamp(lat + 90.0, 0.0, 180.0);
  // In extended squares, a hair's breadth inside so that a corner given in
  // decimal degrees names its own cell.
  long long u =
      std::min(static_cast<long long>(std::floor(x * kUnitsLon + 1e-6)), 360 * kUnitsLon - 1);
  long long v =
      std::min(static_cast<long long>(std::floor(y * kUnitsLat + 1e-6)), 180 * kUnitsLat - 1);
  std::wstring out;
  out += static_cast<wchar_t>(L'A' + u / 2400);
  out += static_cast<wchar_t>(L'A' + v / 2400);
  if (pairs >= 2) {
    out += static_cast<wchar_t>(L'0' + u % 2400 / 240);
    out += static_cast<wchar_t>(L'0' + v % 2400 / 240);
  }
  if (pairs >= 3) {
    out += static_cast<wchar_t>(L'a' + u % 240 / 10);
    out += static_cast<wchar_t>(L'a' + v % 240 / 10);
  }
  if (pairs >= 4) {
    out += static_cast<wchar_t>(L'0' + u % 10);
    out += static_cast<wchar_t>(L'0' + v % 10);
  }
  return out;
}

int LocatorLevel(const Area& a, int width, int height, int magnify) {
  if (width <= 0 || height <= 0 || !Drawable(a)) return 0;
  const int s = MagnifyScale(magnify);
  for (int pairs = kLocatorPairs; pairs >= 1; --pairs) {
    double cw, ch;
    CellPixels(a, width, height, pairs, &cw, &ch);
    if (cw >= 30 * s && ch >= 15 * s) return pairs;
  }
  // Fields on a small world map: lines still far enough apart to read.
  double cw, ch;
  CellPixels(a, width, height, 1, &cw, &ch);
  return cw >= 12 * s && ch >= 6 * s ? 1 : 0;
}

void DrawLocatorGrid(const Area& a, int magnify, Image* image) {
  if (image->width <= 0 || image->height <= 0 || !Drawable(a)) return;
  const int s = MagnifyScale(magnify);
  LocatorGrid g = LocatorGridOf(a, image->width, image->height, magnify);
  LocatorLines(g, s, image);
  Taken taken;
  LocatorLabels(a, g, s, image, &taken);
}

ScaleBar ChooseScaleBar(const Area& a, int width, int height, int magnify) {
  return ChooseScaleBarWithin(a, width, height, magnify,
                              std::min(width / 3.0, 150.0 * MagnifyScale(magnify)));
}

namespace {

ScaleBar ChooseScaleBarWithin(const Area& a, int width, int height, int magnify,
                              double mostPixels) {
  ScaleBar bar;
  if (width <= 0 || height <= 0 || !Drawable(a) || std::fabs(a.lat1 - a.lat2) > 60) return bar;
  const double lat = (a.lat1 + a.lat2) / 2, c = std::cos(lat * kPi / 180);
  if (!(c > 0.01)) return bar;
  const double metresPerPixel = kMetresPerDegree * c * std::fabs(a.lon2 - a.lon1) / width;
  const int s = MagnifyScale(magnify);
  const double most = mostPixels * metresPerPixel;
  bar.metric = Pick(most, metresPerPixel, 1000, L"km", 1, L"m");
  bar.imperial = Pick(most, metresPerPixel, 1609.344, L"mi", 0.3048, L"ft");
  // A bar of a few pixels tells nothing.
  bar.shown = bar.metric.pixels >= 8 * s && bar.imperial.pixels >= 8 * s;
  return bar;
}

}  // namespace

Rect ScaleBarRect(const Area& a, int magnify, int width, int height,
                  const std::vector<std::wstring>& attributions) {
  BarLayout l = LayoutScaleBar(a, magnify, width, height, attributions);
  return l.bar.shown ? l.box : Rect();
}

void DrawScaleBar(const Area& a, int magnify, const std::vector<std::wstring>& attributions,
                  Image* image) {
  BarLayout l = LayoutScaleBar(a, magnify, image->width, image->height, attributions);
  if (!l.bar.shown) return;
  const int s = l.s;
  FillRect(image, l.box.x0, l.box.y0, l.box.x1, l.box.y1, Rgb(255, 255, 255), 0.75);
  // km above, miles below a shared baseline between the two rows; a tick at
  // each end, the length's label after the bar. The ticks' left edges are
  // the bar's length apart.
  const int x = l.box.x0 + l.pad, base = l.box.y0 + l.rowH;
  const ScaleLength* parts[2] = {&l.bar.metric, &l.bar.imperial};
  for (int row = 0; row < 2; ++row) {
    const ScaleLength& part = *parts[row];
    const int len = static_cast<int>(std::lround(part.pixels));
    const int tickTop = row == 0 ? l.box.y0 + 2 * s : base,
              tickBottom = row == 0 ? base : l.box.y1 - 2 * s;
    FillRect(image, x, row == 0 ? base - s : base, x + len + s, row == 0 ? base : base + s,
             kScaleColour, 1);
    FillRect(image, x, tickTop, x + s, tickBottom, kScaleColour, 1);
    FillRect(image, x + len, tickTop, x + len + s, tickBottom, kScaleColour, 1);
    const int textY = row == 0 ? l.box.y0 + s : base + s;
    DrawText(image, x + len + s + l.pad, textY, part.label, s, kScaleColour);
  }
}

Rect AttributionRect(const std::vector<std::wstring>& attributions, int magnify, int width,
                     int height) {
  Rect r;
  bool any = false;
  for (const TextLine& l : LayoutAttributions(attributions, magnify, width, height)) {
    if (!any) r = l.box;
    r.x0 = std::min(r.x0, l.box.x0);
    r.y0 = std::min(r.y0, l.box.y0);
    r.x1 = std::max(r.x1, l.box.x1);
    r.y1 = std::max(r.y1, l.box.y1);
    any = true;
  }
  return r;
}

void DrawAttributions(const std::vector<std::wstring>& attributions, int magnify, Image* image) {
  if (image->width <= 0 || image->height <= 0) return;
  DrawLines(LayoutAttributions(attributions, magnify, image->width, image->height), image);
}

void DrawAttribution(const std::wstring& text, int magnify, int line, Image* image) {
  if (text.empty() || image->width <= 0 || image->height <= 0) return;
  const int bottom = image->height - std::max(line, 0) * (kFontHeight + 2) * MagnifyScale(magnify);
  DrawLines(LayoutAttributions({text}, magnify, image->width, bottom), image);
}

const Rect* OverlayBoxes::Blocker(const Rect& r, int gap) const {
  for (const Rect& o : rects_)
    if (r.Overlaps(o, gap)) return &o;
  return nullptr;
}

void DrawOverlays(const Area& a, int magnify, GridKind grid, bool scaleBar,
                  const std::vector<std::wstring>& attributions, Image* image,
                  OverlayBoxes* deferCellLabels) {
  const int w = image->width, h = image->height;
  if (w <= 0 || h <= 0) return;
  Taken own;
  Taken& taken = deferCellLabels ? *deferCellLabels : own;
  if (Drawable(a)) {
    const int s = MagnifyScale(magnify);
    // The corners' boxes first, so that no grid label lands under them.
    taken.Add(AttributionRect(attributions, magnify, w, h));
    if (scaleBar) taken.Add(ScaleBarRect(a, magnify, w, h, attributions));
    Graticule degrees;
    LocatorGrid locator;
    if (HasDegrees(grid)) degrees = GraticuleOf(a, w, h, s);
    if (HasLocator(grid)) locator = LocatorGridOf(a, w, h, magnify);
    // All lines before any label, so that labels sit on top of them.
    if (HasLocator(grid)) LocatorLines(locator, s, image);
    if (HasDegrees(grid)) GraticuleLines(degrees, s, image);
    if (HasDegrees(grid)) GraticuleLabels(degrees, s, image, &taken);
    if (HasLocator(grid) && !deferCellLabels) LocatorLabels(a, locator, s, image, &taken);
    if (scaleBar) DrawScaleBar(a, magnify, attributions, image);
  }
  DrawAttributions(attributions, magnify, image);
}

void DrawCellLabels(const Area& a, int magnify, GridKind grid, OverlayBoxes* taken,
                    Image* image) {
  if (image->width <= 0 || image->height <= 0 || !Drawable(a) || !HasLocator(grid)) return;
  LocatorLabels(a, LocatorGridOf(a, image->width, image->height, magnify), MagnifyScale(magnify),
                image, taken);
}

}  // namespace tessellor
