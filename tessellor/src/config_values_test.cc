/*
 * Tests for the settings-as-text layer declared in config_values.h. Single settings go through
 * GetSetting and SetSetting, and whole files through LoadSettings, fed by a reader over a
 * key-to-text map. ReadWholeValue is driven by ProfileRead, an imitation of the profile read. The
 * ExtraFolder and MapFiles lists go through their parsers, and MapFilesToRead runs against a fake
 * folder tree. Only the last test touches the disk: it makes and removes a folder under the test
 * temp dir to check ListFolderFiles.
 */
#include "config_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>

#include "tiles/mbtiles.h"

namespace tessellor {
namespace {

// Every setting gets a value other than its default, so a key that GetSetting or SetSetting
// ignores shows up as a mismatch. The count of 17 pins AllSettings, so a new key must be given a
// value here too.
TEST(ConfigValues, EverySettingRoundTripsThroughItsText) {
  Config c;
  // Custom is used because these tile values match no known source. Under a known source, a Url of
  // its own would turn the source into Custom, and Source would not read back as itself.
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
  c.mapFiles = L"C:\\Maps\\holland.map;\\\\nas\\maps\\europe";
  Config back;
  // First pass: each key's text goes into a fresh Config, and every SetSetting must accept it,
  // giving an empty reason.
  for (const SettingKey& s : AllSettings()) {
    EXPECT_EQ(SetSetting(&back, s.key, GetSetting(c, s.key)), L"") << s.key;
  }
  // Compared only after all keys are set, so a later key undoing an earlier one also fails here.
  // One example is Source resetting the four tile values.
  for (const SettingKey& s : AllSettings()) {
    EXPECT_EQ(GetSetting(back, s.key), GetSetting(c, s.key)) << s.key;
  }
  EXPECT_EQ(AllSettings().size(), 17u);
}

TEST(ConfigValues, JunkLeavesTheSettingAsItWas) {
  struct Case {
    const wchar_t* key;
    const wchar_t* text;
    bool ok;
  };
  // Each case sets one key on a default Config. Spaces around a value are accepted (" 19 ", "
  // Locator "), while "20", "1e3", "500MB" and a 14-digit number are refused. Contact and Folder
  // may be empty; Subdomains, Attribution, Grid and Source may not.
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
      {L"Source", L"MapFiles", true},  {L"Source", L"map files", false},
      {L"MapFiles", L"", true},
      {L"MapFiles", L"C:\\Maps\\a.map;D:\\Maps;\\\\nas\\m\\b.MAP", true},
      {L"MapFiles", L"a.map", false},  {L"MapFiles", L"C:\\Maps\\*.map", false},
      {L"MapFiles", L"C:\\a\\..\\b.map", false}, {L"MapFiles", L"C:\\a.map\nD:\\b.map", false},
  };
  for (const Case& c : cases) {
    Config config;
    // The default text is taken first, so that a refusal can be checked to leave the key exactly
    // as it was.
    const std::wstring before = GetSetting(config, c.key);
    const std::wstring why = SetSetting(&config, c.key, c.text);
    EXPECT_EQ(why.empty(), c.ok) << c.key << L"=" << c.text;
    // Only refused texts are checked for an unchanged value; an accepted one is meant to change
    // it.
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
  // Each expected sentence is "The", then the name the user knows, then SetSetting's reason, then
  // a full stop. These cases therefore also pin SetSetting's wording for each reason.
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
  // Three checks per warning: it starts with "The tile address ", the name appears only once (its
  // first and last positions match), and some reason follows the bare frame.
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
  // A Case gives the texts of the two keys in the file; a null means the key is absent.
  struct Case {
    const wchar_t* graticule;  // null: not in the file
    const wchar_t* grid;
    GridKind want;
  };
  // Without Grid, Graticule "1" or no Graticule gives kBoth, and "0" gives kNone. A Grid value
  // wins over either, in any case. A junk Grid keeps what Graticule chose, and a junk Graticule
  // keeps the default kBoth.
  const Case cases[] = {
      {nullptr, nullptr, GridKind::kBoth},    {L"1", nullptr, GridKind::kBoth},
      {L"0", nullptr, GridKind::kNone},       {L"0", L"locator", GridKind::kLocator},
      {L"1", L"degrees", GridKind::kDegrees}, {L"1", L"none", GridKind::kNone},
      {L"0", L"junk", GridKind::kNone},       {nullptr, L"DEGREES", GridKind::kDegrees},
      {L"junk", nullptr, GridKind::kBoth},
  };
  for (const Case& c : cases) {
    Config config;
    // Both keys are fed in AllSettings order and their refusals are ignored, as a loaded file's
    // would be. The result therefore depends on that order, not on the order of the Case fields.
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
  // Graticule is written as "1" exactly when HasDegrees is true for the grid. A reader that knows
  // only Graticule thus keeps degree lines on or off.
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
  // In the cases, spaces around entries are trimmed and empty entries (";;") are skipped. The
  // folder may stand anywhere in the list, and ".MBTiles" counts as a pack in any case. A second
  // folder, a relative path or a wildcard refuses the whole text.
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
    // The wide text is narrowed character by character for the trace only; every case here is
    // ASCII.
    SCOPED_TRACE(std::string(c.text, c.text + wcslen(c.text)));
    ExtraSource s;
    // A marker value, so that a refused text can be checked to leave `out` untouched.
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
  // With i from 0 to kMaxTilePacks + 1 inclusive, the list names kMaxTilePacks + 2 packs after the
  // folder, so exactly two go to leftOut.
  for (size_t i = 0; i <= kMaxTilePacks + 1; ++i) {
    all.push_back(L"C:\\p" + std::to_wstring(i) + L".mbtiles");
    many += L";" + all.back();
  }
  ExtraSource s;
  // The parser accepts an over-long list and only splits it; refusing it is SetSetting's job.
  EXPECT_EQ(ParseExtraSource(many, &s), L"");
  EXPECT_EQ(s.folder, L"C:\\Tiles");
  EXPECT_EQ(s.packs, std::vector<std::wstring>(all.begin(), all.begin() + kMaxTilePacks));
  EXPECT_EQ(s.leftOut, std::vector<std::wstring>(all.begin() + kMaxTilePacks, all.end()));
  Config c;
  // The "16" in the expected reason ties this line to kMaxTilePacks being 16.
  EXPECT_EQ(SetSetting(&c, L"ExtraFolder", many), L"names more than 16 .mbtiles files");
  // A refused text leaves extraTileFolder at its empty default.
  EXPECT_EQ(c.extraTileFolder, L"");
  // "C:\\Tiles" is 8 characters, so substr(8) is ";C:\\p0.mbtiles;...". The new folder replaces
  // the old one, and all packs are kept, left-out ones included.
  EXPECT_EQ(WithExtraFolder(many, L"E:\\New"), L"E:\\New" + many.substr(8));
}

// The panel's folder button sets the folder and keeps the packs beside it.
TEST(ExtraSource, AnotherFolderKeepsThePacks) {
  // The new folder goes first and the packs follow in their order. The old folder, spaces and
  // empty entries are dropped. A text with an entry that is neither a folder nor a pack ("junk")
  // is not a list, so the folder replaces it whole.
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
  // With an empty contact, the "; contact: ..." part is left out entirely.
  EXPECT_EQ(MakeUserAgent(L"2.0.1", L""), L"Tessellor/2.0.1 (ZEMTARsvr map server for UI-View32)");
  // 'ö' becomes '?', both parentheses of the contact become '?' so they cannot end the bracketed
  // part, and "\r\n" becomes two spaces.
  EXPECT_EQ(MakeUserAgent(L"2", L"J\u00F6rg (DL1XYZ)\r\nX: y"),
            L"Tessellor/2 (ZEMTARsvr map server for UI-View32; contact: J?rg ?DL1XYZ?  X: y)");
}

// A settings file as a map of key to text; missing keys are absent.
Config Load(const std::map<std::wstring, std::wstring>& file) {
  Config config;
  // The reader gives kMissing for an absent key and the map's whole text otherwise, never
  // kTooLong. A text over a key's limit is then refused by LoadSettings itself, as the "longer
  // than the key's limit" cases below show.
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
  // A file without Source is judged by its tile values. OpenTopoMap's four values read as
  // OpenTopoMap, but OpenStreetMap's Url with zoom 12 reads as Custom. A named Source wins over
  // junk values beside it and matches in any case. An unknown name is ignored, and a refused Url
  // stops the network only when a tile server would be asked.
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
      // No tile server: the file's tile values are kept for the next one.
      {"map files", {{L"Source", L"mapfiles"}, {L"Url", mine}, {L"MaxZoom", L"15"}},
       TileSource::kMapFiles, mine, osm.attribution, 15, true},
      {"map files, OpenTopoMap's values beside them",
       {{L"Source", L"MapFiles"}, {L"Url", topo.url}, {L"Attribution", topo.attribution},
        {L"MaxZoom", L"17"}},
       TileSource::kMapFiles, topo.url, topo.attribution, 17, true},
      // A refused address stops no network that is not asked anyway.
      {"map files, a refused address", {{L"Source", L"mapfiles"}, {L"Url", L"ftp://x/{z}/{x}/{y}"}},
       TileSource::kMapFiles, osm.url, osm.attribution, 19, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Config config = Load(c.file);
    EXPECT_EQ(config.tileSource, c.source);
    EXPECT_EQ(config.tileUrl, c.url);
    EXPECT_EQ(config.attribution, c.attribution);
    EXPECT_EQ(config.maxZoom, c.maxZoom);
    // `network` true means noNetworkBecause stays empty.
    EXPECT_EQ(config.noNetworkBecause.empty(), c.network) << config.noNetworkBecause;
  }

  // The default is OpenStreetMap's own values, and every source saved reads
  // back as itself, with its name or, for an earlier version, without it.
  Config def;
  // The default Config holds OpenStreetMap's four values, which is why the "no file" case reads as
  // OpenStreetMap.
  EXPECT_TRUE(def.tileUrl == osm.url && def.subdomains == osm.subdomains &&
              def.attribution == osm.attribution && def.maxZoom == osm.maxZoom);
  for (const TileSourceInfo& source : TileSources()) {
    Config saved;
    // Known sources overwrite this 11 with their own zoom, while Custom and the map files keep it.
    // That is why back.maxZoom is compared with saved.maxZoom in both cases.
    saved.maxZoom = 11;  // Custom keeps what it had
    UseTileSource(&saved, source.source);
    std::map<std::wstring, std::wstring> file;
    for (const SettingKey& k : AllSettings()) file[k.key] = GetSetting(saved, k.key);
    EXPECT_EQ(file[L"Source"], source.name);
    for (bool earlier : {false, true}) {
      // The second round reads the same file without its Source key, so only the tile values can
      // name the source.
      if (earlier) file.erase(L"Source");
      const Config back = Load(file);
      // The map files keep the tile values they were saved with: without
      // the Source (as an earlier version reads the file) those tell it,
      // here the default's with another zoom, which is Custom.
      const TileSource want =
          earlier && source.source == TileSource::kMapFiles ? TileSource::kCustom : source.source;
      EXPECT_EQ(back.tileSource, want) << source.name << (earlier ? " (earlier)" : "");
      EXPECT_EQ(back.maxZoom, saved.maxZoom) << source.name;
    }
  }
  // A value of a known source's changed by itself makes the source Custom.
  Config c;
  UseTileSource(&c, TileSource::kOpenTopoMap);
  // 17 is OpenTopoMap's own zoom (see the "OpenTopoMap by name" case), so setting it leaves the
  // source as it is.
  EXPECT_EQ(SetSetting(&c, L"MaxZoom", L"17"), L"");
  EXPECT_EQ(c.tileSource, TileSource::kOpenTopoMap);
  EXPECT_EQ(SetSetting(&c, L"Url", mine), L"");
  EXPECT_EQ(c.tileSource, TileSource::kCustom);
  // The map files have no tile values of their own to leave.
  UseTileSource(&c, TileSource::kMapFiles);
  EXPECT_EQ(c.tileUrl, mine);
  EXPECT_EQ(SetSetting(&c, L"Url", topo.url), L"");
  EXPECT_EQ(SetSetting(&c, L"MaxZoom", L"3"), L"");
  EXPECT_EQ(c.tileSource, TileSource::kMapFiles);
}

// The map files source draws no tiles and asks no tile server; the others
// draw tiles and ask the server unless told not to.
TEST(ConfigValues, OnlyTileSourcesDrawTilesAndOnlyOnlineOnesAskTheServer) {
  // OfflineOnly "1" or a refused Url stops asking the server but still draws tiles. The mapfiles
  // source draws no tiles and asks nothing. A MapFiles list beside a tile source changes neither
  // answer.
  const struct {
    const char* name;
    std::map<std::wstring, std::wstring> file;
    bool drawsTiles, asksServer;
  } kCases[] = {
      {"no file", {}, true, true},
      {"OpenTopoMap", {{L"Source", L"opentopomap"}}, true, true},
      {"custom", {{L"Source", L"custom"}, {L"Url", L"http://127.0.0.1/{z}/{x}/{y}.png"}}, true,
       true},
      {"offline only", {{L"OfflineOnly", L"1"}}, true, false},
      {"a refused address", {{L"Url", L"ftp://x/{z}/{x}/{y}"}}, true, false},
      {"map files", {{L"Source", L"mapfiles"}, {L"MapFiles", L"C:\\Maps"}}, false, false},
      {"map files, none named", {{L"Source", L"mapfiles"}}, false, false},
      {"map files, offline only", {{L"Source", L"mapfiles"}, {L"OfflineOnly", L"1"}}, false,
       false},
      {"map files beside a tile source", {{L"MapFiles", L"C:\\Maps"}}, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Config config = Load(c.file);
    EXPECT_EQ(DrawsTiles(config), c.drawsTiles);
    EXPECT_EQ(AsksTileServer(config), c.asksServer);
  }
}

TEST(ConfigValues, ARefusedTileAddressMeansNoTileServerNotTheDefaultOne) {
  struct Case {
    const char* name;
    std::map<std::wstring, std::wstring> file;  // key -> text; missing keys are absent
    std::wstring url;                           // the address used
    bool network;
    std::wstring why;  // what the log says after the setting's name
  };
  // Taken from a default Config, so these cases follow whatever the default address is.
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
      // rfind with position 0 is a starts-with test: the text opens with the section, the key and
      // the setting's name, then the reason.
      EXPECT_EQ(config.noNetworkBecause.rfind(L"[Tiles] Url refused: the tile address " + c.why, 0),
                0u)
          << config.noNetworkBecause;
    }
  }
}

// The profile read as Windows does it: at most size - 1 characters of the
// value, ended; the characters copied are returned.
size_t ProfileRead(const std::wstring& text, wchar_t* buffer, size_t size) {
  // At most size - 1 characters are copied, leaving room for the end. For a 10-character text and
  // size 5, it copies 4, sets buffer[4] to L'\0' and returns 4.
  const size_t n = std::min(text.size(), size - 1);
  // The count is cast to a signed type to serve as an iterator offset.
  std::copy(text.begin(), text.begin() + static_cast<long>(n), buffer);
  buffer[n] = L'\0';
  return n;
}

TEST(ConfigValues, ValuesAreReadWholeUpToTheKeysLimitOrNotAtAll) {
  // The text the read returns for an absent key; ReadWholeValue is told it so that it can report
  // kMissing.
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
    // An absent key is simulated by having the read return the missing marker.
    if (c.absent) text = missing;
    int reads = 0;
    std::wstring value = L"before";
    const SettingRead got = ReadWholeValue(
        [&](wchar_t* buffer, size_t size) {
          ++reads;
          // A buffer of limit + 2 holds limit + 1 characters plus the end, which is enough to see
          // a value one over the limit. The check requires that no read asks for a bigger buffer,
          // even for a 100000-character value.
          EXPECT_LE(size, c.limit + 2);
          return ProfileRead(text, buffer, size);
        },
        c.limit, missing, &value);
    EXPECT_EQ(got, c.want);
    if (got == SettingRead::kRead) {
      EXPECT_EQ(value, text);
    }
    // The buffer must reach its size in few steps: six reads at most.
    EXPECT_LE(reads, 6);
  }
}

// Every value the file holds that is not used as it stands is said once,
// naming its key and what is used instead; good values say nothing.
TEST(ConfigValues, EveryRefusedValueIsNamedWithWhatIsUsed) {
  std::wstring packs, longPacks;
  // Each entry ends with ';', so the trailing empty entry is skipped and the text names exactly 17
  // packs.
  for (int i = 1; i <= 17; ++i) packs += L"C:\\p" + std::to_wstring(i) + L".mbtiles;";
  for (int i = 1; i <= 17; ++i)
    longPacks += L"C:\\" + std::wstring(200, L'a') + std::to_wstring(i) + L".mbtiles;";
  struct Case {
    const char* name;
    std::map<std::wstring, std::wstring> file;
    std::vector<std::wstring> notes;
    std::wstring extra;  // ExtraFolder as held afterwards
  };
  // Notes read "[Section] Key refused: it <reason>; <what is used>". A junk Grid after Graticule
  // "0" says 'none' is used, the value Graticule gave, not the default. An over-long pack list is
  // kept whole, and its note names only the packs left out. Notes come in AllSettings order:
  // Contact (limit 1000) before ExtraFolder (limit 4000).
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
       {L"[Tiles] Source refused: it must be openstreetmap, opentopomap, mapfiles or custom; the "
        L"default is used"},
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
    // No case here touches Url, so nothing may stop the network.
    EXPECT_TRUE(config.noNetworkBecause.empty());
  }
  // What the reader could not read whole is refused the same way.
  Config config;
  // This reader reports kTooLong with a cut text. The cut text must not be used: ExtraFolder stays
  // empty with a note, while Url goes to noNetworkBecause and not to settingNotes.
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

TEST(MapFiles, FilesAndFoldersSeparatedBySemicolonsEachOnce) {
  // Entries are trimmed, and empty or trailing ones are skipped. Duplicates match in any case,
  // with '/' the same as '\' and a trailing '\' ignored; the first spelling is kept. One bad entry
  // or a control character such as a tab refuses the whole list.
  const struct {
    const wchar_t* text;
    std::vector<std::wstring> files, folders;
    bool ok;
  } kCases[] = {
      {L"", {}, {}, true},
      {L"C:\\Maps\\holland.map", {L"C:\\Maps\\holland.map"}, {}, true},
      {L"C:\\Maps", {}, {L"C:\\Maps"}, true},
      {L" D:\\Maps\\Europe ; C:\\a.MAP;;\\\\nas\\maps\\b.map;E:\\More; ",
       {L"C:\\a.MAP", L"\\\\nas\\maps\\b.map"},
       {L"D:\\Maps\\Europe", L"E:\\More"},
       true},
      // Named twice, as Windows would take it: read once, as first written.
      {L"C:\\a.map;c:/A.map;C:\\Maps\\;c:\\maps", {L"C:\\a.map"}, {L"C:\\Maps\\"}, true},
      {L"holland.map", {}, {}, false},           // not a full path
      {L"C:\\Maps\\*.map", {}, {}, false},       // a wildcard
      {L"C:\\a.map;..\\b.map", {}, {}, false},   // one bad entry refuses the list
      {L"C:\\a.map\tD:\\b.map", {}, {}, false}, // a control character
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text, c.text + wcslen(c.text)));
    MapFileList list;
    // A marker value, so that a refused text can be checked to leave the list as it was.
    list.files = {L"unchanged"};
    const std::wstring why = ParseMapFiles(c.text, &list);
    EXPECT_EQ(why.empty(), c.ok) << std::string(why.begin(), why.end());
    if (c.ok) {
      EXPECT_EQ(list.files, c.files);
      EXPECT_EQ(list.folders, c.folders);
      EXPECT_TRUE(list.leftOut.empty());
    } else {
      EXPECT_EQ(list.files, std::vector<std::wstring>{L"unchanged"});
    }
  }
  MapFileList list;
  // "C:\\a.map" is 8 characters and is followed by 3995 separators, making 4003. The parser itself
  // refuses that as too long, even though only one entry is in it.
  EXPECT_EQ(ParseMapFiles(L"C:\\a.map" + std::wstring(3995, L';'), &list), L"is too long");
  // The panel's sentence for a refused list.
  Config config;
  EXPECT_EQ(SettingWarning(L"map files list", SetSetting(&config, L"MapFiles", L"holland.map")),
            L"The map files list must be full paths of map files (.map) or folders, such as "
            L"C:\\Maps\\Europe, separated by ;.");
}

