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
    if (ok && n > 0 &&
        (c < (n == 1   ? 0x80u
              : n == 2 ? 0x800u
                       : 0x10000u) ||
         c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)))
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
    int c0 = std::clamp(b.x0 / kCell, 0, cols_ - 1),
        c1 = std::clamp((b.x1 - 1) / kCell, 0, cols_ - 1);
    int r0 = std::clamp(b.y0 / kCell, 0, rows_ - 1),
        r1 = std::clamp((b.y1 - 1) / kCell, 0, rows_ - 1);
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) f(cells_[static_cast<size_t>(r) * cols_ + c]);
  }
  int cols_, rows_;
  mutable std::vector<std::vector<Entry>> cells_;
};

// Counts of taken pixels over any rectangle in constant time: a table of
// the counts above and left of each pixel corner.
class TakenCounts {
 public:
  TakenCounts(const std::vector<uint8_t>* taken, int w, int h) : w_(w) {
    if (!taken) return;
    sums_.assign(static_cast<size_t>(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y) {
      uint32_t row = 0;
      for (int x = 0; x < w; ++x) {
        row += (*taken)[static_cast<size_t>(y) * w + x] != 0;
        At(x + 1, y + 1) = At(x + 1, y) + row;
      }
    }
  }
  // Whether no pixel of `b` (within the picture) is taken.
  bool Clear(const Rect& b) const {
    if (sums_.empty() || b.Empty()) return true;
    return At(b.x1, b.y1) - At(b.x0, b.y1) - At(b.x1, b.y0) + At(b.x0, b.y0) == 0;
  }

 private:
  uint32_t& At(int x, int y) { return sums_[static_cast<size_t>(y) * (w_ + 1) + x]; }
  uint32_t At(int x, int y) const { return sums_[static_cast<size_t>(y) * (w_ + 1) + x]; }
  int w_;
  std::vector<uint32_t> sums_;
};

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
  double x, y, priority;
  LabelSpots spots;
  std::vector<bool> room;  // the name there is on the picture and clear of `taken`
  Rect reach;              // the dot and every place of the name
  Parts Part(size_t k) const { return Parts{spots.dot, spots.spots[k].text, spots.spots[k].box}; }
};

constexpr size_t kMostSpots = 16;

// Names along lines, after the names beside their points (`out`): in
// order, each where its letters are on the picture, clear of `taken` and
// of every label placed before it.
void PlaceAlongLines(const std::vector<LabelCandidate>& list, const std::vector<size_t>& order,
                     int w, int h, int s, const LabelFont& font,
                     const TakenCounts& taken, std::vector<PlacedLabel>* out) {
  if (!font.layoutAlong) return;
  const int gap = 3 * s;
  LabelGrid placed(w, h);
  for (const PlacedLabel& l : *out) placed.Add(l.box, 0);
  std::vector<Rect> boxes;
  for (size_t index : order) {
    const LabelCandidate& c = list[index];
    if (c.along.size() < 4 || c.along.size() % 2 ||
        !std::all_of(c.along.begin(), c.along.end(),
                     [](double v) { return std::isfinite(v) && std::fabs(v) <= 1e6; }) ||
        !font.layoutAlong(c, &boxes) || boxes.empty())
      continue;
    Rect all = boxes[0];
    bool ok = true;
    for (const Rect& b : boxes) {
      all = Unite(all, b);
      const Rect spaced{std::max(b.x0 - s, 0), std::max(b.y0 - s, 0), std::min(b.x1 + s, w),
                        std::min(b.y1 + s, h)};
      ok = b.x0 >= 0 && b.y0 >= 0 && b.x1 <= w && b.y1 <= h && taken.Clear(spaced) &&
           !placed.Any(b, gap, [](const LabelGrid::Entry&) { return true; });
      if (!ok) break;
    }
    if (!ok) continue;
    for (const Rect& b : boxes) placed.Add(b, 0);
    PlacedLabel label;
    label.candidate = index;
    label.textX = all.x0;
    label.textY = all.y0;
    label.box = all;
    out->push_back(label);
  }
}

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

namespace {

// The dot with its ring and a pixel around.
Rect DotRect(const LabelCandidate& c, int s) {
  const double r = c.dotRadius;
  return Rect{static_cast<int>(std::floor(c.x - r - s)), static_cast<int>(std::floor(c.y - r - s)),
              static_cast<int>(std::ceil(c.x + r + s)), static_cast<int>(std::ceil(c.y + r + s))};
}

}  // namespace

