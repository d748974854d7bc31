/*
 * Checks MapTool against a fake platform whose decimal symbol each test can switch, writing into a
 * fresh temporary directory that TearDown removes. The tests cover coordinate text, centre
 * validation and its once-only error text, the size, title, folder and NUL-clipping setters, and
 * the calibration file: its ten CR LF lines, its replacement in the ANSI code page, and refusal of
 * bad corners or a missing folder without harming the previous file.
 */
#include "maptool/maptool.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "common/error.h"
#include "platform/fake/fake_platform.h"

namespace zemtar {
namespace {

namespace fs = std::filesystem;

const char kRule[] =
    "----------------------------------------------------------";

class MapToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/maptool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::wstring Folder() const { return dir_.wstring(); }
  // Binary mode keeps the CR LF pairs for InfLines to split on.
  std::string ReadInf(const std::string& name) const {
    std::ifstream in(dir_ / (name + ".inf"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> InfLines(const std::string& name) const {
    std::string text = ReadInf(name);
    std::vector<std::string> lines;
    std::size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    // Fails if trailing text follows the last CR LF.
    EXPECT_EQ(start, text.size()) << "last line not ended by CR LF";
    return lines;
  }

  FakePlatform os_;
  Context ctx_{os_};
  fs::path dir_;
};

// Worked case: 52.971 degrees is 3178.26 minutes; truncating 3178.26 / 60 gives 52 degrees,
// leaving 58.26 minutes, so "52.58.26N". For -0.046 the minutes are -2.76, giving W and degrees 0
// padded to three digits.
TEST_F(MapToolTest, CoordinateTextInEveryLocale) {
  struct Case {
    double degrees;
    bool longitude;
    const wchar_t* text;
  };
  const Case cases[] = {
      {0, false, L"00.00.00N"},       {0, true, L"000.00.00E"},
      {5.5, false, L"05.30.00N"},     {-179.5, true, L"179.30.00W"},
      {52.971, false, L"52.58.26N"},  {-0.046, true, L"000.02.76W"},
      {-33.5, false, L"33.30.00S"},   {151.2, true, L"151.12.00E"},
      {89.999, false, L"89.59.94N"},
      // Minutes that round up to 60 stay in their degree.
      {52 + 59.996 / 60, false, L"52.60.00N"},
  };
  // Both decimal symbols must give the same text, because format_coordinate puts a full stop back
  // before the hundredths.
  for (wchar_t decimal : {L'.', L','}) {
    os_.decimal = decimal;
    MapTool tool(ctx_);
    for (const Case& c : cases)
      EXPECT_EQ(tool.format_coordinate(static_cast<float>(c.degrees * 60),
                                       c.longitude),
                c.text)
          << c.degrees << " with decimal " << char(decimal);
  }
}

TEST_F(MapToolTest, CentreIsValidatedAndErrorTextDeliveredOnce) {
  // With a comma locale the stored centre text still uses a full stop, but the latitude error text
  // shows "90,5".
  os_.decimal = L',';
  MapTool tool(ctx_);
  struct Lat {
    double v;
    const wchar_t* text;
  };
  for (const Lat& c : {Lat{90, L"90"}, Lat{-90, L"-90"}, Lat{52.25, L"52.25"}}) {
    tool.CentreLat(c.v);
    EXPECT_EQ(tool.CentreLatText(), c.text);
  }
  struct Long {
    const wchar_t* in;
    const wchar_t* text;
  };
  for (const Long& c : {Long{L"180", L"180"}, Long{L"-180", L"-180"},
                        Long{L"4,25", L"4.25"}}) {
    tool.CentreLong(c.in);
    EXPECT_EQ(tool.CentreLongText(), c.text);
  }
  EXPECT_EQ(tool.GetErrorLevel(), 0);

  tool.CentreLat(90.5);
  EXPECT_EQ(tool.GetErrorLevel(), 1);
  EXPECT_EQ(tool.CentreLatText(), L"52.25");
  EXPECT_EQ(tool.ErrorDescription(),
            L"Invalid Latitude value (90,5, Latitude should be between -90.0 "
            L"and 90.0)");
  // ErrorDescription swaps the text out, so a second read is empty.
  EXPECT_EQ(tool.ErrorDescription(), L"");

  // The level stays 1 after an error until reset here.
  tool.ErrorLevel(0);
  tool.CentreLong(L"-180,5");
  EXPECT_EQ(tool.GetErrorLevel(), 1);
  EXPECT_EQ(tool.CentreLongText(), L"4.25");
  EXPECT_EQ(tool.ErrorDescription(),
            L"Invalid Longitude value (-180,5, Longitude should be between "
            L"-180.0 and 180.0)");

  // Unparsable text throws type mismatch instead of setting the level, and the stored text is
  // unchanged.
  try {
    tool.CentreLong(L"east");
    ADD_FAILURE() << "unreadable longitude accepted";
  } catch (const VbError& e) {
    EXPECT_EQ(e.number, kErrTypeMismatch);
  }
  EXPECT_EQ(tool.CentreLongText(), L"4.25");
}

TEST_F(MapToolTest, SizeTitleFolderAndClipNull) {
  MapTool fresh(ctx_);
  fresh.mapsizeHeight(480);
  EXPECT_EQ(fresh.MapSizeText(), L"600*480");
  MapTool sized(ctx_);
  sized.mapsizeWidth(640);
  // Setting only the width leaves the size text empty.
  EXPECT_EQ(sized.MapSizeText(), L"") << "only the height rebuilds the text";
  sized.mapsizeHeight(480);
  EXPECT_EQ(sized.MapSizeText(), L"640*480");

  MapTool tool(ctx_);
  EXPECT_EQ(tool.GetMapTitle(), L"map title");
  tool.MapTitle(kServerTitle);
  EXPECT_EQ(tool.GetMapTitle(), L"_ZEMTARSvr, UI-View32 MapServe");
  tool.MapTitle(L"");
  EXPECT_EQ(tool.GetMapTitle(), L"_ZEMTARSvr, UI-View32 MapServe");

  // The default folder comes from the fake platform's temp path.
  EXPECT_EQ(tool.GetMapFolder(), os_.tempPath);
  tool.MapFolder(Folder() + L"\\missing");
  EXPECT_EQ(tool.GetMapFolder(), os_.tempPath);
  tool.MapFolder(Folder());
  EXPECT_EQ(tool.GetMapFolder(), Folder());

  struct Clip {
    std::wstring in, out;
  };
  // The length-taking constructor keeps the embedded NUL, which a plain literal would end at.
  const Clip clips[] = {{std::wstring(L"abc\0def", 7), L"abc"},
                        {L"abc", L"abc"},
                        {L"", L""},
                        {std::wstring(L"\0abc", 4), L""}};
  for (const Clip& c : clips) EXPECT_EQ(MapTool::ClipNull(c.in), c.out);
}

TEST_F(MapToolTest, WritesTheTenLines) {
  // The fake platform supplies the date and time text on the "created by" line.
  os_.decimal = L',';  // centre texts and coordinates still use full stops
  ctx_.AppFullName = L"V2.0.1 UI-View ZEMTARsvr";
  MapTool tool(ctx_);
  tool.MapTitle(kServerTitle);
  tool.DegY1(52.971);
  tool.DegX1(-0.046);
  tool.DegY2(-33.5);
  tool.DegX2(151.2);
  tool.CentreLat(52.5);
  tool.CentreLong(L"4,5");
  tool.mapsizeWidth(640);
  tool.mapsizeHeight(480);
  tool.MapFolder(Folder());
  tool.MapFileName(L"!!zemtarsvr");
  tool.create_inf_file();

  const std::string expected[] = {
      "52.58.26N, 000.02.76W",
      "33.30.00S, 151.12.00E",
      "_ZEMTARSvr, UI-View32 MapServe",
      kRule,
      "created by V2.0.1 UI-View ZEMTARsvr on 31/01/2024 13:45:07",
      "Lat   = 52.5",
      "Long  = 4.5",
      "Scale = ",
      "Size  = 640*480",
      kRule,
  };
  EXPECT_EQ(InfLines("!!zemtarsvr"),
            std::vector<std::string>(std::begin(expected), std::end(expected)));
}

// The second write replaces the first file; the ë in the title becomes the single byte 0xEB after
// the ANSI conversion.
TEST_F(MapToolTest, RewriteReplacesTheFileInTheAnsiCodePage) {
  MapTool tool(ctx_);
  tool.MapFolder(Folder());
  tool.create_inf_file();
  tool.DegY1(-5.5);
  tool.DegX1(10);
  tool.MapTitle(L"Kart\u00eb");
  tool.create_inf_file();

  std::vector<std::string> lines = InfLines("Map01");
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "05.30.00S, 010.00.00E");
  EXPECT_EQ(lines[2], "Kart\xeb");
}

TEST_F(MapToolTest, FailedWriteRaisesAndKeepsThePreviousFile) {
  MapTool tool(ctx_);
  fs::create_directory(dir_ / "maps");
  tool.MapFolder(Folder() + L"\\maps");
  tool.create_inf_file();
  const std::string before = ReadInf("maps/Map01");
  ASSERT_FALSE(before.empty());

  // NaN and the infinities fail the finite check; -1e300 times 60 exceeds the float range; 1e6
  // degrees fits as float minutes but not as 16-bit degrees. Each raises Overflow.
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(),
                        // finite, but too large for the minutes or the degrees
                        -1e300, 1e6};
  for (double v : bad) {
    MapTool corrupt(ctx_);
    corrupt.MapFolder(Folder() + L"\\maps");
    corrupt.DegX2(v);
    try {
      corrupt.create_inf_file();
      ADD_FAILURE() << v << " written";
    } catch (const VbError& e) {
      EXPECT_EQ(e.number, kErrOverflow) << v;
    }
    // InfText raises before anything is written, so the earlier file stays byte for byte.
    EXPECT_EQ(ReadInf("maps/Map01"), before) << v;
    EXPECT_EQ(corrupt.GetErrorLevel(), 0);
  }

  // With the folder gone the write fails and raises, and the error level is still left at 0.
  fs::remove_all(dir_ / "maps");
  EXPECT_THROW(tool.create_inf_file(), VbError);
  EXPECT_EQ(tool.GetErrorLevel(), 0);
}

}  // namespace
}  // namespace zemtar
