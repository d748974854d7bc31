#include "gif.h"

#include <gtest/gtest.h>

#include <random>

#include "../tests/gif_reader.h"

namespace tessellor {
namespace {

// Pictures that exercise the encoder's corners: one colour (long runs, the
// table fills with ever longer strings), noise (the table fills fast and is
// cleared many times), small palettes (minimum code size 2), odd sizes.
TEST(Gif, ReadsBackExactly) {
  struct Case {
    int width, height, colours;
    bool noise;
  } cases[] = {{1, 1, 1, false},     {7, 3, 2, true},        {640, 480, 1, false},
               {257, 129, 4, true},  {1024, 768, 256, true}, {333, 77, 17, false},
               {500, 500, 128, true}};
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    Indexed pic;
    pic.width = c.width;
    pic.height = c.height;
    for (int i = 0; i < c.colours; ++i) pic.palette.push_back(Rgb(i * 3, 255 - i, i * 7));
    pic.px.resize(static_cast<size_t>(c.width) * c.height);
    for (size_t i = 0; i < pic.px.size(); ++i)
      pic.px[i] = static_cast<uint8_t>(c.noise ? rng() % c.colours : (i / 97 + i % 5) % c.colours);

    std::string bytes = EncodeGif(pic);
    gif_reader::Picture back;
    std::string why;
    ASSERT_TRUE(gif_reader::Decode(bytes, &back, &why)) << why << " " << c.width << "x" << c.height;
    ASSERT_EQ(back.width, c.width);
    ASSERT_EQ(back.height, c.height);
    size_t wrong = 0;
    for (size_t i = 0; i < pic.px.size(); ++i)
      if (back.px[i] != pic.palette[pic.px[i]]) ++wrong;
    EXPECT_EQ(wrong, 0u) << c.width << "x" << c.height << " " << c.colours << " colours";
    EXPECT_EQ(bytes.back(), ';');
  }
}

TEST(Gif, FlatPicturesCompress) {
  Indexed pic;
  pic.width = 1024;
  pic.height = 768;
  pic.palette = {Rgb(1, 2, 3), Rgb(200, 100, 50)};
  pic.px.assign(1024 * 768, 0);
  EXPECT_LT(EncodeGif(pic).size(), 20000u);
}

}  // namespace
}  // namespace tessellor
