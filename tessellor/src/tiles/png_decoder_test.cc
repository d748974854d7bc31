/*
 * Checks DecodePng against pictures the test builds itself: samples come from a formula, are
 * filtered, deflated and wrapped in chunks. Expected rebuilds each pixel from the same formula, so
 * any colour type, depth, interlace or size can be compared pixel by pixel. Other cases take a
 * good tile and break it, by size, checksum, filter, short or missing data, or unknown chunks.
 * They check that it is refused and that the output is left unchanged. A last test flips bytes
 * behind mended checksums and accepts either result, as long as the decoder survives it.
 */
#include "tiles/png_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace tessellor {
namespace {

// Writes most significant byte first, as PNG stores lengths and CRCs.
void Put32(std::string* s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s->push_back(static_cast<char>((v >> shift) & 255));
}

// Length, then type and data, then a CRC over type and data: the same span the decoder checks.
std::string Chunk(const std::string& type, const std::string& data) {
  std::string c;
  Put32(&c, static_cast<uint32_t>(data.size()));
  const std::string body = type + data;
  c += body;
  Put32(&c, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                        static_cast<uInt>(body.size()))));
  return c;
}

// The 13 IHDR bytes, with compression and filter methods at 0 so that the header is accepted.
std::string Header(int side, int depth, int colour, int interlace) {
  std::string h;
  Put32(&h, side);
  Put32(&h, side);
  h += {static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlace)};
  return h;
}

