#include "label_placement.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "font.h"
#include "paint.h"

namespace tessellor {

namespace {

// UTF-8 to wide text; a byte that starts no valid sequence becomes U+FFFD.
std::wstring Wide(const std::string& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    uint32_t c = n == 0 ? b : n == 1 ? b & 0x1F : n == 2 ? b & 0x0F : b & 0x07;
    bool ok = n >= 0 && i + n < s.size();
    for (int k = 1; ok && k <= n; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      ok = (t >> 6) == 2;
      c = c << 6 | (t & 0x3F);
    }
    if (ok && n > 0 && (c < (n == 1 ? 0x80u : n == 2 ? 0x800u : 0x10000u) || c > 0x10FFFF ||
                        (c >= 0xD800 && c < 0xE000)))
      ok = false;
    if (!ok) {
      out += L'\uFFFD';
      ++i;
      continue;
    }
    if (c > 0xFFFF && sizeof(wchar_t) == 2) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
    i += n + 1;
  }
  return out;
}

int BitmapScale(const LabelCandidate& c) {
  return std::clamp(static_cast<int>(std::lround(c.sizePx / kFontHeight)), 1, 8);
}

// Rectangles by the cells of a coarse grid they touch, so a new label is
// checked only against its neighbours. Each carries a number.
class LabelGrid {
 public:
  struct Entry {
    Rect box;
    size_t id;
  };
  LabelGrid(int width, int height)
      : cols_(std::max(1, (width + kCell - 1) / kCell)),
        rows_(std::max(1, (height + kCell - 1) / kCell)),
        cells_(static_cast<size_t>(cols_) * rows_) {}
  // Whether any entry for which `counts` holds overlaps `b` (with `gap`
  // pixels around it).
  template <typename Counts>
  bool Any(const Rect& b, int gap, Counts&& counts) const {
    const Rect near{b.x0 - gap, b.y0 - gap, b.x1 + gap, b.y1 + gap};
    bool found = false;
    ForCells(near, [&](const std::vector<Entry>& cell) {
      for (const Entry& e : cell)
        if (!found && e.box.Overlaps(b, gap) && counts(e)) found = true;
    });
    return found;
  }
  void Add(const Rect& b, size_t id) {
    ForCells(b, [&](std::vector<Entry>& cell) { cell.push_back({b, id}); });
  }

 private:
  static constexpr int kCell = 64;
  template <typename F>
  void ForCells(const Rect& b, F&& f) const {
    int c0 = std::clamp(b.x0 / kCell, 0, cols_ - 1), c1 = std::clamp((b.x1 - 1) / kCell, 0, cols_ - 1);
    int r0 = std::clamp(b.y0 / kCell, 0, rows_ - 1), r1 = std::clamp((b.y1 - 1) / kCell, 0, rows_ - 1);
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) f(cells_[static_cast<size_t>(r) * cols_ + c]);
  }
  int cols_, rows_;
  mutable std::vector<std::vector<Entry>> cells_;
};

bool Clear(const std::vector<uint8_t>* taken, int width, const Rect& b) {
  if (!taken) return true;
  for (int y = b.y0; y < b.y1; ++y) {
    const uint8_t* row = taken->data() + static_cast<size_t>(y) * width;
    if (std::find_if(row + b.x0, row + b.x1, [](uint8_t v) { return v != 0; }) != row + b.x1)
      return false;
  }
  return true;
}

Rect Unite(const Rect& p, const Rect& q) {
  return Rect{std::min(p.x0, q.x0), std::min(p.y0, q.y0), std::max(p.x1, q.x1),
              std::max(p.y1, q.y1)};
}

// A label being tried: the dot, the name and the box around both.
struct Parts {
  Rect dot, text, box;
};

// A candidate that may be named: its dot on the picture and the places its
// name may take.
struct Candidate {
  size_t index;  // in the list handed to the placement
  double x, y;
  LabelSpots spots;
  std::vector<bool> room;  // the name there is on the picture and clear of `taken`
  Rect reach;              // the dot and every place of the name
  Parts Part(size_t k) const {
    return Parts{spots.dot, spots.spots[k].text, spots.spots[k].box};
  }
};

}  // namespace

LabelFont BitmapLabelFont() {
  LabelFont font;
  font.measure = [](const LabelCandidate& c) {
    const int s = BitmapScale(c);
    return TextSize{TextWidth(Wide(c.text), s), kFontHeight * s, kFontAscent * s};
  };
  font.draw = [](Image* image, int x, int y, const LabelCandidate& c) {
    DrawText(image, x, y, Wide(c.text), BitmapScale(c), c.colour, true, c.halo);
  };
  return font;
}

