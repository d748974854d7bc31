/*
 * Checks the shared number rules with tables of input and expected output. Error cases call the
 * function in a try block, flag a failure if nothing is thrown, and compare the caught VbError's
 * number.
 */
#include "common/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/error.h"

namespace zemtar {
namespace {

TEST(RoundToInt16, HalvesGoToEvenAndOutOfRangeOverflows) {
  // Halves go to the even neighbour: 12.5 gives 12 and 13.5 gives 14. -32768.5 rounds to -32768,
  // which is in range, while 32767.5 rounds to 32768 and overflows.
  struct Case { double in; int out; } cases[] = {
      {12.5, 12}, {13.5, 14}, {-12.5, -12}, {-13.5, -14}, {0.5, 0},
      {1.5, 2},   {2.4999, 2}, {32767.4, 32767}, {-32768.5, -32768},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundToInt16(c.in), c.out) << c.in;
  // NaN and infinity fail the range comparison just as out-of-range values do, so they also raise
  // 6.
  for (double bad : {32767.5, -32768.6, 40000.0, std::nan(""),
                     std::numeric_limits<double>::infinity()}) {
    try {
      RoundToInt16(bad);
      ADD_FAILURE() << "no overflow for " << bad;
    } catch (const VbError& e) {
      EXPECT_EQ(e.number, 6);
    }
  }
  EXPECT_EQ(ClampToInt16(40000), 32767);
  EXPECT_EQ(ClampToInt16(-1e300), -32768);
  EXPECT_EQ(ClampToInt16(std::nan("")), 0);
}

TEST(NumToStr, PlainDotTextWithFifteenDigits) {
  // At 15 significant digits, 1/3 prints fifteen 3s. 1e15 would need a sixteenth digit in fixed
  // form, so it switches to "1E+15". 0.00001 is below the fixed range and prints "1E-05".
  struct Case { double in; const wchar_t* out; } cases[] = {
      {12.5, L"12.5"}, {-3, L"-3"}, {0, L"0"}, {52.971, L"52.971"},
      {-0.046, L"-0.046"}, {1.0 / 3, L"0.333333333333333"},
      {123456789012345.0, L"123456789012345"}, {1e15, L"1E+15"},
      {0.00001, L"1E-05"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumToStr(c.in), c.out) << c.in;
  EXPECT_EQ(FormatNumber(52.5, 15, L','), L"52,5");
  // The float widened to double is not exactly 51.1, so only 7 digits give the short text.
  EXPECT_EQ(FormatNumber(static_cast<float>(51.1), 7, L'.'), L"51.1");
}

TEST(ValNumber, ReadsTheLeadingNumberOnly) {
  // "1,5" stops at the comma and reads 1. "inf" and "0x10" have no usable digits past "0", giving
  // 0. "1D2" uses D as the exponent mark. Underflow reads as zero, and overflow reads as signed
  // infinity.
  struct Case { const wchar_t* in; double out; } cases[] = {
      {L"12.5", 12.5}, {L"  7x", 7}, {L"abc", 0}, {L"", 0}, {L"-120", -120},
      {L"1e3", 1000}, {L"1,5", 1}, {L"0x10", 0}, {L"inf", 0}, {L".5", 0.5},
      {L"+2.5", 2.5}, {L"1237.5", 1237.5}, {L"1D2", 100}, {L"1e-400", 0},
      {L"0.0001e-320", 0}, {L"-1e-400", 0}, {L"123e-330", 0},
      {L"1e400", std::numeric_limits<double>::infinity()},
      {L"-0.001e312", -std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) EXPECT_EQ(ValNumber(c.in), c.out) << c.in;
}

TEST(ParseLocaleNumber, WholeTextInTheLocaleOrTypeMismatch) {
  // With '.' as separator, "52,5" stops at the comma before the end and is a type mismatch.
  // Underflow is accepted as 0, but overflow raises 6.
  EXPECT_EQ(ParseLocaleNumber(L"52,5", L','), 52.5);
  EXPECT_EQ(ParseLocaleNumber(L" -180 ", L'.'), -180);
  for (const wchar_t* bad : {L"", L"abc", L"52,5", L"1.2.3", L"7x"}) {
    try {
      ParseLocaleNumber(bad, L'.');
      ADD_FAILURE() << "accepted";
    } catch (const VbError& e) {
      EXPECT_EQ(e.number, 13);
    }
  }
  EXPECT_EQ(ParseLocaleNumber(L"1e-400", L'.'), 0);
  try {
    ParseLocaleNumber(L"1e400", L'.');
    ADD_FAILURE() << "accepted";
  } catch (const VbError& e) {
    EXPECT_EQ(e.number, 6);
  }
}

}  // namespace
}  // namespace zemtar
