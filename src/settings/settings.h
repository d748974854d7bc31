// The settings file (INI format, private-profile functions only).
#pragma once

#include <string>

#include "common/context.h"

namespace zemtar {

std::wstring ReadIniString(Platform& os, const std::wstring& file,
                           const std::wstring& section, const std::wstring& key,
                           const std::wstring& def);
std::wstring GetIniSetting(Platform& os, const std::wstring& file,
                           const std::wstring& section, const std::wstring& key,
                           const std::wstring& def);
bool TextToBool(const std::wstring& text);
std::wstring BoolToText(bool value);
void LoadIniFile(Context& ctx);
void SaveIniFile(Context& ctx);

}  // namespace zemtar
