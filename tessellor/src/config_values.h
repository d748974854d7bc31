// The settings as text, one setting per ini key: what the settings file and
// the configuration panel read and write. Junk is refused per setting, so a
// bad value leaves that setting at its default (file) or is shown to the user
// (panel).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config.h"

namespace tessellor {

struct SettingKey {
  const wchar_t* section;
  const wchar_t* key;
  // The longest text the key is read to: a longer value is refused whole,
  // never cut to fit.
  size_t limit = 1000;
};

// A map source the renderer knows: its name in the settings file, its
// title in the panel and, for a tile server it knows, its address,
// subdomains, attribution as its owner asks for it and maximum zoom.
struct TileSourceInfo {
  const wchar_t* name;
  TileSource source;
  const wchar_t* title;
  const wchar_t* url;  // null for Custom and the map files
  const wchar_t* subdomains;
  const wchar_t* attribution;
  int maxZoom;
};
// The sources in the order the panel lists them, Custom last.
const std::vector<TileSourceInfo>& TileSources();
const TileSourceInfo& TileSourceOf(TileSource source);
// Takes a known tile server's values into `config` (Custom and the map
// files: only the name; the tile values stay as they were).
void UseTileSource(Config* config, TileSource source);

// Every setting, in the order the settings file lists them.
const std::vector<SettingKey>& AllSettings();

// The setting's value as the file holds it.
std::wstring GetSetting(const Config& config, const std::wstring& key);
// Sets the setting named `key` (e.g. L"LimitMB") from `text`; on junk leaves
// `config` as it was and returns why, otherwise an empty text. A known
// Source sets its four values; one of those set to another value than the
// source's makes the source Custom.
std::wstring SetSetting(Config* config, const std::wstring& key, const std::wstring& text);

// What reading one key of a settings file found.
enum class SettingRead {
  kMissing,
  kRead,     // the whole value
  kTooLong,  // longer than the key's limit: not read
};

// Reads a value whole through `read`, which does what the profile read
// does: copies at most size - 1 characters of the value into `buffer`,
// ends them and returns how many it copied. The buffer grows until the
// value fits, up to `limit` characters; a value that reads as `missing`
// is a missing key.
SettingRead ReadWholeValue(const std::function<size_t(wchar_t* buffer, size_t size)>& read,
                           size_t limit, const std::wstring& missing, std::wstring* value);

// Fills `config` from a settings file: `read` gives a key's text (whole,
// see ReadWholeValue). A value that is refused leaves its default and says
// so in config->settingNotes, except the tile address: refused, it stops
// the network (noNetworkBecause) unless a known Source stands for it (or
// the map files, which ask no server). An ExtraFolder naming more packs
// than are read keeps its whole text; the first kMaxTilePacks are read and
// the note names the rest. MapFiles likewise with kMaxMapFiles.
void LoadSettings(Config* config,
                  const std::function<SettingRead(const SettingKey&, std::wstring*)>& read);

// The sentence that tells the user why a value was refused, from the name
// the user knows the setting by ("tile address") and SetSetting's reason,
// which reads after that name: "The tile address has no path, ...".
std::wstring SettingWarning(const std::wstring& name, const std::wstring& why);

// Whether `folder` is a full local or network path (C:\..., \\server\share)
// without "..", wildcards or other characters a folder cannot hold.
bool IsSafeFolder(const std::wstring& folder);

// The extra tile source as [Cache] ExtraFolder gives it: a folder of z/x/y
// tiles, tile packs (.mbtiles files, see tiles/mbtiles.h), or both,
// separated by ';'. The folder's own *.mbtiles files are read too, after
// the named ones.
struct ExtraSource {
  std::wstring folder;                // empty: none
  std::vector<std::wstring> packs;    // in the order given, kMaxTilePacks at most
  std::vector<std::wstring> leftOut;  // the packs named after those
};

// Splits and checks the setting's text (empty text: no extra source). On a
// refused text leaves `out` as it was and returns why, in words that read
// after the setting's name; otherwise an empty text. Packs beyond the first
// kMaxTilePacks go to `leftOut` (SetSetting refuses such a text: the panel
// asks for a shorter list).
std::wstring ParseExtraSource(const std::wstring& text, ExtraSource* out);
// The setting's text with `folder` as its folder and the packs it names
// kept; a text that is no such list gives way to the folder whole.
std::wstring WithExtraFolder(const std::wstring& text, const std::wstring& folder);

// Map files read for one map at most: the named ones and the folders'
// together.
constexpr size_t kMaxMapFiles = 16;

// Whether `path` names a map file (ends in .map, in any case).
bool IsMapFileName(const std::wstring& path);

// The map files as [Map] MapFiles gives them: map files (.map) and folders,
// separated by ';'. A folder's own *.map files are read after all the named
// files, folder by folder.
struct MapFileList {
  std::vector<std::wstring> files;    // in the order given
  std::vector<std::wstring> folders;  // in the order given
  // The entries named after the first kMaxMapFiles, files and folders.
  std::vector<std::wstring> leftOut;
};

// Splits and checks the setting's text (empty text: no map files): each
// entry a full path; an entry named twice is read once. On a refused text
// leaves `out` as it was and returns why, in words that read after the
// setting's name; otherwise an empty text. SetSetting refuses a text with
// entries left out (the panel asks for a shorter list); a settings file's
// list reads its first kMaxMapFiles entries and says so.
std::wstring ParseMapFiles(const std::wstring& text, MapFileList* out);

// The map files one map reads, in order: the named files, then each
// folder's *.map files by name, each path once, kMaxMapFiles in all.
// `filesIn` gives the names (not paths) of the files in a folder, and
// false when the folder cannot be read. *notes gets a line for a folder
// that cannot be read and one naming the files beyond the limit.
std::vector<std::wstring> MapFilesToRead(
    const MapFileList& list,
    const std::function<bool(const std::wstring& folder, std::vector<std::wstring>* names)>&
        filesIn,
    std::vector<std::wstring>* notes);

// The names of the files in `folder` (its first few thousand entries, no
// sub-folders), for MapFilesToRead; false when it cannot be read.
bool ListFolderFiles(const std::wstring& folder, std::vector<std::wstring>* names);

// The User-Agent the tile server sees: the program, its version and the
// user's contact, in printable ASCII.
std::wstring MakeUserAgent(const std::wstring& version, const std::wstring& contact);

}  // namespace tessellor
