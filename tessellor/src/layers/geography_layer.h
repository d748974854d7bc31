// The built-in offline geography, beneath everything: drawn wherever the
// tiles do not cover the map, with its towns offered for naming.
#pragma once

#include <vector>

#include "layer.h"

namespace tessellor {

class GeographyLayer : public Layer {
 public:
  explicit GeographyLayer(const GeographySource& geography) : geography_(geography) {}
  void Draw(MapFrame& frame) override;
  // The towns named go into the map's ComposeInfo.
  void Finish(MapFrame& frame) override;

 private:
  const GeographySource& geography_;
  std::vector<const Town*> towns_;
  size_t firstLabel_ = 0;  // the towns' candidates in frame.labels start here
};

}  // namespace tessellor
