#include "label_font.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "raster/text.h"

namespace tessellor {

namespace {

// The most a line of a name along a road may turn between two letters.
constexpr double kMaxTurnDegrees = 25;

// The bold face is loaded when a name first asks for it; should it fail its
// checks, such names are written in the regular face.
Typeface* FaceFor(const LabelCandidate& c) {
  Typeface* bold = c.bold ? BundledSansBold() : nullptr;
  return bold ? bold : BundledSans();
}

// Where a name's cell lies about its pen position: `left` and `ascent` from
// the cell's top-left corner to the start of the baseline.
struct Cell {
  TextSize size;
  int left = 0;
};

Cell CellOf(Typeface* face, const LabelCandidate& c) {
  Cell cell;
  const TextMetrics m = face->Measure(c.text, c.sizePx);
  if (!m.hasInk) return cell;
  // Capital height, so that names with and without tall letters stand on
  // one line beside their dots.
  const double capTop = face->Measure("H", c.sizePx).inkTop;
  const double top = std::min(m.inkTop, capTop), bottom = std::max(m.inkBottom, 0.0);
  // The placement keeps a pixel clear around the cell; the rest of the
  // halo goes into the cell. The rasterizer's coverage ends at the halo's
  // edge, give or take the glyphs' flattened curves and the sub-pixel
  // steps the glyph cache keeps them at.
  const double pad = std::max(0.0, LabelHaloWidth(c.sizePx) - 1) + 0.15;
  const int x0 = static_cast<int>(std::floor(m.inkLeft - pad)),
            x1 = static_cast<int>(std::ceil(m.inkRight + pad));
  const int y0 = static_cast<int>(std::floor(top - pad)),
            y1 = static_cast<int>(std::ceil(bottom + pad));
  cell.size.width = x1 - x0;
  cell.size.height = y1 - y0;
  cell.size.ascent = -y0;
  cell.left = -x0;
  return cell;
}

std::vector<Path::Point> LineOf(const LabelCandidate& c) {
  std::vector<Path::Point> line;
  for (size_t i = 0; i + 1 < c.along.size(); i += 2) line.push_back({c.along[i], c.along[i + 1]});
  return line;
}

}  // namespace

double LabelHaloWidth(double sizePx) { return std::max(1.0, 0.1 * sizePx); }

LabelFont TypefaceLabelFont() {
  if (!BundledSans()) return BitmapLabelFont();
  LabelFont font;
  font.measure = [](const LabelCandidate& c) { return CellOf(FaceFor(c), c).size; };
  font.draw = [](Image* image, int x, int y, const LabelCandidate& c) {
    Typeface* face = FaceFor(c);
    const Cell cell = CellOf(face, c);
    face->Draw(image, x + cell.left, y + cell.size.ascent, c.text, c.sizePx, c.colour, c.halo,
               LabelHaloWidth(c.sizePx));
  };
  font.layoutAlong = [](const LabelCandidate& c, std::vector<Rect>* boxes) {
    boxes->clear();
    std::vector<Typeface::GlyphBox> glyphs;
    if (!FaceFor(c)->LayoutAlong(LineOf(c), c.text, c.sizePx, kMaxTurnDegrees, &glyphs))
      return false;
    // Each glyph's turned box, squared to the picture, with the halo.
    const double halo = LabelHaloWidth(c.sizePx) + 0.5;
    for (const Typeface::GlyphBox& g : glyphs) {
      double x0 = g.corners[0].x, x1 = x0, y0 = g.corners[0].y, y1 = y0;
      for (const Path::Point& p : g.corners) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
      }
      boxes->push_back(Rect{static_cast<int>(std::floor(x0 - halo)),
                            static_cast<int>(std::floor(y0 - halo)),
                            static_cast<int>(std::ceil(x1 + halo)),
                            static_cast<int>(std::ceil(y1 + halo))});
    }
    return !boxes->empty();
  };
  font.drawAlong = [](Image* image, const LabelCandidate& c) {
    FaceFor(c)->DrawAlong(image, LineOf(c), c.text, c.sizePx, c.colour, c.halo,
                          LabelHaloWidth(c.sizePx), kMaxTurnDegrees);
  };
  return font;
}

}  // namespace tessellor
