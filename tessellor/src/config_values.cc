#include "config_values.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "tiles/mbtiles.h"
#include "tiles/url_template.h"

namespace tessellor {
namespace {

// A whole settings line of packs or map files: 16 full paths and their
// separators.
constexpr size_t kMaxExtraText = 4000;
// Entries of a map files folder looked at: a folder of a country's or a
// continent's files holds tens, not thousands.
constexpr int kMaxFolderEntries = 4096;

std::wstring Trim(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == L' ' || s[b] == L'\t')) ++b;
  while (e > b && (s[e - 1] == L' ' || s[e - 1] == L'\t')) --e;
  return s.substr(b, e - b);
}

// A word of a setting's list (Source, Grid) in any case, as it is listed.
std::wstring LowerAscii(const std::wstring& s) {
  std::wstring lower;
  for (wchar_t ch : s) lower += (ch >= L'A' && ch <= L'Z') ? ch - L'A' + L'a' : ch;
  return lower;
}

// Decimal digits only, within [lo, hi].
bool ParseInt(const std::wstring& text, long long lo, long long hi, long long* out) {
  std::wstring s = Trim(text);
  if (s.empty() || s.size() > 12) return false;
  long long v = 0;
  for (wchar_t c : s) {
    if (c < L'0' || c > L'9') return false;
    v = v * 10 + (c - L'0');
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool HasControl(const std::wstring& s) {
  for (wchar_t c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::wstring Range(long long lo, long long hi) {
  return L"a whole number from " + std::to_wstring(lo) + L" to " + std::to_wstring(hi);
}

std::wstring TooManyPacks() {
  return L"names more than " + std::to_wstring(kMaxTilePacks) + L" .mbtiles files";
}

std::wstring TooManyMapFiles() {
  return L"names more than " + std::to_wstring(kMaxMapFiles) + L" map files and folders";
}

// Paths as Windows compares them, near enough: letters in either case, and
// either slash.
std::wstring PathKey(const std::wstring& path) {
  std::wstring key = LowerAscii(path);
  std::replace(key.begin(), key.end(), L'/', L'\\');
  while (key.size() > 3 && key.back() == L'\\') key.pop_back();
  return key;
}

// `entries` joined by "; ", for the log.
std::wstring Joined(const std::vector<std::wstring>& entries) {
  std::wstring text;
  for (const std::wstring& e : entries) text += (text.empty() ? L"" : L"; ") + e;
  return text;
}


// Whether the config's four values are the source's own (never for Custom
// and the map files, which have none).
bool Holds(const Config& c, const TileSourceInfo& s) {
  return s.url && c.tileUrl == s.url && c.subdomains == s.subdomains &&
         c.attribution == s.attribution && c.maxZoom == s.maxZoom;
}

}  // namespace

const std::vector<TileSourceInfo>& TileSources() {
  // The attributions as the sources' owners ask for them. OpenTopoMap's
  // servers answer at three names; its tiles go to zoom 17.
  static const std::vector<TileSourceInfo> kAll = {
      {L"openstreetmap", TileSource::kOpenStreetMap, L"OpenStreetMap: the standard map",
       L"https://tile.openstreetmap.org/{z}/{x}/{y}.png", L"abc",
       L"\u00A9 OpenStreetMap contributors", 19},
      {L"opentopomap", TileSource::kOpenTopoMap, L"OpenTopoMap: contours and hill shading",
       L"https://{s}.tile.opentopomap.org/{z}/{x}/{y}.png", L"abc",
       L"Map data: \u00A9 OpenStreetMap contributors, SRTM | Map style: \u00A9 OpenTopoMap "
       L"(CC-BY-SA)",
       17},
      {L"mapfiles", TileSource::kMapFiles,
       L"Offline map files: the map files below, no tile server", nullptr, nullptr, nullptr, 0},
      {L"custom", TileSource::kCustom, L"Custom: the tile address and attribution below", nullptr,
       nullptr, nullptr, 0},
  };
  return kAll;
}

const TileSourceInfo& TileSourceOf(TileSource source) {
  for (const TileSourceInfo& s : TileSources())
    if (s.source == source) return s;
  return TileSources().back();
}

void UseTileSource(Config* c, TileSource source) {
  const TileSourceInfo& s = TileSourceOf(source);
  c->tileSource = s.source;
  if (!s.url) return;
  c->tileUrl = s.url;
  c->subdomains = s.subdomains;
  c->attribution = s.attribution;
  c->maxZoom = s.maxZoom;
}

const std::vector<SettingKey>& AllSettings() {
  // Source before the values it brings: read first, it tells whether the
  // file's own values are read at all.
  static const std::vector<SettingKey> kAll = {
      {L"Tiles", L"Source"},
      {L"Tiles", L"Url"},         {L"Tiles", L"Subdomains"},      {L"Tiles", L"Attribution"},
      {L"Tiles", L"MaxZoom"},     {L"Tiles", L"Contact"},         {L"Tiles", L"MaxTilesPerMap"},
      {L"Tiles", L"TimeoutMs"},   {L"Tiles", L"NetworkBudgetMs"}, {L"Cache", L"Folder"},
      {L"Cache", L"LimitMB"},     {L"Cache", L"ExtraFolder", kMaxExtraText},
      {L"Map", L"OfflineOnly"},
      {L"Map", L"Graticule"},     {L"Map", L"Grid"},              {L"Map", L"ScaleBar"},
      {L"Map", L"MapFiles", kMaxExtraText},
  };
  return kAll;
}

std::wstring GetSetting(const Config& c, const std::wstring& key) {
  if (key == L"Source") return TileSourceOf(c.tileSource).name;
  if (key == L"Url") return c.tileUrl;
  if (key == L"Subdomains") return c.subdomains;
  if (key == L"Attribution") return c.attribution;
  if (key == L"MaxZoom") return std::to_wstring(c.maxZoom);
  if (key == L"Contact") return c.contact;
  if (key == L"MaxTilesPerMap") return std::to_wstring(c.maxTilesPerMap);
  if (key == L"TimeoutMs") return std::to_wstring(c.timeoutMs);
  if (key == L"NetworkBudgetMs") return std::to_wstring(c.networkBudgetMs);
  if (key == L"Folder") return c.cacheFolder;
  if (key == L"LimitMB") return std::to_wstring(c.cacheLimitMB);
  if (key == L"ExtraFolder") return c.extraTileFolder;
  if (key == L"OfflineOnly") return c.offlineOnly ? L"1" : L"0";
  // For earlier versions, which know only the degree lines.
  if (key == L"Graticule") return HasDegrees(c.grid) ? L"1" : L"0";
  if (key == L"Grid") {
    switch (c.grid) {
      case GridKind::kNone:
        return L"none";
      case GridKind::kDegrees:
        return L"degrees";
      case GridKind::kLocator:
        return L"locator";
      case GridKind::kBoth:
        break;
    }
    return L"both";
  }
  if (key == L"ScaleBar") return c.scaleBar ? L"1" : L"0";
  if (key == L"MapFiles") return c.mapFiles;
  return L"";
}

std::wstring SetSetting(Config* c, const std::wstring& key, const std::wstring& raw) {
  const std::wstring text = Trim(raw);
  long long n = 0;
  auto number = [&](long long lo, long long hi, auto assign) -> std::wstring {
    if (!ParseInt(text, lo, hi, &n)) return L"must be " + Range(lo, hi);
    assign(n);
    return L"";
  };
  auto flag = [&](bool* field) -> std::wstring {
    if (text != L"0" && text != L"1") return L"must be 0 or 1";
    *field = text == L"1";
    return L"";
  };
  auto folder = [&](std::wstring* field) -> std::wstring {
    if (!text.empty() && !IsSafeFolder(text))
      return L"must be a full folder path such as C:\\Maps\\Tiles";
    *field = text;
    return L"";
  };
  auto line = [&](std::wstring* field, bool mayBeEmpty) -> std::wstring {
    if (text.size() > 200 || HasControl(text)) return L"is too long or holds control characters";
    if (text.empty() && !mayBeEmpty) return L"must not be empty";
    *field = text;
    return L"";
  };

  // A value of a known tile server's own, set to another than the
  // server's, makes the source Custom.
  auto own = [&](std::wstring why) {
    if (why.empty() && TileSourceOf(c->tileSource).url && !Holds(*c, TileSourceOf(c->tileSource)))
      c->tileSource = TileSource::kCustom;
    return why;
  };
  if (key == L"Source") {
    const std::wstring lower = LowerAscii(text);
    for (const TileSourceInfo& s : TileSources())
      if (lower == s.name) {
        UseTileSource(c, s.source);
        return L"";
      }
    return L"must be openstreetmap, opentopomap, mapfiles or custom";
  }
  if (key == L"Url") {
    std::wstring why = CheckTileUrl(text, c->subdomains);
    if (!why.empty()) return why;
    c->tileUrl = text;
    return own(L"");
  }
  if (key == L"Subdomains") {
    if (text.empty() || text.size() > 26) return L"must be 1 to 26 letters or digits";
    for (wchar_t ch : text) {
      if (!((ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z') || (ch >= L'0' && ch <= L'9')))
        return L"must be 1 to 26 letters or digits";
    }
    c->subdomains = text;
    return own(L"");
  }
  if (key == L"Attribution") return own(line(&c->attribution, false));
  if (key == L"Contact") return line(&c->contact, true);
  if (key == L"MaxZoom")
    return own(number(0, 19, [&](long long v) { c->maxZoom = static_cast<int>(v); }));
  if (key == L"MaxTilesPerMap")
    return number(1, 1000, [&](long long v) { c->maxTilesPerMap = static_cast<int>(v); });
  if (key == L"TimeoutMs")
    return number(1000, 120000, [&](long long v) { c->timeoutMs = static_cast<int>(v); });
  // The map server waits two minutes for a map: the network must leave
  // time to draw it.
  if (key == L"NetworkBudgetMs")
    return number(1000, 60000, [&](long long v) { c->networkBudgetMs = static_cast<int>(v); });
  if (key == L"LimitMB") return number(1, 1000000, [&](long long v) { c->cacheLimitMB = v; });
  if (key == L"Folder") return folder(&c->cacheFolder);
  if (key == L"ExtraFolder") {
    // A folder of z/x/y tiles, tile packs (.mbtiles) or both.
    ExtraSource source;
    std::wstring why = ParseExtraSource(text, &source);
    if (why.empty() && !source.leftOut.empty()) why = TooManyPacks();
    if (why.empty()) c->extraTileFolder = text;
    return why;
  }
  if (key == L"OfflineOnly") return flag(&c->offlineOnly);
  if (key == L"Graticule") {
    // A file of an earlier version: 1 was the default lines (now both
    // grids), 0 no lines. A Grid key, read after it, takes precedence.
    bool on = true;
    std::wstring why = flag(&on);
    if (why.empty()) c->grid = on ? GridKind::kBoth : GridKind::kNone;
    return why;
  }
  if (key == L"Grid") {
    const std::wstring lower = LowerAscii(text);
    const struct {
      const wchar_t* name;
      GridKind kind;
    } kKinds[] = {{L"none", GridKind::kNone},
                  {L"degrees", GridKind::kDegrees},
                  {L"locator", GridKind::kLocator},
                  {L"both", GridKind::kBoth}};
    for (const auto& k : kKinds)
      if (lower == k.name) {
        c->grid = k.kind;
        return L"";
      }
    return L"must be degrees, locator, both or none";
  }
  if (key == L"ScaleBar") return flag(&c->scaleBar);
  if (key == L"MapFiles") {
    MapFileList list;
    std::wstring why = ParseMapFiles(text, &list);
    if (why.empty() && !list.leftOut.empty()) why = TooManyMapFiles();
    if (why.empty()) c->mapFiles = text;
    return why;
  }
  return L"is not a setting";
}

SettingRead ReadWholeValue(const std::function<size_t(wchar_t* buffer, size_t size)>& read,
                           size_t limit, const std::wstring& missing, std::wstring* value) {
  // Most values are short; the buffer doubles from there. A read that fills
  // it (size - 1 characters) may have been cut.
  const size_t most = limit + 2;  // room for one character over the limit
  std::vector<wchar_t> buffer;
  for (size_t size = std::min<size_t>(256, most);; size = std::min(size * 2, most)) {
    buffer.assign(size, L'\0');
    const size_t n = std::min(read(buffer.data(), size), size - 1);
    if (n < size - 1) {
      value->assign(buffer.data(), n);
      return *value == missing ? SettingRead::kMissing : SettingRead::kRead;
    }
    if (size == most) return SettingRead::kTooLong;
  }
}

void LoadSettings(Config* config,
                  const std::function<SettingRead(const SettingKey&, std::wstring*)>& read) {
  bool named = false;  // a Source that could be used
  // The keys refused, with why, said once all are read: what is used in
  // their place may depend on keys read after them.
  std::vector<std::pair<SettingKey, std::wstring>> refused;
  for (const SettingKey& s : AllSettings()) {
    const std::wstring key = s.key;
    // A known source's own values are in the file for earlier versions
    // only (and may have lost a character to the file's encoding).
    const bool own =
        key == L"Url" || key == L"Subdomains" || key == L"Attribution" || key == L"MaxZoom";
    if (own && named && TileSourceOf(config->tileSource).url) continue;
    std::wstring value, why;
    const SettingRead got = read(s, &value);
    if (got == SettingRead::kMissing) continue;
    if (got == SettingRead::kTooLong || value.size() > s.limit)
      why = L"is too long (over " + std::to_wstring(s.limit) + L" characters)";
    else
      why = SetSetting(config, key, value);
    if (key == L"Source") named = why.empty();
    ExtraSource extra;
    if (key == L"ExtraFolder" && why == TooManyPacks() &&
        ParseExtraSource(value, &extra).empty()) {
      // Kept whole, so that the panel shows (and asks to shorten) the list
      // the user wrote; the tile packs read are the first ones.
      config->extraTileFolder = Trim(value);
      std::wstring names;
      for (const std::wstring& pack : extra.leftOut) names += (names.empty() ? L"" : L"; ") + pack;
      const size_t count = extra.packs.size() + extra.leftOut.size();
      config->settingNotes.push_back(L"[Cache] ExtraFolder names " + std::to_wstring(count) +
                                     L" .mbtiles files: the first " +
                                     std::to_wstring(extra.packs.size()) +
                                     L" are read, the rest left out: " + names);
      continue;
    }
    MapFileList maps;
    if (key == L"MapFiles" && why == TooManyMapFiles() && ParseMapFiles(value, &maps).empty()) {
      // Kept whole as ExtraFolder is; the first entries are read.
      config->mapFiles = Trim(value);
      const size_t read = maps.files.size() + maps.folders.size();
      config->settingNotes.push_back(L"[Map] MapFiles names " +
                                     std::to_wstring(read + maps.leftOut.size()) +
                                     L" map files and folders: the first " + std::to_wstring(read) +
                                     L" are read, the rest left out: " + Joined(maps.leftOut));
      continue;
    }
    if (why.empty()) continue;
    // The user pointed the renderer elsewhere: the default public server is
    // not what was asked for. The reason reads after the setting's name.
    // The map files ask no server: a refused address is only a note there.
    if (key == L"Url" && config->tileSource != TileSource::kMapFiles)
      config->noNetworkBecause = L"[Tiles] Url refused: the tile address " + why;
    else
      refused.emplace_back(s, why);
  }
  // An earlier version's file: the source whose values it holds.
  if (!named)
    for (const TileSourceInfo& s : TileSources())
      if (Holds(*config, s)) config->tileSource = s.source;
  const Config defaults;
  for (const auto& r : refused) {
    const std::wstring used = GetSetting(*config, r.first.key);
    config->settingNotes.push_back(
        L"[" + std::wstring(r.first.section) + L"] " + r.first.key + L" refused: it " + r.second +
        L"; " +
        (used == GetSetting(defaults, r.first.key) ? L"the default" : L"'" + used + L"'") +
        L" is used");
  }
}

std::wstring SettingWarning(const std::wstring& name, const std::wstring& why) {
  return L"The " + name + L" " + why + L".";
}

bool IsSafeFolder(const std::wstring& f) {
  if (f.size() < 3 || f.size() > 240 || HasControl(f)) return false;
  size_t rest;
  const bool drive = ((f[0] >= L'A' && f[0] <= L'Z') || (f[0] >= L'a' && f[0] <= L'z')) &&
                     f[1] == L':' && (f[2] == L'\\' || f[2] == L'/');
  if (drive) {
    rest = 3;
  } else if (f[0] == L'\\' && f[1] == L'\\') {
    rest = 2;  // \\server\share: the server and share are checked as parts
  } else {
    return false;
  }
  if (f.find_first_of(L"<>\"|?*", 0) != std::wstring::npos) return false;
  if (f.find(L':', rest) != std::wstring::npos) return false;
  int parts = 0;
  size_t i = rest;
  while (i <= f.size()) {
    size_t j = f.find_first_of(L"\\/", i);
    if (j == std::wstring::npos) j = f.size();
    std::wstring part = f.substr(i, j - i);
    if (part == L"." || part == L"..") return false;
    if (!part.empty()) {
      // Windows drops trailing dots and blanks, so "..." or "x " is not what it says.
      if (part.back() == L'.' || part.back() == L' ') return false;
      ++parts;
    } else if (!drive && parts < 2 && j < f.size()) {
      return false;  // \\server\\share or \\\server
    }
    i = j + 1;
  }
  return drive || parts >= 2;
}

std::wstring ParseExtraSource(const std::wstring& text, ExtraSource* out) {
  static const wchar_t kWhat[] =
      L"must be a full folder path such as C:\\Maps\\Tiles, or .mbtiles files (and at most one "
      L"folder) separated by ;";
  if (text.size() > kMaxExtraText) return L"is too long";
  ExtraSource source;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring entry = Trim(text.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    if (!IsSafeFolder(entry)) return kWhat;
    if (IsPackName(entry)) {
      (source.packs.size() < kMaxTilePacks ? source.packs : source.leftOut).push_back(entry);
    } else if (source.folder.empty()) {
      source.folder = entry;
    } else {
      return kWhat;
    }
  }
  *out = std::move(source);
  return L"";
}

std::wstring WithExtraFolder(const std::wstring& text, const std::wstring& folder) {
  ExtraSource source;
  if (!ParseExtraSource(text, &source).empty()) return folder;
  std::wstring out = folder;
  for (const std::wstring& pack : source.packs) out += L";" + pack;
  for (const std::wstring& pack : source.leftOut) out += L";" + pack;
  return out;
}

bool IsMapFileName(const std::wstring& path) {
  static const std::wstring kExt = L".map";
  if (path.size() <= kExt.size()) return false;
  return LowerAscii(path.substr(path.size() - kExt.size())) == kExt;
}

std::wstring ParseMapFiles(const std::wstring& text, MapFileList* out) {
  if (text.size() > kMaxExtraText) return L"is too long";
  MapFileList list;
  std::vector<std::wstring> seen;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring entry = Trim(text.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    if (!IsSafeFolder(entry))
      return L"must be full paths of map files (.map) or folders, such as C:\\Maps\\Europe, "
             L"separated by ;";
    const std::wstring key = PathKey(entry);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    if (list.files.size() + list.folders.size() >= kMaxMapFiles)
      list.leftOut.push_back(entry);
    else
      (IsMapFileName(entry) ? list.files : list.folders).push_back(entry);
  }
  *out = std::move(list);
  return L"";
}

std::vector<std::wstring> MapFilesToRead(
    const MapFileList& list,
    const std::function<bool(const std::wstring& folder, std::vector<std::wstring>* names)>&
        filesIn,
    std::vector<std::wstring>* notes) {
  // Folders may hold thousands of files between them: the paths seen are
  // looked up in a set, and of those beyond the limit the log names the
  // first few.
  constexpr size_t kNamed = 8;
  std::vector<std::wstring> read, beyond;
  std::set<std::wstring> seen;
  size_t more = 0;
  auto add = [&](const std::wstring& path) {
    if (!seen.insert(PathKey(path)).second) return;
    if (read.size() < kMaxMapFiles)
      read.push_back(path);
    else if (beyond.size() < kNamed)
      beyond.push_back(path);
    else
      ++more;
  };
  for (const std::wstring& file : list.files) add(file);
  for (const std::wstring& folder : list.folders) {
    std::vector<std::wstring> names;
    if (!filesIn(folder, &names)) {
      notes->push_back(L"map files folder " + folder + L" cannot be read");
      continue;
    }
    std::vector<std::wstring> maps;
    for (const std::wstring& name : names)
      if (IsMapFileName(name) && name.find_first_of(L"\\/") == std::wstring::npos)
        maps.push_back(name);
    std::sort(maps.begin(), maps.end(), [](const std::wstring& a, const std::wstring& b) {
      return LowerAscii(a) < LowerAscii(b);
    });
    const bool slash = folder.back() == L'\\' || folder.back() == L'/';
    for (const std::wstring& name : maps) add(folder + (slash ? L"" : L"\\") + name);
  }
  if (!beyond.empty())
    notes->push_back(L"map files beyond the first " + std::to_wstring(kMaxMapFiles) +
                     L" not read: " + Joined(beyond) +
                     (more ? L" and " + std::to_wstring(more) + L" more" : L""));
  return read;
}

bool ListFolderFiles(const std::wstring& folder, std::vector<std::wstring>* names) {
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::path(folder), ec), end;
  if (ec) return false;
  for (int seen = 0; !ec && it != end && seen < kMaxFolderEntries; it.increment(ec), ++seen) {
    std::error_code kind;
    if (it->is_regular_file(kind)) names->push_back(it->path().filename().wstring());
  }
  return !ec;
}

std::wstring MakeUserAgent(const std::wstring& version, const std::wstring& contact) {
  auto clean = [](const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s) {
      if (c < 0x20 || c > 0x7E || c == L'(' || c == L')' || c == L'\\')
        out += c < 0x20 || c == 0x7F ? L' ' : L'?';
      else
        out += c;
    }
    return Trim(out);
  };
  std::wstring ua = L"Tessellor/" + clean(version) + L" (ZEMTARsvr map server for UI-View32";
  const std::wstring who = clean(contact);
  if (!who.empty()) ua += L"; contact: " + who;
  return ua + L")";
}

}  // namespace tessellor
