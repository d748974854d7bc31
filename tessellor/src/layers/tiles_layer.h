// The web-map tiles (Web Mercator), fetched from the tile provider and
// resampled onto the map's linear degree scale over what lies beneath. All
// the provider's handling for a map is here.
#pragma once

#include <memory>
#include <vector>

#include "layer.h"

namespace tessellor {

class TilesLayer : public Layer {
 public:
  explicit TilesLayer(TileProvider* provider);
  ~TilesLayer() override;
  // Chooses the zoom, gets every tile the map needs and credits the source.
  void Prepare(MapFrame& frame) override;
  void Draw(MapFrame& frame) override;

 private:
  struct Plan;
  static std::vector<Rect> Uncovered(const Plan& p, int width, int height);
  TileProvider* provider_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace tessellor
