// A map is a list of layers drawn in order, each over the ones before it:
// the offline geography beneath, the map files, the web-map tiles, the
// overlays (grids, scale bar, credits), and the names last. A layer paints
// its own part of the picture and offers its names to the one placement
// every layer shares (LabelCandidate), so no name covers another or a named
// place's dot whichever layer it came from.
//
// Compose runs each layer's Prepare, bottom first, then each Draw, then
// each Finish. A new source of the map is a class with these three and one
// line in Compose's list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../compose.h"
#include "../config.h"
#include "../geography.h"
#include "../image.h"
#include "../label_candidate.h"

namespace tessellor {

// One map being drawn: what every layer reads, and what the layers leave
// for the ones after them.
struct MapFrame {
  Area area;
  int magnify = 0;
  const Config* config = nullptr;
  Image* image = nullptr;       // the picture, the map's size
  ComposeInfo* info = nullptr;  // what the log and the tests learn of the map

  // Set while preparing: the tiles cover every pixel of the map with opaque
  // pixels, so nothing beneath them need be drawn (nor its data read).
  bool coveredByTiles = false;
  // Set while preparing by a vector layer with no tiles over it whose data
  // covers every pixel of the map: nothing beneath it need be drawn.
  bool coveredByVector = false;
  // Set while preparing when the map has a tiles layer: the boxes of pixels
  // (beyond the Mercator limit, under a tile that cannot be had or that is
  // see-through somewhere) where what lies beneath the tiles shows. They may
  // take in a little more than that, never less.
  bool tilesPlanned = false;
  std::vector<Rect> withoutTiles;
  // Set by the tiles' Draw when some pixels show no tile: non-zero where a
  // tile shows (width * height bytes). Empty when no tile is drawn or every
  // pixel shows one.
  std::vector<uint8_t> tilePixels;

  // Credits for what the map shows, in the order given; the first is drawn
  // lowest in the corner.
  std::vector<std::wstring> attributions;
  // Names offered by the layers, for the one placement after the overlays.
  std::vector<LabelCandidate> labels;
  // Pixels no name may take (width * height bytes, non-zero taken): what
  // the overlays drew besides their lines across the map. Empty: none.
  std::vector<uint8_t> taken;
  // After the names are placed: those placed, in the order they were; each
  // refers to its candidate in `labels`.
  std::vector<PlacedLabel> placed;
};

class Layer {
 public:
  virtual ~Layer() = default;
  // Before anything is drawn: fetches or reads what the layer shows and
  // says in the frame what it covers.
  virtual void Prepare(MapFrame& frame) { (void)frame; }
  // Paints over what the layers before it painted; offers names (to
  // frame.labels) and credits (to frame.attributions).
  virtual void Draw(MapFrame& frame) = 0;
  // After every layer has drawn and the names are placed (frame.placed).
  virtual void Finish(MapFrame& frame) { (void)frame; }
};

}  // namespace tessellor
