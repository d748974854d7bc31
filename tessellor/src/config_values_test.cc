#include "config_values.h"

#include <gtest/gtest.h>

#include <map>

namespace tessellor {
namespace {

TEST(ConfigValues, EverySettingRoundTripsThroughItsText) {
  Config c;
  c.tileUrl = L"http://127.0.0.1:8000/{z}/{x}/{y}.png";
  c.subdomains = L"xy";
  c.attribution = L"\u00A9 Someone";
  c.maxZoom = 7;
  c.contact = L"n0call@example.org";
  c.maxTilesPerMap = 9;
  c.timeoutMs = 2500;
  c.networkBudgetMs = 7000;
  c.cacheFolder = L"D:\\Tiles";
  c.cacheLimitMB = 42;
  c.extraTileFolder = L"\\\\nas\\maps\\osm";
  c.offlineOnly = true;
  c.graticule = false;
  Config back;
  for (const SettingKey& s : AllSettings()) {
    EXPECT_EQ(SetSetting(&back, s.key, GetSetting(c, s.key)), L"") << s.key;
  }
  for (const SettingKey& s : AllSettings()) {
    EXPECT_EQ(GetSetting(back, s.key), GetSetting(c, s.key)) << s.key;
  }
  EXPECT_EQ(AllSettings().size(), 13u);
}

TEST(ConfigValues, JunkLeavesTheSettingAsItWas) {
  struct Case {
    const wchar_t* key;
    const wchar_t* text;
    bool ok;
  };
  const Case cases[] = {
      {L"MaxZoom", L" 19 ", true},     {L"MaxZoom", L"20", false},
      {L"MaxZoom", L"-1", false},      {L"MaxZoom", L"1e3", false},
      {L"MaxZoom", L"", false},        {L"LimitMB", L"0", false},
      {L"LimitMB", L"500MB", false},   {L"LimitMB", L"99999999999999", false},
      {L"LimitMB", L"1", true},        {L"MaxTilesPerMap", L"0", false},
      {L"MaxTilesPerMap", L"5000", false}, {L"TimeoutMs", L"10", false},
      {L"TimeoutMs", L"30000", true},  {L"NetworkBudgetMs", L"20000", true},
      {L"NetworkBudgetMs", L"120000", false}, {L"NetworkBudgetMs", L"500", false},  {L"OfflineOnly", L"yes", false},
      {L"Graticule", L"0", true},      {L"Url", L"ftp://127.0.0.1/{z}/{x}/{y}", false},
      {L"Url", L"http://127.0.0.1:8080/{z}/{x}/{y}.png", true},
      {L"Subdomains", L"", false},     {L"Subdomains", L"a-b", false},
      {L"Attribution", L"", false},    {L"Contact", L"", true},
      {L"Contact", L"a\nb", false},    {L"Folder", L"", true},
      {L"Folder", L"tiles", false},    {L"Folder", L"C:\\..\\Windows", false},
      {L"ExtraFolder", L"C:\\maps\\*", false}, {L"Nonsense", L"1", false},
  };
  for (const Case& c : cases) {
    Config config;
    const std::wstring before = GetSetting(config, c.key);
    const std::wstring why = SetSetting(&config, c.key, c.text);
    EXPECT_EQ(why.empty(), c.ok) << c.key << L"=" << c.text;
    if (!c.ok) {
      EXPECT_EQ(GetSetting(config, c.key), before) << c.key << L"=" << c.text;
    }
  }
}

TEST(ConfigValues, OnlyFullFolderPathsAreSafe) {
  struct Case {
    const wchar_t* folder;
    bool ok;
  };
  const Case cases[] = {
      {L"C:\\Tiles", true},           {L"c:/maps/osm tiles", true},
      {L"\\\\server\\share\\t", true}, {L"\\\\server\\share", true},
      {L"\\\\server", false},         {L"\\\\?\\C:\\t", false},
      {L"\\\\.\\C:\\t", false},       {L"C:", false},
      {L"C:tiles", false},            {L"\\tiles", false},
      {L"tiles\\x", false},           {L"C:\\a\\..\\b", false},
      {L"C:\\a\\.\\b", false},        {L"C:\\a:b", false},
      {L"C:\\a\\b.", false},          {L"C:\\a|b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeFolder(c.folder), c.ok) << c.folder;
}

TEST(ConfigValues, UserAgentNamesProgramVersionAndContactInAscii) {
  EXPECT_EQ(MakeUserAgent(L"2.0.1", L"n0call@example.org"),
            L"Tessellor/2.0.1 (ZEMTARsvr map server for UI-View32; contact: n0call@example.org)");
  EXPECT_EQ(MakeUserAgent(L"2.0.1", L""), L"Tessellor/2.0.1 (ZEMTARsvr map server for UI-View32)");
  EXPECT_EQ(MakeUserAgent(L"2", L"J\u00F6rg (DL1XYZ)\r\nX: y"),
            L"Tessellor/2 (ZEMTARsvr map server for UI-View32; contact: J?rg ?DL1XYZ?  X: y)");
}

TEST(ConfigValues, ARefusedTileAddressMeansNoTileServerNotTheDefaultOne) {
  struct Case {
    const char* name;
    std::map<std::wstring, std::wstring> file;  // key -> text; missing keys are absent
    std::wstring url;                           // the address used
    bool network;
  };
  const std::wstring def = Config().tileUrl;
  const std::wstring mine = L"http://127.0.0.1:8080/{z}/{x}/{y}.png";
  const Case cases[] = {
      {"no Url: the default", {{L"MaxZoom", L"12"}}, def, true},
      {"a good Url", {{L"Url", mine}}, mine, true},
      {"file://", {{L"Url", L"file:///C:/tiles/{z}/{x}/{y}.png"}}, def, false},
      {"ftp://", {{L"Url", L"ftp://127.0.0.1/{z}/{x}/{y}.png"}}, def, false},
      {"a user name", {{L"Url", L"http://me:pw@127.0.0.1/{z}/{x}/{y}.png"}}, def, false},
      {"no {x}", {{L"Url", L"http://127.0.0.1/{z}/{y}.png"}}, def, false},
      {"3000 characters", {{L"Url", L"http://127.0.0.1/" + std::wstring(2970, L'a') + L"/{z}/{x}/{y}"}},
       def, false},
      {"empty", {{L"Url", L""}}, def, false},
      {"other junk only", {{L"MaxZoom", L"99"}, {L"LimitMB", L"x"}}, def, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    LoadSettings(&config, [&](const SettingKey& s, std::wstring* value) {
      auto it = c.file.find(s.key);
      if (it == c.file.end()) return false;
      *value = it->second;
      return true;
    });
    EXPECT_EQ(config.tileUrl, c.url);
    EXPECT_EQ(config.noNetworkBecause.empty(), c.network) << config.noNetworkBecause;
    // The log names the setting and why.
    if (!c.network) {
      EXPECT_EQ(config.noNetworkBecause.rfind(L"[Tiles] Url refused: the tile address", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace tessellor
