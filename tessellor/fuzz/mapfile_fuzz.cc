// The map file reader on any bytes: opened from memory and read at each of
// its zoom intervals over its bounds, under the limits a map reads with.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "mapfile/mapfile_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessellor;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // A changed file's length rarely matches the size its header states, and
  // the reader refuses it on that alone: the size is set to the length, so
  // that changes reach the rest of the header and the tiles.
  if (bytes.size() >= 36 && bytes.compare(0, 20, "mapsforge binary OSM") == 0) {
    uint64_t n = bytes.size();
    for (int i = 0; i < 8; ++i) bytes[28 + i] = static_cast<char>(n >> (56 - 8 * i));
  }
  std::string why;
  std::unique_ptr<MapFile> map = MapFile::Open(std::make_unique<MemoryFile>(bytes), &why);
  if (!map) return 0;
  const MapFileInfo& info = map->info();
  MapFileQuery q;
  q.box = {info.bounds.south - 0.01, info.bounds.west - 0.01, info.bounds.north + 0.01,
           info.bounds.east + 0.01};
  q.language = "en";
  q.limits.maxFeatures = 20000;
  q.limits.maxPoints = 200000;
  q.limits.maxTiles = 64;
  q.limits.maxTileBytes = 1 << 20;
  q.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (const MapFileZoomInterval& z : info.zoomIntervals) {
    for (int zoom : {z.minZoom, z.maxZoom}) {
      q.zoom = zoom;
      FeatureBatch batch;
      MapFileReadStats stats;
      map->Read(q, &batch, &stats, &why);
      (void)stats.Problems();
    }
  }
  return 0;
}
