// The renderer's own small bitmap font: printable ASCII, the degree sign and
// the copyright sign, 7 pixels high above the baseline and 2 below, drawn
// `scale` times larger. Accented Latin-1 letters show without their accents,
// other characters as '?'.
#pragma once

#include <string>

#include "image.h"

namespace tessellor {

constexpr int kFontHeight = 9;  // cell rows, descenders included
constexpr int kFontAscent = 7;  // rows above and including the baseline

int TextWidth(const std::wstring& text, int scale);
// Draws `text` with its cell's top-left corner at (x, y). A halo of one font
// pixel in `halo` colour (when withHalo) keeps it legible over a busy map.
void DrawText(Image* image, int x, int y, const std::wstring& text, int scale, Pixel colour,
              bool withHalo = false, Pixel halo = Rgb(255, 255, 255));

}  // namespace tessellor
