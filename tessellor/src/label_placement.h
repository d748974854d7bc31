// The one placement of every layer's names (see label_candidate.h): names
// in order of priority, each beside its point where it covers no other name
// and no named place's dot, a larger place never given up for a smaller
// neighbour.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "image.h"
#include "label_candidate.h"

namespace tessellor {

// A text's size as drawn: its cell (ascenders to descenders) and how far
// its baseline is below the cell's top, pixels.
struct TextSize {
  int width = 0, height = 0, ascent = 0;
};
// How a label's text is measured and drawn (top-left corner of its cell at
// x, y, in a halo of `scale` pixels). The placement only measures, so any
// font can be put behind it.
struct LabelFont {
  std::function<TextSize(const LabelCandidate&)> measure;
  std::function<void(Image*, int x, int y, const LabelCandidate&)> draw;
};
// The renderer's bitmap font (font.h), the size nearest the candidate's.
LabelFont BitmapLabelFont();

// Where a candidate's name may go, in order of preference: each place's
// text box (with its halo) and the box around it and the dot.
struct LabelSpot {
  Rect text, box;
};
struct LabelSpots {
  Rect dot;  // the dot with its ring (a point's own room when it has none)
  std::vector<LabelSpot> spots;
};
LabelSpots SpotsFor(const LabelCandidate& c, const TextSize& size, int scale);

// Places the candidates on a width x height picture: each name wholly on
// the picture, a pixel clear of what `taken` marks (width * height bytes,
// non-zero taken; null or empty: nothing), clear of every other placed name
// and dot. `scale` is the map's line scale (1, 2, 3 at magnify 0, 2, 4):
// the gaps between labels grow with it.
std::vector<PlacedLabel> PlaceLabels(const std::vector<LabelCandidate>& candidates, int width,
                                     int height, int scale, const LabelFont& font,
                                     const std::vector<uint8_t>* taken);

// Draws placed names: the dot (dark, in a ring of its halo) and the text.
void DrawLabels(const std::vector<LabelCandidate>& candidates,
                const std::vector<PlacedLabel>& placed, int scale, const LabelFont& font,
                Image* image);

}  // namespace tessellor
