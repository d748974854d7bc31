// Text in any script the font has (Latin with its accents, Greek, Cyrillic
// and more), anti-aliased, with a halo, from a TrueType font: the renderer's
// own fonts, DejaVu Sans and its bold, are part of the program. Glyph outlines
// come from stb_truetype and are filled by the renderer's rasterizer, so the
// same text gives the same pixels on every platform. A typeface keeps the
// glyphs it drew, within a bound, and is for one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "image.h"
#include "raster/canvas.h"

struct stbtt_fontinfo;

namespace tessellor {

// Text is drawn from 1 to this many pixels to the em; other sizes draw
// nothing and measure nothing.
constexpr double kMaxTextSize = 1024;
// The widest halo, in pixels.
constexpr double kMaxHaloWidth = 64;
// Glyphs up to this size (pixels to the em) are kept once drawn; larger
// text is filled from its outlines each time.
constexpr double kLargestCachedSize = 96;

// The code points of UTF-8 text. Every ill-formed sequence (a stray
// continuation byte, an overlong form, a surrogate, a code point past
// U+10FFFF, a sequence cut short) becomes U+FFFD, one for each of its
// longest starts that could have been well-formed, as Unicode recommends.
std::u32string DecodeUtf8(std::string_view utf8);

struct TextMetrics {
  double width = 0;    // the pen's advance over the whole text
  double ascent = 0;   // the font's ascent above the baseline (positive)
  double descent = 0;  // the font's descent below it (positive)
  // The glyphs' outlines, relative to the start of the baseline (y down);
  // all zero when no glyph has an outline (blanks only).
  double inkLeft = 0, inkTop = 0, inkRight = 0, inkBottom = 0;
  bool hasInk = false;
};

class Typeface {
 public:
  // The font in `data` (a TrueType font with glyph outlines), after checking
  // that its tables lie within it, their checksums and the whole file's
  // match, and that the glyph locations, metrics and character maps stay
  // inside their tables. The glyphs themselves are covered by the checksums
  // only: this finds a damaged or foreign file, not a forged one, so only
  // the font the program carries is ever given to it. `data` must outlive
  // the typeface. Null, with the reason in `error`, when it is not such a
  // font.
  static std::unique_ptr<Typeface> Load(const uint8_t* data, size_t size, std::string* error);
  ~Typeface();

  // Whether the font has a glyph of its own for every character of `utf8`
  // (none drawn as the missing-glyph box).
  bool Covers(std::string_view utf8) const;

  // `sizePx` is the em in pixels.
  TextMetrics Measure(std::string_view utf8, double sizePx) const;

  // Draws `utf8` with its baseline starting at (x, baselineY): first a halo
  // of `haloWidth` pixels around every glyph (none for 0), then the glyphs.
  // A character the font lacks is drawn as its missing-glyph box. Returns
  // the advance (as Measure's width).
  double Draw(Image* image, double x, double baselineY, std::string_view utf8, double sizePx,
              Pixel colour, Pixel halo, double haloWidth);

  // Draws `utf8` along the polyline `line` (in pixels), centred on it, each
  // glyph turned with the line where it stands and the text upright (read
  // from left to right whichever way the line runs). Draws nothing and
  // returns false when the line is shorter than the text, turns by more
  // than `maxTurnDegrees` between neighbouring glyphs or more than three
  // times that over the whole text.
  bool DrawAlong(Image* image, const std::vector<Path::Point>& line, std::string_view utf8,
                 double sizePx, Pixel colour, Pixel halo, double haloWidth,
                 double maxTurnDegrees = 30);

  // Where DrawAlong would put the text, for placing labels before drawing
  // them: false when it would refuse; else one box per glyph, its advance
  // by the font's ascent and descent, turned with the glyph (corners in
  // order round it, in pixels). A halo adds its width all round.
  struct GlyphBox {
    Path::Point corners[4];
  };
  bool LayoutAlong(const std::vector<Path::Point>& line, std::string_view utf8, double sizePx,
                   double maxTurnDegrees, std::vector<GlyphBox>* boxes) const;

  // The bytes the glyph cache holds, at most kGlyphCacheBytes.
  size_t CacheBytes() const { return cacheBytes_; }
  static constexpr size_t kGlyphCacheBytes = 4 << 20;

 private:
  struct Glyphs;
  struct Cache;

  Typeface();
  // The glyph's outline in pixels: origin at (ox, oy) on the baseline, the
  // baseline running along (dirX, dirY) (a unit vector), `scale` pixels a
  // font unit.
  void Outline(int glyph, double ox, double oy, double dirX, double dirY, double scale,
               Path* out) const;
  std::shared_ptr<const Glyphs> Cached(int glyph, double sizePx, int phaseX, int phaseY,
                                       double haloWidth);
  std::vector<int> GlyphIndices(std::string_view utf8) const;
  // A glyph placed along a line: its origin on the baseline, the
  // baseline's direction and its advance.
  struct Placed {
    int glyph;
    double x, y, dirX, dirY, advance;
  };
  bool PlaceAlong(const std::vector<Path::Point>& line, std::string_view utf8, double sizePx,
                  double maxTurnDegrees, std::vector<Placed>* placed) const;
  double Kern(int left, int right) const;

  // The glyphs of the code points looked up, and the kerning of the glyph
  // pairs (font units): the font's own tables are slow to search, and a
  // map's names measure the same letters many times. Each is emptied when
  // it reaches kMostRemembered entries.
  static constexpr size_t kMostRemembered = 1 << 16;
  mutable std::unordered_map<char32_t, int> glyphOf_;
  mutable std::unordered_map<uint64_t, int> kerns_;

  std::unique_ptr<stbtt_fontinfo> info_;
  int unitsPerEm_ = 2048;
  int ascent_ = 0, descent_ = 0;  // font units, descent negative
  std::unique_ptr<Cache> cache_;
  size_t cacheBytes_ = 0;
};

// DejaVu Sans and DejaVu Sans Bold, as the program carries them, each
// loaded at its first call. Null (with the reason in `error`) should
// the bytes fail the checks.
Typeface* BundledSans(std::string* error = nullptr);
Typeface* BundledSansBold(std::string* error = nullptr);

}  // namespace tessellor
