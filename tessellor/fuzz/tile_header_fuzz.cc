// The tile header check (PNG's IHDR, JPEG's start of frame) on any bytes,
// at the tile's side and at others.
#include <string>

#include "tiles/tile_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessellor;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  TileHeader header;
  CheckTileBytes(bytes, kTileSide, &header);
  CheckTileBytes(bytes, 1, nullptr);
  return 0;
}
