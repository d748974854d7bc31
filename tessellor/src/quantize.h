// Down to a GIF's 256 colours: a palette made for the picture (median cut
// on a 15-bit histogram, refined by averaging what each entry stands for)
// and every pixel's nearest entry.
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
Indexed Quantize(const Image& image, int maxColours = 256);

}  // namespace tessellor
