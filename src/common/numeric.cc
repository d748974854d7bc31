#include "common/numeric.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/error.h"

namespace zemtar {
namespace {

// Banker's rounding regardless of the current floating-point mode.
double RoundHalfEven(double v) {
  double r = std::round(v);  // halves away from zero
  if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::round(v / 2.0);
  return r;
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Length of the longest prefix of `s` (from `pos`) that reads as a decimal
// number: [sign] digits [decimal digits] [(E|e|D|d) [sign] digits].
size_t NumberPrefix(const std::wstring& s, size_t pos, wchar_t decimal,
                    bool* anyDigit) {
  size_t i = pos;
  *anyDigit = false;
  if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) ++i;
  while (i < s.size() && IsDigit(s[i])) ++i, *anyDigit = true;
  if (i < s.size() && s[i] == decimal) {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, *anyDigit = true;
  }
  if (*anyDigit && i < s.size() &&
      (s[i] == L'E' || s[i] == L'e' || s[i] == L'D' || s[i] == L'd')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == L'+' || s[j] == L'-')) ++j;
    size_t digits = j;
    while (j < s.size() && IsDigit(s[j])) ++j;
    if (j > digits) i = j;
  }
  return i - pos;
}

// What a number too large or too small for a double reads as: infinity when
// its decimal order is above zero, zero otherwise (as strtod answers).
double OutOfRange(const std::string& n) {
  const bool negative = !n.empty() && n[0] == '-';
  long long order = 0;  // digits before the point, or minus zeros after it
  bool seenNonZero = false, afterPoint = false;
  size_t i = 0;
  for (; i < n.size() && n[i] != 'E'; ++i) {
    char c = n[i];
    if (c == '.') {
      afterPoint = true;
    } else if (c >= '0' && c <= '9') {
      if (!seenNonZero && c != '0') seenNonZero = true;
      if (!afterPoint && seenNonZero) ++order;
      if (afterPoint && !seenNonZero) --order;
    }
  }
  long long exponent = 0;
  if (i < n.size()) {
    bool negExp = false;
    size_t j = i + 1;
    if (j < n.size() && (n[j] == '+' || n[j] == '-')) negExp = n[j++] == '-';
    for (; j < n.size() && exponent < 100000; ++j) exponent = exponent * 10 + (n[j] - '0');
    if (negExp) exponent = -exponent;
  }
  if (order + exponent > 0)
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  return negative ? -0.0 : 0.0;
}

double ToDouble(const std::wstring& s, size_t pos, size_t len, wchar_t decimal) {
  std::string narrow;
  narrow.reserve(len);
  for (size_t i = pos; i < pos + len; ++i) {
    wchar_t c = s[i];
    if (c == decimal) c = L'.';
    if (c == L'D' || c == L'd' || c == L'e') c = L'E';
    narrow.push_back(static_cast<char>(c));
  }
  // from_chars reads "." whatever locale another part of the host's process
  // has set for the C runtime.
  double v = 0;
  const char* first = narrow.data();
  if (!narrow.empty() && narrow[0] == '+') ++first;
  auto r = std::from_chars(first, narrow.data() + narrow.size(), v);
  if (r.ec == std::errc::result_out_of_range) return OutOfRange(narrow);
  return v;
}

}  // namespace

int16_t RoundToInt16(double v) {
  double r = RoundHalfEven(v);
  if (!(r >= -32768.0 && r <= 32767.0)) Raise(kErrOverflow);
  return static_cast<int16_t>(r);
}

int32_t RoundToInt32(double v) {
  double r = RoundHalfEven(v);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) Raise(kErrOverflow);
  return static_cast<int32_t>(r);
}

int16_t ClampToInt16(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -32768.0) return -32768;
  if (v >= 32767.0) return 32767;
  return RoundToInt16(v);
}

double CheckFinite(double v) {
  if (!std::isfinite(v)) Raise(kErrOverflow);
  return v;
}

std::wstring FormatNumber(double v, int digits, wchar_t decimal) {
  if (std::isnan(v)) return L"NaN";
  if (std::isinf(v)) return v < 0 ? L"-Infinity" : L"Infinity";
  if (v == 0) return L"0";
  // to_chars gives what "%.*g" gives in the C locale, without looking at the
  // locale another part of the host's process may have set.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
  *r.ptr = '\0';
  std::wstring out;
  for (const char* p = buf; *p; ++p) {
    char c = *p;
    if (c == '.') {
      out.push_back(decimal);
    } else if (c == 'e') {
      // Exponent form as "1E+15" / "1E-05".
      out.push_back(L'E');
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

std::wstring NumToStr(double v) { return FormatNumber(v, 15, L'.'); }

double ValNumber(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
  bool anyDigit = false;
  size_t len = NumberPrefix(text, i, L'.', &anyDigit);
  if (!anyDigit) return 0;
  return ToDouble(text, i, len, L'.');
}

double ParseLocaleNumber(const std::wstring& text, wchar_t decimal) {
  size_t b = text.find_first_not_of(L" \t");
  size_t e = text.find_last_not_of(L" \t");
  if (b == std::wstring::npos) Raise(kErrTypeMismatch);
  bool anyDigit = false;
  size_t len = NumberPrefix(text, b, decimal, &anyDigit);
  if (!anyDigit || b + len != e + 1) Raise(kErrTypeMismatch);
  double v = ToDouble(text, b, len, decimal);
  if (!std::isfinite(v)) Raise(kErrOverflow);
  return v;
}

}  // namespace zemtar
