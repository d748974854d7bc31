#include "quantize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "font.h"

namespace tessellor {
namespace {

int WorstChannelError(const Image& img, const Indexed& q) {
  int worst = 0;
  for (size_t i = 0; i < img.px.size(); ++i) {
    Pixel a = img.px[i], b = q.palette.at(q.px[i]);
    for (int s = 0; s < 24; s += 8)
      worst = std::max(
          worst, std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)));
  }
  return worst;
}

TEST(Quantize, FewColoursStayExact) {
  // A map's flat areas: a few dozen colours, each far from the others.
  Image img(300, 200);
  std::mt19937 rng(3);
  std::vector<Pixel> colours;
  for (int i = 0; i < 40; ++i) colours.push_back(Rgb(rng() % 256, rng() % 256, rng() % 256));
  for (Pixel& p : img.px) p = colours[rng() % colours.size()];
  Indexed q = Quantize(img);
  EXPECT_LE(q.palette.size(), 256u);
  EXPECT_EQ(WorstChannelError(img, q), 0);
}

TEST(Quantize, GradientsAndBlendsShowNoBands) {
  // Flat tile colours with smooth blends between them, as resampled map
  // tiles have along every edge, and a wide gradient.
  Image img(512, 256);
  const Pixel flat[] = {Rgb(242, 239, 233), Rgb(170, 211, 223), Rgb(205, 235, 176),
                        Rgb(255, 255, 255), Rgb(232, 146, 162), Rgb(100, 100, 100)};
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      Pixel a = flat[(x / 64) % 6], b = flat[(y / 32) % 6];
      int f = x % 64 < 48 ? 0 : (x % 64 - 48) * 16;  // a blend 16 pixels wide
      auto mix = [&](int s) {
        return (static_cast<int>((a >> s) & 255) * (256 - f) +
                static_cast<int>((b >> s) & 255) * f) /
               256;
      };
      img.at(x, y) = y < 128 ? Rgb(mix(16), mix(8), mix(0)) : Rgb(x / 2, 255 - x / 2, 128);
    }
  Indexed q = Quantize(img);
  EXPECT_LE(WorstChannelError(img, q), 12);
  // The flat colours themselves come out exact.
  for (Pixel p : flat) {
    bool found = false;
    for (Pixel e : q.palette) found |= e == p;
    EXPECT_TRUE(found) << std::hex << p;
  }
}

// A smooth 2-D gradient with more colours than a palette holds, as shaded
// relief or a blurred tile has; a few flat map colours take their share of
// the palette.
Image Gradient() {
  Image img(384, 256);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      img.at(x, y) = x < 32 ? Rgb(242, 239, 233) : Rgb(60 + x / 3, 90 + y / 2, 140 + (x + y) / 16);
  return img;
}

// The banding: how far the quantized picture's 8 x 8 block averages are from
// the original's (what the eye sees of a gradient from a little way off).
double Banding(const Image& img, const Indexed& q) {
  double sum = 0;
  int blocks = 0;
  for (int by = 0; by + 8 <= img.height; by += 8)
    for (int bx = 32; bx + 8 <= img.width; bx += 8) {
      for (int s = 0; s < 24; s += 8) {
        double a = 0, b = 0;
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 8; ++x) {
            a += (img.at(x, y) >> s) & 255;
            b += (q.palette[q.px[static_cast<size_t>(y) * img.width + x]] >> s) & 255;
          }
        sum += std::fabs(a - b) / 64;
      }
      ++blocks;
    }
  return sum / blocks;
}

TEST(Quantize, DitheringSmoothGradientsLessensTheirBanding) {
  const Image img = Gradient();
  const Indexed plain = Quantize(img, 256, false), dithered = Quantize(img, 256, true);
  EXPECT_EQ(plain.palette, dithered.palette);
  const double before = Banding(img, plain), after = Banding(img, dithered);
  EXPECT_LT(after, before * 0.5) << before << " " << after;
  // Dithering mixes neighbouring entries, nothing far off.
  EXPECT_LE(WorstChannelError(img, dithered), WorstChannelError(img, plain) + 8);
  // The flat colour is untouched.
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < 30; ++x)
      ASSERT_EQ(dithered.palette[dithered.px[static_cast<size_t>(y) * img.width + x]],
                Rgb(242, 239, 233));
}

// Text as tiles have it, anti-aliased (drawn twice the size and averaged
// down), with a halo, over the gradient: its pixels and their blends with
// the background come out as they would undithered.
TEST(Quantize, TextOverAGradientKeepsEveryPixel) {
  const Image before = Gradient();
  Image big(before.width * 2, before.height * 2);
  for (int y = 0; y < big.height; ++y)
    for (int x = 0; x < big.width; ++x) big.at(x, y) = before.at(x / 2, y / 2);
  for (int line = 0; line < 8; ++line)
    DrawText(&big, 80, 20 + line * 60, L"JO22dk 52\u00B0N Coastlines: GSHHG", 2 + line % 2,
             Rgb(160, 0, 40), line % 2 == 0, Rgb(255, 255, 255));
  Image img = before;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      int sum[3] = {};
      for (int k = 0; k < 4; ++k) {
        const Pixel p = big.at(2 * x + k % 2, 2 * y + k / 2);
        for (int c = 0; c < 3; ++c) sum[c] += (p >> (16 - 8 * c)) & 255;
      }
      img.at(x, y) = Rgb(sum[0] / 4, sum[1] / 4, sum[2] / 4);
    }
  const Indexed plain = Quantize(img, 256, false), dithered = Quantize(img, 256, true);
  int text = 0, changedText = 0, changedElsewhere = 0;
  for (size_t i = 0; i < img.px.size(); ++i) {
    const bool isText = img.px[i] != before.px[i];
    const bool changed = dithered.px[i] != plain.px[i];
    text += isText;
    changedText += isText && changed;
    changedElsewhere += !isText && changed;
  }
  EXPECT_GT(text, 5000);
  EXPECT_EQ(changedText, 0);
  EXPECT_GT(changedElsewhere, 10000);  // the gradient around the text is dithered
}

TEST(Quantize, SmallLimitAndEmptyPicture) {
  Image img(64, 64);
  for (int i = 0; i < 64 * 64; ++i) img.px[i] = Rgb(i % 64 * 4, i / 64 * 4, 0);
  Indexed q = Quantize(img, 16);
  EXPECT_LE(q.palette.size(), 16u);
  for (uint8_t i : q.px) EXPECT_LT(i, q.palette.size());
  Indexed none = Quantize(Image(0, 0));
  EXPECT_EQ(none.palette.size(), 1u);
}

}  // namespace
}  // namespace tessellor
