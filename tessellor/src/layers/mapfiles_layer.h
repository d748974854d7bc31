// The user's mapsforge map files (mapfile/), drawn in the renderer's own
// style (vector/) between the geography and the web-map tiles: with the map
// files source over the whole map, with a tile source only where the tiles
// leave the map uncovered (a tile that cannot be had, beyond the Mercator
// limit), so a network outage falls back to streets, not coastlines.
//
// Files are opened for one map and closed after it. A file that cannot be
// opened, is damaged or foreign is left out with its name and reason in the
// map's notes; the files of one map share one time budget and one set of
// read limits, so neither a slow disk nor a huge file holds the map up.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "layer.h"
#include "mapfile/mapfile_reader.h"

namespace tessellor {

struct MapFilesOptions {
  // For opening and reading all the files of one map; what is read by then
  // is drawn, the rest of the map comes from what lies beneath.
  std::chrono::milliseconds budget{10000};
  // For all the files of one map together.
  MapFileLimits limits;
};

// The credit for what the files showed: OpenStreetMap's, and a file's own
// comment where it adds something (a provider's name), as printable text of
// at most kMapFileCommentChars characters.
constexpr size_t kMapFileCommentChars = 48;
std::wstring MapFilesCredit(const std::vector<std::string>& comments);

// The zoom the files are read at: as the tiles would be for this map, to
// the zoom the style knows.
int MapFilesZoom(const Area& area, int width, int height, int magnify);

class MapFilesLayer : public Layer {
 public:
  // `paths`: the files in order (MapFilesToRead); `notes`: what choosing
  // them had to say, passed on to the map's notes.
  MapFilesLayer(std::vector<std::wstring> paths, std::vector<std::wstring> notes,
                MapFilesOptions options = {});
  void Draw(MapFrame& frame) override;

 private:
  std::vector<std::wstring> paths_;
  std::vector<std::wstring> notes_;
  MapFilesOptions options_;
};

}  // namespace tessellor
