#include "raster/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tessellor {

const uint8_t* BundledFontData(size_t* size);

namespace {

constexpr Pixel kWhite = 0xFFFFFFFF;
constexpr Pixel kBlack = Rgb(0, 0, 0);

Typeface& Sans() {
  std::string error;
  Typeface* face = BundledSans(&error);
  if (!face) ADD_FAILURE() << error;
  return *face;
}

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
  int count = 0;
};

// The pixels that are not `background`.
Box Inked(const Image& image, Pixel background) {
  Box b;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.at(x, y) == background) continue;
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y);
      ++b.count;
    }
  }
  return b;
}

Image DrawText(const std::string& text, double size, double halo = 0, int w = 400, int h = 80) {
  Image image(w, h, kWhite);
  Sans().Draw(&image, 10, h * 0.7, text, size, kBlack, Rgb(255, 255, 0), halo);
  return image;
}

TEST(Utf8, DecodesAndReplacesIllFormedSequences) {
  struct Case {
    const char* name;
    std::string in;
    std::u32string out;
  } cases[] = {
      {"ASCII", "Ab 1", U"Ab 1"},
      {"two, three and four bytes", "K\xC3\xB6ln \xCE\xB1\xE2\x82\xAC\xF0\x9F\x98\x80",
       U"K\u00F6ln \u03B1\u20AC\U0001F600"},
      {"stray continuation byte", "a\x80z", U"a\uFFFDz"},
      {"lead byte never used", "a\xC0\xAFz\xFF", U"a\uFFFD\uFFFDz\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut short at the end", "ab\xE2\x82", U"ab\uFFFD"},
      {"cut short by ASCII", "\xF0\x9F\x98z", U"\uFFFDz"},
      {"largest code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"NUL kept", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeUtf8(c.in), c.out) << c.name;
  }
}

// Every letter of names in Latin with accents, Greek and Cyrillic has a
// glyph of its own: drawn, it covers pixels and differs from the missing-
// glyph box that a character the font lacks (a private-use one) gets.
TEST(Text, DrawsLatinGreekAndCyrillicLetters) {
  Image missing = DrawText("\xEE\x80\x80", 24);  // U+E000
  Box missingBox = Inked(missing, kWhite);
  ASSERT_GT(missingBox.count, 0);
  for (const char* name : {"Köln", "Zürich", "Besançon", "Łódź", "Ærøskøbing", "Αθήνα",
                           "Θεσσαλονίκη", "Москва", "Санкт-Петербург", "Київ"}) {
    std::u32string letters = DecodeUtf8(name);
    ASSERT_FALSE(letters.empty());
    for (size_t i = 0; i < letters.size(); ++i) {
      if (letters[i] == U'-') continue;
      // The letter alone, back in UTF-8.
      std::string one;
      char32_t c = letters[i];
      if (c < 0x80) {
        one += static_cast<char>(c);
      } else if (c < 0x800) {
        one += static_cast<char>(0xC0 | (c >> 6));
        one += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        one += static_cast<char>(0xE0 | (c >> 12));
        one += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        one += static_cast<char>(0x80 | (c & 0x3F));
      }
      SCOPED_TRACE(std::string(name) + " letter " + std::to_string(i));
      Image letter = DrawText(one, 24);
      EXPECT_GT(Inked(letter, kWhite).count, 20);
      EXPECT_NE(letter.px, missing.px);
    }
  }
  // Accented letters are not their plain forms.
  EXPECT_NE(DrawText("ö", 24).px, DrawText("o", 24).px);
  EXPECT_NE(DrawText("ü", 24).px, DrawText("u", 24).px);
}

// What is drawn lies where Measure says: within the ink box, less than a
// pixel of anti-aliasing outside it, and reaching to within a pixel of
// each side; the advance is the sum of the letters' (with kerning).
TEST(Text, MeasureMatchesTheDrawing) {
  for (const char* text : {"Köln", "Zürich", "Αθήνα", "Москва", "Wy, Tg", "|"}) {
    for (double size : {9.0, 13.5, 24.0, 40.0}) {
      SCOPED_TRACE(std::string(text) + " at " + std::to_string(size));
      TextMetrics m = Sans().Measure(text, size);
      ASSERT_TRUE(m.hasInk);
      EXPECT_GT(m.width, 0);
      EXPECT_NEAR(m.ascent, size * 1901 / 2048, 1e-9);  // DejaVu Sans's ascent
      EXPECT_NEAR(m.descent, size * 483 / 2048, 1e-9);
      EXPECT_LE(m.inkTop, 0);
      EXPECT_LE(-m.inkTop, m.ascent + 1e-9);
      Image image(400, 100, kWhite);
      double x = 20.3, base = 70.6;
      double advance = Sans().Draw(&image, x, base, text, size, kBlack, kWhite, 0);
      EXPECT_DOUBLE_EQ(advance, m.width);
      Box b = Inked(image, kWhite);
      ASSERT_GT(b.count, 0);
      // Pixel p covers [p, p + 1); positions are kept to a quarter pixel.
      EXPECT_GE(b.left, std::floor(x + m.inkLeft - 0.25));
      EXPECT_LE(b.left, x + m.inkLeft + 1);
      EXPECT_LE(b.right, x + m.inkRight + 0.25);
      EXPECT_GE(b.right, x + m.inkRight - 1.25);
      EXPECT_GE(b.top, std::floor(base + m.inkTop - 0.25));
      EXPECT_LE(b.top, base + m.inkTop + 1);
      EXPECT_LE(b.bottom, base + m.inkBottom + 0.25);
      EXPECT_GE(b.bottom, base + m.inkBottom - 1.25);
    }
  }
  // The advance grows with the text and with the size.
  EXPECT_GT(Sans().Measure("Zürich", 20).width, Sans().Measure("Züri", 20).width);
  EXPECT_NEAR(Sans().Measure("Zürich", 40).width, 2 * Sans().Measure("Zürich", 20).width, 1e-9);
  // Blanks have width but no ink; sizes out of range measure nothing.
  TextMetrics blank = Sans().Measure("   ", 20);
  EXPECT_FALSE(blank.hasInk);
  EXPECT_GT(blank.width, 10);
  EXPECT_EQ(Sans().Measure("Köln", 0).width, 0);
  EXPECT_EQ(Sans().Measure("Köln", NAN).width, 0);
  EXPECT_EQ(Sans().Measure("Köln", 1e6).width, 0);
}

// The halo surrounds the glyphs by its width and lies beneath them: the
// glyphs' own pixels keep the text's colour, the halo's colour shows
// around them and nowhere beyond its width.
TEST(Text, HaloSurroundsTheGlyphs) {
  const Pixel grey = Rgb(128, 128, 128), halo = Rgb(255, 255, 255);
  Image plain(300, 80, grey), haloed(300, 80, grey);
  Sans().Draw(&plain, 20, 55, "Köln Αθ Мы", 30, kBlack, halo, 0);
  Sans().Draw(&haloed, 20, 55, "Köln Αθ Мы", 30, kBlack, halo, 2.5);
  Box p = Inked(plain, grey), h = Inked(haloed, grey);
  // 2.5 pixels out, less than one of them anti-aliased.
  EXPECT_GE(p.left - h.left, 2);
  EXPECT_LE(p.left - h.left, 3);
  EXPECT_GE(h.right - p.right, 2);
  EXPECT_LE(h.right - p.right, 3);
  EXPECT_GE(p.top - h.top, 2);
  EXPECT_LE(p.top - h.top, 3);
  EXPECT_GE(h.bottom - p.bottom, 2);
  EXPECT_LE(h.bottom - p.bottom, 3);
  int black = 0, white = 0;
  for (size_t i = 0; i < plain.px.size(); ++i) {
    if (plain.px[i] == kBlack) {
      ++black;
      EXPECT_EQ(haloed.px[i], kBlack);  // the halo is beneath
    }
    if (haloed.px[i] == halo) ++white;
  }
  EXPECT_GT(black, 100);
  EXPECT_GT(white, black / 2);
  // No halo: nothing of its colour.
  for (Pixel px : plain.px) ASSERT_NE(px, halo);
}

// Ill-formed UTF-8 draws U+FFFD, which the font has (not its missing-glyph
// box), in place of each ill-formed piece.
TEST(Text, IllFormedTextShowsReplacementCharacters) {
  Image bad = DrawText("A\xFF" "B\xE2\x82", 30);
  Image replaced = DrawText("A\xEF\xBF\xBD" "B\xEF\xBF\xBD", 30);
  EXPECT_EQ(bad.px, replaced.px);
  EXPECT_NE(DrawText("\xEF\xBF\xBD", 30).px, DrawText("\xEE\x80\x80", 30).px);
  EXPECT_EQ(Sans().Measure("A\xFF" "B", 30).width, Sans().Measure("A\xEF\xBF\xBD" "B", 30).width);
}

// The same text at the same place gives the same pixels; the glyph cache
// stays within its bound however many sizes are drawn.
TEST(Text, SamePixelsEachTimeAndABoundedCache) {
  Image first = DrawText("Zürich Москва", 17.5, 1.5);
  for (int size = 8; size <= 160; ++size) {
    Image image(600, 240, kWhite);
    Sans().Draw(&image, 3.25, 200, "Zürich Москва Αθήνα ÆØÅ", size, kBlack, kWhite, 2);
    ASSERT_LE(Sans().CacheBytes(), Typeface::kGlyphCacheBytes);
  }
  EXPECT_GT(Sans().CacheBytes(), Typeface::kGlyphCacheBytes / 2);
  EXPECT_EQ(DrawText("Zürich Москва", 17.5, 1.5).px, first.px);
  // Glyphs off the picture, or at places that are no numbers, draw nothing.
  Image none(50, 50, kWhite);
  Sans().Draw(&none, -1e12, 20, "Köln", 20, kBlack, kWhite, 2);
  Sans().Draw(&none, 10, 1e300, "Köln", 20, kBlack, kWhite, 2);
  Sans().Draw(&none, NAN, 20, "Köln", 20, kBlack, kWhite, 2);
  Sans().Draw(&none, 10, 20, "Köln", INFINITY, kBlack, kWhite, 2);
  for (Pixel p : none.px) ASSERT_EQ(p, kWhite);
}

// Text along a line: drawn when the line has room and turns gently, the
// same whichever way the line runs, refused when it is too short or bends
// too sharply.
TEST(Text, AlongALine) {
  const std::string name = "Hauptstraße";
  double width = Sans().Measure(name, 14).width;
  std::vector<Path::Point> straight = {{20, 60}, {20 + width + 40, 60}};
  Image a(300, 120, kWhite);
  ASSERT_TRUE(Sans().DrawAlong(&a, straight, name, 14, kBlack, kWhite, 1.5));
  // Along a level line it is the text drawn level, centred on the line.
  Box along = Inked(a, kWhite);
  EXPECT_NEAR((along.left + along.right) / 2.0, 20 + (width + 40) / 2, 2);
  EXPECT_LT(along.top, 60);
  EXPECT_GT(along.bottom, 60);

  std::vector<Path::Point> reversed(straight.rbegin(), straight.rend());
  Image b(300, 120, kWhite);
  ASSERT_TRUE(Sans().DrawAlong(&b, reversed, name, 14, kBlack, kWhite, 1.5));
  EXPECT_EQ(a.px, b.px);

  // A gentle curve: drawn; the glyphs follow it (ink above the chord's
  // middle, where the curve rises).
  std::vector<Path::Point> arc;
  for (int i = 0; i <= 40; ++i) {
    double t = i / 40.0;
    arc.push_back({20 + 260 * t, 90 - 40 * std::sin(t * M_PI)});
  }
  Image c(300, 120, kWhite);
  ASSERT_TRUE(Sans().DrawAlong(&c, arc, name, 14, kBlack, kWhite, 0));
  EXPECT_LT(Inked(c, kWhite).top, 55);

  // A diagonal line: the text turns with it.
  Image d(300, 300, kWhite);
  ASSERT_TRUE(Sans().DrawAlong(&d, {{20, 280}, {280, 20}}, name, 14, kBlack, kWhite, 0));
  Box diag = Inked(d, kWhite);
  EXPECT_GT(diag.bottom - diag.top, 60);

  Image e(300, 120, kWhite);
  EXPECT_FALSE(Sans().DrawAlong(&e, {{20, 60}, {20 + width - 5, 60}}, name, 14, kBlack, kWhite, 0));
  // A zigzag bends by 90° every few pixels.
  std::vector<Path::Point> zigzag;
  for (int i = 0; i < 40; ++i) zigzag.push_back({20.0 + 7 * i, i % 2 ? 50.0 : 57.0});
  EXPECT_FALSE(Sans().DrawAlong(&e, zigzag, name, 14, kBlack, kWhite, 0));
  // A hairpin: gentle at each glyph, but turned right round over the text.
  std::vector<Path::Point> hairpin;
  for (int i = 0; i <= 60; ++i) {
    double t = i / 60.0 * M_PI;
    hairpin.push_back({150 + 30 * std::sin(t), 60 - 30 * std::cos(t)});
  }
  EXPECT_FALSE(Sans().DrawAlong(&e, hairpin, name, 14, kBlack, kWhite, 0));
  EXPECT_FALSE(Sans().DrawAlong(&e, {{1, 1}}, name, 14, kBlack, kWhite, 0));
  EXPECT_FALSE(Sans().DrawAlong(&e, {{1, 1}, {NAN, 5}, {200, 1}}, name, 14, kBlack, kWhite, 0));
  for (Pixel p : e.px) ASSERT_EQ(p, kWhite);
}

// A copy of the font, changed, and its checksums made right again where a
// check behind them is meant.
class DamagedFont : public ::testing::Test {
 public:
  void SetUp() override {
    size_t size = 0;
    const uint8_t* data = BundledFontData(&size);
    font_.assign(data, data + size);
  }
  static uint32_t U32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
  static void Put32(uint8_t* p, uint32_t v) {
    p[0] = v >> 24;
    p[1] = v >> 16;
    p[2] = v >> 8;
    p[3] = v;
  }
  // The directory record of a table.
  uint8_t* Record(const char* tag) {
    size_t n = (font_[4] << 8) | font_[5];
    for (size_t i = 0; i < n; ++i) {
      uint8_t* r = &font_[12 + 16 * i];
      if (std::memcmp(r, tag, 4) == 0) return r;
    }
    return nullptr;
  }
  uint8_t* Table(const char* tag) { return &font_[U32(Record(tag) + 8)]; }
  static uint32_t Sum(const uint8_t* p, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; i += 4) {
      uint8_t w[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < 4 && i + k < n; ++k) w[k] = p[i + k];
      s += U32(w);
    }
    return s;
  }
  // Checksums as a font tool would write them after the change.
  void Reseal(const char* tag) {
    uint8_t* r = Record(tag);
    Put32(r + 4, Sum(&font_[U32(r + 8)], U32(r + 12)));
    uint8_t* head = Table("head");
    Put32(head + 8, 0);
    Put32(head + 8, 0xB1B0AFBAu - Sum(font_.data(), font_.size()));
  }
  std::string Refusal() {
    std::string error;
    auto face = Typeface::Load(font_.data(), font_.size(), &error);
    EXPECT_EQ(face, nullptr);
    return error;
  }
  std::vector<uint8_t> font_;
};

