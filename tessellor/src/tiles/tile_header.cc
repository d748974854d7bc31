#include "tiles/tile_header.h"

#include <cstdint>

namespace tessellor {
namespace {

uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

unsigned Be16(const unsigned char* p) { return (unsigned{p[0]} << 8) | p[1]; }

// Signature, then the IHDR chunk first of all: length 13, type, width and
// height as 32-bit big-endian numbers.
bool ReadPng(const unsigned char* b, size_t n, TileHeader* h) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n < 8) return false;
  for (int i = 0; i < 8; ++i) {
    if (b[i] != kSignature[i]) return false;
  }
  h->format = TileFormat::kPng;
  if (n < 8 + 8 + 13 || Be32(b + 8) != 13 || b[12] != 'I' || b[13] != 'H' || b[14] != 'D' ||
      b[15] != 'R')
    return false;
  const uint32_t w = Be32(b + 16), hgt = Be32(b + 20);
  // Beyond 2^31 a PNG is invalid; clamped so that the size compares as huge.
  h->width = w > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(w);
  h->height = hgt > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(hgt);
  return true;
}

// Start of image, then segments up to the first start-of-frame (baseline,
// progressive, lossless or arithmetic), whose height and width follow the
// precision byte. A scan before any frame, or a segment running past the
// bytes, is not a picture.
bool ReadJpeg(const unsigned char* b, size_t n, TileHeader* h) {
  if (n < 3 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return false;
  h->format = TileFormat::kJpeg;
  size_t at = 2;
  while (at < n) {
    if (b[at] != 0xFF) return false;
    // Any number of fill bytes may precede a marker.
    while (at < n && b[at] == 0xFF) ++at;
    if (at >= n) return false;
    const unsigned marker = b[at++];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || marker == 0x00) return false;
    if (n - at < 2) return false;
    const unsigned length = Be16(b + at);
    if (length < 2 || n - at < length) return false;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      if (length < 8) return false;
      h->height = static_cast<int>(Be16(b + at + 3));
      h->width = static_cast<int>(Be16(b + at + 5));
      return true;
    }
    at += length;
  }
  return false;
}

}  // namespace

TileCheck CheckTileBytes(const std::string& bytes, int side, TileHeader* header) {
  TileHeader h;
  TileCheck result;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() > kMaxTileBytes) {
    result = TileCheck::kTooLarge;
  } else if (!ReadPng(b, bytes.size(), &h) && !ReadJpeg(b, bytes.size(), &h)) {
    result = TileCheck::kNotATile;
  } else if (h.width > side || h.height > side) {
    result = TileCheck::kTooLarge;
  } else if (h.width != side || h.height != side) {
    result = TileCheck::kNotATile;
  } else {
    result = TileCheck::kOk;
  }
  if (header) *header = h;
  return result;
}

}  // namespace tessellor
