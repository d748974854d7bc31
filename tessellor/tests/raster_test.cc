// The canvas and the text give the same pixels in the Windows program as in
// the native one: rastersample draws fills, strokes, dashes, transparency,
// text in three scripts with halos and a name along a road, both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "harness.h"

namespace tess {
namespace {

TEST(Raster, WindowsDrawsTheSamePixelsAsNative) {
  std::string exe = TessellorExe();
  std::string windowsSample = exe.substr(0, exe.find_last_of('/')) + "/rastersample.exe";
  std::string nativeSample =
      wineprefix::EnvOr("ZEMTAR_NATIVE_DIR", wineprefix::Root() + "/build/native") +
      "/rastersample";
  std::string nativeOut = UnixPath("C:\\raster-native.ppm");
  Remove("C:\\raster-native.ppm");
  Remove("C:\\raster-windows.ppm");
  Result native = wineprefix::Spawn({nativeSample, nativeOut}, "", "", {},
                                    std::chrono::seconds(60), std::chrono::milliseconds(100));
  ASSERT_EQ(native.exitCode, 0) << native.err;
  Result windows = RunWine({windowsSample, "C:\\raster-windows.ppm"}, std::chrono::seconds(60));
  ASSERT_EQ(windows.exitCode, 0) << windows.err;
  auto a = ReadFile("C:\\raster-native.ppm"), b = ReadFile("C:\\raster-windows.ppm");
  ASSERT_TRUE(a && b);
  EXPECT_GT(a->size(), 640u * 400 * 3);
  EXPECT_TRUE(*a == *b) << "the pictures differ";
  // Something was drawn: many pixels are not the background (242, 239, 233).
  size_t header = a->size() - 640u * 400 * 3, drawn = 0;
  for (size_t i = header; i + 2 < a->size(); i += 3) {
    drawn += static_cast<uint8_t>((*a)[i]) != 242 || static_cast<uint8_t>((*a)[i + 1]) != 239 ||
             static_cast<uint8_t>((*a)[i + 2]) != 233;
  }
  EXPECT_GT(drawn, 20000u);
  std::printf("native: %s", native.out.c_str());
  std::printf("Windows: %s", windows.out.c_str());
}

}  // namespace
}  // namespace tess
