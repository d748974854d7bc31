// What a tile's first bytes say it is, read before any decoder sees it: a
// picture decoder allocates what the header claims, so a PNG claiming
// 60000 x 60000 pixels must be turned away here, not by the decoder.
#pragma once

#include <cstddef>
#include <string>

#include "tiles/tile_failure.h"

namespace tessellor {

// The bytes of one tile, from the network, the cache or the extra tile
// folder, are refused beyond the tile server's body cap.
constexpr size_t kMaxTileBytes = kMaxTileBody;

// The side every tile has, in pixels.
constexpr int kTileSide = 256;

enum class TileFormat { kUnknown, kPng, kJpeg };

struct TileHeader {
  TileFormat format = TileFormat::kUnknown;
  int width = 0, height = 0;  // as the header claims
};

enum class TileCheck {
  kOk,
  kNotATile,  // no PNG or JPEG header, a damaged or cut-off one, or a size other than a tile's
  kTooLarge,  // more bytes than any tile has, or a header claiming more pixels than a tile
};

// Reads the format and size from the header (PNG: the IHDR chunk; JPEG: the
// first start-of-frame segment) and checks them against a tile of
// `side` x `side` pixels and the byte cap. `header` (optional) gets what was
// read, also when the check fails.
TileCheck CheckTileBytes(const std::string& bytes, int side = kTileSide,
                         TileHeader* header = nullptr);

}  // namespace tessellor
