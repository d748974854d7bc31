// Turns a stroked path into polygons: every subpath (or every dash of it)
// becomes one outline, left side forward, a cap, right side back and the
// other cap, with its joins. All outlines run the same way round, so filling
// them together with the non-zero rule covers the stroke's whole area once,
// where the line crosses itself too.
#pragma once

#include "raster/canvas.h"

namespace tessellor {

// Largest distance in pixels between an arc and the chords drawn for it.
constexpr double kStrokeTolerance = 0.1;

// Adds to `out` the closed polygons whose non-zero fill is the stroke of
// `path`. Non-finite points are left out; nothing is added for a width that
// is not a positive finite number.
void StrokeOutline(const Path& path, const Stroke& stroke, Path* out);

}  // namespace tessellor
