#include "settings/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "maptool/maptool.h"
#include "platform/fake/fake_platform.h"
#include "windows/panel.h"

namespace zemtar {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zemtar-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::wstring folder(dir_.begin(), dir_.end());
    ctx.AppDataFolderPath = folder;
    ctx.IniFile = folder + L"\\zemtarsvr.INI";
    ctx.mapTool = std::make_unique<MapTool>(ctx);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::wstring Ini(const wchar_t* section, const wchar_t* key) {
    return fake.ProfileRead(section, key, L"<none>", 500, ctx.IniFile);
  }
  void SetIni(const wchar_t* section, const wchar_t* key,
              const std::wstring& value) {
    fake.ProfileWrite(section, key, value, ctx.IniFile);
  }
  std::string RawIni() {
    std::ifstream in(LocalPath(ctx.IniFile), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void SetRawIni(const std::string& text) {
    std::ofstream(LocalPath(ctx.IniFile), std::ios::binary) << text;
  }

  FakePlatform fake;
  Context ctx{fake};
  std::string dir_;
};

const char kDefaults[] =
    "[SETUP]\r\nLEFT=0\r\nTOP=0\r\nMINIMIZED=FALSE\r\nLOGGING=2\r\n"
    "[Maps]\r\nSave_Options=0\r\nFolder_Options=0\r\nMap_Source=Tessellor\r\n"
    "Map_Path=C:\\TEMP\r\nMap_Prefix=Mymap_\r\n";

TEST_F(SettingsTest, MissingFileIsCreatedWithEveryDefault) {
  LoadIniFile(ctx);
  EXPECT_EQ(RawIni(), kDefaults);
  EXPECT_EQ(ctx.LogLevel, 2);
  EXPECT_EQ(ctx.MapPath, L"C:\\TEMP");
  EXPECT_EQ(ctx.mapTool->GetMapSource(), L"Tessellor");
  EXPECT_EQ(ctx.mapTool->GetMapFilePrefix(), L"Mymap_");
}

// The file is changed line by line: keys are found whatever their case, a
// key holding its default is left as it is, missing keys and sections are
// added at the ends, and everything else the user put there stays.
TEST_F(SettingsTest, OnlyMissingKeysAreAddedAndTheRestIsKept) {
  SetRawIni("; mine\r\n[setup]\r\nleft = 0\r\ntop=120\r\n\r\n[Other]\r\nKeep=me");
  LoadIniFile(ctx);
  EXPECT_EQ(ctx.PanelTop, 120);
  const std::string maps =
      "[Maps]\r\nSave_Options=0\r\nFolder_Options=0\r\nMap_Source=Tessellor\r\n"
      "Map_Path=C:\\TEMP\r\nMap_Prefix=Mymap_\r\n";
  EXPECT_EQ(RawIni(),
            "; mine\r\n[setup]\r\nleft = 0\r\ntop=120\r\nMINIMIZED=FALSE\r\nLOGGING=2\r\n"
            "\r\n[Other]\r\nKeep=me\r\n" + maps);
  Panel(ctx).Move(1200, 120);
  SaveIniFile(ctx);
  EXPECT_EQ(RawIni(),
            "; mine\r\n[setup]\r\nleft=1200\r\ntop=120\r\nMINIMIZED=FALSE\r\nLOGGING=2\r\n"
            "\r\n[Other]\r\nKeep=me\r\n" + maps);
}

// Whatever goes wrong, the user's file is left whole or kept aside before
// it is replaced, and a failure is said in the log.
TEST_F(SettingsTest, FaultsLeaveTheFileWholeOrKeepItAside) {
  const std::string mine = "[SETUP]\r\nLEFT=1500\r\n[Other]\r\nx=1\r\n";
  std::string utf16;
  for (char c : mine) utf16 += std::string{c, '\0'};
  const std::string longValue =
      "[SETUP]\r\nLEFT=1500\r\n[Maps]\r\nMap_Path=" + std::string(100000, 'x') + "\r\n";
  std::string full = kDefaults;
  full.replace(full.find("LEFT=0") + 5, 1, "1500");
  const std::string ini = LocalPath(ctx.IniFile);
  const struct {
    const char* name;
    std::string before;  // the file as the user left it
    bool save;           // saving (after a good load) rather than loading
    long long diskFree, killAfter;
    std::string after;   // the file afterwards; empty: as before
    bool aside;          // `before` kept as <name>.unreadable
    const char* logged;  // said in the log window
  } kRows[] = {
      {"load, UTF-16 without its mark", utf16, false, -1, -1, kDefaults, true,
       "cannot be read (it holds NUL bytes, as UTF-16 text does)"},
      {"load, a value longer than the read takes", longValue, false, -1, -1,
       "[SETUP]\r\nLEFT=1500\r\nTOP=0\r\nMINIMIZED=FALSE\r\nLOGGING=2\r\n[Maps]\r\n"
       "Map_Path=C:\\TEMP\r\nSave_Options=0\r\nFolder_Options=0\r\nMap_Source=Tessellor\r\n"
       "Map_Prefix=Mymap_\r\n",
       true, "The value of [Maps] Map_Path in"},
      {"load, larger than a settings file can be", mine + ";" + std::string(2 << 20, 'x'),
       false, -1, -1, kDefaults, true, "cannot be read (it is larger than 1048576 bytes)"},
      {"load on a full disk", mine, false, 10, -1, "", false,
       "(There is not enough space on the disk.)"},
      {"save on a full disk", full, true, 10, -1, "", false,
       "(There is not enough space on the disk.)"},
      {"save killed as it begins", full, true, -1, 0, "", false, nullptr},
      {"save killed part-way", full, true, -1, 20, "", false, nullptr},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.name);
    fs::remove(ini + ".unreadable");
    SetRawIni(r.before);
    if (r.save) {
      LoadIniFile(ctx);
      Panel(ctx).Move(3000, 300);
      ctx.MapPath = L"D:\\new";
    }
    Panel(ctx).SetLogText(L"");
    if (r.diskFree >= 0) fake.bytesUntilFull[ini] = static_cast<uint64_t>(r.diskFree);
    fake.killAfterBytes = r.killAfter;
    if (r.killAfter >= 0)
      EXPECT_THROW(r.save ? SaveIniFile(ctx) : LoadIniFile(ctx), FakeKilled);
    else
      r.save ? SaveIniFile(ctx) : LoadIniFile(ctx);
    fake.bytesUntilFull.clear();
    fake.killAfterBytes = -1;
    EXPECT_EQ(RawIni(), r.after.empty() ? r.before : r.after);
    std::ifstream aside(ini + ".unreadable", std::ios::binary);
    EXPECT_EQ(static_cast<bool>(aside), r.aside);
    if (r.aside) {
      EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(aside), {}) == r.before);
    }
    const std::string log = fake.ToAnsi(Panel(ctx).LogText());
    if (r.logged) {
      // On an error line.
      const size_t at = log.find(r.logged);
      ASSERT_NE(at, std::string::npos) << log;
      const size_t line = log.rfind('\n', at) + 1;
      EXPECT_NE(log.substr(line, at - line).find("Error-"), std::string::npos) << log;
    }
  }
}

