#include "config_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <map>

#include "tiles/mbtiles.h"

namespace tessellor {
namespace {

TEST(ConfigValues, EverySettingRoundTripsThroughItsText) {
  Config c;
  c.tileSource = TileSource::kCustom;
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
  c.grid = GridKind::kLocator;
  c.scaleBar = false;
  Config back;
  for (const SettingKey& s : AllSettings()) {
    EXPECT_EQ(SetSetting(&back, s.key, GetSetting(c, s.key)), L"") << s.key;
  }
  for (const SettingKey& s : AllSettings()) {
    EXPECT_EQ(GetSetting(back, s.key), GetSetting(c, s.key)) << s.key;
  }
  EXPECT_EQ(AllSettings().size(), 16u);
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
      {L"TimeoutMs", L"30000", true},  {L"OfflineOnly", L"yes", false},
      {L"NetworkBudgetMs", L"20000", true}, {L"NetworkBudgetMs", L"120000", false},
      {L"NetworkBudgetMs", L"500", false},
      {L"Graticule", L"0", true},      {L"Url", L"ftp://127.0.0.1/{z}/{x}/{y}", false},
      {L"Url", L"http://127.0.0.1:8080/{z}/{x}/{y}.png", true},
      {L"Subdomains", L"", false},     {L"Subdomains", L"a-b", false},
      {L"Attribution", L"", false},    {L"Contact", L"", true},
      {L"Contact", L"a\nb", false},    {L"Folder", L"", true},
      {L"Folder", L"tiles", false},    {L"Folder", L"C:\\..\\Windows", false},
      {L"ExtraFolder", L"C:\\maps\\*", false}, {L"Nonsense", L"1", false},
      {L"Grid", L" Locator ", true},   {L"Grid", L"grid", false},
      {L"Grid", L"", false},           {L"Grid", L"degrees,locator", false},
      {L"ScaleBar", L"0", true},       {L"ScaleBar", L"off", false},
      {L"Graticule", L"2", false},     {L"Source", L" OpenTopoMap ", true},
      {L"Source", L"topo", false},     {L"Source", L"", false},
      {L"ExtraFolder", L"C:\\maps;D:\\Holland.mbtiles", true},
      {L"ExtraFolder", L"C:\\maps;D:\\more", false},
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

// The panel tells what is wrong with a field in one sentence: its name, then
// SetSetting's reason.
TEST(ConfigValues, WarningsNameTheSettingOnce) {
  struct Case {
    const wchar_t* key;
    const wchar_t* name;
    const wchar_t* text;
    const wchar_t* warning;
  };
  const Case cases[] = {
      {L"Url", L"tile address", L"https://tiles.example.org",
       L"The tile address has no path, such as /{z}/{x}/{y}.png after the server name."},
      {L"Url", L"tile address", L"", L"The tile address is empty."},
      {L"Url", L"tile address", L"ftp://127.0.0.1/{z}/{x}/{y}",
       L"The tile address must start with http:// or https://."},
      {L"Url", L"tile address", L"https://{z}.example.org/a/{x}/{y}.png",
       L"The tile address has {z}, {x} or {y} in the server name, not in the path."},
      {L"Url", L"tile address", L"https://example.org/{z}/{x}.png",
       L"The tile address needs {z}, {x} and {y}."},
      {L"Url", L"tile address", L"https://example.org/{z}/{x}/{y}/{q}.png",
       L"The tile address holds an unknown placeholder {q}."},
      {L"LimitMB", L"size limit", L"0",
       L"The size limit must be a whole number from 1 to 1000000."},
      {L"Attribution", L"attribution", L"", L"The attribution must not be empty."},
      {L"Folder", L"cache folder", L"tiles",
       L"The cache folder must be a full folder path such as C:\\Maps\\Tiles."},
  };
  for (const Case& c : cases) {
    Config config;
    EXPECT_EQ(SettingWarning(c.name, SetSetting(&config, c.key, c.text)), c.warning) << c.text;
  }

  // Every reason a tile address is refused for reads after the name.
  const std::wstring bad[] = {
      L"https://tiles.example.org",
      L"https://tiles.example.org?{z}/{x}/{y}",
      L"https:///{z}/{x}/{y}.png",
      L"http://:80/{z}/{x}/{y}.png",
      L"http://127.0.0.1:80a/{z}/{x}/{y}.png",
      L"https://user@tiles.example.org/{z}/{x}/{y}.png",
      L"https://tiles.example.org/{z}/{x}/{y} .png",
      L"https://tiles.example.org/{z}/{x}/y}.png",
      L"https://tiles.example.org/{z}/{x}/{y.png",
      L"https://tiles.example.org/{z}/{x}/{y}.png?" + std::wstring(1000, L'a'),
  };
  for (const std::wstring& url : bad) {
    Config config;
    const std::wstring w = SettingWarning(L"tile address", SetSetting(&config, L"Url", url));
    EXPECT_EQ(w.rfind(L"The tile address ", 0), 0u) << w;
    EXPECT_EQ(w.find(L"tile address"), w.rfind(L"tile address")) << w;
    EXPECT_GT(w.size(), std::wstring(L"The tile address .").size()) << url;
  }
}

// Files are read key by key in AllSettings' order, as the settings file is.
TEST(ConfigValues, GridFollowsAnEarlierVersionsGraticuleUnlessGridIsSet) {
  struct Case {
    const wchar_t* graticule;  // null: not in the file
    const wchar_t* grid;
    GridKind want;
  };
  const Case cases[] = {
      {nullptr, nullptr, GridKind::kBoth},    {L"1", nullptr, GridKind::kBoth},
      {L"0", nullptr, GridKind::kNone},       {L"0", L"locator", GridKind::kLocator},
      {L"1", L"degrees", GridKind::kDegrees}, {L"1", L"none", GridKind::kNone},
      {L"0", L"junk", GridKind::kNone},       {nullptr, L"DEGREES", GridKind::kDegrees},
      {L"junk", nullptr, GridKind::kBoth},
  };
  for (const Case& c : cases) {
    Config config;
    for (const SettingKey& s : AllSettings()) {
      const std::wstring key = s.key;
      if (key == L"Graticule" && c.graticule) SetSetting(&config, key, c.graticule);
      if (key == L"Grid" && c.grid) SetSetting(&config, key, c.grid);
    }
    EXPECT_EQ(config.grid, c.want)
        << (c.graticule ? c.graticule : L"-") << L" " << (c.grid ? c.grid : L"-");
  }
  // What an earlier version reads back from a saved file: degree lines or not.
  Config c;
  for (GridKind g : {GridKind::kNone, GridKind::kDegrees, GridKind::kLocator, GridKind::kBoth}) {
    c.grid = g;
    EXPECT_EQ(GetSetting(c, L"Graticule"), HasDegrees(g) ? L"1" : L"0");
  }
}

TEST(ConfigValues, OnlyFullFolderPathsAreSafe) {
  struct Case {
    const wchar_t* folder;
    bool ok;
  };
  const Case cases[] = {
      {L"C:\\Tiles", true},
      {L"c:/maps/osm tiles", true},
      {L"\\\\server\\share\\t", true},
      {L"\\\\server\\share", true},
      {L"\\\\server", false},
      {L"\\\\?\\C:\\t", false},
      {L"\\\\.\\C:\\t", false},
      {L"C:", false},
      {L"C:tiles", false},
      {L"\\tiles", false},
      {L"tiles\\x", false},
      {L"C:\\a\\..\\b", false},
      {L"C:\\a\\.\\b", false},
      {L"C:\\a:b", false},
      {L"C:\\a\\b.", false},
      {L"C:\\a|b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeFolder(c.folder), c.ok) << c.folder;
}

TEST(ExtraSource, AFolderPacksOrBothSeparatedBySemicolons) {
  const struct {
    const wchar_t* text;
    const wchar_t* folder;
    std::vector<std::wstring> packs;
    bool ok;
  } kCases[] = {
      {L"", L"", {}, true},
      {L"C:\\Maps\\Tiles", L"C:\\Maps\\Tiles", {}, true},  // as earlier versions wrote it
      {L"D:\\Packs\\Holland.MBTiles", L"", {L"D:\\Packs\\Holland.MBTiles"}, true},
      {L" C:\\a.mbtiles ; C:\\Tiles;;\\\\server\\share\\b.mbtiles ",
       L"C:\\Tiles",
       {L"C:\\a.mbtiles", L"\\\\server\\share\\b.mbtiles"},
       true},
      {L"C:\\Tiles;D:\\More", L"", {}, false},   // two folders
      {L"a.mbtiles", L"", {}, false},            // not a full path
      {L"C:\\x\\*.mbtiles", L"", {}, false},     // a wildcard
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text, c.text + wcslen(c.text)));
    ExtraSource s;
    s.folder = L"unchanged";
    const std::wstring why = ParseExtraSource(c.text, &s);
    EXPECT_EQ(why.empty(), c.ok);
    EXPECT_EQ(s.folder, c.ok ? c.folder : L"unchanged");
    if (c.ok) {
      EXPECT_EQ(s.packs, c.packs);
    }
  }
  // Packs beyond those read are kept apart; the panel refuses such a list.
  std::wstring many = L"C:\\Tiles";
  std::vector<std::wstring> all;
  for (size_t i = 0; i <= kMaxTilePacks + 1; ++i) {
    all.push_back(L"C:\\p" + std::to_wstring(i) + L".mbtiles");
    many += L";" + all.back();
  }
  ExtraSource s;
  EXPECT_EQ(ParseExtraSource(many, &s), L"");
  EXPECT_EQ(s.folder, L"C:\\Tiles");
  EXPECT_EQ(s.packs, std::vector<std::wstring>(all.begin(), all.begin() + kMaxTilePacks));
  EXPECT_EQ(s.leftOut, std::vector<std::wstring>(all.begin() + kMaxTilePacks, all.end()));
  Config c;
  EXPECT_EQ(SetSetting(&c, L"ExtraFolder", many), L"names more than 16 .mbtiles files");
  EXPECT_EQ(c.extraTileFolder, L"");
  EXPECT_EQ(WithExtraFolder(many, L"E:\\New"), L"E:\\New" + many.substr(8));
}

// The panel's folder button sets the folder and keeps the packs beside it.
TEST(ExtraSource, AnotherFolderKeepsThePacks) {
  const struct {
    const wchar_t* text;
    const wchar_t* after;
  } kCases[] = {
      {L"", L"E:\\New"},
      {L"C:\\Old", L"E:\\New"},
      {L" C:\\a.mbtiles ; C:\\Old;;D:\\b.mbtiles", L"E:\\New;C:\\a.mbtiles;D:\\b.mbtiles"},
      {L"C:\\a.mbtiles", L"E:\\New;C:\\a.mbtiles"},
      {L"C:\\a.mbtiles;junk", L"E:\\New"},  // no list to keep
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(WithExtraFolder(c.text, L"E:\\New"), c.after)
        << std::string(c.text, c.text + wcslen(c.text));
  }
}

TEST(ConfigValues, UserAgentNamesProgramVersionAndContactInAscii) {
  EXPECT_EQ(MakeUserAgent(L"2.0.1", L"n0call@example.org"),
            L"Tessellor/2.0.1 (ZEMTARsvr map server for UI-View32; contact: n0call@example.org)");
  EXPECT_EQ(MakeUserAgent(L"2.0.1", L""), L"Tessellor/2.0.1 (ZEMTARsvr map server for UI-View32)");
  EXPECT_EQ(MakeUserAgent(L"2", L"J\u00F6rg (DL1XYZ)\r\nX: y"),
            L"Tessellor/2 (ZEMTARsvr map server for UI-View32; contact: J?rg ?DL1XYZ?  X: y)");
}

// A settings file as a map of key to text; missing keys are absent.
Config Load(const std::map<std::wstring, std::wstring>& file) {
  Config config;
  LoadSettings(&config, [&](const SettingKey& s, std::wstring* value) {
    auto it = file.find(s.key);
    if (it == file.end()) return SettingRead::kMissing;
    *value = it->second;
    return SettingRead::kRead;
  });
  return config;
}

TEST(ConfigValues, TileSourcesReadFromThisAndEarlierVersionsFiles) {
  const TileSourceInfo& osm = TileSourceOf(TileSource::kOpenStreetMap);
  const TileSourceInfo& topo = TileSourceOf(TileSource::kOpenTopoMap);
  const std::wstring mine = L"http://127.0.0.1:8080/{z}/{x}/{y}.png";
  struct Case {
    const char* name;
    std::map<std::wstring, std::wstring> file;
    TileSource source;
    std::wstring url, attribution;
    int maxZoom;
    bool network;
  };
  const Case cases[] = {
      {"no file", {}, TileSource::kOpenStreetMap, osm.url, osm.attribution, 19, true},
      {"an earlier version's, OpenTopoMap's values",
       {{L"Url", topo.url}, {L"Subdomains", L"abc"}, {L"Attribution", topo.attribution},
        {L"MaxZoom", L"17"}},
       TileSource::kOpenTopoMap, topo.url, topo.attribution, 17, true},
      {"an earlier version's, its own address",
       {{L"Url", mine}, {L"MaxZoom", L"19"}}, TileSource::kCustom, mine, osm.attribution, 19, true},
      {"an earlier version's, OpenStreetMap to zoom 12",
       {{L"Url", osm.url}, {L"MaxZoom", L"12"}}, TileSource::kCustom, osm.url, osm.attribution, 12,
       true},
      {"OpenTopoMap by name", {{L"Source", L"opentopomap"}}, TileSource::kOpenTopoMap, topo.url,
       topo.attribution, 17, true},
      // Its values as an earlier version or the file's encoding left them.
      {"OpenTopoMap, other values beside it",
       {{L"Source", L"OpenTopoMap"}, {L"Url", L"junk"}, {L"Attribution", L"Map data: ? Open"},
        {L"MaxZoom", L"19"}},
       TileSource::kOpenTopoMap, topo.url, topo.attribution, 17, true},
      {"custom", {{L"Source", L"custom"}, {L"Url", mine}, {L"MaxZoom", L"15"}},
       TileSource::kCustom, mine, osm.attribution, 15, true},
      {"custom, a refused address", {{L"Source", L"custom"}, {L"Url", L"ftp://x/{z}/{x}/{y}"}},
       TileSource::kCustom, osm.url, osm.attribution, 19, false},
      {"an unknown source: as if not there", {{L"Source", L"bing"}, {L"Url", mine}},
       TileSource::kCustom, mine, osm.attribution, 19, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Config config = Load(c.file);
    EXPECT_EQ(config.tileSource, c.source);
    EXPECT_EQ(config.tileUrl, c.url);
    EXPECT_EQ(config.attribution, c.attribution);
    EXPECT_EQ(config.maxZoom, c.maxZoom);
    EXPECT_EQ(config.noNetworkBecause.empty(), c.network) << config.noNetworkBecause;
  }

  // The default is OpenStreetMap's own values, and every source saved reads
  // back as itself, with its name or, for an earlier version, without it.
  Config def;
  EXPECT_TRUE(def.tileUrl == osm.url && def.subdomains == osm.subdomains &&
              def.attribution == osm.attribution && def.maxZoom == osm.maxZoom);
  for (const TileSourceInfo& source : TileSources()) {
    Config saved;
    saved.maxZoom = 11;  // Custom keeps what it had
    UseTileSource(&saved, source.source);
    std::map<std::wstring, std::wstring> file;
    for (const SettingKey& k : AllSettings()) file[k.key] = GetSetting(saved, k.key);
    for (bool earlier : {false, true}) {
      if (earlier) file.erase(L"Source");
      const Config back = Load(file);
      EXPECT_EQ(back.tileSource, source.source) << source.name << (earlier ? " (earlier)" : "");
      EXPECT_EQ(back.maxZoom, saved.maxZoom) << source.name;
    }
  }
  // A value of a known source's changed by itself makes the source Custom.
  Config c;
  UseTileSource(&c, TileSource::kOpenTopoMap);
  EXPECT_EQ(SetSetting(&c, L"MaxZoom", L"17"), L"");
  EXPECT_EQ(c.tileSource, TileSource::kOpenTopoMap);
  EXPECT_EQ(SetSetting(&c, L"Url", mine), L"");
  EXPECT_EQ(c.tileSource, TileSource::kCustom);
}

TEST(ConfigValues, ARefusedTileAddressMeansNoTileServerNotTheDefaultOne) {
  struct Case {
    const char* name;
    std::map<std::wstring, std::wstring> file;  // key -> text; missing keys are absent
    std::wstring url;                           // the address used
    bool network;
    std::wstring why;  // what the log says after the setting's name
  };
  const std::wstring def = Config().tileUrl;
  const std::wstring mine = L"http://127.0.0.1:8080/{z}/{x}/{y}.png";
  const Case cases[] = {
      {"no Url: the default", {{L"MaxZoom", L"12"}}, def, true, L""},
      {"a good Url", {{L"Url", mine}}, mine, true, L""},
      {"file://", {{L"Url", L"file:///C:/tiles/{z}/{x}/{y}.png"}}, def, false,
       L"must start with http"},
      {"ftp://", {{L"Url", L"ftp://127.0.0.1/{z}/{x}/{y}.png"}}, def, false,
       L"must start with http"},
      {"a user name", {{L"Url", L"http://me:pw@127.0.0.1/{z}/{x}/{y}.png"}}, def, false,
       L"holds a user name"},
      {"no {x}", {{L"Url", L"http://127.0.0.1/{z}/{y}.png"}}, def, false, L"needs {z}, {x} and {y}"},
      {"3000 characters", {{L"Url", L"http://127.0.0.1/" + std::wstring(2970, L'a') + L"/{z}/{x}/{y}"}},
       def, false, L"is too long"},
      {"empty", {{L"Url", L""}}, def, false, L"is empty"},
      {"other junk only", {{L"MaxZoom", L"99"}, {L"LimitMB", L"x"}}, def, true, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    LoadSettings(&config, [&](const SettingKey& s, std::wstring* value) {
      auto it = c.file.find(s.key);
      if (it == c.file.end()) return SettingRead::kMissing;
      *value = it->second;
      return SettingRead::kRead;
    });
    EXPECT_EQ(config.tileUrl, c.url);
    EXPECT_EQ(config.noNetworkBecause.empty(), c.network) << config.noNetworkBecause;
    // The log names the setting, then why.
    if (!c.network) {
      EXPECT_EQ(config.noNetworkBecause.rfind(L"[Tiles] Url refused: the tile address " + c.why, 0),
                0u)
          << config.noNetworkBecause;
    }
  }
}

// The profile read as Windows does it: at most size - 1 characters of the
// value, ended; the characters copied are returned.
size_t ProfileRead(const std::wstring& text, wchar_t* buffer, size_t size) {
  const size_t n = std::min(text.size(), size - 1);
  std::copy(text.begin(), text.begin() + static_cast<long>(n), buffer);
  buffer[n] = L'\0';
  return n;
}

TEST(ConfigValues, ValuesAreReadWholeUpToTheKeysLimitOrNotAtAll) {
  const std::wstring missing = L"\x01";
  const struct {
    size_t length;  // of the value in the file; 0 with `absent`: no key
    bool absent;
    size_t limit;
    SettingRead want;
  } kCases[] = {
      {0, false, 4000, SettingRead::kRead},        {0, true, 4000, SettingRead::kMissing},
      {254, false, 4000, SettingRead::kRead},      {255, false, 4000, SettingRead::kRead},
      {256, false, 4000, SettingRead::kRead},      {2047, false, 4000, SettingRead::kRead},
      {2048, false, 4000, SettingRead::kRead},     {3999, false, 4000, SettingRead::kRead},
      {4000, false, 4000, SettingRead::kRead},     {4001, false, 4000, SettingRead::kTooLong},
      {4002, false, 4000, SettingRead::kTooLong},  {100000, false, 4000, SettingRead::kTooLong},
      {5, false, 5, SettingRead::kRead},           {6, false, 5, SettingRead::kTooLong},
      {1000, false, 1000, SettingRead::kRead},     {1001, false, 1000, SettingRead::kTooLong},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.length) + " of " + std::to_string(c.limit));
    // A value whose every character differs from its neighbours: a cut one
    // cannot pass for it.
    std::wstring text;
    for (size_t i = 0; i < c.length; ++i) text += static_cast<wchar_t>(L'A' + i % 26);
    if (c.absent) text = missing;
    int reads = 0;
    std::wstring value = L"before";
    const SettingRead got = ReadWholeValue(
        [&](wchar_t* buffer, size_t size) {
          ++reads;
          EXPECT_LE(size, c.limit + 2);
          return ProfileRead(text, buffer, size);
        },
        c.limit, missing, &value);
    EXPECT_EQ(got, c.want);
    if (got == SettingRead::kRead) {
      EXPECT_EQ(value, text);
    }
    EXPECT_LE(reads, 6);
  }
}

// Every value the file holds that is not used as it stands is said once,
// naming its key and what is used instead; good values say nothing.
TEST(ConfigValues, EveryRefusedValueIsNamedWithWhatIsUsed) {
  std::wstring packs, longPacks;
  for (int i = 1; i <= 17; ++i) packs += L"C:\\p" + std::to_wstring(i) + L".mbtiles;";
  for (int i = 1; i <= 17; ++i)
    longPacks += L"C:\\" + std::wstring(200, L'a') + std::to_wstring(i) + L".mbtiles;";
  struct Case {
    const char* name;
    std::map<std::wstring, std::wstring> file;
    std::vector<std::wstring> notes;
    std::wstring extra;  // ExtraFolder as held afterwards
  };
  const Case cases[] = {
      {"good values", {{L"LimitMB", L"42"}, {L"Grid", L"none"}, {L"ExtraFolder", L"C:\\a.mbtiles"}},
       {}, L"C:\\a.mbtiles"},
      {"a number out of range",
       {{L"LimitMB", L"0"}},
       {L"[Cache] LimitMB refused: it must be a whole number from 1 to 1000000; the default is "
        L"used"},
       L""},
      {"junk Grid after an earlier version's Graticule",
       {{L"Graticule", L"0"}, {L"Grid", L"grid"}, {L"ScaleBar", L"off"}},
       {L"[Map] Grid refused: it must be degrees, locator, both or none; 'none' is used",
        L"[Map] ScaleBar refused: it must be 0 or 1; the default is used"},
       L""},
      {"an unknown source",
       {{L"Source", L"bing"}},
       {L"[Tiles] Source refused: it must be openstreetmap, opentopomap or custom; the default is "
        L"used"},
       L""},
      {"17 packs",
       {{L"ExtraFolder", packs}},
       {L"[Cache] ExtraFolder names 17 .mbtiles files: the first 16 are read, the rest left out: "
        L"C:\\p17.mbtiles"},
       packs},
      {"a folder and 18 packs by long names",
       {{L"ExtraFolder", L"D:\\Tiles;" + longPacks + L"C:\\q.mbtiles"}},
       {L"[Cache] ExtraFolder names 18 .mbtiles files: the first 16 are read, the rest left out: "
        L"C:\\" + std::wstring(200, L'a') + L"17.mbtiles; C:\\q.mbtiles"},
       L"D:\\Tiles;" + longPacks + L"C:\\q.mbtiles"},
      {"17 packs and a second folder",
       {{L"ExtraFolder", packs + L"D:\\a;D:\\b"}},
       {L"[Cache] ExtraFolder refused: it must be a full folder path such as C:\\Maps\\Tiles, or "
        L".mbtiles files (and at most one folder) separated by ;; the default is used"},
       L""},
      {"longer than the key's limit",
       {{L"ExtraFolder", L"C:\\Tiles;" + std::wstring(4000, L' ')},
        {L"Contact", std::wstring(1001, L'x')}},
       {L"[Tiles] Contact refused: it is too long (over 1000 characters); the default is used",
        L"[Cache] ExtraFolder refused: it is too long (over 4000 characters); the default is used"},
       L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Config config = Load(c.file);
    EXPECT_EQ(config.settingNotes, c.notes);
    EXPECT_EQ(config.extraTileFolder, c.extra);
    EXPECT_TRUE(config.noNetworkBecause.empty());
  }
  // What the reader could not read whole is refused the same way.
  Config config;
  LoadSettings(&config, [&](const SettingKey& s, std::wstring* value) {
    const std::wstring key = s.key;
    if (key != L"Url" && key != L"ExtraFolder") return SettingRead::kMissing;
    *value = L"cut";
    return SettingRead::kTooLong;
  });
  EXPECT_EQ(config.extraTileFolder, L"");
  EXPECT_EQ(config.settingNotes,
            std::vector<std::wstring>{L"[Cache] ExtraFolder refused: it is too long (over 4000 "
                                      L"characters); the default is used"});
  EXPECT_EQ(config.noNetworkBecause,
            L"[Tiles] Url refused: the tile address is too long (over 1000 characters)");
}

}  // namespace
}  // namespace tessellor
