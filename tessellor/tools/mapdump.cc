// mapdump FILE.map [SOUTH WEST NORTH EAST ZOOM [LANGUAGE]] [-v] [-p] [-n TIMES]
// Opens a mapsforge map file as the renderer does and prints its header;
// with a box and a zoom level, reads the features under it and prints how
// long opening and reading took, what was read, (-v) every feature and
// (-p) every point.
// -n repeats the open and the read to time them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mapfile/mapfile_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Gives b minus a in milliseconds as a double, so the arguments go earliest first.
double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Any value that is not one of the three listed kinds falls through to "?".
const char* KindName(tessellor::Feature::Kind k) {
  switch (k) {
    case tessellor::Feature::Kind::kPoint:
      return "point";
    case tessellor::Feature::Kind::kLine:
      return "line";
    case tessellor::Feature::Kind::kArea:
      return "area";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessellor;
  std::vector<std::string> args;
  bool verbose = false, points = false;
  int times = 1;
  // Flags may sit anywhere among the positional arguments, and -p turns on -v as well. A "-n" with
  // nothing after it is kept as a positional argument, which then fails the count check. A count
  // that is zero, negative or not a number ends up as 1, so "-n 0" runs once.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-v"))
      verbose = true;
    else if (!std::strcmp(argv[i], "-p"))
      verbose = points = true;
    else if (!std::strcmp(argv[i], "-n") && i + 1 < argc)
      times = std::max(1, std::atoi(argv[++i]));
    else
      args.push_back(argv[i]);
  }
  // One argument prints the header only, six add the box and the zoom, and seven add the language.
  if (args.size() != 1 && args.size() != 6 && args.size() != 7) {
    std::fprintf(stderr,
                 "usage: mapdump FILE.map [SOUTH WEST NORTH EAST ZOOM [LANGUAGE]] [-v] [-p] "
                 "[-n TIMES]\n");
    return 2;
  }
  std::string why;
  // The time starts huge so that the first run's time replaces it, and after that only the fastest
  // of the repeated opens is kept. Each open replaces the map from the run before it.
  double openMs = 1e9;
  std::unique_ptr<MapFile> map;
  for (int i = 0; i < times; ++i) {
    auto t0 = Clock::now();
    map = MapFile::Open(args[0], &why);
    openMs = std::min(openMs, Ms(t0, Clock::now()));
    // A failure on any repetition, not only the first, ends the run with exit 1.
    if (!map) {
      std::printf("map file %s not read: %s\n", args[0].c_str(), why.c_str());
      return 1;
    }
  }
  const MapFileInfo& h = map->info();
  std::printf("version %d, %llu bytes, bounds %.6f %.6f %.6f %.6f, tile size %d, %s%s\n", h.version,
              static_cast<unsigned long long>(h.fileSize), h.bounds.south, h.bounds.west,
              h.bounds.north, h.bounds.east, h.tileSize, h.projection.c_str(),
              h.debug ? ", debug signatures" : "");
  if (h.hasStartPosition)
    std::printf("start %.6f %.6f zoom %d\n", h.startPosition.lat, h.startPosition.lon, h.startZoom);
  if (!h.languages.empty()) std::printf("languages %s\n", h.languages.c_str());
  if (!h.comment.empty()) std::printf("comment %s\n", h.comment.c_str());
  if (!h.createdBy.empty()) std::printf("created by %s\n", h.createdBy.c_str());
  std::printf("%zu POI tags, %zu way tags\n", h.poiTags.size(), h.wayTags.size());
  for (const MapFileZoomInterval& z : h.zoomIntervals)
    std::printf("zoom %d (%d-%d): %llu bytes at %llu, tiles %lld-%lld x %lld-%lld\n", z.baseZoom,
                z.minZoom, z.maxZoom, static_cast<unsigned long long>(z.size),
                static_cast<unsigned long long>(z.start), static_cast<long long>(z.left),
                static_cast<long long>(z.right), static_cast<long long>(z.top),
                static_cast<long long>(z.bottom));
  std::printf("open: %.3f ms\n", openMs);
  // Without a box there is nothing to read, so the header is all that is printed.
  if (args.size() == 1) return 0;

  MapFileQuery q;
  // The box is filled in usage order: south, west, north, east. The zoom below comes from atoi, so
  // text that is not a number reads as zoom 0.
  q.box = {std::atof(args[1].c_str()), std::atof(args[2].c_str()), std::atof(args[3].c_str()),
           std::atof(args[4].c_str())};
  q.zoom = std::atoi(args[5].c_str());
  if (args.size() > 6) q.language = args[6];
  FeatureBatch batch;
  MapFileReadStats stats;
  double readMs = 1e9;
  for (int i = 0; i < times; ++i) {
    // The batch is emptied before each read, so repeated reads do not pile up features, and the
    // printed counts belong to the last read alone.
    batch = FeatureBatch();
    auto t0 = Clock::now();
    if (!map->Read(q, &batch, &stats, &why)) {
      std::printf("read failed: %s\n", why.c_str());
      return 1;
    }
    readMs = std::min(readMs, Ms(t0, Clock::now()));
  }
  // The time printed is the fastest of the reads, while the counts come from the last read.
  std::printf("read: %.3f ms, %d tiles (%d read, %d sea, %d damaged), %zu features, %zu points\n",
              readMs, stats.tiles, stats.tilesRead, stats.seaTiles, stats.tilesDamaged,
              batch.features.size(), stats.points);
  if (!stats.Problems().empty()) std::printf("problems: %s\n", stats.Problems().c_str());
  if (!verbose) return 0;
  // Coverage boxes, sea boxes and features are printed only with -v or -p.
  for (const GeoBox& b : batch.coverage)
    std::printf("coverage %.6f %.6f %.6f %.6f\n", b.south, b.west, b.north, b.east);
  for (const GeoBox& b : batch.sea)
    std::printf("sea %.6f %.6f %.6f %.6f\n", b.south, b.west, b.north, b.east);
  for (const Feature& f : batch.features) {
    size_t points = 0;
    // Adds up the points of every part. A feature of two parts with 4 and 6 points prints 10.
    for (const auto& p : f.parts) points += p.size();
    std::printf("%s layer %d, %zu parts, %zu points, first %.6f %.6f", KindName(f.kind), f.layer,
                f.parts.size(), points, f.parts[0][0].lat, f.parts[0][0].lon);
    if (f.hasLabelPosition)
      std::printf(", label at %.6f %.6f", f.labelPosition.lat, f.labelPosition.lon);
    std::printf(":");
    for (const Tag& t : f.tags) std::printf(" %s=%s", t.key.c_str(), t.value.c_str());
    std::printf("\n");
    if (!points) continue;
    for (const auto& part : f.parts) {
      std::printf("  ");
      for (const GeoPoint& p : part) std::printf(" %.6f,%.6f", p.lat, p.lon);
      std::printf("\n");
    }
  }
  return 0;
}
