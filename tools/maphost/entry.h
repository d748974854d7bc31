// How the host finds its map servers and what it marks on their maps.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_objects.h"

namespace maphost {

// The host's Maps folder from its settings, ending in "\"; empty when the
// host is not installed.
std::wstring MapsFolder();

// The names NAME of the "!!NAME.INF" files of the Maps folder.
std::vector<std::wstring> MapServerEntries();

// One entry of the host's "Load a Map" list that stands for a map server.
struct MapEntry {
  std::wstring file;    // full path of the entry file
  std::wstring title;   // its third line, the text the list shows
  std::wstring progId;  // the server to create for it
};

// The title "_NAME, description" names the server NAME.clsMapServ; a title
// without the leading "_" names no server (empty result).
std::wstring ProgIdFromTitle(const std::wstring& title);

// Every "!!*.INF" entry of the Maps folder whose title names a server.
std::vector<MapEntry> ReadMapEntries();

// A few stations in Western Europe, a ship in the North Sea and two far
// away, for demonstrations.
const std::vector<Station>& DemoStations();

// [["name", lat, lon], ...]; throws std::invalid_argument for anything else.
std::vector<Station> StationsFromJson(const nlohmann::json& list);

}  // namespace maphost
