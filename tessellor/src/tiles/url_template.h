// Tile addresses from a URL template such as
// https://{s}.tile.example.org/{z}/{x}/{y}.png.
#pragma once

#include <string>

#include "tiles/tile_provider.h"

namespace tessellor {

// Why `url` cannot serve as a tile template, or empty when it can. The reason
// reads after the address's name ("has no path", "needs {z}, {x} and {y}"). Only
// http:// and https:// addresses with a host, {z}, {x} and {y} in them, no
// other placeholders, {s} only with `subdomains` (letters and digits), and
// no blanks, control characters, user names or backslashes.
std::wstring CheckTileUrl(const std::wstring& url, const std::wstring& subdomains);

// The template with the tile's numbers filled in. {s} takes one of the
// sub-domain letters, always the same one for the same tile so that every
// tile has a single address.
std::wstring ExpandTileUrl(const std::wstring& url, const std::wstring& subdomains,
                           const TileKey& key);

// Whether the key names a tile of zoom level 0..maxZoom.
bool IsValidTile(const TileKey& key, int maxZoom);

}  // namespace tessellor
