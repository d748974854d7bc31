/*
 * Checks ParseRequest and ArgumentsOf against the map server's line: a well-formed line yields
 * every field, and decimal commas, blanks and an "&" in the file name still parse. Each broken
 * variant of the good line fails with a non-empty reason. The arguments are found after a quoted
 * program, an unquoted full path, or a short name.
 */
#include "request.h"

#include <gtest/gtest.h>

namespace tessellor {
namespace {

const std::wstring kGood =
    L"UIVIew32Mapserver&version=2.0.1&filename=C:\\UI-View32\\Maps\\!!zemtarsvr.gif"
    L"&width=640&height=480&lat1=52.5&lon1=4.5&lat2=51.5&lon2=6&magnify=0";

TEST(Request, ReadsEveryFieldOfTheServersLine) {
  Request r;
  std::wstring why;
  ASSERT_TRUE(ParseRequest(kGood, &r, &why)) << why;
  EXPECT_EQ(r.version, L"2.0.1");
  EXPECT_EQ(r.filename, L"C:\\UI-View32\\Maps\\!!zemtarsvr.gif");
  EXPECT_EQ(r.width, 640);
  EXPECT_EQ(r.height, 480);
  EXPECT_EQ(r.lat1, 52.5);
  EXPECT_EQ(r.lon1, 4.5);
  EXPECT_EQ(r.lat2, 51.5);
  EXPECT_EQ(r.lon2, 6);
  EXPECT_EQ(r.magnify, 0);
}

// "a&b.gif" has no "=", so it is joined onto the file name, and "b.gif" is not taken as a field.
// "640,4" becomes 640.4 and rounds to 640, and "6e1" gives 60.
TEST(Request, DecimalCommaBlanksAndAmpersandInTheFileName) {
  Request r;
  std::wstring why;
  ASSERT_TRUE(
      ParseRequest(L"UIVIew32Mapserver&version=2.0.1&filename=C:\\My Maps\\a&b.gif&width=640,4"
                   L"&height=480&lat1=52,25&lon1=-4,5&lat2=-51,5&lon2=6e1&magnify=4",
                   &r, &why))
      << why;
  EXPECT_EQ(r.filename, L"C:\\My Maps\\a&b.gif");
  EXPECT_EQ(r.width, 640);
  EXPECT_EQ(r.lat1, 52.25);
  EXPECT_EQ(r.lon1, -4.5);
  EXPECT_EQ(r.lat2, -51.5);
  EXPECT_EQ(r.lon2, 60);
  EXPECT_EQ(r.magnify, 4);
}

TEST(Request, RefusesUnusableRequests) {
  // Returns kGood with the first occurrence of from replaced by to.
  auto with = [](const std::wstring& from, const std::wstring& to) {
    std::wstring s = kGood;
    size_t p = s.find(from);
    return s.replace(p, from.size(), to);
  };
  // "1e400" overflows to infinity and fails the finite check; "nan" fails earlier on its letters.
  // "width=40000" is clamped to 20001, which is over kMaxSide. "filename= " trims to empty.
  const std::wstring bad[] = {
      L"",
      L"something else",
      with(L"&magnify=0", L""),
      with(L"&filename=C:\\UI-View32\\Maps\\!!zemtarsvr.gif", L""),
      with(L"width=640", L"width=0"),
      with(L"width=640", L"width=40000"),
      with(L"height=480", L"height=-3"),
      with(L"lat1=52.5", L"lat1=nan"),
      with(L"lat1=52.5", L"lat1=NaN"),
      with(L"lon2=6", L"lon2=inf"),
      with(L"lon2=6", L"lon2=1e400"),
      with(L"lat2=51.5", L"lat2=1.234.5"),
      with(L"lat2=51.5", L"lat2=52.5"),  // no height in degrees
      with(L"lon1=4.5", L"lon1=6"),
      with(L"magnify=0", L"magnify=3"),
      with(L"filename=C:\\UI-View32\\Maps\\!!zemtarsvr.gif", L"filename= "),
  };
  for (const auto& text : bad) {
    Request r;
    std::wstring why;
    EXPECT_FALSE(ParseRequest(text, &r, &why)) << std::string(text.begin(), text.end());
    EXPECT_FALSE(why.empty());
  }
}

// In the third case the quoted request does not follow a blank, so the split falls to the first
// blank, and ArgumentsOf strips the quotes.
TEST(Request, FindsTheArgumentsAfterTheProgram) {
  struct Case {
    std::wstring line, self, args;
  } cases[] = {
      {L"\"C:\\Program Files\\ZEMTAR\\Tessellor\\tessellor.exe\" UIVIew32Mapserver&a=1", L"",
       L"UIVIew32Mapserver&a=1"},
      {L"C:\\Program Files\\ZEMTAR\\Tessellor\\tessellor.exe UIVIew32Mapserver&f=C:\\a b",
       L"C:\\Program Files\\ZEMTAR\\Tessellor\\tessellor.exe", L"UIVIew32Mapserver&f=C:\\a b"},
      {L"tessellor \"UIVIew32Mapserver&f=C:\\a b\"", L"C:\\x\\tessellor.exe",
       L"UIVIew32Mapserver&f=C:\\a b"},
      {L"\"C:\\x\\tessellor.exe\"", L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ArgumentsOf(c.line, c.self), c.args);
}

}  // namespace
}  // namespace tessellor
