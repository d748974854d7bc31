// Down to a GIF's 256 colours: a palette made for the picture (median cut
// on a 15-bit histogram, refined by averaging what each entry stands for)
// and every pixel's nearest entry. Smooth gradients, which would show bands
// of flat colour, are dithered: where a pixel's colour is not in the palette
// and none of its eight neighbours differs from it by more than a few levels,
// it takes one of the two entries that bracket it, in an ordered (8 x 8
// Bayer) pattern whose mix averages to its colour. Edges, text and lines,
// and colours the palette holds, are left as they are.
#pragma once

#include <cstdint>
#include <vector>

#include "image.h"

namespace tessellor {

struct Indexed {
  int width = 0, height = 0;
  std::vector<Pixel> palette;  // at most 256 entries, opaque
  std::vector<uint8_t> px;     // rows top to bottom
};

// `maxColours` 2..256.
Indexed Quantize(const Image& image, int maxColours = 256, bool dither = true);

}  // namespace tessellor
