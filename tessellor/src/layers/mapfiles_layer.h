// The user's mapsforge map files (mapfile/) as a source of the vector layer
// (vector/vector_layer.h), between the geography and the web-map tiles:
// with the map files source over the whole map, with a tile source only
// where the tiles leave the map uncovered (a tile that cannot be had,
// beyond the Mercator limit), so a network outage falls back to streets,
// not coastlines.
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
#include "vector/vector_layer.h"

namespace tessellor {

// The credit for what the files showed: OpenStreetMap's, and a file's own
// comment where it adds something (a provider's name), as printable text of
// at most kMapFileCommentChars characters.
constexpr size_t kMapFileCommentChars = 48;
std::wstring MapFilesCredit(const std::vector<std::string>& comments);

// The files, read in order for the box a map asks, into one batch: each
// file's features with its bounds (within the box) as coverage, so that one
// drawing shows them all and one file's ground never covers another's
// streets where their boxes overlap.
class MapFilesSource : public FeatureSource {
 public:
  MapFilesSource(std::vector<std::wstring> paths, MapFileLimits limits)
      : paths_(std::move(paths)), limits_(limits) {}
  void Read(const Area& area, int zoom, std::chrono::steady_clock::time_point deadline,
            FeatureBatch* out, std::vector<std::wstring>* log) override;
  std::wstring Attribution() const override { return MapFilesCredit(comments_); }
  // What the files gave, with the notes on the files left out or damaged.
  const MapFilesInfo& info() const { return info_; }

 private:
  std::vector<std::wstring> paths_;
  MapFileLimits limits_;
  std::vector<std::string> comments_;
  MapFilesInfo info_;
};

struct MapFilesOptions {
  // For opening and reading all the files of one map; what is read by then
  // is drawn, the rest of the map comes from what lies beneath.
  std::chrono::milliseconds budget{10000};
  // For all the files of one map together.
  MapFileLimits limits;
  // No tiles come over the files (the map files source): they are read
  // while the map is prepared, and where they cover the whole map the
  // geography beneath is not drawn.
  bool topmost = false;
};

// The vector layer over the map files; what they gave goes to the map's
// ComposeInfo (mapFiles).
class MapFilesLayer : public Layer {
 public:
  // `paths`: the files in order (MapFilesToRead); `notes`: what choosing
  // them had to say, passed on to the map's notes.
  MapFilesLayer(std::vector<std::wstring> paths, std::vector<std::wstring> notes,
                MapFilesOptions options = {});
  void Prepare(MapFrame& frame) override;
  void Draw(MapFrame& frame) override;

 private:
  bool any_;
  std::vector<std::wstring> notes_;
  MapFilesSource source_;
  VectorLayer layer_;
};

}  // namespace tessellor