LabelSpots SpotsFor(const LabelCandidate& c, const TextSize& size, int s) {
  LabelSpots out;
  const double r = c.dotRadius;
  out.dot = DotRect(c, s);
  const int textW = size.width, textH = size.height;
  const int cx = static_cast<int>(std::lround(c.x)), cy = static_cast<int>(std::lround(c.y));
  const int away = static_cast<int>(std::ceil(r)) + 2 * s;
  // The text's top-left corner: right, left, above, below the dot, then
  // beside the four corners. Its visible letters sit between the cell's second row
  // and its baseline.
  const int midY = cy - size.ascent / 2 - s;
  const int above = cy - away - size.ascent - s, below = cy + away - s;
  // Beside a corner the text can come nearer the dot.
  const int corner = static_cast<int>(std::ceil(r * 0.7)) + 2 * s;
  const int upper = cy - corner - size.ascent - s, lower = cy + corner - s;
  // Last, above and below a half line further off, clear of a
  // neighbour's dot level with this one.
  const int further = size.height / 2;
  const int at[][2] = {{cx + away, midY},
                       {cx - away - textW, midY},
                       {cx - textW / 2, above},
                       {cx - textW / 2, below},
                       {cx + corner, upper},
                       {cx + corner, lower},
                       {cx - corner - textW, upper},
                       {cx - corner - textW, lower},
                       {cx - textW / 2, above - further},
                       {cx - textW / 2, below + further}};
  for (const auto& p : at) {
    LabelSpot spot;
    spot.text = Rect{p[0] - s, p[1] - s, p[0] + textW + s, p[1] + textH + s};
    spot.box = Unite(out.dot, spot.text);
    out.spots.push_back(spot);
  }
  return out;
}

