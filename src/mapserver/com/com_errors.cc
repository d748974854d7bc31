/*
 * Translates automation errors in both directions at the COM boundary. ReportError fills the
 * thread's error info and turns an error number into an HRESULT. ErrorFromHresult and
 * ErrorFromExcepInfo turn what a host object's IDispatch call returned into a VbError. A
 * control-facility code comes back as the number it was built from.
 */
#include "mapserver/com/com_errors.h"

#include <oleauto.h>
#include <wrl/client.h>

namespace zemtar {

using Microsoft::WRL::ComPtr;

const wchar_t kErrorSource[] = L"ZEMTARsvr";

HRESULT HresultFromErrorNumber(int number) {
  // Numbers 0 to 0xFFFF go into the low word of a failing control-facility HRESULT, which
  // ErrorFromHresult takes out again with HRESULT_CODE.
  if (number >= 0 && number <= 0xFFFF)
    return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, number);
  // A negative int has the severity bit set, so it already is a failing HRESULT and is passed on
  // unchanged.
  if (number < 0) return static_cast<HRESULT>(number);
  // Not a number the host could map back; keep it recognisable as ours.
  return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, number & 0xFFFF);
}

HRESULT ReportError(int number, const std::wstring& description, REFIID iid) {
  ComPtr<ICreateErrorInfo> create;
  // When the error info cannot be created, the HRESULT is still returned, just without a
  // description.
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    create->SetGUID(iid);
    create->SetSource(const_cast<LPOLESTR>(kErrorSource));
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
  }
  return HresultFromErrorNumber(number);
}

namespace {

std::wstring SystemText(HRESULT hr) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER |
                               FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(hr), 0,
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // n is 0 when FormatMessageW fails, and then the text is empty.
  std::wstring text(buffer ? buffer : L"", n);
  if (buffer) LocalFree(buffer);
  // Strips the trailing line end, blanks and full stop from the system text, so it can be embedded
  // in other messages.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' ||
                           text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  return text.empty() ? L"Automation error" : text;
}

}  // namespace

VbError ErrorFromHresult(HRESULT hr) {
  int number;
  if (HRESULT_FACILITY(hr) == FACILITY_CONTROL) {
    number = HRESULT_CODE(hr);
  } else {
    switch (hr) {
      case DISP_E_UNKNOWNNAME:
      case DISP_E_MEMBERNOTFOUND: number = kErrNoSuchMember; break;
      case DISP_E_TYPEMISMATCH: number = kErrTypeMismatch; break;
      case DISP_E_OVERFLOW: number = kErrOverflow; break;
      // Out of memory maps to 7, the same number SetCaption and SignalInformation raise when they
      // cannot allocate a BSTR.
      case E_OUTOFMEMORY: number = 7; break;
      case E_INVALIDARG: number = kErrInvalidProcCall; break;
      // Any other HRESULT becomes the error number itself, with the system's text or "Automation
      // error".
      default: return VbError(static_cast<int>(hr), SystemText(hr));
    }
  }
  return VbError(number, StandardErrorText(number));
}

VbError ErrorFromExcepInfo(EXCEPINFO& info) {
  // The deferred fill-in has to run first, or the description and scode may still be empty.
  if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
  // The description is copied before the strings are freed; SysStringLen of a null BSTR is 0.
  std::wstring description(info.bstrDescription ? info.bstrDescription : L"",
                           SysStringLen(info.bstrDescription));
  HRESULT scode = info.scode;
  WORD wCode = info.wCode;
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrHelpFile);
  // The fields are set to null so that a later free of this EXCEPINFO cannot free the strings
  // twice.
  info.bstrDescription = info.bstrSource = info.bstrHelpFile = nullptr;

  // A nonzero wCode wins over scode; an scode that does not indicate failure is treated as E_FAIL,
  // so a failure is always reported.
  VbError error = wCode != 0 ? VbError(wCode, StandardErrorText(wCode))
                             : ErrorFromHresult(FAILED(scode) ? scode : E_FAIL);
  // The host's own description, when it gave one, replaces the standard text but keeps the number.
  if (!description.empty()) error.description = description;
  return error;
}

}  // namespace zemtar