// Sixteen entries are read, files and folders together; the panel refuses a
// longer list, a settings file's is kept whole with the rest said.
TEST(MapFiles, TheFirstSixteenEntriesAreReadAndTheRestSaid) {
  std::wstring text;
  std::vector<std::wstring> entries;
  // Every third entry (i = 3, 6, ..., 18) is a folder, so files and folders interleave.
  for (int i = 1; i <= 18; ++i) {
    entries.push_back(i % 3 ? L"C:\\m" + std::to_wstring(i) + L".map"
                            : L"D:\\folder" + std::to_wstring(i));
    text += entries.back() + L";";
  }
  MapFileList list;
  ASSERT_EQ(ParseMapFiles(text, &list), L"");
  // Files and folders count against one limit, and the first 16 entries are kept.
  EXPECT_EQ(list.files.size() + list.folders.size(), kMaxMapFiles);
  EXPECT_EQ(list.folders.front(), L"D:\\folder3");
  // The two left out are entries 17 and 18: C:\m17.map and D:\folder18.
  EXPECT_EQ(list.leftOut, std::vector<std::wstring>(entries.begin() + 16, entries.end()));

  Config c;
  EXPECT_EQ(SetSetting(&c, L"MapFiles", text), L"names more than 16 map files and folders");
  EXPECT_EQ(c.mapFiles, L"");
  // Sixteen, one of them named twice: all read.
  const std::wstring sixteen = text.substr(0, text.find(entries[15]) + entries[15].size());
  // Entry 1 named again makes 17 names, but a duplicate is read once, so the list stays within 16
  // and is accepted.
  EXPECT_EQ(SetSetting(&c, L"MapFiles", sixteen + L";" + entries[0]), L"");

  // From a file, eighteen entries are kept whole as written, with a note naming the two left out.
  // A relative entry or an over-long text is refused, and MapFiles stays at its empty default.
  const struct {
    const char* name;
    std::wstring value;
    std::vector<std::wstring> notes;
    std::wstring held;  // MapFiles afterwards
  } kCases[] = {
      {"sixteen", sixteen, {}, sixteen},
      {"eighteen",
       text,
       {L"[Map] MapFiles names 18 map files and folders: the first 16 are read, the rest left "
        L"out: C:\\m17.map; D:\\folder18"},
       text},  // whole, as the user wrote it
      {"a relative path",
       L"C:\\a.map;maps",
       {L"[Map] MapFiles refused: it must be full paths of map files (.map) or folders, such as "
        L"C:\\Maps\\Europe, separated by ;; the default is used"},
       L""},
      {"longer than the key's limit",
       L"C:\\a.map;" + std::wstring(4000, L' '),
       {L"[Map] MapFiles refused: it is too long (over 4000 characters); the default is used"},
       L""},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    const Config config = Load({{L"MapFiles", k.value}});
    EXPECT_EQ(config.settingNotes, k.notes);
    EXPECT_EQ(config.mapFiles, k.held);
  }
}