LabelSpots SpotsFor(const LabelCandidate& c, const TextSize& size, int s) {
  LabelSpots out;
  const double r = c.dotRadius;
  out.dot = Rect{static_cast<int>(std::floor(c.x - r - s)), static_cast<int>(std::floor(c.y - r - s)),
                 static_cast<int>(std::ceil(c.x + r + s)), static_cast<int>(std::ceil(c.y + r + s))};
  const int textW = size.width, textH = size.height;
  const int cx = static_cast<int>(std::lround(c.x)), cy = static_cast<int>(std::lround(c.y));
  const int away = static_cast<int>(std::ceil(r)) + 2 * s;
  // The text's top-left corner: right, left, above, below the dot. Its
  // visible letters sit between the cell's second row and its baseline.
  const int midY = cy - size.ascent / 2 - s;
  const int at[][2] = {{cx + away, midY},
                       {cx - away - textW, midY},
                       {cx - textW / 2, cy - away - size.ascent - s},
                       {cx - textW / 2, cy + away - s}};
  for (const auto& p : at) {
    LabelSpot spot;
    spot.text = Rect{p[0] - s, p[1] - s, p[0] + textW + s, p[1] + textH + s};
    spot.box = Unite(out.dot, spot.text);
    out.spots.push_back(spot);
  }
  return out;
}

