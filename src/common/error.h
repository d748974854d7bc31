// One error type for the whole server: an automation error number and its
// description. Failing steps throw it, the places that trap catch it, and the
// COM edge turns it into DISP_E_EXCEPTION / IErrorInfo.
#pragma once

#include <stdexcept>
#include <string>

namespace zemtar {

struct VbError : std::exception {
  int number;
  std::wstring description;
  VbError(int n, std::wstring d) : number(n), description(std::move(d)) {}
  const char* what() const noexcept override { return "VbError"; }
};

// Familiar automation error numbers and their standard texts.
enum ErrNum : int {
  kErrInvalidProcCall = 5,
  kErrOverflow = 6,
  kErrTypeMismatch = 13,
  kErrFileNotFound = 53,
  kErrFileAlreadyOpen = 55,
  kErrPathFileAccess = 75,
  kErrPathNotFound = 76,
  kErrObjectNotSet = 91,
  kErrInvalidPropertyValue = 380,
  kErrInvalidPicture = 481,
  kErrNoSuchMember = 438,
};

[[noreturn]] void Raise(int number);  // standard description for the number
[[noreturn]] void Raise(int number, const std::wstring& description);
std::wstring StandardErrorText(int number);
// The box text for an error that no caller traps ("Run-time error '53': ...").
std::wstring RunTimeErrorText(const VbError& e);

}  // namespace zemtar
