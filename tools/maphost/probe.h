// What the tests look at besides the calls: the server's windows, images of
// the picture box and of the screen.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace maphost {

// A path as Windows takes it; under Wine a Unix path ("/tmp/x") is mapped
// to its DOS name.
std::wstring WindowsPath(const std::wstring& path);

// Writes top-down 32-bit BGRX pixels as a PNG file.
HRESULT SavePng(const std::wstring& path, int width, int height,
                const uint32_t* pixels);
HRESULT SaveScreen(const std::wstring& path);

// The top-level window of this process with the class, or null.
HWND FindOwnWindow(const wchar_t* cls);

nlohmann::json DescribePanel(HWND panel);
nlohmann::json DescribeAbout(HWND about);

}  // namespace maphost