// compress2 writes a zlib stream, header and checksum included, which is what inflate expects.
std::string Deflate(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&z[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  z.resize(size);
  return z;
}

// An independent Paeth for the encoder side, so the decoder is not checked against its own code.
int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A picture as samples: sample(x, y, channel) at the picture's depth.
struct Kind {
  const char* name;
  // colour and depth use PNG's codes; interlace 1 means Adam7.
  int colour, depth, interlace;
};

// Palette pictures use five entries, or all their depth allows.
unsigned PaletteSize(const Kind& s) { return std::min(5u, 1u << s.depth); }

int ChannelsOf(int colour) { return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }

// A sample depends on position and channel. At (0, 0), channels 0, 1 and 2 give 0, 101 and 202,
// which the colour-key test relies on.
unsigned Sample(const Kind& s, int x, int y, int c) {
  const unsigned max = (1u << s.depth) - 1;
  unsigned v = static_cast<unsigned>(x * 7 + y * 13 + c * 101 + (x * y) % 17);
  if (s.colour == 3) return v % PaletteSize(s);
  // v * 257 repeats v in both bytes, and + c makes the low byte differ. Only the high byte should
  // survive decoding: x = 1, y = 0, c = 0 gives 0x0707, which decodes to 7.
  return s.depth == 16 ? (v * 257 + c) & 0xFFFF : v & max;
}

// The rows of one pass, each behind its filter byte; filters take turns so
// that every kind is undone.
std::string PassBytes(const Kind& s, int side, int x0, int y0, int dx, int dy) {
  const int ch = ChannelsOf(s.colour);
  // The same ceiling division as the decoder. An empty pass yields no bytes at all.
  const int w = side > x0 ? (side - x0 + dx - 1) / dx : 0;
  const int h = side > y0 ? (side - y0 + dy - 1) / dy : 0;
  if (!w || !h) return "";
  const size_t rowBytes = (static_cast<size_t>(w) * ch * s.depth + 7) / 8;
  // Used for the encoder's left neighbour. It is at least 1, as in the decoder.
  const size_t bpp = std::max<size_t>(1, static_cast<size_t>(ch) * s.depth / 8);
  std::string out;
  std::vector<unsigned char> prev(rowBytes, 0), row(rowBytes);
  for (int r = 0; r < h; ++r) {
    std::fill(row.begin(), row.end(), 0);
    size_t bit = 0;
    for (int i = 0; i < w; ++i)
      for (int c = 0; c < ch; ++c) {
        const unsigned v = Sample(s, x0 + i * dx, y0 + r * dy, c);
        if (s.depth == 16) {
          row[bit / 8] = static_cast<unsigned char>(v >> 8);
          row[bit / 8 + 1] = static_cast<unsigned char>(v);
        } else if (s.depth == 8) {
          row[bit / 8] = static_cast<unsigned char>(v);
        } else {
          // Packs samples from the high bits down. At depth 2, bit 2 gets shift 8 - 2 - 2 = 4.
          row[bit / 8] |= static_cast<unsigned char>(v << (8 - s.depth - bit % 8));
        }
        bit += s.depth;
      }
    // Filters cycle 0 to 4 down the rows, so any pass of five or more rows uses all five.
    const int filter = r % 5;
    out.push_back(static_cast<char>(filter));
    for (size_t i = 0; i < rowBytes; ++i) {
      // Predictions come from unfiltered bytes, the current row and the previous one, just as the
      // decoder reconstructs them.
      const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      const int pred = filter == 1   ? a
                       : filter == 2 ? b
                       : filter == 3 ? (a + b) / 2
                       : filter == 4 ? Paeth(a, b, c)
                                     : 0;
      // The char cast makes the difference wrap modulo 256, which the decoder's addition undoes.
      out.push_back(static_cast<char>(row[i] - pred));
    }
    prev = row;
  }
  return out;
}

// Five ARGB entries with different alphas, so both tRNS and its absence can be seen.
const Pixel kPalette[5] = {0xFF102030, 0x80405060, 0x00708090, 0xFFA0B0C0, 0xFFD0E0F0};

std::string Encode(const Kind& s, int side) {
  std::string raw;
  if (s.interlace) {
    const int adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    // Passes are concatenated in Adam7 order into one stream, as the decoder consumes them.
    for (const auto& p : adam7) raw += PassBytes(s, side, p[0], p[1], p[2], p[3]);
  } else {
    raw = PassBytes(s, side, 0, 0, 1, 1);
  }
  std::string png = "\x89PNG\r\n\x1a\n";
  png += Chunk("IHDR", Header(side, s.depth, s.colour, s.interlace));
  // An ancillary chunk the decoder has to skip.
  png += Chunk("tEXt", std::string("Comment\0ignored", 15));
  if (s.colour == 3) {
    std::string plte, trns;
    for (unsigned i = 0; i < PaletteSize(s); ++i) {
      const Pixel p = kPalette[i];
      plte += {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
      trns.push_back(static_cast<char>(p >> 24));
    }
    // Only three alphas go into tRNS, leaving later entries opaque. At depth 1, substr just keeps
    // both entries.
    png += Chunk("PLTE", plte) + Chunk("tRNS", trns.substr(0, 3));
  }
  // The stream split over two chunks, as encoders do.
  const std::string z = Deflate(raw);
  // The stream is cut mid-way, so the decoder must carry inflate state from one IDAT to the next.
  png += Chunk("IDAT", z.substr(0, z.size() / 2)) + Chunk("IDAT", z.substr(z.size() / 2));
  return png + Chunk("IEND", "");
}

// Rebuilds the expected ARGB pixel from Sample, using the decoder's scaling: at depth 4, sample 5
// becomes 5 * 255 / 15 = 85.
Pixel Expected(const Kind& s, int x, int y) {
  auto to8 = [&](unsigned v) { return s.depth == 16 ? v >> 8 : v * 255 / ((1u << s.depth) - 1); };
  auto argb = [](unsigned a, unsigned r, unsigned g, unsigned b) {
    return (Pixel{a} << 24) | (Pixel{r} << 16) | (Pixel{g} << 8) | b;
  };
  auto v = [&](int c) { return to8(Sample(s, x, y, c)); };
  switch (s.colour) {
    case 0:
      return argb(255, v(0), v(0), v(0));
    case 2:
      return argb(255, v(0), v(1), v(2));
    case 3: {
      const Pixel p = kPalette[Sample(s, x, y, 0)];
      // Only the first three entries have their alpha in tRNS.
      return Sample(s, x, y, 0) < 3 ? p : (p | 0xFF000000u);
    }
    case 4:
      return argb(v(1), v(0), v(0), v(0));
    default:
      return argb(v(3), v(0), v(1), v(2));
  }
}

TEST(PngDecoder, EveryColourTypeDepthAndInterlaceGivesThePixels) {
  const Kind kinds[] = {
      {"grey 1", 0, 1, 0},       {"grey 2", 0, 2, 1},         {"grey 4", 0, 4, 0},
      {"grey 8", 0, 8, 1},       {"grey 16", 0, 16, 0},       {"rgb 8", 2, 8, 0},
      {"rgb 8 adam7", 2, 8, 1},  {"rgb 16", 2, 16, 1},        {"palette 1", 3, 1, 0},
      {"palette 2", 3, 2, 0},    {"palette 4", 3, 4, 1},      {"palette 8", 3, 8, 0},
      {"grey+alpha 8", 4, 8, 0}, {"grey+alpha 16", 4, 16, 1}, {"rgba 8", 6, 8, 0},
      {"rgba 8 adam7", 6, 8, 1}, {"rgba 16", 6, 16, 0},
  };
  for (const Kind& s : kinds) {
    // 256 is the tile; 13 has passes of every odd size, and empty ones.
    for (int side : {256, 13}) {
      Image img;
      // Side 13 with Adam7 includes passes of width or height 0, which must produce no bytes.
      ASSERT_TRUE(DecodePng(Encode(s, side), side, &img)) << s.name << " " << side;
      ASSERT_EQ(img.width, side);
      ASSERT_EQ(img.height, side);
      // Every mismatch is counted, but only the first is reported, to keep a failure readable.
      int wrong = 0;
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
          if (img.at(x, y) != Expected(s, x, y) && wrong++ == 0)
            ADD_FAILURE() << s.name << " " << side << " at " << x << "," << y << ": " << std::hex
                          << img.at(x, y) << " not " << Expected(s, x, y);
      EXPECT_EQ(wrong, 0) << s.name << " " << side;
    }
  }
}

TEST(PngDecoder, TransparentColourKeysOfGreyAndRgb) {
  // Grey 8: sample 0 at (0,0) is the key. RGB 8: the key is (0,101,202).
  const Kind grey{"grey", 0, 8, 0}, rgb{"rgb", 2, 8, 0};
  for (const Kind& s : {grey, rgb}) {
    std::string png = Encode(s, 16);
    // Grey uses a 2-byte key of 0. RGB uses 0, 101 and 202 as 16-bit values, which matches the
    // samples at (0, 0).
    std::string key = s.colour == 0 ? std::string("\0\0", 2) : std::string("\0\0\0\x65\0\xca", 6);
    // tRNS goes after the header and before the data.
    const size_t idat = png.find("IDAT") - 4;
    // idat is the offset of the first IDAT chunk's length field, so tRNS lands just ahead of the
    // data.
    png.insert(idat, Chunk("tRNS", key));
    Image img;
    ASSERT_TRUE(DecodePng(png, 16, &img)) << s.name;
    // (0, 0) matches the key and becomes transparent; (1, 0) has samples of 7 and more and stays
    // opaque.
    EXPECT_EQ(img.at(0, 0) >> 24, 0u) << s.name;
    EXPECT_EQ(img.at(1, 0) >> 24, 255u) << s.name;
  }
}

TEST(PngDecoder, RefusesWhatIsNotAWholeTileOfThatSize) {
  const Kind rgba{"rgba", 6, 8, 0};
  const std::string good = Encode(rgba, 256);
  Image img;
  ASSERT_TRUE(DecodePng(good, 256, &img));
  // find gives the type's offset; 4 back is the chunk's start.
  const size_t idat = good.find("IDAT") - 4;
  std::string badCrc = good;
  // Flips one bit inside the first IDAT chunk, so its stored CRC no longer matches.
  badCrc[idat + 20] ^= 1;
  // A header and raw rows whose first filter byte is 9.
  std::string raw(1 + 256 * 4, '\0');
  // A whole RGBA 8 row is 1 + 1024 bytes; filter 9 is not one of 0 to 4.
  raw[0] = 9;
  std::string rows = raw;
  for (int i = 1; i < 256; ++i) rows += std::string(1 + 256 * 4, '\0');
  auto with = [&](const std::string& chunks) {
    return std::string("\x89PNG\r\n\x1a\n") + Chunk("IHDR", Header(256, 8, 6, 0)) + chunks +
           Chunk("IEND", "");
  };
  // Zeros inflating far past the picture: read no further than it.
  const std::string flood = Deflate(std::string(64 << 20, '\0'));
  // Decoding into a copy of this 3 x 3 image shows whether a refusal leaves the output as it was.
  Image untouched(3, 3, 7);
  const struct {
    const char* name;
    std::string bytes;
    int side;
    bool decodes;
  } cases[] = {
      {"the tile", good, 256, true},
      {"another size", good, 512, false},
      {"a smaller picture", Encode(rgba, 128), 256, false},
      {"not a PNG", "GIF89a" + good.substr(6), 256, false},
      {"cut inside the data", good.substr(0, idat + 100), 256, false},
      {"a damaged checksum", badCrc, 256, false},
      {"an unknown filter", with(Chunk("IDAT", Deflate(rows))), 256, false},
      {"too little data", with(Chunk("IDAT", Deflate(rows.substr(0, rows.size() / 2)))), 256,
       false},
      {"no data", with(""), 256, false},
      {"data that is no zlib stream", with(Chunk("IDAT", "not deflated")), 256, false},
      {"an unknown critical chunk", with(Chunk("ZZZZ", "x") + Chunk("IDAT", Deflate(raw))), 256,
       false},
      {"a palette picture without a palette",
       std::string("\x89PNG\r\n\x1a\n") + Chunk("IHDR", Header(256, 8, 3, 0)) +
           Chunk("IDAT", Deflate(std::string(257 * 256, '\0'))) + Chunk("IEND", ""),
       256, false},
      {"a flood of data", with(Chunk("IDAT", flood)), 256, true},
  };
  for (const auto& c : cases) {
    // The flood of zeros decodes: all rows are filter 0 and transparent black, and the 64 MiB
    // stream is read only until the picture is full.
    Image out = untouched;
    EXPECT_EQ(DecodePng(c.bytes, c.side, &out), c.decodes) << c.name;
    if (!c.decodes) {
      EXPECT_EQ(out.px, untouched.px) << c.name << ": changed on failure";
    }
  }
}

// Damaged tiles with valid checksums reach the stream and the filters:
// refused or decoded, never read or written out of bounds (the unit tests
// run under the address sanitiser).
TEST(PngDecoder, DamageBehindValidChecksumsIsSurvived) {
  const Kind kinds[] = {{"palette", 3, 4, 1}, {"rgba", 6, 8, 0}, {"grey 16", 0, 16, 1}};
  // A fixed linear congruential generator, so every run damages the same bytes.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  int decoded = 0, refused = 0;
  for (const Kind& kind : kinds) {
    const std::string good = Encode(kind, 64);
    for (int round = 0; round < 300; ++round) {
      std::string bad = good;
      // Flip a few bytes inside some chunk's data, then mend that chunk's
      // checksum.
      size_t at = 8;
      std::vector<std::pair<size_t, size_t>> chunks;  // data start, length
      while (at + 12 <= bad.size()) {
        // Splits the file into chunks by their length fields. The data of each starts 8 bytes
        // after the chunk's start.
        const size_t len = (static_cast<unsigned char>(bad[at]) << 24) |
                           (static_cast<unsigned char>(bad[at + 1]) << 16) |
                           (static_cast<unsigned char>(bad[at + 2]) << 8) |
                           static_cast<unsigned char>(bad[at + 3]);
        chunks.push_back({at + 8, len});
        at += 12 + len;
      }
      const auto [start, len] = chunks[next() % chunks.size()];
      // IEND has no data to damage, so that round is skipped.
      if (len == 0) continue;
      // One to three XORs with a non-zero value, each at a random offset inside the data.
      for (int k = 1 + next() % 3; k > 0; --k)
        bad[start + next() % len] ^= static_cast<char>(1 + next() % 255);
      // start - 4 is the type, so the new CRC covers type and data, and the damage reaches the
      // stream or header logic.
      const uint32_t crc = static_cast<uint32_t>(crc32(
          0, reinterpret_cast<const Bytef*>(bad.data() + start - 4), static_cast<uInt>(len + 4)));
      for (int i = 0; i < 4; ++i) bad[start + len + i] = static_cast<char>(crc >> (24 - 8 * i));
      Image img;
      if (DecodePng(bad, 64, &img)) {
        ++decoded;
        // Whatever gets through must still be a full 64 x 64 picture.
        EXPECT_EQ(img.px.size(), 64u * 64u);
      } else {
        ++refused;
      }
    }
  }
  // Both outcomes occur: flipped pixels still decode, a broken stream does not.
  EXPECT_GT(decoded, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace tessellor
