/*
 * Decodes a PNG tile of a known square size into ARGB pixels in two stages. First, DecodePng walks
 * the chunks, checking each checksum. From the header it plans the passes and the exact inflated
 * size, collects PLTE and tRNS into a Picture, and feeds each IDAT to an Inflater whose output
 * buffer holds exactly that many bytes. Second, once IEND arrives and the buffer is full, each row
 * of each pass is unfiltered in place against the row before it. Expand then scatters that row
 * into the image, which is handed to the caller only after every row has succeeded.
 */
#include "tiles/png_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tessellor {
namespace {

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Chunk lengths, CRCs and header sizes are stored most significant byte first.
uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

unsigned Be16(const unsigned char* p) { return (unsigned{p[0]} << 8) | p[1]; }

// Chunk types are four bytes with no terminator, so only four are compared.
bool Is(const unsigned char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

enum ColourType { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

// A palette index counts as one sample. An unknown type gives 0, but DepthAllowed refuses such
// types in the header first, so PlanPasses never sees it.
int Channels(int type) {
  switch (type) {
    case kGrey:
    case kPalette:
      return 1;
    case kGreyAlpha:
      return 2;
    case kRgb:
      return 3;
    case kRgba:
      return 4;
    default:
      return 0;
  }
}

// Only these type and depth pairs pass the header check. For example, palette 16 or RGB 4 is
// refused there.
bool DepthAllowed(int type, int depth) {
  switch (type) {
    case kGrey:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kPalette:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case kRgb:
    case kGreyAlpha:
    case kRgba:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// One pass of the picture: all of it, or one of the seven of Adam7.
struct Pass {
  // A pass starts at pixel (x0, y0) and takes every dx-th column of every dy-th row.
  int x0, y0, dx, dy;
  int width, height;
  size_t rowBytes;  // without the filter byte
};

struct Picture {
  int side = 0;
  int depth = 0, type = 0;
  bool interlaced = false;
  // Entries start opaque from PLTE; tRNS can later lower the alpha of the leading ones.
  Pixel palette[256];
  int paletteSize = 0;
  bool hasKey = false;  // tRNS of a grey or RGB picture: one transparent colour
  unsigned keyGrey = 0, keyR = 0, keyG = 0, keyB = 0;
  std::vector<Pass> passes;
  size_t rawBytes = 0;  // the whole inflated stream: filter bytes and rows
};

// Sums rawBytes over the passes so the Inflater can be given a buffer of exactly that size.
// Example: a 256 RGBA 8 picture, not interlaced, has rows of 1024 bytes, so rawBytes = 1025 * 256
// = 262400.
void PlanPasses(Picture* p) {
  static const int kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static const int kWhole[1][4] = {{0, 0, 1, 1}};
  const int(*steps)[4] = p->interlaced ? kAdam7 : kWhole;
  const int count = p->interlaced ? 7 : 1;
  const size_t bitsPerPixel = static_cast<size_t>(Channels(p->type)) * p->depth;
  for (int i = 0; i < count; ++i) {
    Pass pass{steps[i][0], steps[i][1], steps[i][2], steps[i][3], 0, 0, 0};
    // Ceiling division. At side 13, the first Adam7 pass (x0 0, dx 8) gets (13 + 7) / 8 = 2
    // columns.
    if (p->side > pass.x0) pass.width = (p->side - pass.x0 + pass.dx - 1) / pass.dx;
    if (p->side > pass.y0) pass.height = (p->side - pass.y0 + pass.dy - 1) / pass.dy;
    if (pass.width == 0 || pass.height == 0) continue;  // no bytes at all, not even filters
    // Bits are rounded up to whole bytes. Grey 1-bit at width 13 needs 13 bits, so 2 bytes.
    pass.rowBytes = (bitsPerPixel * pass.width + 7) / 8;
    p->rawBytes += (pass.rowBytes + 1) * pass.height;
    p->passes.push_back(pass);
  }
}

// On a tie, the left neighbour is preferred, then the one above, then the one up-left.
int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the row's filter in place; `prev` is the previous row of the pass
// after its own unfiltering (zeros for the first).
bool Unfilter(int filter, unsigned char* row, const unsigned char* prev, size_t n, size_t bpp) {
  // Filters 0 to 4 are None, Sub, Up, Average and Paeth. Any other value gives false, and
  // DecodePng then refuses the picture.
  switch (filter) {
    case 0:
      return true;
    case 1:
      // The first bpp bytes have no left neighbour, so Sub leaves them as they are.
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + prev[i]);
      return true;
    case 3:
      for (size_t i = 0; i < n; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        // The sum is taken in int before halving, so 200 + 100 gives 150 and does not wrap to 22.
        row[i] = static_cast<unsigned char>(row[i] + ((left + prev[i]) >> 1));
      }
      return true;
    case 4:
      for (size_t i = 0; i < n; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        const int upLeft = i >= bpp ? prev[i - bpp] : 0;
        row[i] = static_cast<unsigned char>(row[i] + Paeth(left, prev[i], upLeft));
      }
      return true;
    default:
      return false;
  }
}

// Packs the channels as 0xAARRGGBB.
Pixel Argb(unsigned a, unsigned r, unsigned g, unsigned b) {
  return (Pixel{a} << 24) | (Pixel{r} << 16) | (Pixel{g} << 8) | Pixel{b};
}

// The unfiltered row of a pass to pixels of the picture.
void Expand(const Picture& p, const Pass& pass, int passRow, const unsigned char* row, Image* out) {
  // Maps the pass's row back to the picture's row. In the pass with y0 4 and dy 8, pass row 1 is
  // picture row 12.
  const int y = pass.y0 + passRow * pass.dy;
  Pixel* line = out->px.data() + static_cast<size_t>(y) * p.side;
  const int depth = p.depth;
  for (int i = 0; i < pass.width; ++i) {
    Pixel& px = line[pass.x0 + i * pass.dx];
    switch (p.type) {
      case kGrey:
      case kPalette: {
        unsigned v;  // the sample at its own depth
        if (depth == 16) {
          v = Be16(row + 2 * i);
        } else if (depth == 8) {
          v = row[i];
        } else {
          // Samples below 8 bits are packed high bits first. At depth 2, sample i = 5 sits in byte
          // 1 at shift 8 - 2 * 2 = 4.
          const int perByte = 8 / depth;
          const int shift = 8 - depth * (i % perByte + 1);
          v = (row[i / perByte] >> shift) & ((1u << depth) - 1);
        }
        if (p.type == kPalette) {
          // An index past the palette becomes opaque black rather than reading beyond paletteSize.
          px = static_cast<int>(v) < p.paletteSize ? p.palette[v] : Argb(255, 0, 0, 0);
        } else {
          // Scales the sample up to 8 bits; at depth 2, sample 2 becomes 170. The key is compared
          // with the unscaled sample.
          const unsigned grey = depth == 16 ? v >> 8 : v * 255 / ((1u << depth) - 1);
          const unsigned alpha = p.hasKey && v == p.keyGrey ? 0 : 255;
          px = Argb(alpha, grey, grey, grey);
        }
        break;
      }
      case kRgb: {
        unsigned r, g, b;
        if (depth == 8) {
          const unsigned char* s = row + 3 * i;
          r = s[0], g = s[1], b = s[2];
        } else {
          const unsigned char* s = row + 6 * i;
          r = Be16(s), g = Be16(s + 2), b = Be16(s + 4);
        }
        const unsigned alpha = p.hasKey && r == p.keyR && g == p.keyG && b == p.keyB ? 0 : 255;
        // The key is compared at full 16 bits before only the high byte is kept.
        px = depth == 8 ? Argb(alpha, r, g, b) : Argb(alpha, r >> 8, g >> 8, b >> 8);
        break;
      }
      case kGreyAlpha: {
        // Each pixel is grey then alpha, so 2 bytes at depth 8 or 4 at depth 16; the high bytes
        // are used.
        const unsigned char* s = row + (depth == 8 ? 2 : 4) * i;
        px = depth == 8 ? Argb(s[1], s[0], s[0], s[0]) : Argb(s[2], s[0], s[0], s[0]);
        break;
      }
      case kRgba: {
        const unsigned char* s = row + (depth == 8 ? 4 : 8) * i;
        px = depth == 8 ? Argb(s[3], s[0], s[1], s[2]) : Argb(s[6], s[0], s[2], s[4]);
        break;
      }
    }
  }
}

// Inflates the image stream into exactly `raw.size()` bytes: more is never
// asked for, less is a short stream.
class Inflater {
 public:
  // The output window is fixed here to the whole buffer, which is sized once and never grown. If
  // initialisation fails, ok_ stays false and every Feed refuses.
  explicit Inflater(std::vector<unsigned char>* raw) : raw_(raw) {
    zs_.zalloc = Z_NULL;
    zs_.zfree = Z_NULL;
    zs_.opaque = Z_NULL;
    ok_ = started_ = inflateInit(&zs_) == Z_OK;
    zs_.next_out = raw_->data();
    zs_.avail_out = static_cast<uInt>(raw_->size());
  }
  ~Inflater() {
    if (started_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // One IDAT chunk's bytes; false once the stream is found damaged. Once
  // the picture is whole, the stream is only read on to its checksum: data
  // beyond the picture ends the reading.
  bool Feed(const unsigned char* data, size_t n) {
    if (!ok_) return false;
    if (done_) return true;
    zs_.next_in = const_cast<Bytef*>(data);
    zs_.avail_in = static_cast<uInt>(n);
    // inflate may stop with input left over, so it is called until this chunk is used up or the
    // output is full.
    while (zs_.avail_in > 0) {
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      // A full buffer ends the reading. The extra input gives Z_BUF_ERROR, any later IDAT bytes
      // are ignored, and so a flood of data costs no more memory. A stream that ends early also
      // sets done_, but full() stays false.
      if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && zs_.avail_out == 0)) {
        done_ = true;
        break;
      }
      // Any other code marks the stream as damaged for good, and later Feeds return false.
      if (rc != Z_OK) return ok_ = false;
    }
    return true;
  }
  // True only when the buffer was filled without an error.
  bool full() const { return ok_ && zs_.avail_out == 0; }

 private:
  std::vector<unsigned char>* raw_;
  z_stream zs_{};
  bool started_ = false;
  bool ok_ = false;
  bool done_ = false;
};

}  // namespace

bool IsPng(const std::string& bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

bool DecodePng(const std::string& bytes, int side, Image* out) {
  // A non-positive side could never match a header, so such calls are refused at once.
  if (!IsPng(bytes) || side <= 0) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  Picture p;
  p.side = side;
  std::vector<unsigned char> raw;
  std::unique_ptr<Inflater> inflater;
  bool sawHeader = false, sawData = false, dataEnded = false;
  size_t at = 8;
  for (;;) {
    // The length check below keeps at <= n, so this subtraction cannot wrap. Fewer than 12 bytes
    // left means the bytes ran out before IEND.
    if (n - at < 12) return false;  // no IEND
    const uint32_t length = Be32(b + at);
    // The data and its 4-byte CRC must fit in what remains.
    if (length > n - at - 12) return false;
    const unsigned char* type = b + at + 4;
    const unsigned char* data = type + 4;
    // The CRC covers the type and the data, not the length.
    if (Be32(data + length) != crc32(crc32(0L, Z_NULL, 0), type, length + 4)) return false;
    at += 12 + length;
    if (!sawHeader) {
      // The header first, and a size and kind this decoder draws.
      if (!Is(type, "IHDR") || length != 13) return false;
      const int depth = data[8], colour = data[9];
      // Width and height must both equal side, compression and filter methods must be 0, and
      // interlace must be 0 or 1.
      if (Be32(data) != static_cast<uint32_t>(side) ||
          Be32(data + 4) != static_cast<uint32_t>(side) || !DepthAllowed(colour, depth) ||
          data[10] != 0 || data[11] != 0 || data[12] > 1)
        return false;
      p.depth = depth;
      p.type = colour;
      p.interlaced = data[12] == 1;
      // PlanPasses reads depth, type and interlace, so it has to run after they are set.
      PlanPasses(&p);
      sawHeader = true;
      continue;
    }
    if (Is(type, "IEND")) break;
    if (Is(type, "IDAT")) {
      // Image data comes in consecutive chunks.
      if (dataEnded) return false;
      // A palette picture needs its PLTE before any pixel data.
      if (p.type == kPalette && p.paletteSize == 0) return false;
      if (!inflater) {
        // The buffer is sized at the first IDAT, since rawBytes is known from the header by then.
        raw.assign(p.rawBytes, 0);
        inflater = std::make_unique<Inflater>(&raw);
      }
      if (!inflater->Feed(data, length)) return false;
      sawData = true;
      continue;
    }
    // Any chunk other than IDAT that follows the data closes the run of IDAT chunks.
    if (sawData) dataEnded = true;
    if (Is(type, "PLTE")) {
      if (sawData || p.paletteSize || length == 0 || length % 3 || length / 3 > 256) return false;
      const int entries = static_cast<int>(length / 3);
      // Indexes at this depth cannot reach more entries than 2^depth; depth 2 allows 4.
      if (p.type == kPalette && entries > (1 << p.depth)) return false;
      for (int i = 0; i < entries; ++i)
        p.palette[i] = Argb(255, data[3 * i], data[3 * i + 1], data[3 * i + 2]);
      p.paletteSize = entries;
    } else if (Is(type, "tRNS")) {
      if (p.type == kPalette) {
        // A tRNS that comes before PLTE changes nothing, since paletteSize is still 0.
        for (uint32_t i = 0; i < length && static_cast<int>(i) < p.paletteSize; ++i)
          p.palette[i] = (p.palette[i] & 0x00FFFFFFu) | (Pixel{data[i]} << 24);
      } else if (p.type == kGrey && length == 2) {
        p.hasKey = true;
        p.keyGrey = Be16(data);
      } else if (p.type == kRgb && length == 6) {
        p.hasKey = true;
        p.keyR = Be16(data), p.keyG = Be16(data + 2), p.keyB = Be16(data + 4);
      }
    } else if (!(type[0] & 0x20)) {
      // Bit 5 of the first type byte marks an ancillary chunk, such as tEXt, which is skipped.
      // Without that bit, the chunk is critical, for example ZZZZ.
      return false;  // a critical chunk this decoder does not know
    }
  }
  // The check on sawData comes first, so inflater is never null when it is used.
  if (!sawData || !inflater->full()) return false;

  // Unfiltered pass by pass; a palette index past the palette is black.
  Image image(side, side);
  // Bytes per whole pixel, and at least 1 for sub-byte depths. RGBA 8 gives 4, RGB 16 gives 6, and
  // grey 1 gives 1.
  const size_t bpp = std::max<size_t>(1, static_cast<size_t>(Channels(p.type)) * p.depth / 8);
  unsigned char* cur = raw.data();
  std::vector<unsigned char> zeros;
  for (const Pass& pass : p.passes) {
    // Each pass has its own row width, so its zero "previous" row is resized per pass.
    zeros.assign(pass.rowBytes, 0);
    const unsigned char* prev = zeros.data();
    for (int r = 0; r < pass.height; ++r) {
      const int filter = cur[0];
      unsigned char* row = cur + 1;
      if (!Unfilter(filter, row, prev, pass.rowBytes, bpp)) return false;
      Expand(p, pass, r, row, &image);
      // prev points into raw at a row that has already been unfiltered, as Unfilter requires.
      prev = row;
      // Each step moves by the amount PlanPasses added to rawBytes, so cur never runs past raw.
      cur += pass.rowBytes + 1;
    }
  }
  *out = std::move(image);
  return true;
}

}  // namespace tessellor
