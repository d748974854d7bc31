// How far a map is, for whoever waits for it: how many of the map's tiles
// the renderer has, said only when some of them are to come from the
// network (a map from the cache, the tile packs or the geography is done
// before anyone could read it).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tiles/tile_provider.h"

namespace tessellor {

// The line that says it: "tiles 12 of 40\n".
std::string ProgressLine(int done, int total);

// Where the progress goes. Report must return at once: it is called on the
// thread drawing the map, once a tile.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Report(int done, int total) = 0;
};

// A tile provider that passes everything to `inner` and reports to `sink`
// after each tile, once the plan shows tiles to be fetched.
class ProgressTiles : public TileProvider {
 public:
  ProgressTiles(std::unique_ptr<TileProvider> inner, ProgressSink* sink)
      : inner_(std::move(inner)), sink_(sink) {}
  void Plan(const std::vector<TileKey>& keys) override;
  bool Get(const TileKey& key, Image* out) override;
  TileCounts Counts() const override { return inner_->Counts(); }
  void Finish() override { inner_->Finish(); }
  int NetworkTiles() const override { return inner_->NetworkTiles(); }

 private:
  std::unique_ptr<TileProvider> inner_;
  ProgressSink* sink_;
  bool reporting_ = false;
  int done_ = 0, total_ = 0;
};

}  // namespace tessellor
