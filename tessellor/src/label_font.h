// The names on the map in the renderer's own typeface (raster/text.h):
// every script it carries drawn as written, anti-aliased, in a halo that
// keeps them legible over a busy map. The placement measures them with the
// same typeface, so the boxes it keeps apart are the ones drawn.
#pragma once

#include "label_placement.h"

namespace tessellor {

// DejaVu Sans, bold where the candidate asks for it, at the candidate's
// size. A name's cell is its letters' ink (at least capital height above the
// baseline) with room for the halo; names along a line are laid out glyph by
// glyph. Should the regular face fail its checks, the bitmap font stands
// in; should the bold one, the regular face.
LabelFont TypefaceLabelFont();

// The halo drawn around text of `sizePx` pixels to the em.
double LabelHaloWidth(double sizePx);

}  // namespace tessellor
