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

// The template with the tile's numbers filled in. {s} takes the sub-domain
// letter `subdomain` (modulo their number): a map takes all its tiles from
// one sub-domain, since each host name gets connections of its own and the
// tile server's limit of two is per server, not per name.
std::wstring ExpandTileUrl(const std::wstring& url, const std::wstring& subdomains,
                           const TileKey& key, unsigned subdomain);

// A short fingerprint of a tile address template (16 hex digits), the same
// in every run: it tells the cache's records of one source from another's.
std::string TemplateFingerprint(const std::wstring& url);

// Whether the key names a tile of zoom level 0..maxZoom.
bool IsValidTile(const TileKey& key, int maxZoom);

}  // namespace tessellor
