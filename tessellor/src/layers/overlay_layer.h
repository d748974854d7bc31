// The grids, the scale bar and the credits, over the map's picture. What
// they draw besides their lines across the map is kept free of names; the
// locator grid's cell labels come after the names, round them.
#pragma once

#include "layer.h"
#include "overlay.h"

namespace tessellor {

class OverlayLayer : public Layer {
 public:
  void Draw(MapFrame& frame) override;
  void Finish(MapFrame& frame) override;

 private:
  OverlayBoxes taken_;
};

}  // namespace tessellor