// A value is read whole up to its key's limit, whatever the read's buffer;
// a longer one is never used in part: the key's default is used, the log
// says so and the file is kept aside before the default replaces it.
TEST_F(SettingsTest, ValuesAreReadWholeUpToTheirLimitAndNeverCut) {
  // Characters that differ from their neighbours: a cut value cannot pass
  // for the whole.
  auto text = [](size_t n) {
    std::string t = "C:\\";
    while (t.size() < n) t += static_cast<char>('a' + t.size() % 26);
    return t;
  };
  const std::string ini = LocalPath(ctx.IniFile);
  for (size_t n : {255u, 256u, 257u, 497u, 498u, 499u, 500u, 501u, 4000u}) {
    SCOPED_TRACE(n);
    fs::remove(ini + ".unreadable");
    std::string file(kDefaults);
    file.replace(file.find("C:\\TEMP"), 7, text(n));
    SetRawIni(file);
    Panel(ctx).SetLogText(L"");
    LoadIniFile(ctx);
    const bool whole = n <= 498;
    const std::string path = text(n);
    EXPECT_EQ(ctx.MapPath, whole ? std::wstring(path.begin(), path.end()) : L"C:\\TEMP");
    EXPECT_EQ(RawIni(), whole ? file : kDefaults);
    EXPECT_EQ(fs::exists(ini + ".unreadable"), !whole);
    EXPECT_EQ(fake.ToAnsi(Panel(ctx).LogText()).find("The value of [Maps] Map_Path in") ==
                  std::string::npos,
              whole);
  }
  // A key of longer values reads them whole too, the buffer growing.
  for (size_t n : {0u, 2047u, 2048u, 4000u, 4001u, 9000u}) {
    SCOPED_TRACE(n);
    const std::string value = n ? text(n) : "";
    SetRawIni("[Maps]\r\nList=" + value + "\r\n");
    std::wstring got = L"as before";
    const bool read = ReadWholeIniString(fake, ctx.IniFile, L"Maps", L"List", L"def", 4000, &got);
    EXPECT_EQ(read, n <= 4000);
    EXPECT_EQ(got, read ? std::wstring(value.begin(), value.end()) : L"as before");
  }
  std::wstring got;
  EXPECT_TRUE(ReadWholeIniString(fake, ctx.IniFile, L"Maps", L"Missing", L"def", 4000, &got));
  EXPECT_EQ(got, L"def");
}

