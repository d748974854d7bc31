// PNG tiles to pixels, without the system's imaging components: a map of
// fresh tiles decodes each of them, and starting those components costs
// more than decoding a whole map.
#pragma once

#include <string>

#include "image.h"

namespace tessellor {

// True when `bytes` begin with the PNG signature.
bool IsPng(const std::string& bytes);

// A PNG of exactly `side` x `side` pixels to 0xAARRGGBB pixels with straight
// alpha: every colour type and bit depth (16-bit samples keep their high
// byte), palettes and transparency chunks, interlaced or not. Gamma and
// colour profiles are not applied. Chunk checksums are checked, and an
// unknown critical chunk, a damaged or short image stream or any other size
// is refused (false, `out` untouched). The image stream is never inflated
// beyond what such a picture holds, whatever it would inflate to.
bool DecodePng(const std::string& bytes, int side, Image* out);

}  // namespace tessellor
