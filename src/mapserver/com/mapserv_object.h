// The creatable clsMapServ object: the host's calls arrive here, in the
// interface's own types, and go on to the portable MapServer.
#pragma once

#include <windows.h>

namespace zemtar {

// Creates one object and queries it for riid (what the class factory does).
HRESULT CreateMapServObject(REFIID riid, void** ppv);

}  // namespace zemtar
