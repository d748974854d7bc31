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

TEST_F(SettingsTest, OnlyAKeyHoldingItsDefaultIsWrittenBack) {
  SetRawIni("[SETUP]\r\nLEFT = 0\r\nTOP = 120\r\n");
  LoadIniFile(ctx);
  const std::string raw = RawIni();
  EXPECT_NE(raw.find("\r\nLEFT=0\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\r\nTOP = 120\r\n"), std::string::npos) << raw;
  EXPECT_EQ(ctx.PanelTop, 120);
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
