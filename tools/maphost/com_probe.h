// What COM and a host call on the server besides its map methods: the
// object's IUnknown, IDispatch and ISupportErrorInfo, its class factory and
// the library's DllCanUnloadNow, each answered as a JSON field.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <nlohmann/json.hpp>

namespace maphost {

nlohmann::json ProbeCom(IDispatch* server, REFCLSID clsid);

}  // namespace maphost
