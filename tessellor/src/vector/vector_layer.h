// Vector map data as a layer of the map, above the built-in geography and
// beneath the web-map tiles: where a tile cannot be had and a source covers
// the place, the map shows its streets rather than the coarse geography.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "layers/layer.h"
#include "vector/draw_features.h"
#include "vector/feature.h"

namespace tessellor {

// Where the features come from: the map files, or another vector source.
class FeatureSource {
 public:
  virtual ~FeatureSource() = default;
  // Appends the features of `area` (a box: lat1 north, lon1 west, and
  // longitudes may run past ±180) for a map at Web Mercator `zoom` to
  // `out`, with the source's coverage and sea there, stopping at
  // `deadline`. What went wrong (a file left out and why, a read cut short)
  // goes to `log`, a line each.
  virtual void Read(const Area& area, int zoom, std::chrono::steady_clock::time_point deadline,
                    FeatureBatch* out, std::vector<std::wstring>* log) = 0;
  // The credit for what the source drew on a map ("© OpenStreetMap
  // contributors"), or empty.
  virtual std::wstring Attribution() const = 0;
};

class VectorLayer : public Layer {
 public:
  // `budget`: the longest the source may read for one map. `topmost`: no
  // tiles come over it, so it reads while the map is prepared and, where
  // it covers the whole map, spares the layers beneath their drawing
  // (frame.coveredByVector).
  VectorLayer(FeatureSource* source, std::chrono::milliseconds budget, bool topmost = false)
      : source_(source), budget_(budget), topmost_(topmost) {}
  void Prepare(MapFrame& frame) override;
  // Reads the source and draws what it covers: the whole map without
  // tiles, else only where the tiles leave it uncovered (frame.withoutTiles;
  // nothing when they cover it all). Offers the names (beneath the tiles),
  // takes back the names offered before it where it covers their places,
  // and gives the credit; on a map it covers whole with no tile drawn, the
  // credits of the layers beneath go.
  void Draw(MapFrame& frame) override;

  // After Draw: how much of each pixel the source covers (0 to 255), what
  // it drew, what went wrong, and the milliseconds it took.
  const std::vector<uint8_t>& covered() const { return covered_; }
  const FeatureDrawInfo& drawn() const { return drawn_; }
  const std::vector<std::wstring>& log() const { return log_; }
  double ms() const { return ms_; }

 private:
  // Reads the source for the part of the map it may show (batch_,
  // coverage_, covered_); covered_ stays empty where it shows nowhere.
  void Read(MapFrame& frame);

  FeatureSource* source_;
  std::chrono::milliseconds budget_;
  bool topmost_;
  bool read_ = false;  // Prepare read for the Draw to come
  FeatureBatch batch_;
  std::vector<float> coverage_;  // CoverageOf the batch, for the drawing
  std::vector<uint8_t> covered_;
  FeatureDrawInfo drawn_;
  std::vector<std::wstring> log_;
  double ms_ = 0;
};

}  // namespace tessellor
