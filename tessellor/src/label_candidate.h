// A name some layer of the map would like to show. Every layer hands its
// names to one placement, drawn last, so that no label covers another or a
// named place's dot whichever layer it came from.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "image.h"

namespace tessellor {

struct LabelCandidate {
  enum class Kind { kPlace, kWater, kPeak, kRoad, kOther };
  Kind kind = Kind::kOther;
  std::string text;  // UTF-8
  // The point the label belongs to, pixels (a place's dot, a peak, the
  // middle of a lake).
  double x = 0, y = 0;
  // Larger is placed first and given up last (a capital before a town, a
  // city before a village, a large lake before a pond).
  double priority = 0;
  // A dot of this radius (pixels) is drawn at (x, y) when the label is
  // placed; 0 draws none.
  double dotRadius = 0;
  Pixel colour = Rgb(0, 0, 0);
  Pixel halo = Rgb(255, 255, 255);
  double sizePx = 11;  // the text's em size in pixels
  bool bold = false;   // in the bold face (the larger places)
  // For a name along its road: the line in pixels, x then y per point. Such
  // a name has no dot; it is placed where the line has room for it, after
  // the names beside their points and clear of them.
  std::vector<double> along;
  // The name belongs to something drawn beneath the web-map tiles (the
  // offline geography): it shows only where no tile does, and is given up
  // where a tile would hide all of it.
  bool beneathTiles = false;
  // A layer drawn later shows this place itself (a map file over the
  // geography): the name is not placed.
  bool withdrawn = false;
};

// A name as placed: its candidate (an index into the list handed to the
// placement), where its text goes and the box its dot, text and halo take
// (for a name along a line, the box around all its letters; textX and
// textY are then unused).
struct PlacedLabel {
  size_t candidate = 0;
  int textX = 0, textY = 0;  // the text's top-left corner
  Rect box;
};

}  // namespace tessellor