TEST_F(DamagedFont, TheBundledFontPassesAndDamagedCopiesAreRefused) {
  std::string error;
  ASSERT_NE(Typeface::Load(font_.data(), font_.size(), &error), nullptr) << error;
  const std::vector<uint8_t> good = font_;
  struct Case {
    const char* name;
    void (*damage)(DamagedFont*);
    const char* reason;
  } cases[] = {
      {"cut short", [](DamagedFont* f) { f->font_.resize(f->font_.size() / 2); },
       "outside the file"},
      {"a glyph's byte flipped",
       [](DamagedFont* f) { f->Table("glyf")[5000] ^= 0x40; }, "checksum"},
      {"not TrueType", [](DamagedFont* f) { f->font_[0] = 'O'; }, "TrueType"},
      {"a table directory of 2000 tables",
       [](DamagedFont* f) {
         f->font_[4] = 0x07;
         f->font_[5] = 0xD0;
       },
       "directory"},
      {"a glyph location past the glyphs",
       [](DamagedFont* f) {
         uint8_t* loca = f->Table("loca");
         // DejaVu Sans uses 32-bit locations.
         Put32(loca + 4 * 10, 0x7FFFFFF0);
         f->Reseal("loca");
       },
       "glyph locations"},
      {"more horizontal metrics than glyphs",
       [](DamagedFont* f) {
         uint8_t* hhea = f->Table("hhea");
         hhea[34] = 0xFF;
         hhea[35] = 0xFF;
         f->Reseal("hhea");
       },
       "horizontal metrics"},
      {"a character map segment reaching past its table",
       [](DamagedFont* f) {
         uint8_t* cmap = f->Table("cmap");
         size_t maps = (cmap[2] << 8) | cmap[3];
         for (size_t i = 0; i < maps; ++i) {
           uint8_t* m = cmap + U32(cmap + 8 + 8 * i);
           if (((m[0] << 8) | m[1]) != 4) continue;
           size_t segments = ((m[6] << 8) | m[7]) / 2;
           uint8_t* range = m + 16 + 6 * segments;  // the first segment's range offset
           range[0] = 0x7F;
           range[1] = 0xFE;
         }
         f->Reseal("cmap");
       },
       "character map"},
      {"eight bytes", [](DamagedFont* f) { f->font_.resize(8); }, "size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    font_ = good;
    c.damage(this);
    EXPECT_NE(Refusal().find(c.reason), std::string::npos) << Refusal();
  }
}

}  // namespace
}  // namespace tessellor
