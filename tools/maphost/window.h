// maphost --window: the stand-in host as a window for people. The map server
// draws into a picture box that fills the window; a toolbar, keys, clicks
// and menus make the host's calls, the window's title is the host form's
// caption, and the server's own windows and message boxes stay with the
// person.
#pragma once

#include <string>
#include <vector>

namespace maphost {

// Arguments after "--window": [--area WEST,NORTH,EAST,SOUTH] [--progid ID]
// [--no-stations]. Returns the exit code.
int RunWindow(const std::vector<std::wstring>& args);

}  // namespace maphost
