// A small GIF reader for the tests: the first image of a GIF87a/89a file,
// global or local colour table, interlaced or not, as 0xFFRRGGBB pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gif_reader {

// `px` holds width times height colours, row by row. `at` does no bounds check. `paletteSize` is
// the size of the table the image used: the local one when present, else the global one.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> px;  // rows top to bottom
  int paletteSize = 0;
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// Reads the header and skips extension blocks up to the first image, which it decodes. It returns
// false, with the reason in *why, on any short or malformed input, and also when the image does
// not cover the whole screen from 0,0. Nothing after the first image is read.
inline bool Decode(const std::string& s, Picture* out, std::string* why) {
  size_t p = 0;
  // u8 and u16 never check bounds themselves, so every read is preceded by a need() that covers
  // it.
  auto need = [&](size_t n) { return p + n <= s.size(); };
  auto u8 = [&]() { return static_cast<uint8_t>(s[p++]); };
  // Little-endian: the bytes 0x80 0x02 give 0x0280, which is 640.
  auto u16 = [&]() {
    int v = u8();
    return v | (u8() << 8);
  };
  auto fail = [&](const char* w) {
    *why = w;
    return false;
  };
  if (!need(13) || (s.compare(0, 6, "GIF87a") != 0 && s.compare(0, 6, "GIF89a") != 0))
    return fail("not a GIF");
  p = 6;
  out->width = u16();
  out->height = u16();
  int flags = u8();
  // Skips the background colour index and the pixel aspect byte.
  p += 2;
  std::vector<uint32_t> global, local;
  auto table = [&](int f, std::vector<uint32_t>* t) {
    if (!(f & 0x80)) return true;
    // A table has 2 << (f & 7) entries: 7 gives 256 and 0 gives 2.
    size_t n = size_t{2} << (f & 7);
    if (!need(3 * n)) return false;
    for (size_t i = 0; i < n; ++i) {
      uint32_t r = u8(), g = u8(), b = u8();
      t->push_back(0xFF000000u | r << 16 | g << 8 | b);
    }
    return true;
  };
  if (!table(flags, &global)) return fail("short colour table");
  for (;;) {
    if (!need(1)) return fail("no image");
    int kind = u8();
    if (kind == 0x3B) return fail("no image");
    if (kind == 0x21) {  // extension: label, then sub-blocks
      if (!need(1)) return fail("short extension");
      // Skips the extension label; its data sub-blocks are then skipped until a zero length.
      ++p;
      for (;;) {
        if (!need(1)) return fail("short extension");
        int n = u8();
        if (n == 0) break;
        if (!need(n)) return fail("short extension");
        p += n;
      }
      continue;
    }
    if (kind != 0x2C) return fail("unknown block");
    if (!need(9)) return fail("short image descriptor");
    int left = u16(), top = u16(), w = u16(), h = u16(), f = u8();
    if (!table(f, &local)) return fail("short local table");
    const std::vector<uint32_t>& pal = local.empty() ? global : local;
    if (pal.empty()) return fail("no colour table");
    if (left != 0 || top != 0 || w != out->width || h != out->height)
      return fail("image does not fill the screen");
    out->paletteSize = static_cast<int>(pal.size());
    if (!need(1)) return fail("short image");
    int minCode = u8();
    // With minCode 8, clear is 256, end is 257, new entries start at 258, and codes begin 9 bits
    // wide.
    if (minCode < 2 || minCode > 8) return fail("bad LZW code size");
    std::string data;
    for (;;) {
      if (!need(1)) return fail("short image data");
      int n = u8();
      if (n == 0) break;
      if (!need(n)) return fail("short image data");
      data.append(s, p, n);
      p += n;
    }
    // LZW, codes least-significant bit first.
    const int clear = 1 << minCode, end = clear + 1;
    // The dictionary is capped at 4096 entries, the 12-bit limit. An entry stores its prefix code
    // and its last byte, and a string is rebuilt by walking prefixes back to -1 onto a stack, then
    // emitting the stack in reverse.
    std::vector<int> prefix(4096), suffix(4096), length(4096);
    std::vector<uint8_t> indices;
    indices.reserve(static_cast<size_t>(w) * h);
    int size = minCode + 1, next = end + 1, prev = -1;
    uint32_t bits = 0;
    int nbits = 0;
    size_t q = 0;
    std::vector<uint8_t> stack;
    for (int i = 0; i < clear; ++i) {
      suffix[i] = i;
      length[i] = 1;
      prefix[i] = -1;
    }
    for (;;) {
      // Whole bytes are added above the bits already held; at most size + 7, so 19, bits are held,
      // which fits in 32.
      while (nbits < size && q < data.size()) {
        bits |= static_cast<uint32_t>(static_cast<uint8_t>(data[q++])) << nbits;
        nbits += 8;
      }
      if (nbits < size) return fail("image data ends without an end code");
      int code = bits & ((1 << size) - 1);
      bits >>= size;
      nbits -= size;
      // A clear code resets the width and the next free code, and forgets prev, so no entry is
      // added after it.
      if (code == clear) {
        size = minCode + 1;
        next = end + 1;
        prev = -1;
        continue;
      }
      if (code == end) break;
      int first;
      // A known code emits its own string; `first` is that string's first byte, which becomes the
      // suffix of the next entry.
      if (code < next) {
        stack.clear();
        for (int c = code; c >= 0; c = prefix[c]) stack.push_back(static_cast<uint8_t>(suffix[c]));
        first = stack.back();
        indices.insert(indices.end(), stack.rbegin(), stack.rend());
      } else if (code == next && prev >= 0) {
        stack.clear();
        for (int c = prev; c >= 0; c = prefix[c]) stack.push_back(static_cast<uint8_t>(suffix[c]));
        first = stack.back();
        indices.insert(indices.end(), stack.rbegin(), stack.rend());
        indices.push_back(static_cast<uint8_t>(first));
      } else {
        return fail("bad LZW code");
      }
      // At 4096 entries the table stops growing until a clear code. The width grows when next
      // reaches 1 << size; for example, at size 9 and next 512 it becomes 10, capped at 12.
      if (prev >= 0 && next < 4096) {
        prefix[next] = prev;
        suffix[next] = first;
        length[next] = length[prev] + 1;
        ++next;
        if (next == (1 << size) && size < 12) ++size;
      }
      prev = code;
    }
    // Surplus indices are ignored.
    if (indices.size() < static_cast<size_t>(w) * h) return fail("too few pixels");
    out->px.assign(static_cast<size_t>(w) * h, 0);
    std::vector<int> rows;
    // Interlaced passes start at rows 0, 4, 2 and 1 with steps 8, 8, 4 and 2, and rows[r] is the
    // picture row of the r-th stored row. For h = 5 this gives 0, 4, 2, 1, 3.
    if (f & 0x40) {
      for (int start : {0, 4, 2, 1})
        for (int y = start; y < h; y += (start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2))
          rows.push_back(y);
    } else {
      for (int y = 0; y < h; ++y) rows.push_back(y);
    }
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        size_t i = indices[static_cast<size_t>(r) * w + x];
        // An index at or past the table's end is rejected rather than read out of range.
        if (i >= pal.size()) return fail("index beyond the colour table");
        out->px[static_cast<size_t>(rows[r]) * w + x] = pal[i];
      }
    return true;
  }
}

}  // namespace gif_reader
