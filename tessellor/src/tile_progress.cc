/*
 * Counts a map's tiles as they arrive: Plan grows the total and switches reporting on once network
 * tiles are planned; from then each Plan and Get reports done of total.
 */
#include "tile_progress.h"

namespace tessellor {

std::string ProgressLine(int done, int total) {
  return "tiles " + std::to_string(done) + " of " + std::to_string(total) + "\n";
}

void ProgressTiles::Plan(const std::vector<TileKey>& keys) {
  inner_->Plan(keys);
  total_ += static_cast<int>(keys.size());
  // Once on, reporting stays on for later plans.
  if (!reporting_ && sink_ && inner_->NetworkTiles() > 0) reporting_ = true;
  if (reporting_ && total_ > 0) sink_->Report(done_, total_);
}

bool ProgressTiles::Get(const TileKey& key, Image* out) {
  const bool got = inner_->Get(key, out);
  // A tile asked for beyond the plan is counted into it.
  if (++done_ > total_) total_ = done_;
  if (reporting_) sink_->Report(done_, total_);
  return got;
}

}  // namespace tessellor
