/*
 * Tests FakePlatform's private-profile read and write against a real file in a new temporary
 * folder for each test. SetUp makes the folder and TearDown removes it. Put and Get move the
 * file's raw bytes, so tests can set up and check exact content, including CRLF line ends and
 * single-byte accented characters. Each test calls ProfileRead or ProfileWrite through os_ with
 * file_, the wide path of that file.
 */
#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace zemtar {
namespace {

namespace fs = std::filesystem;

class FakeIniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name give each test its own folder name.
    dir_ = fs::temp_directory_path() /
           ("zemtar-fakeini-" + std::to_string(::testing::UnitTest::GetInstance()
                                                    ->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same seed and test name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_.wstring() + L"/test.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Put(const std::string& bytes) {
    // Binary mode keeps "\r\n" and bytes such as \xE9 exactly as written.
    std::ofstream(dir_ / "test.ini", std::ios::binary) << bytes;
  }
  std::string Get() {
    std::ifstream in(dir_ / "test.ini", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  FakePlatform os_;
  fs::path dir_;
  std::wstring file_;
};

TEST_F(FakeIniTest, ReadFollowsPrivateProfileRules) {
  // With size 4, "abcdef" gives "abc": the buffer holds three characters plus the terminator.
  struct Case {
    const char* content;
    const wchar_t *section, *key;
    unsigned size;
    const wchar_t* want;
  } cases[] = {
      {"[S]\r\nk = \t val \t\r\n", L"S", L"k", 500, L"val"},
      {"[S]\nk=\"a b\"\n", L"S", L"k", 500, L"a b"},
      {"[S]\nk=' x '\n", L"S", L"k", 500, L" x "},
      {"[S]\nk=\"x\n", L"S", L"k", 500, L"\"x"},
      {"[S]\nk=\"\"a\"\"\n", L"S", L"k", 500, L"\"a\""},
      {"[S]\nk=v ; note\n", L"S", L"k", 500, L"v ; note"},
      {"[S]\nk=abcdef\n", L"S", L"k", 4, L"abc"},
      {"[setup]\nAlt_Mouse=FALSE\n", L"SETUP", L"ALT_MOUSE", 500, L"FALSE"},
      {"[S]\nk=1\nk=2\n", L"S", L"k", 500, L"1"},
      {"[A]\nk=1\n[B]\nj=2\n", L"B", L"k", 500, L"def"},
      {"[A]\nk=1\n", L"B", L"k", 500, L"def"},
      {"[S]\nk=\n", L"S", L"k", 500, L""},
      {"[S]\nk=\xE9t\xE9\n", L"S", L"k", 500, L"\u00e9t\u00e9"},
  };
  // Every case rewrites the same file, and a failure prints the content that caused it.
  for (const Case& c : cases) {
    Put(c.content);
    EXPECT_EQ(os_.ProfileRead(c.section, c.key, L"def", c.size, file_), c.want)
        << c.content;
  }
}

TEST_F(FakeIniTest, ReadOfMissingFileGivesDefaultCutToBuffer) {
  EXPECT_EQ(os_.ProfileRead(L"S", L"k", L"C:\\TEMP", 500, file_), L"C:\\TEMP");
  EXPECT_EQ(os_.ProfileRead(L"S", L"k", L"abcdef", 4, file_), L"abc");
  // A read that falls back to the default leaves no file behind.
  EXPECT_FALSE(fs::exists(dir_ / "test.ini"));
}

TEST_F(FakeIniTest, WriteCreatesAndUpdatesInPlace) {
  ASSERT_TRUE(os_.ProfileWrite(L"SETUP", L"LEFT", L"  120\t", file_));
  ASSERT_TRUE(os_.ProfileWrite(L"Maps", L"Map_Path", L"C:\\TEMP", file_));
  // "setup" and later "left" match the existing [SETUP] and LEFT regardless of case, so the first
  // spellings stay and LEFT becomes 7.
  ASSERT_TRUE(os_.ProfileWrite(L"setup", L"TOP", L"-5", file_));
  ASSERT_TRUE(os_.ProfileWrite(L"SETUP", L"left", L"7", file_));
  ASSERT_TRUE(os_.ProfileWrite(L"Maps", L"Map_Prefix", L"\u00e9", file_));
  EXPECT_EQ(Get(),
            "[SETUP]\r\nLEFT=7\r\nTOP=-5\r\n"
            "[Maps]\r\nMap_Path=C:\\TEMP\r\nMap_Prefix=\xE9\r\n");
  EXPECT_EQ(os_.ProfileRead(L"SETUP", L"LEFT", L"", 500, file_), L"7");
}

TEST_F(FakeIniTest, WriteKeepsOtherLinesAndAddsKeyInsideItsSection) {
  Put("; settings\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
  ASSERT_TRUE(os_.ProfileWrite(L"A", L"z", L"3", file_));
  EXPECT_EQ(Get(), "; settings\r\n[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n");
}

TEST_F(FakeIniTest, WriteIntoMissingFolderFails) {
  std::wstring missing = dir_.wstring() + L"\\nofolder\\test.ini";
  // The write fails and makes no part of the missing folder.
  EXPECT_FALSE(os_.ProfileWrite(L"S", L"k", L"v", missing));
  EXPECT_FALSE(fs::exists(dir_ / "nofolder"));
}

TEST_F(FakeIniTest, LocalPathTakesWindowsJoinsAndLetterCase) {
  Put("[S]\nk=1\n");
  // A doubled backslash and an upper-case name must still lead to the same lower-case file.
  std::wstring joined = dir_.wstring() + L"\\\\TEST.INI";
  EXPECT_EQ(LocalPath(joined), (dir_ / "test.ini").string());
  EXPECT_EQ(os_.ProfileRead(L"S", L"k", L"", 500, joined), L"1");
}

}  // namespace
}  // namespace zemtar
