// The tile header check and the PNG decoder on any bytes.
#include <string>

#include "image.h"
#include "tiles/png_decoder.h"
#include "tiles/tile_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessellor;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  TileHeader header;
  if (CheckTileBytes(bytes, kTileSide, &header) != TileCheck::kOk) return 0;
  Image image(1, 1);
  DecodePng(bytes, kTileSide, &image);
  return 0;
}