// Hand-edited or foreign values load as the nearest valid value and never
// make the load fail.
TEST_F(SettingsTest, NumbersLoadRoundedAndInRange) {
  const struct {
    const wchar_t* left;
    int16_t panelLeft;
    const wchar_t* logging;
    int16_t logLevel;
  } kCases[] = {
      {L"12.5", 12, L"1", 1},        {L"13.5", 14, L"0", 0},
      {L"7x", 7, L"7", 2},           {L"abc", 0, L"-1", 2},
      {L"40000", 32767, L"junk", 0}, {L"-40000", -32768, L"1.5", 2},
  };
  for (const auto& c : kCases) {
    SetIni(L"SETUP", L"LEFT", c.left);
    SetIni(L"SETUP", L"LOGGING", c.logging);
    ASSERT_NO_THROW(LoadIniFile(ctx)) << c.left << " " << c.logging;
    EXPECT_EQ(ctx.PanelLeft, c.panelLeft) << c.left;
    EXPECT_EQ(ctx.LogLevel, c.logLevel) << c.logging;
    ControlPanel& p = Panel(ctx);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(p.LoggingCheck(i), i == c.logLevel) << c.logging << " " << i;
  }
}

TEST_F(SettingsTest, TextToBoolTakesOnlyTheFourWords) {
  const struct {
    const wchar_t* text;
    bool value;
  } kCases[] = {
      {L"yes", true},  {L"On", true},     {L"TRUE", true},   {L"1", true},
      {L"tRuE", true}, {L"T", false},     {L" TRUE", false}, {L"TRUE ", false},
      {L"", false},    {L"FALSE", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(TextToBool(c.text), c.value) << c.text;
}

TEST_F(SettingsTest, SaveWritesEveryKeyInOrder) {
  LoadIniFile(ctx);
  ControlPanel& p = Panel(ctx);
  fs::remove(LocalPath(ctx.IniFile));
  p.Move(1200, -120);
  ctx.SaveOption = 3;
  ctx.FolderOption = 1;
  ctx.mapTool->SetMapSource(L"Tessellor4x");
  ctx.MapPath = L"D:\\maps";
  ctx.MapPrefix = L"p_";
  SaveIniFile(ctx);
  EXPECT_EQ(
      RawIni(),
      "[SETUP]\r\nLEFT=1200\r\nTOP=-120\r\nMINIMIZED=FALSE\r\nLOGGING=2\r\n"
      "[Maps]\r\nSave_Options=3\r\nFolder_Options=1\r\n"
      "Map_Source=Tessellor4x\r\nMap_Path=D:\\maps\r\nMap_Prefix=p_\r\n");
}

TEST_F(SettingsTest, SavedPositionIsZeroWhenMinimisedAndClampedBeyondRange) {
  const struct {
    WindowState state;
    int left, top;
    const wchar_t *savedLeft, *savedTop, *minimized;
  } kCases[] = {
      {WindowState::kMinimized, 1200, 300, L"0", L"0", L"TRUE"},
      {WindowState::kNormal, 50000, -40000, L"32767", L"-32768", L"FALSE"},
      // Saved where it comes back to when restored, not at its maximised
      // place beyond the screen's edge.
      {WindowState::kMaximized, 1200, 300, L"1200", L"300", L"FALSE"},
  };
  ControlPanel& p = Panel(ctx);
  for (const auto& c : kCases) {
    p.SetState(WindowState::kNormal);
    p.Move(c.left, c.top);
    p.OnUserWindowState(c.state);
    if (c.state == WindowState::kMaximized) p.OnUserBounds(-60, -60, 29040, 16200);
    ASSERT_NO_THROW(SaveIniFile(ctx));
    EXPECT_EQ(Ini(L"SETUP", L"LEFT"), c.savedLeft);
    EXPECT_EQ(Ini(L"SETUP", L"TOP"), c.savedTop);
    EXPECT_EQ(Ini(L"SETUP", L"MINIMIZED"), c.minimized);
  }
}

// Before Initialize names the settings file (a panel shown first) nothing
// may be written: the empty name is no file of the server's.
TEST_F(SettingsTest, WithoutASettingsFileNothingIsSaved) {
  ctx.IniFile.clear();
  Panel(ctx);
  SaveIniFile(ctx);
  UnloadPanel(ctx);
  EXPECT_TRUE(fake.written.empty()) << LocalPath(fake.written[0]);
}

// The panel can be loaded before Initialize has made the map tool.
TEST_F(SettingsTest, WithoutMapToolTheStoredSourceIsKept) {
  ctx.mapTool.reset();
  SetIni(L"Maps", L"Map_Source", L"Custom");
  SetIni(L"Maps", L"Map_Prefix", L"mine_");
  LoadIniFile(ctx);
  SaveIniFile(ctx);
  EXPECT_EQ(Ini(L"Maps", L"Map_Source"), L"Custom");
  EXPECT_EQ(ctx.MapPrefix, L"mine_");
  EXPECT_EQ(Ini(L"Maps", L"Map_Prefix"), L"mine_");
}

}  // namespace
}  // namespace zemtar
