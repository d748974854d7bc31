/*
 * Tests the host-environment helpers against FakePlatform with a real temporary directory. Special
 * folder 26 points at that directory, so folder checks, folder creation and logging touch the disk
 * through LocalPath. The settings store, message boxes and clock stay fake.
 */
#include "hostenv/hostenv.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/error.h"
#include "platform/fake/fake_platform.h"

namespace zemtar {
namespace {

namespace fs = std::filesystem;

// Settings-store key built from the host app, section and value names, joined by backslashes.
const std::wstring kFolderKey = L"Peak Systems\\UI-View32\\Program Folder";

class HostEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the Xs with a unique name and creates the directory. The ASSERT stops the
    // test if that fails.
    char tmpl[] = "/tmp/zemtar-hostenv-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Widens the path byte by byte, which works because the temporary path is plain ASCII.
    folder_ = std::wstring(dir_.begin(), dir_.end());
    fake.specialFolders[26] = folder_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::wstring& path, const std::string& bytes) {
    std::ofstream(LocalPath(path), std::ios::binary) << bytes;
  }
  std::string Read(const std::wstring& path) {
    std::ifstream in(LocalPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  FakePlatform fake;
  Context ctx{fake};
  std::string dir_;
  std::wstring folder_;
};

// A file also counts as a folder, because FolderExists only asks whether the entry exists. An
// empty path is neither.
TEST_F(HostEnvTest, FileAndFolderTests) {
  fs::create_directory(dir_ + "/sub");
  Write(folder_ + L"\\file.txt", "x");
  const struct {
    std::wstring path;
    bool file, folder;
  } kCases[] = {
      {folder_ + L"\\sub", false, true},
      {folder_ + L"\\sub\\", false, true},
      {folder_ + L"\\file.txt", true, true},
      {folder_ + L"\\missing", false, false},
      {folder_ + L"\\missing\\", false, false},
      {L"", false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FileExists(ctx, c.path), c.file) << LocalPath(c.path);
    EXPECT_EQ(FolderExists(ctx, c.path), c.folder) << LocalPath(c.path);
  }
}

// Any folder number works here. Erasing the entry makes the lookup fail, which gives empty text.
TEST_F(HostEnvTest, SpecialFolderLosesOneTrailingSeparator) {
  const struct {
    const wchar_t* stored;
    const wchar_t* expected;
  } kCases[] = {
      {L"C:\\Data\\", L"C:\\Data"},
      {L"C:\\Data", L"C:\\Data"},
      {nullptr, L""},
  };
  for (const auto& c : kCases) {
    if (c.stored)
      fake.specialFolders[0x1C] = c.stored;
    else
      fake.specialFolders.erase(0x1C);
    EXPECT_EQ(GetSpecialFolderPath(ctx, 0x1C), c.expected);
  }
}

// The first start of all: Initialize has not named the data folder yet, so
// the lines about creating it must still end up in that folder's log.
TEST_F(HostEnvTest, DataFolderIsCreatedAndLoggedIntoItsOwnLog) {
  fake.moduleName = L"hostenvprobe";
  const std::wstring company = folder_ + L"\\ZEMTAR";
  const std::wstring data = company + L"\\hostenvprobe";
  // This is the log file a root-relative path would produce. It is removed first, so the check
  // after the call only sees what this run wrote.
  const std::string stray = LocalPath(L"\\20240131_hostenvprobe.log");
  fs::remove(stray);
  ASSERT_EQ(ctx.AppDataFolderPath, L"");

  // The expected log starts with a banner stamped with the fake clock's time, followed by one
  // "created" line per level.
  EXPECT_EQ(GetAppDataFolder(ctx), data);
  EXPECT_TRUE(fs::is_directory(LocalPath(data)));
  const std::string stars(66, '*');
  const std::string log = Read(data + L"\\20240131_hostenvprobe.log");
  EXPECT_EQ(log,
            stars + "\r\n* logfile of  \r\n* started at 2024-01-31 13:45\r\n" +
                stars + "\r\ncreated " + dir_ + "\\ZEMTAR folder.\r\ncreated " +
                dir_ + "\\ZEMTAR\\hostenvprobe folder.\r\n");
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_TRUE(fake.boxes.empty());

  // The second call finds both levels, so it creates nothing and leaves the log unchanged.
  EXPECT_EQ(GetAppDataFolder(ctx), data);
  EXPECT_EQ(Read(data + L"\\20240131_hostenvprobe.log"), log);

  // The test expects a VbError once the app-data folder itself is missing and the levels cannot be
  // made beneath it.
  fake.specialFolders[26] = folder_ + L"\\gone";
  EXPECT_THROW(GetAppDataFolder(ctx), VbError);
}

TEST_F(HostEnvTest, HostFolderFromTheSettingsStore) {
  // An empty store gives empty text without a box. A stored value comes back unchanged, including
  // its trailing backslash.
  EXPECT_EQ(GetUIViewFolder(ctx), L"");
  EXPECT_TRUE(fake.boxes.empty());

  fake.settingsStore[kFolderKey] = L"C:\\UI-View32\\";
  EXPECT_EQ(GetUIViewFolder(ctx), L"C:\\UI-View32\\");

  fake.settingsStoreFails = true;
  std::wstring description;
  // The failure description is taken from the fake itself, so the expected box text matches
  // whatever it reports.
  try {
    fake.GetSetting(L"a", L"b", L"c", L"");
  } catch (const VbError& e) {
    description = e.description;
  }
  ASSERT_FALSE(description.empty());
  EXPECT_EQ(GetUIViewFolder(ctx), L"");
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].text,
            L"An error occurred getting the UIView folder. The system error "
            L"message is '" +
                description + L"'");
  EXPECT_EQ(fake.boxes[0].flags, unsigned(kMbIconStop));
}

TEST_F(HostEnvTest, HostSettingsFileIsReadFromTheHostFolder) {
  // The host folder is stored with a trailing backslash, so the file path joins it with a second
  // one. A missing key reads as empty text.
  Write(folder_ + L"\\uiview32.ini", "[SETUP]\r\nALT_MOUSE=FALSE\r\n");
  fake.settingsStore[kFolderKey] = folder_ + L"\\";
  EXPECT_EQ(GetUIViewSetting(ctx, L"SETUP", L"ALT_MOUSE"), L"FALSE");
  EXPECT_EQ(GetUIViewSetting(ctx, L"SETUP", L"OTHER"), L"");

  // Without a host folder the file looked at is "\uiview32.ini".
  fake.settingsStore.clear();
  EXPECT_EQ(GetUIViewSetting(ctx, L"SETUP", L"ALT_MOUSE"), L"");
  EXPECT_TRUE(fake.boxes.empty());
}

}  // namespace
}  // namespace zemtar
