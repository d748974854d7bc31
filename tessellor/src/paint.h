// Small anti-aliased drawing on an Image: the strokes and boxes that the
// offline geography, the graticule and the text are made of. Coordinates are
// in pixels with pixel (x, y) covering [x, x+1) x [y, y+1); anything outside
// the image is clipped.
#pragma once

#include "image.h"

namespace tessellor {

// How much larger lines and text are drawn at a magnify setting (0, 2, 4).
int MagnifyScale(int magnify);

// Mixes `colour` over pixel (x, y) with weight `alpha` (0..1).
void Blend(Image* image, int x, int y, Pixel colour, double alpha);
// The rectangle [x0, x1) x [y0, y1).
void FillRect(Image* image, int x0, int y0, int x1, int y1, Pixel colour, double alpha);

// Trims the segment (x0, y0)-(x1, y1) to the box from (lo_x, lo_y) to
// (hi_x, hi_y); false when nothing of it is left.
bool ClipSegment(double& x0, double& y0, double& x1, double& y1, double lo_x, double lo_y,
                 double hi_x, double hi_y);

struct Pen {
  Pixel colour = Rgb(0, 0, 0);
  double width = 1;
  double opacity = 1;
  // Dashes along the line, in pixels; dashOn 0 draws it solid.
  double dashOn = 0, dashOff = 0;
};

// A polyline drawn point by point; dashes run on across its corners.
class PolylinePainter {
 public:
  PolylinePainter(Image* image, const Pen& pen) : image_(image), pen_(pen) {}
  void MoveTo(double x, double y);
  void LineTo(double x, double y);

 private:
  void Segment(double x0, double y0, double x1, double y1);
  Image* image_;
  Pen pen_;
  double x_ = 0, y_ = 0;
  double dashPos_ = 0;  // how far into the on+off period the pen is
};

}  // namespace tessellor
