// Late-bound calls into the map server, with typed by-reference arguments
// as UI-View32 passes its own variables.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace maphost {

enum class ArgType { kText, kDouble, kShort, kLong, kBool, kTextArray, kPicBox, kEvents, kForm };

// The parameter types of a server method; unknown names get types from the
// script's values.
const std::vector<ArgType>* MethodParams(const std::string& name);

// The objects the host passes for the object parameters (may be null).
struct HostObjects {
  IDispatch* picbox;
  IDispatch* events;
  IDispatch* form;
};

struct CallOutcome {
  HRESULT hr = S_OK;
  nlohmann::json result;  // the return value, null when none
  nlohmann::json args;    // by-reference arguments after the call
  nlohmann::json lowerBounds;  // per argument: an array's lower bound, else null
  nlohmann::json error;   // {"number","description"} or null
};

// Throws std::invalid_argument when the script's values do not fit.
CallOutcome CallServer(IDispatch* server, const std::string& name,
                       const nlohmann::json& scriptArgs, const HostObjects& objects);

// The error an automation client reports for a failed call.
nlohmann::json ErrorJson(HRESULT hr, EXCEPINFO* excep);
nlohmann::json VariantJson(const VARIANT& v);

}  // namespace maphost
