// The map's progress on standard output, for the map server that started
// the renderer with a pipe there and reads it while it waits.
#pragma once

#include <memory>

#include "tile_progress.h"

namespace tessellor {

// A sink writing progress lines to standard output; null when standard
// output is not a pipe (nobody there waits for them). The lines go out on
// a thread of their own, the newest only and at most one every
// kProgressPauseMs, so that neither a slow reader nor none at all ever
// holds up the map: the thread stays blocked in its write then, and the
// counts in between are dropped. A write that fails ends the writing.
constexpr unsigned kProgressPauseMs = 100;
std::unique_ptr<ProgressSink> StandardOutputProgress();

}  // namespace tessellor
