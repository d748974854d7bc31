#include "compose.h"

#include <vector>

#include "label_placement.h"
#include "layers/geography_layer.h"
#include "layers/label_layer.h"
#include "layers/overlay_layer.h"
#include "layers/tiles_layer.h"

namespace tessellor {

ComposeInfo Compose(const Area& area, int magnify, const Config& config,
                    const GeographySource& geography, TileProvider* provider, Image* out) {
  ComposeInfo info;
  MapFrame frame;
  frame.area = area;
  frame.magnify = magnify;
  frame.config = &config;
  frame.image = out;
  frame.info = &info;

  GeographyLayer background(geography);
  TilesLayer tiles(provider);
  OverlayLayer overlays;
  LabelLayer names(BitmapLabelFont());
  // Bottom first. A map file (vector) layer goes between the geography and
  // the tiles: a tile that can be had is drawn over it.
  std::vector<Layer*> layers{&background};
  if (provider) layers.push_back(&tiles);
  layers.push_back(&overlays);
  layers.push_back(&names);

  for (Layer* layer : layers) layer->Prepare(frame);
  for (Layer* layer : layers) layer->Draw(frame);
  for (Layer* layer : layers) layer->Finish(frame);
  return info;
}

}  // namespace tessellor