std::vector<PlacedLabel> PlaceLabels(const std::vector<LabelCandidate>& list, int w, int h,
                                     int s, const LabelFont& font,
                                     const std::vector<uint8_t>* taken) {
  std::vector<PlacedLabel> out;
  if (w <= 0 || h <= 0 || list.empty()) return out;
  if (taken && taken->size() != static_cast<size_t>(w) * h) taken = nullptr;
  s = std::max(s, 1);
  const int gap = 3 * s;
  auto inside = [&](const Rect& b) { return b.x0 >= 0 && b.y0 >= 0 && b.x1 <= w && b.y1 <= h; };
  auto clear = [&](const Rect& b) {
    Rect spaced{std::max(b.x0 - s, 0), std::max(b.y0 - s, 0), std::min(b.x1 + s, w),
                std::min(b.y1 + s, h)};
    return Clear(taken, w, spaced);
  };

  // Highest priority first; equal ones in the order given.
  std::vector<size_t> order(list.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return list[a].priority > list[b].priority; });

  // The candidates whose dots can be drawn. Dots closer than a line of text
  // are told apart by no name: of two such, the one named first stays,
  // whether or not its name then fits, so that a smaller place is never
  // named in a larger one's place.
  std::vector<Candidate> cands;
  LabelGrid dots(w, h), reaches(w, h);
  for (size_t index : order) {
    const LabelCandidate& lc = list[index];
    if (!std::isfinite(lc.x) || !std::isfinite(lc.y) || std::fabs(lc.x) > 1e6 ||
        std::fabs(lc.y) > 1e6)
      continue;
    const TextSize size = font.measure(lc);
    Candidate c{index, lc.x, lc.y, SpotsFor(lc, size, s), {}, {}};
    if (!inside(c.spots.dot) || !clear(c.spots.dot)) continue;
    const double apart = size.height + s;
    const Rect reach{static_cast<int>(std::floor(c.x - apart)), static_cast<int>(std::floor(c.y - apart)),
                     static_cast<int>(std::ceil(c.x + apart)), static_cast<int>(std::ceil(c.y + apart))};
    if (dots.Any(reach, 0, [&](const LabelGrid::Entry& e) {
          return std::hypot(cands[e.id].x - c.x, cands[e.id].y - c.y) < apart;
        }))
      continue;
    c.reach = c.spots.dot;
    for (const LabelSpot& spot : c.spots.spots) {
      c.room.push_back(inside(spot.box) && clear(spot.box));
      c.reach = Unite(c.reach, spot.text);
    }
    dots.Add(c.spots.dot, cands.size());
    reaches.Add(c.reach, cands.size());
    cands.push_back(std::move(c));
  }

  // The named candidates' dots, names and the boxes around both, as ids
  // 3i, 3i+1 and 3i+2. A name keeps its distance from every other label and
  // dot; two dots need only be told apart.
  LabelGrid placed(w, h);
  auto part = [](size_t k) { return [k](const LabelGrid::Entry& e) { return e.id % 3 == k; }; };
  auto any = [](const LabelGrid::Entry&) { return true; };
  auto apart = [&](const Parts& p, const Parts& q) {
    return !p.box.Overlaps(q.box) && !p.text.Overlaps(q.text, gap) &&
           !p.text.Overlaps(q.dot, gap) && !p.dot.Overlaps(q.text, gap) &&
           !p.dot.Overlaps(q.dot, s);
  };
  std::vector<bool> lost(cands.size(), false);
  size_t now = 0;  // the candidate being named; those before it are done
  // Whether candidate j's name fits at k beside the named ones, `also` and
  // the dots of the candidates between the one being named and j that may
  // yet be named.
  auto free = [&](size_t j, size_t k) {
    const Candidate& c = cands[j];
    if (!c.room[k]) return false;
    const Parts p = c.Part(k);
    return !placed.Any(p.box, 0, part(2)) && !placed.Any(p.text, gap, any) &&
           !placed.Any(p.dot, gap, part(1)) && !placed.Any(p.dot, s, part(0));
  };
  auto fits = [&](size_t j, size_t k, const Parts* also) {
    if (!free(j, k)) return false;
    const Parts p = cands[j].Part(k);
    if (also && !apart(p, *also)) return false;
    return j <= now + 1 || !dots.Any(p.text, gap, [&](const LabelGrid::Entry& e) {
      return e.id > now && e.id < j && !lost[e.id];
    });
  };
  auto nameable = [&](size_t j, const Parts* also) {
    for (size_t k = 0; k < cands[j].room.size(); ++k)
      if (fits(j, k, also)) return true;
    return false;
  };
  auto freeAnywhere = [&](size_t j) {
    for (size_t k = 0; k < cands[j].room.size(); ++k)
      if (free(j, k)) return true;
    return false;
  };

  // Names in order. Where a name has a choice of places, it takes the one
  // that keeps every candidate still to be named nameable: its dot
  // uncovered and room for its name. Where each place costs some candidate,
  // the one costed is the one named last; then the place that covers no
  // dot, or the dot of the one named last.
  // open: whether a candidate could be named beside those named so far, as
  // last found for the candidate `checked` holds (plus one).
  std::vector<bool> open(cands.size(), false);
  std::vector<size_t> checked(cands.size(), 0);
  for (size_t i = 0; i < cands.size(); ++i) {
    const Candidate& c = cands[i];
    now = i;
    std::vector<size_t> choice;
    for (size_t k = 0; k < c.room.size(); ++k)
      if (fits(i, k, nullptr)) choice.push_back(k);
    if (choice.empty()) {
      lost[i] = true;
      continue;
    }
    size_t pick = choice[0];
    if (choice.size() > 1) {
      std::pair<size_t, size_t> best{0, 0};
      for (size_t k : choice) {
        const Parts p = c.Part(k);
        // The first candidate made unnameable, the first whose dot is covered.
        std::pair<size_t, size_t> cost{cands.size(), cands.size()};
        reaches.Any(p.box, gap, [&](const LabelGrid::Entry& e) {
          const size_t j = e.id;
          if (j <= i || j >= cost.first) return false;
          if (p.text.Overlaps(cands[j].spots.dot, gap)) cost.second = std::min(cost.second, j);
          if (lost[j]) return false;
          if (checked[j] != i + 1) {
            checked[j] = i + 1;
            open[j] = nameable(j, nullptr);
            // For good: the named ones only grow.
            lost[j] = !open[j] && !freeAnywhere(j);
          }
          if (open[j] && !nameable(j, &p)) cost.first = j;
          return false;
        });
        if (cost > best) best = cost, pick = k;
        if (cost.first == cands.size() && cost.second == cands.size()) break;
      }
    }
    const Parts p = c.Part(pick);
    PlacedLabel label;
    label.candidate = c.index;
    label.textX = p.text.x0 + s;
    label.textY = p.text.y0 + s;
    label.box = p.box;
    placed.Add(p.dot, 3 * i);
    placed.Add(p.text, 3 * i + 1);
    placed.Add(p.box, 3 * i + 2);
    out.push_back(label);
  }
  return out;
}

void DrawLabels(const std::vector<LabelCandidate>& list, const std::vector<PlacedLabel>& placed,
                int s, const LabelFont& font, Image* image) {
  s = std::max(s, 1);
  for (const PlacedLabel& l : placed) {
    if (l.candidate >= list.size()) continue;
    const LabelCandidate& c = list[l.candidate];
    if (c.dotRadius > 0) {
      // The dot: the text's colour, in a ring of its halo.
      const double r = c.dotRadius, ring = r + s;
      for (int y = static_cast<int>(std::floor(c.y - ring)); y <= c.y + ring; ++y)
        for (int x = static_cast<int>(std::floor(c.x - ring)); x <= c.x + ring; ++x) {
          double d = std::hypot(x + 0.5 - c.x, y + 0.5 - c.y);
          Blend(image, x, y, c.halo, std::clamp(ring + 0.5 - d, 0.0, 1.0));
          Blend(image, x, y, c.colour, std::clamp(r + 0.5 - d, 0.0, 1.0));
        }
    }
    font.draw(image, l.textX, l.textY, c);
  }
}

}  // namespace tessellor
