// The favourites file: the host's favourite views, one entry a line, in
// <data folder>\<module>.FAV. Read in the system's ANSI code page, or in
// UTF-8 or UTF-16 when a byte-order mark says so; lines end at CR, LF or
// CR LF. Written in the ANSI code page, each line ending in CR LF, whole
// beside the old file and renamed over it. Another program holding the
// file for a moment (a second session of the host, a backup or virus
// scanner) is waited for a little.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/context.h"

namespace zemtar {

// The host's list index is a 16-bit integer: the list holds no more.
constexpr size_t kMaxFavourites = 32768;

// Each raises a VbError saying why it failed (a missing file as
// kErrFileNotFound or kErrPathNotFound). The log's notes (the file read in
// another encoding, entries beyond the list's limit) go through `ctx`.

// Reads the entries, at most kMaxFavourites, appending them to *lines; on a
// failure part-way *lines keeps what was read until then.
void ReadFavourites(Context& ctx, const std::wstring& file, std::vector<std::wstring>* lines);
// Replaces the file with the first kMaxFavourites entries.
void WriteFavourites(Context& ctx, const std::wstring& file,
                     const std::vector<std::wstring>& entries);
// Adds an entry on a line of its own at the end; a missing file is made. A
// file in UTF-8 or UTF-16 is written again whole in the ANSI code page.
void AppendFavourite(Context& ctx, const std::wstring& file, const std::wstring& entry);

}  // namespace zemtar
