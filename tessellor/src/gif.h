// GIF89a output of an indexed picture: one image, global colour table, LZW.
#pragma once

#include <string>

#include "quantize.h"

namespace tessellor {

std::string EncodeGif(const Indexed& picture);

}  // namespace tessellor
