/*
 * Encodes an indexed picture as a single-image GIF89a file: a header, a logical screen and a
 * global colour table padded to a power of two, one image descriptor, then the pixel indices
 * compressed with LZW. The LZW string table lives in an open-addressed hash keyed by prefix code
 * and next index. CodeWriter packs each code least significant bit first into sub-blocks.
 */
#include "gif.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tessellor {
namespace {

// Variable-length codes, least significant bit first, in sub-blocks of at
// most 255 bytes.
class CodeWriter {
 public:
  explicit CodeWriter(std::string* out) : out_(out) {}
  void Put(int code, int size) {
    // Fewer than 8 bits are pending before the shift, so a code of up to 12 bits still fits in 32.
    bits_ |= static_cast<uint32_t>(code) << count_;
    count_ += size;
    while (count_ >= 8) {
      Byte(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  void Finish() {
    // Leftover bits go out as one last byte, padded with zero bits.
    if (count_ > 0) Byte(static_cast<uint8_t>(bits_));
    Flush();
    out_->push_back('\0');  // block terminator
  }

 private:
  void Byte(uint8_t b) {
    block_[used_++] = b;
    if (used_ == 255) Flush();
  }
  void Flush() {
    if (used_ == 0) return;
    out_->push_back(static_cast<char>(used_));
    out_->append(reinterpret_cast<const char*>(block_), used_);
    used_ = 0;
  }
  std::string* out_;
  uint32_t bits_ = 0;
  int count_ = 0;
  uint8_t block_[255];
  int used_ = 0;
};

void U16(std::string* s, int v) {
  s->push_back(static_cast<char>(v & 255));
  s->push_back(static_cast<char>((v >> 8) & 255));
}

}  // namespace

std::string EncodeGif(const Indexed& pic) {
  // bits is the smallest width, at least 1, whose table holds the palette; for example, 17 colours
  // give bits 5 and a 32-entry table.
  int bits = 1;
  while ((1 << bits) < static_cast<int>(pic.palette.size())) ++bits;
  const int tableSize = 1 << bits;

  std::string s = "GIF89a";
  s.reserve(pic.px.size() / 2 + 1024);
  U16(&s, pic.width);
  U16(&s, pic.height);
  // The flags byte sets the global-table bit and stores both the colour resolution and the table
  // size as bits - 1.
  s.push_back(static_cast<char>(0x80 | ((bits - 1) << 4) | (bits - 1)));
  s.push_back('\0');  // background colour
  s.push_back('\0');  // square pixels
  for (int i = 0; i < tableSize; ++i) {
    Pixel p = i < static_cast<int>(pic.palette.size()) ? pic.palette[i] : 0;
    s.push_back(static_cast<char>((p >> 16) & 255));
    s.push_back(static_cast<char>((p >> 8) & 255));
    s.push_back(static_cast<char>(p & 255));
  }
  s.push_back(',');
  U16(&s, 0);
  U16(&s, 0);
  U16(&s, pic.width);
  U16(&s, pic.height);
  s.push_back('\0');  // no local table, not interlaced

  // The LZW minimum code size may not be below 2, so a two-colour picture still starts with 3-bit
  // codes.
  const int minSize = std::max(bits, 2);
  s.push_back(static_cast<char>(minSize));
  const int clear = 1 << minSize, end = clear + 1;
  // The string table as a hash of (prefix code, next index) -> code.
  constexpr int kHash = 1 << 13;  // > 4096, a power of two
  std::vector<int32_t> keys(kHash), codes(kHash);
  auto reset = [&] { std::fill(keys.begin(), keys.end(), -1); };
  reset();
  CodeWriter w(&s);
  int size = minSize + 1, next = end + 1;
  w.Put(clear, size);
  if (!pic.px.empty()) {
    int prefix = pic.px[0];
    for (size_t i = 1; i < pic.px.size(); ++i) {
      const int c = pic.px[i];
      // Indices are below 256, so the prefix code and the index pack into one key without
      // overlapping.
      const int32_t key = (prefix << 8) | c;
      uint32_t h = (static_cast<uint32_t>(key) * 2654435761u) >> (32 - 13);
      while (keys[h] != -1 && keys[h] != key) h = (h + 1) & (kHash - 1);
      if (keys[h] == key) {
        prefix = codes[h];
        continue;
      }
      w.Put(prefix, size);
      // With 4096 codes the table is full, so a clear code is sent and the table starts again.
      if (next < 4096) {
        keys[h] = key;
        codes[h] = next++;
        // The reader widens its codes once the table reaches the next power.
        if (next > (1 << size) && size < 12) ++size;
      } else {
        w.Put(clear, size);
        reset();
        size = minSize + 1;
        next = end + 1;
      }
      prefix = c;
    }
    // The last string still pending is written before the end code.
    w.Put(prefix, size);
  }
  w.Put(end, size);
  w.Finish();
  s.push_back(';');
  return s;
}

}  // namespace tessellor
