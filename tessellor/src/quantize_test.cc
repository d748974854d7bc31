#include "quantize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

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
