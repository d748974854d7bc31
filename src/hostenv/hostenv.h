// The host's installation, the server's data folder and small file helpers.
#pragma once

#include <string>

#include "common/context.h"

namespace zemtar {

// Per-user settings store of the host: app "Peak Systems", section
// "UI-View32", value "Program Folder".
extern const wchar_t kHostApp[];
extern const wchar_t kHostSection[];
extern const wchar_t kHostFolderValue[];

// The host folder, or empty text. `errorPrefix` starts the box text shown
// when the store fails ("An error occurred getting the UIView folder. ").
std::wstring GetUIViewFolder(Context& ctx);
std::wstring LookupHostFolder(Platform& os, const std::wstring& errorPrefix);
std::wstring GetUIViewSetting(Context& ctx, const std::wstring& section,
                              const std::wstring& key);
std::wstring GetSpecialFolderPath(Context& ctx, int csidl);
std::wstring GetAppDataFolder(Context& ctx);
bool FileExists(Context& ctx, const std::wstring& path);
bool FolderExists(Context& ctx, const std::wstring& path);
bool MakeFolder(Context& ctx, const std::wstring& path);
int CopyFileTo(Context& ctx, const std::wstring& from, const std::wstring& to);

}  // namespace zemtar
