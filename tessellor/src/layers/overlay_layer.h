// The grids, the scale bar and the credits, over the map's picture. What
// they draw besides their lines across the map is kept free of names.
#pragma once

#include "layer.h"

namespace tessellor {

class OverlayLayer : public Layer {
 public:
  void Draw(MapFrame& frame) override;
};

}  // namespace tessellor
