// geodump DATA OUT.ppm LAT1 LON1 LAT2 LON2 WIDTH HEIGHT [MAGNIFY [GRID]]
// Draws the offline map of an area as the renderer does without tiles
// (geography, the grids, default both, the scale bar, the attribution,
// towns) into a binary PPM file, to look at, and prints how long loading and
// drawing took and the towns named.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "compose.h"
#include "config_values.h"
#include "geography.h"

int main(int argc, char** argv) {
  using namespace tessellor;
  using Clock = std::chrono::steady_clock;
  if (argc < 9) {
    std::fprintf(stderr,
                 "usage: geodump DATA OUT.ppm LAT1 LON1 LAT2 LON2 WIDTH HEIGHT [MAGNIFY "
                 "[GRID]]\n");
    return 2;
  }
  Area area{std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]), std::atof(argv[6])};
  int width = std::atoi(argv[7]), height = std::atoi(argv[8]);
  int magnify = argc > 9 ? std::atoi(argv[9]) : 0;
  if (width <= 0 || height <= 0 || width > 20000 || height > 20000) return 2;
  Config config;
  if (argc > 10) {
    const std::string grid = argv[10];
    if (!SetSetting(&config, L"Grid", std::wstring(grid.begin(), grid.end())).empty()) return 2;
  }

  std::clock_t c0 = std::clock();
  auto t0 = Clock::now();
  Geography geo;
  std::string error;
  if (!geo.Load(std::filesystem::path(argv[1]).wstring(), &error))
    std::fprintf(stderr, "%s\n", error.c_str());
  auto t1 = Clock::now();
  Image image(width, height);
  ComposeInfo info =
      Compose(area, magnify, config, [&]() -> const Geography& { return geo; }, nullptr, &image);
  auto t2 = t1 + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double, std::milli>(info.geographyMs));
  auto t3 = Clock::now();
  double cpu = 1000.0 * (std::clock() - c0) / CLOCKS_PER_SEC;

  FILE* f = std::fopen(argv[2], "wb");
  if (!f) return 1;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  for (Pixel p : image.px) {
    unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                            static_cast<unsigned char>(p)};
    std::fwrite(rgb, 1, 3, f);
  }
  std::fclose(f);
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  char resolution = geo.ResolutionFor(area, width, height);
  std::printf(
      "resolution %c  load %.1f ms  draw %.1f ms  overlay and towns %.1f ms  (cpu %.1f ms)  "
      "%zu towns named\n",
      resolution ? resolution : '-', ms(t1 - t0), ms(t2 - t1), ms(t3 - t2), cpu, info.towns.size());
  for (const TownLabel& l : info.towns) std::printf("%s\n", l.town->name.c_str());
  return 0;
}
