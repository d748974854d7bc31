// The names of every layer, last: one placement for all of them
// (label_placement.h), so that no name covers another or a named place's
// dot. A name of what lies beneath the tiles shows only where no tile does.
#pragma once

#include "label_placement.h"
#include "layer.h"

namespace tessellor {

class LabelLayer : public Layer {
 public:
  explicit LabelLayer(LabelFont font) : font_(std::move(font)) {}
  void Draw(MapFrame& frame) override;

 private:
  LabelFont font_;
};

}  // namespace tessellor