std::vector<PlacedLabel> PlaceLabels(const std::vector<LabelCandidate>& list, int w, int h, int s,
                                     const LabelFont& font, const std::vector<uint8_t>* taken) {
  std::vector<PlacedLabel> out;
  if (w <= 0 || h <= 0 || list.empty()) return out;
  if (taken && taken->size() != static_cast<size_t>(w) * h) taken = nullptr;
  s = std::max(s, 1);
  const int gap = 3 * s;
  auto inside = [&](const Rect& b) { return b.x0 >= 0 && b.y0 >= 0 && b.x1 <= w && b.y1 <= h; };
  const TakenCounts takenCounts(taken, w, h);
  auto clear = [&](const Rect& b) {
    Rect spaced{std::max(b.x0 - s, 0), std::max(b.y0 - s, 0), std::min(b.x1 + s, w),
                std::min(b.y1 + s, h)};
    return takenCounts.Clear(spaced);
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
    if (lc.withdrawn) continue;
    if (!lc.along.empty()) continue;  // placed after these
    if (!std::isfinite(lc.x) || !std::isfinite(lc.y) || std::fabs(lc.x) > 1e6 ||
        std::fabs(lc.y) > 1e6)
      continue;
    const Rect dot = DotRect(lc, s);
    if (!inside(dot) || !clear(dot)) continue;
    const TextSize size = font.measure(lc);
    const double apart = size.height + s;
    const Rect near{
        static_cast<int>(std::floor(lc.x - apart)), static_cast<int>(std::floor(lc.y - apart)),
        static_cast<int>(std::ceil(lc.x + apart)), static_cast<int>(std::ceil(lc.y + apart))};
    if (dots.Any(near, 0, [&](const LabelGrid::Entry& e) {
          return std::hypot(cands[e.id].x - lc.x, cands[e.id].y - lc.y) < apart;
        }))
      continue;
    Candidate c{index, lc.x, lc.y, lc.priority, SpotsFor(lc, size, s), {}, {}};
    if (c.spots.spots.size() > kMostSpots) c.spots.spots.resize(kMostSpots);
    c.reach = c.spots.dot;
    for (const LabelSpot& spot : c.spots.spots) {
      c.room.push_back(inside(spot.box) && clear(spot.box));
      c.reach = Unite(c.reach, spot.text);
    }
    dots.Add(c.spots.dot, cands.size());
    reaches.Add(c.reach, cands.size());
    cands.push_back(std::move(c));
  }
  const size_t n = cands.size();

  // The placed names' dots, texts and the boxes around both. An entry is
  // (candidate * kMostSpots + spot) * 3 + part and stands while its
  // candidate is at that spot: a name moved or given up leaves stale ones.
  std::vector<int> at(n, -1);  // each candidate's spot, -1 while unnamed
  LabelGrid placed(w, h);
  auto who = [](size_t id) { return id / 3 / kMostSpots; };
  auto current = [&](const LabelGrid::Entry& e) {
    return at[who(e.id)] == static_cast<int>(e.id / 3 % kMostSpots);
  };
  auto part = [&](size_t k) {
    return [k, &current](const LabelGrid::Entry& e) { return e.id % 3 == k && current(e); };
  };
  // A name keeps `gap` from the whole box of every other label; two dots
  // need only be told apart.
  auto apart = [&](const Parts& p, const Parts& q) {
    return !p.box.Overlaps(q.box) && !p.text.Overlaps(q.box, gap) && !p.box.Overlaps(q.text, gap) &&
           !p.dot.Overlaps(q.dot, s);
  };
  std::vector<uint16_t> entered(n, 0);  // the spots with entries, a bit each
  auto put = [&](size_t i, size_t k) {
    at[i] = static_cast<int>(k);
    if (entered[i] & (1u << k)) return;
    entered[i] |= static_cast<uint16_t>(1u << k);
    const Parts p = cands[i].Part(k);
    const size_t id = (i * kMostSpots + k) * 3;
    placed.Add(p.dot, id);
    placed.Add(p.text, id + 1);
    placed.Add(p.box, id + 2);
  };
  // Whether candidate j's name fits at k beside the named ones.
  auto free = [&](size_t j, size_t k) {
    const Candidate& c = cands[j];
    if (!c.room[k]) return false;
    const Parts p = c.Part(k);
    return !placed.Any(p.box, 0, part(2)) && !placed.Any(p.text, gap, part(2)) &&
           !placed.Any(p.box, gap, part(1)) && !placed.Any(p.dot, s, part(0));
  };
  // The named candidates in the way of j's name at k.
  auto blockers = [&](size_t j, size_t k) {
    std::vector<size_t> in;
    const Parts p = cands[j].Part(k);
    auto note = [&](const Rect& r, int g) {
      placed.Any(r, g, [&](const LabelGrid::Entry& e) {
        const size_t o = who(e.id);
        if (o != j && current(e) && !apart(p, cands[o].Part(static_cast<size_t>(at[o]))) &&
            std::find(in.begin(), in.end(), o) == in.end())
          in.push_back(o);
        return false;
      });
    };
    note(p.box, gap);
    return in;
  };

  std::vector<bool> lost(n, false);
  size_t now = 0;  // the candidate being named; those before it are done
  // Whether candidate j's name fits at k beside the named ones, `also` and
  // the dots of the candidates between the one being named and j that may
  // yet be named.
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

  // The boxes names left or came to other than in order (moved aside or
  // given up for a larger place), and when each candidate was last tried:
  // an unnamed candidate may find room only where one of these has changed
  // since.
  std::vector<Rect> changes;
  std::vector<size_t> tried(n, 0);
  // Where no place is free for i's name: a place where each name in the
  // way moves to another of its places, clear of i there (three at most),
  // or is given up when it is of lower priority than i (with `evict`). A name moved aside
  // may give up lower ones in its own way too. True when i is named so;
  // otherwise nothing changes.
  auto lower = [&](size_t o, size_t i) { return cands[o].priority < cands[i].priority; };
  // Whether o's name at m would cover the dot of a place before i, named
  // or not: a name moved aside does not land on a larger place's dot (one
  // still unnamed might take its room otherwise).
  auto coversDot = [&](size_t o, size_t m, size_t i) {
    return dots.Any(cands[o].Part(m).text, gap,
                    [&](const LabelGrid::Entry& e) { return e.id < i && e.id != o; });
  };
  auto makeRoom = [&](size_t i, bool evict) {
    const Candidate& c = cands[i];
    std::vector<std::pair<size_t, int>> undo;  // (candidate, its spot before)
    auto set = [&](size_t o, int k) {
      undo.emplace_back(o, at[o]);
      if (k < 0)
        at[o] = -1;
      else
        put(o, static_cast<size_t>(k));
    };
    for (size_t k = 0; k < c.room.size(); ++k) {
      if (!c.room[k]) continue;
      const std::vector<size_t> in = blockers(i, k);
      const size_t lowerOnes = static_cast<size_t>(
          std::count_if(in.begin(), in.end(), [&](size_t o) { return lower(o, i); }));
      if (in.empty() || (evict ? in.size() - lowerOnes > 3 : in.size() > 3 || lowerOnes > 0))
        continue;
      const Parts p = c.Part(k);
      undo.clear();
      for (size_t o : in) set(o, -1);
      bool ok = true;
      for (size_t j = 0; j < in.size() && ok; ++j) {
        const size_t o = in[j];
        if (evict && lower(o, i)) continue;  // given up
        const int was = undo[j].second;
        // The place that gives up fewest names, the first of those.
        int best = -1;
        std::vector<size_t> bestIn;
        for (size_t m = 0; m < cands[o].room.size(); ++m) {
          if (static_cast<int>(m) == was || !cands[o].room[m] || !apart(cands[o].Part(m), p) ||
              coversDot(o, m, i))
            continue;
          // Without giving up names, a free place will do.
          if (!evict && !free(o, m)) continue;
          std::vector<size_t> its = evict ? blockers(o, m) : std::vector<size_t>();
          if (!std::all_of(its.begin(), its.end(), [&](size_t q) { return evict && lower(q, i); }))
            continue;
          if (best < 0 || its.size() < bestIn.size()) best = static_cast<int>(m), bestIn = its;
          if (its.empty()) break;
        }
        if (best < 0) {
          ok = false;
          break;
        }
        for (size_t q : bestIn) set(q, -1);
        set(o, best);
      }
      if (ok) {
        for (const auto& [o, was] : undo) {
          if (was >= 0) changes.push_back(cands[o].Part(static_cast<size_t>(was)).box);
          if (at[o] >= 0) changes.push_back(cands[o].Part(static_cast<size_t>(at[o])).box);
          if (at[o] < 0) tried[o] = 0;  // given up: to be tried again
        }
        put(i, k);
        return true;
      }
      for (size_t u = undo.size(); u-- > 0;) at[undo[u].first] = undo[u].second;
    }
    return false;
  };

  // Names in order. Where a name has a choice of places, it takes the one
  // that keeps every candidate still to be named nameable: its dot
  // uncovered and room for its name. Where each place costs some candidate,
  // the one costed is the one named last; then the place that covers no
  // dot, or the dot of the one named last. Where none is free, the names in
  // its way may move aside.
  // open: whether a candidate could be named beside those named so far, as
  // last found for the candidate `checked` holds (plus one).
  std::vector<bool> open(n, false);
  std::vector<size_t> checked(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const Candidate& c = cands[i];
    now = i;
    std::vector<size_t> choice;
    for (size_t k = 0; k < c.room.size(); ++k)
      if (fits(i, k, nullptr)) choice.push_back(k);
    if (choice.empty()) {
      if (!makeRoom(i, false)) lost[i] = true;
      tried[i] = changes.size();
      continue;
    }
    size_t pick = choice[0];
    if (choice.size() > 1) {
      std::pair<size_t, size_t> best{0, 0};
      for (size_t k : choice) {
        const Parts p = c.Part(k);
        // The first candidate made unnameable, the first whose dot is covered.
        std::pair<size_t, size_t> cost{n, n};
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
        if (cost.first == n && cost.second == n) break;
      }
    }
    put(i, pick);
  }

  // A larger place is never left out while a smaller one is named in its
  // way. In order, a name finds every place held by larger ones; that
  // changes only where names moved aside since, so an unnamed candidate is
  // tried again there, and may give up names of lower priority, which then
  // try again. Each round names
  // higher ones in place of lower ones, so it ends; the bound is a guard.
  for (int round = 0; round < 64; ++round) {
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
      if (at[i] >= 0) continue;
      const Candidate& c = cands[i];
      bool near = false;
      for (size_t t = tried[i]; t < changes.size() && !near; ++t)
        near = changes[t].Overlaps(c.reach, gap);
      tried[i] = changes.size();
      if (!near) continue;
      bool named = false;
      for (size_t k = 0; k < c.room.size() && !named; ++k)
        if (free(i, k)) put(i, k), named = true;
      if (!named) named = makeRoom(i, false) || makeRoom(i, true);
      changed = changed || named;
    }
    if (!changed) break;
  }

  for (size_t i = 0; i < n; ++i) {
    if (at[i] < 0) continue;
    const Parts p = cands[i].Part(static_cast<size_t>(at[i]));
    PlacedLabel label;
    label.candidate = cands[i].index;
    label.textX = p.text.x0 + s;
    label.textY = p.text.y0 + s;
    label.box = p.box;
    out.push_back(label);
  }
  PlaceAlongLines(list, order, w, h, s, font, takenCounts, &out);
  return out;
}

void DrawLabels(const std::vector<LabelCandidate>& list, const std::vector<PlacedLabel>& placed,
                int s, const LabelFont& font, Image* image) {
  s = std::max(s, 1);
  for (const PlacedLabel& l : placed) {
    if (l.candidate >= list.size()) continue;
    const LabelCandidate& c = list[l.candidate];
    if (!c.along.empty()) {
      if (font.drawAlong) font.drawAlong(image, c);
      continue;
    }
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
