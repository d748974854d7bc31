#include "compose.h"

#include <string>
#include <utility>
#include <vector>

#include "config_values.h"
#include "label_font.h"
#include "label_placement.h"
#include "layers/geography_layer.h"
#include "layers/label_layer.h"
#include "layers/mapfiles_layer.h"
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
  // The map files the settings name, each folder's after the named files.
  std::vector<std::wstring> files, notes;
  MapFileList list;
  if (!config.mapFiles.empty() && ParseMapFiles(config.mapFiles, &list).empty())
    files = MapFilesToRead(list, ListFolderFiles, &notes);
  MapFilesOptions options;
  options.topmost = provider == nullptr;
  MapFilesLayer mapFiles(std::move(files), std::move(notes), options);
  TilesLayer tiles(provider);
  OverlayLayer overlays;
  LabelLayer names(TypefaceLabelFont());
  // Bottom first. The map files go between the geography and the tiles: a
  // tile that can be had is drawn over them, and they show where none can.
  std::vector<Layer*> layers{&background, &mapFiles};
  if (provider) layers.push_back(&tiles);
  layers.push_back(&overlays);
  layers.push_back(&names);

  for (Layer* layer : layers) layer->Prepare(frame);
  for (Layer* layer : layers) layer->Draw(frame);
  for (Layer* layer : layers) layer->Finish(frame);
  return info;
}

}  // namespace tessellor
