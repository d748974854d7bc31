/*
 * Maps automation error numbers to their standard texts and throws them as VbError. Raise fills in
 * the standard text when the caller gives none. Any number missing from the table gets the generic
 * application-defined text. RunTimeErrorText formats an untrapped error for a message box.
 */
#include "common/error.h"

namespace zemtar {

std::wstring StandardErrorText(int number) {
  switch (number) {
    case 5: return L"Invalid procedure call or argument";
    case 6: return L"Overflow";
    case 7: return L"Out of memory";
    case 9: return L"Subscript out of range";
    case 10: return L"This array is fixed or temporarily locked";
    case 11: return L"Division by zero";
    case 13: return L"Type mismatch";
    case 52: return L"Bad file name or number";
    case 53: return L"File not found";
    case 55: return L"File already open";
    case 57: return L"Device I/O error";
    case 58: return L"File already exists";
    case 61: return L"Disk full";
    case 70: return L"Permission denied";
    case 75: return L"Path/File access error";
    case 76: return L"Path not found";
    case 91: return L"Object variable or With block variable not set";
    case 380: return L"Invalid property value";
    case 424: return L"Object required";
    case 438: return L"Object doesn't support this property or method";
    case 440: return L"Automation error";
    case 450: return L"Wrong number of arguments or invalid property assignment";
    case 481: return L"Invalid picture";
    // Every number without its own case lands here, for example 1000, or 12, which sits between
    // listed numbers.
    default: return L"Application-defined or object-defined error";
  }
}

std::wstring RunTimeErrorText(const VbError& e) {
  // VbError(53, "File not found") becomes "Run-time error '53':", then CR LF twice, then "File not
  // found".
  return L"Run-time error '" + std::to_wstring(e.number) + L"':\r\n\r\n" + e.description;
}

// Raise(6) throws number 6 with the description "Overflow".
void Raise(int number) { throw VbError(number, StandardErrorText(number)); }

void Raise(int number, const std::wstring& description) {
  throw VbError(number, description);
}

}  // namespace zemtar
