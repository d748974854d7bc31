// Automation errors across the COM edge, in both directions: a VbError
// leaving the server becomes an HRESULT with IErrorInfo, and a failure of a
// host object becomes a VbError.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

#include "common/error.h"

namespace zemtar {

// The source named in the error info the host receives.
extern const wchar_t kErrorSource[];

// The HRESULT the host sees for an automation error number: numbers 0-65535
// become MAKE_HRESULT(1, FACILITY_CONTROL, number); a number that already is
// a failing HRESULT (an error passed on from another component) stays as it
// is.
HRESULT HresultFromErrorNumber(int number);

// Sets the thread's error info (description, source kErrorSource, the
// interface's IID) and returns HresultFromErrorNumber(number).
HRESULT ReportError(int number, const std::wstring& description, REFIID iid);

// The automation error that a failing HRESULT stands for: control-facility
// codes give their low word, the common dispatch failures their familiar
// numbers, anything else the HRESULT itself with the system's text.
VbError ErrorFromHresult(HRESULT hr);

// The automation error reported by a host's Invoke with DISP_E_EXCEPTION.
// Frees the EXCEPINFO's strings.
VbError ErrorFromExcepInfo(EXCEPINFO& info);

}  // namespace zemtar
