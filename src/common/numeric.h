// Number rules shared by every subsystem. Each rule lives here once.
#pragma once

#include <cstdint>
#include <string>

namespace zemtar {

// Rounds to the nearest 16-bit integer, halves to the even neighbour.
// Raises Overflow (6) for values outside -32768..32767 and for NaN.
int16_t RoundToInt16(double v);
// Same rule for 32-bit integers.
int32_t RoundToInt32(double v);
// Like RoundToInt16 but clamps out-of-range values to the nearest valid one
// (NaN gives 0). Used where a stored value must never make a load fail.
int16_t ClampToInt16(double v);
// Raises Overflow (6) when v is NaN or infinite; returns v otherwise.
double CheckFinite(double v);

// Number to text with "." as decimal separator, at most 15 significant
// digits, no grouping, "-" for negatives, no leading blank.
std::wstring NumToStr(double v);
// Same conversion with `digits` significant digits (15 for a double, 7 for a
// single-precision value) and `decimal` as the decimal separator: the
// "locale text" of log lines and render requests.
std::wstring FormatNumber(double v, int digits, wchar_t decimal);
// Locale-independent number reading: leading blanks skipped, "." decimal
// point, stops at the first character that cannot continue a number, no
// number at all gives 0.
double ValNumber(const std::wstring& text);
// Reads a whole text as a number in a locale with the given decimal
// separator (blanks around it allowed). Raises Type mismatch (13) when the
// text is not a number.
double ParseLocaleNumber(const std::wstring& text, wchar_t decimal);

}  // namespace zemtar