// A fake folder tree: folder -> the names in it; a folder not there cannot
// be read.
bool FakeFolder(const std::map<std::wstring, std::vector<std::wstring>>& tree,
                const std::wstring& folder, std::vector<std::wstring>* names) {
  // The lookup needs an exact match of the folder text, so "D:\\More\\" must be written with its
  // trailing '\' in the setting too.
  auto it = tree.find(folder);
  if (it == tree.end()) return false;
  *names = it->second;
  return true;
}

TEST(MapFiles, NamedFilesFirstThenEachFoldersMapFilesByName) {
  std::vector<std::wstring> many;
  for (int i = 0; i < 30; ++i) many.push_back(L"tile" + std::to_wstring(100 + i) + L".map");
  const std::map<std::wstring, std::vector<std::wstring>> tree = {
      {L"C:\\Maps",
       {L"zeeland.map", L"readme.txt", L"Belgium.MAP", L"holland.map", L"old.map.bak"}},
      {L"D:\\More\\", {L"alps.map"}},
      {L"E:\\Many", many},
      {L"F:\\Empty", {}},
  };
  // Only the named files come first. Then each folder's ".map" files follow by name, in any case,
  // skipping "old.map.bak". A file already named is not read again from its folder. An unreadable
  // folder gets a note, while an empty one adds nothing silently.
  const struct {
    const char* name;
    std::wstring setting;
    std::vector<std::wstring> read, notes;
  } kCases[] = {
      {"files only", L"C:\\x.map;C:\\y.map", {L"C:\\x.map", L"C:\\y.map"}, {}},
      {"a folder after the named files, by name, map files only",
       L"C:\\Maps;D:\\first.map;D:\\More\\",
       {L"D:\\first.map", L"C:\\Maps\\Belgium.MAP", L"C:\\Maps\\holland.map",
        L"C:\\Maps\\zeeland.map", L"D:\\More\\alps.map"},
       {}},
      {"a file named and in its folder: read once, where it was named",
       L"C:\\Maps;c:\\maps\\ZEELAND.map",
       {L"c:\\maps\\ZEELAND.map", L"C:\\Maps\\Belgium.MAP", L"C:\\Maps\\holland.map"},
       {}},
      {"a folder that cannot be read, an empty one",
       L"G:\\Gone;F:\\Empty;C:\\x.map",
       {L"C:\\x.map"},
       {L"map files folder G:\\Gone cannot be read"}},
      {"more than sixteen in a folder",
       L"C:\\x.map;E:\\Many",
       {},
       {L"map files beyond the first 16 not read: E:\\Many\\tile115.map; E:\\Many\\tile116.map; "
        L"E:\\Many\\tile117.map; E:\\Many\\tile118.map; E:\\Many\\tile119.map; "
        L"E:\\Many\\tile120.map; E:\\Many\\tile121.map; E:\\Many\\tile122.map and 7 more"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MapFileList list;
    ASSERT_EQ(ParseMapFiles(c.setting, &list), L"");
    std::vector<std::wstring> notes;
    const std::vector<std::wstring> read = MapFilesToRead(
        list,
        [&](const std::wstring& folder, std::vector<std::wstring>* names) {
          return FakeFolder(tree, folder, names);
        },
        &notes);
    std::vector<std::wstring> want = c.read;
    // An empty `read` stands for the long case: the named file, then the first 15 files of
    // E:\Many.
    if (want.empty()) {  // the named file, then the folder's first 15
      want.push_back(L"C:\\x.map");
      for (int i = 0; i < 15; ++i) want.push_back(L"E:\\Many\\" + many[i]);
    }
    EXPECT_EQ(read, want);
    EXPECT_EQ(notes, c.notes);
  }
}

TEST(MapFiles, AFoldersFilesAreListedWithoutItsFolders) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / "tessellor-map-files-folder";
  std::filesystem::remove_all(dir);
  // A sub-folder named like a map file, which must not be listed as a file.
  std::filesystem::create_directories(dir / "inner.map");
  for (const char* name : {"a.map", "B.MAP", "c.txt"}) std::ofstream(dir / name) << "x";
  std::vector<std::wstring> names;
  ASSERT_TRUE(ListFolderFiles(dir.wstring(), &names));
  // No order is promised, so the names are sorted before comparing. In wchar order, "B.MAP" sorts
  // before "a.map".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"B.MAP", L"a.map", L"c.txt"}));
  names.clear();
  // A missing folder must give false, and `names`, cleared above, must stay empty.
  EXPECT_FALSE(ListFolderFiles((dir / "missing").wstring(), &names));
  EXPECT_TRUE(names.empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessellor
