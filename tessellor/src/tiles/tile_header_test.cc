/*
 * Tests CheckTileBytes on hand-built headers. Hex turns hex text into bytes, and PngHead and
 * JpegHead assemble a PNG head and a JFIF head. A case table checks the verdict and also the
 * header fields read, including when the check fails. A last test checks both sides of the byte
 * cap.
 */
#include "tiles/tile_header.h"

#include <gtest/gtest.h>

namespace tessellor {
namespace {

// Takes two hex digits at a time; the loop stops when fewer than two remain, so a trailing odd
// digit is dropped.
std::string Hex(const char* hex) {
  std::string out;
  for (const char* p = hex; p[0] && p[1]; p += 2) out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
  return out;
}

// The signature and IHDR chunk (with its CRC) of a PNG of the given size.
std::string PngHead(const char* ihdrHex) {
  // The fixed prefix is 16 bytes, and ReadPng reads width at byte 16 and height at byte 20. So
  // each constant's own hex starts with the width and height.
  return Hex("89504e470d0a1a0a0000000d49484452") + Hex(ihdrHex);
}
const std::string kPng256 = PngHead("000001000000010008060000005c72a866");
const std::string kPngBomb = PngHead("0000ea600000ea60080600000080d27542");
// Without the trailing CRC bytes this head is exactly the 8 + 8 + 13 bytes ReadPng requires; no
// CRC is ever checked.
const std::string kPng512 = PngHead("00000200000002000806000000");

// A JFIF file's head as encoders write it: SOI, APP0, a quantisation table,
// then the frame (`sof` marker, 8-bit, height, width, three components).
std::string JpegHead(unsigned sof, unsigned w, unsigned h, const std::string& extra = "") {
  // `extra` goes after APP0 and before the quantisation table, so any segment it adds must be
  // stepped over before the frame is reached.
  std::string b = Hex("ffd8ffe000104a46494600010100000100010000");
  b += extra;
  b += Hex("ffdb004300") + std::string(64, '\x10');
  // Height comes before width, matching ReadJpeg, which reads height 3 bytes and width 5 bytes
  // past the segment length.
  b += Hex("ff") + static_cast<char>(sof) + Hex("001108");
  b += static_cast<char>(h >> 8);
  b += static_cast<char>(h & 255);
  b += static_cast<char>(w >> 8);
  b += static_cast<char>(w & 255);
  b += Hex("03012200021101031101");
  // Everything after the frame is never parsed, because ReadJpeg returns at the first frame.
  b += Hex("ffc4001f0000010501010101010100000000000000000102030405060708090a0b");
  b += Hex("ffda000c03010002110311003f00") + std::string(100, '\x55') + Hex("ffd9");
  return b;
}

TEST(TileHeaderTest, ReadsFormatAndSizeBeforeDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
    TileCheck want;
    TileFormat format;
    int width, height;
  };
  // Shared by the cases that cut it short, so their cut points fall at the same offsets.
  const std::string jpeg = JpegHead(0xC0, 256, 256);
  const Case cases[] = {
      {"PNG tile", kPng256 + std::string(500, 'x'), TileCheck::kOk, TileFormat::kPng, 256, 256},
      {"PNG head alone", kPng256, TileCheck::kOk, TileFormat::kPng, 256, 256},
      {"PNG bomb header", kPngBomb + std::string(1000, '\0'), TileCheck::kTooLarge,
       TileFormat::kPng, 60000, 60000},
      {"PNG 512 (a @2x tile)", kPng512, TileCheck::kTooLarge, TileFormat::kPng, 512, 512},
      {"PNG claiming 2^32-1", PngHead("ffffffff000001000806000000"), TileCheck::kTooLarge,
       TileFormat::kPng, 0x7FFFFFFF, 256},
      {"PNG 1x1", PngHead("00000001000000010806000000"), TileCheck::kNotATile, TileFormat::kPng,
       1, 1},
      {"PNG cut inside IHDR", kPng256.substr(0, 20), TileCheck::kNotATile, TileFormat::kPng, 0,
       0},
      {"PNG whose first chunk is not IHDR",
       Hex("89504e470d0a1a0a0000000d49444154000001000000010008060000"), TileCheck::kNotATile,
       TileFormat::kPng, 0, 0},
      {"baseline JPEG tile", jpeg, TileCheck::kOk, TileFormat::kJpeg, 256, 256},
      {"progressive JPEG tile", JpegHead(0xC2, 256, 256), TileCheck::kOk, TileFormat::kJpeg, 256,
       256},
      {"JPEG with an EXIF segment and fill bytes",
       JpegHead(0xC0, 256, 256, Hex("ffe100084578696600ffff")), TileCheck::kOk,
       TileFormat::kJpeg, 256, 256},
      {"JPEG bomb", JpegHead(0xC0, 65535, 65535), TileCheck::kTooLarge, TileFormat::kJpeg, 65535,
       65535},
      {"JPEG 256 wide, 128 high", JpegHead(0xC0, 256, 128), TileCheck::kNotATile,
       TileFormat::kJpeg, 256, 128},
      {"JPEG height left to a later DNL", JpegHead(0xC0, 256, 0), TileCheck::kNotATile,
       TileFormat::kJpeg, 256, 0},
      {"JPEG cut before its frame", jpeg.substr(0, 40), TileCheck::kNotATile, TileFormat::kJpeg,
       0, 0},
      {"JPEG cut inside its frame", jpeg.substr(0, 92), TileCheck::kNotATile, TileFormat::kJpeg,
       0, 0},
      {"JPEG scan before any frame", Hex("ffd8ffda000c03010002110311003f00"),
       TileCheck::kNotATile, TileFormat::kJpeg, 0, 0},
      {"JPEG segment length past the end", Hex("ffd8ffe0ffff4a464946"), TileCheck::kNotATile,
       TileFormat::kJpeg, 0, 0},
      {"JPEG segment length 0", Hex("ffd8ffe00000ffc0001108010001000301"), TileCheck::kNotATile,
       TileFormat::kJpeg, 0, 0},
      {"HTML error page", "<html><body>503 busy</body></html>", TileCheck::kNotATile,
       TileFormat::kUnknown, 0, 0},
      {"GIF", Hex("4749463839610001000100") + std::string(100, 'g'), TileCheck::kNotATile,
       TileFormat::kUnknown, 0, 0},
      {"PNG signature with a flipped byte", "\x89PNG\r\n\x1b\n" + kPng256.substr(8),
       TileCheck::kNotATile, TileFormat::kUnknown, 0, 0},
      {"empty", "", TileCheck::kNotATile, TileFormat::kUnknown, 0, 0},
      {"one byte", "\x89", TileCheck::kNotATile, TileFormat::kUnknown, 0, 0},
      {"a tile header on more bytes than any tile", kPng256 + std::string(kMaxTileBytes, 'x'),
       TileCheck::kTooLarge, TileFormat::kUnknown, 0, 0},
  };
  // h is fresh for each case, so an expected 0 shows that nothing was read. The format is set once
  // the signature matches, even when parsing fails later, while an over-cap body stays kUnknown
  // because the cap is checked before any header is read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileHeader h;
    EXPECT_EQ(CheckTileBytes(c.bytes, 256, &h), c.want);
    EXPECT_EQ(h.format, c.format);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.height);
  }
}

TEST(TileHeaderTest, TheByteCapIsInclusive) {
  // Filling kPng256 up to exactly kMaxTileBytes checks that the cap itself is allowed and one byte
  // more is not, since CheckTileBytes compares with >.
  std::string tile = kPng256;
  tile.resize(kMaxTileBytes, 'x');
  EXPECT_EQ(CheckTileBytes(tile), TileCheck::kOk);
  tile += 'x';
  EXPECT_EQ(CheckTileBytes(tile), TileCheck::kTooLarge);
}

}  // namespace
}  // namespace tessellor
