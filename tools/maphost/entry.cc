/*
 * Lists the map-server entry files found in a Maps folder under a program folder read from the
 * current user's registry. It turns them into short entry names, or into MapEntry records whose
 * ProgID comes from the file's third line. It also supplies a fixed demo station list and a
 * station list built from JSON with checked coordinates.
 */
#include "entry.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "dispatch.h"

namespace maphost {

// Empty when the value is missing or blank. The size is in bytes, as RegGetValueW expects.
// "C:\Prog" becomes "C:\Prog\Maps\".
std::wstring MapsFolder() {
  wchar_t folder[MAX_PATH] = {};
  DWORD size = sizeof folder;
  if (RegGetValueW(HKEY_CURRENT_USER,
                   L"Software\\VB and VBA Program Settings\\Peak Systems\\UI-View32",
                   L"Program Folder", RRF_RT_REG_SZ, nullptr, folder, &size) != ERROR_SUCCESS ||
      !folder[0])
    return L"";
  std::wstring maps = folder;
  if (maps.back() != L'\\') maps += L'\\';
  return maps + L"Maps\\";
}

namespace {

// Bare file names without the folder, in the order the directory search returns them.
std::vector<std::wstring> EntryFiles() {
  std::vector<std::wstring> names;
  std::wstring maps = MapsFolder();
  if (maps.empty()) return names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((maps + L"!!*.INF").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

// The n-th line (from 1) of a text file in the ANSI code page.
std::wstring FileLine(const std::wstring& path, int n) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return L"";
  std::string text;
  char buffer[4096];
  // Reading stops once 65536 bytes are held, so at most one extra buffer is read past that.
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < 65536;)
    text.append(buffer, got);
  fclose(f);
  size_t begin = 0;
  // Skips n − 1 newlines, so n = 3 starts after the second one. A file with fewer lines returns
  // empty.
  for (int i = 1; i < n && begin != std::string::npos; ++i) {
    begin = text.find('\n', begin);
    if (begin != std::string::npos) ++begin;
  }
  if (begin == std::string::npos || begin >= text.size()) return L"";
  // On the last line find gives npos, and the huge length makes substr take the rest. The CR of a
  // CRLF ending is then removed.
  std::string line = text.substr(begin, text.find('\n', begin) - begin);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  int wide = MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
  std::wstring out(wide, L'\0');
  MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), out.data(), wide);
  return out;
}

}  // namespace

std::vector<std::wstring> MapServerEntries() {
  std::vector<std::wstring> names;
  for (const auto& file : EntryFiles())
    if (file.size() > 6) names.push_back(file.substr(2, file.size() - 6));
  return names;
}

std::wstring ProgIdFromTitle(const std::wstring& title) {
  // "_Town , x" gives "Town" after trimming and then "Town.clsMapServ". With no comma, npos − 1
  // makes substr take the rest. Names holding a space, dot or slash give "".
  if (title.empty() || title[0] != L'_') return L"";
  std::wstring name = title.substr(1, title.find(L',') - 1);
  while (!name.empty() && name.back() == L' ') name.pop_back();
  if (name.empty() || name.find_first_of(L" .\\/") != std::wstring::npos) return L"";
  return name + L".clsMapServ";
}

std::vector<MapEntry> ReadMapEntries() {
  std::vector<MapEntry> entries;
  std::wstring maps = MapsFolder();
  for (const auto& file : EntryFiles()) {
    // Entries whose third line yields no ProgID are left out.
    MapEntry e{maps + file, FileLine(maps + file, 3), L""};
    e.progId = ProgIdFromTitle(e.title);
    if (!e.progId.empty()) entries.push_back(e);
  }
  return entries;
}

// Built once, on first use, and shared by every caller.
const std::vector<Station>& DemoStations() {
  static const std::vector<Station> stations = {
      {L"Amsterdam", 52.373, 4.893},   {L"London", 51.507, -0.128},
      {L"Paris", 48.857, 2.352},       {L"Ship, North Sea", 54.2, 4.2},
      {L"New York", 40.713, -74.006},  {L"Cape Town", -33.925, 18.424},
  };
  return stations;
}

// Throws invalid_argument on a malformed item or a coordinate beyond ±90/±180. An empty list gives
// no stations, and names are converted from UTF-8.
std::vector<Station> StationsFromJson(const nlohmann::json& list) {
  const char* shape = "stations are a list of [\"name\", latitude, longitude]";
  if (!list.is_array()) throw std::invalid_argument(shape);
  std::vector<Station> out;
  for (const auto& s : list) {
    if (!s.is_array() || s.size() != 3 || !s[0].is_string() || !s[1].is_number() ||
        !s[2].is_number())
      throw std::invalid_argument(shape);
    double lat = s[1].get<double>(), lon = s[2].get<double>();
    if (std::fabs(lat) > 90 || std::fabs(lon) > 180)
      throw std::invalid_argument("a station lies outside the world");
    out.push_back({Wide(s[0].get<std::string>()), lat, lon});
  }
  return out;
}

}  // namespace maphost
