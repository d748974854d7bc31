// The settings file: an INI file read with the private-profile functions
// and written whole beside itself, then renamed over the old one.
#pragma once

#include <string>

#include "common/context.h"

namespace zemtar {

std::wstring ReadIniString(Platform& os, const std::wstring& file,
                           const std::wstring& section, const std::wstring& key,
                           const std::wstring& def);
// A value read whole, the read's buffer growing until it fits, up to
// `limit` characters; a missing key gives `def`. A longer value is never
// used in part: false, and *value is left as it was.
bool ReadWholeIniString(Platform& os, const std::wstring& file, const std::wstring& section,
                        const std::wstring& key, const std::wstring& def, size_t limit,
                        std::wstring* value);
bool TextToBool(const std::wstring& text);
std::wstring BoolToText(bool value);
// Loading adds the keys the file lacks; a file it cannot read is kept as
// <name>.unreadable before a new one takes its place. A failed write is
// logged and leaves the old file.
void LoadIniFile(Context& ctx);
void SaveIniFile(Context& ctx);

}  // namespace zemtar
