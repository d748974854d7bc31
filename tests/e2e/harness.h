// Drives maphost.exe under Wine and looks into the Wine prefix.
//
// The prefix, the installed server and maphost come from tests/wine_env.sh,
// which exports ZEMTAR_WINEPREFIX, ZEMTAR_WIN64_DIR, ZEMTAR_WINE_USER and the
// ZEMTAR_*_WIN paths. Paths named "win" are Windows paths inside the prefix
// (C:\...); the file helpers take those and map them to drive_c.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <stdexcept>
#include <vector>

// A crashed or cut-short maphost leaves answers without the keys a test
// reads: fail that test instead of aborting the whole run.
#ifndef JSON_ASSERT
#define JSON_ASSERT(x) \
  if (!(x)) throw std::logic_error("maphost's answer lacks a value the test reads")
#endif
#include <nlohmann/json.hpp>

#include "wine/prefix.h"

namespace e2e {

using json = nlohmann::json;

struct Env {
  std::string prefix;        // unix path of the Wine prefix
  std::string win64Dir;      // the 64-bit build folder
  std::string user;          // Windows user name (C:\users\<user>)
  std::string maphostWin;    // C:\maphost\maphost.exe
  std::string serverDllWin;  // C:\Program Files\ZEMTAR\Map Server\zemtarsvr.dll
  std::string rendererWin;   // C:\Program Files\ZEMTAR\Tessellor\tessellor.exe
  std::string hostFolderWin; // C:\UI-View32\ (with the trailing "\")

  // Read once from the environment.
  static const Env& Get();
};

// Output of one program run under Wine.
using Run = wineprefix::Run;

// maphost's answer: one JSON object per script line, in order.
struct Session {
  Run run;
  std::vector<json> lines;
  std::vector<std::string> noise;  // stdout lines that were not JSON

  // The first answer whose "call" is `call`; fails the test when absent.
  const json& Call(const std::string& call, int nth = 0) const;
  // Everything worth printing when a check fails.
  std::string Dump() const;
};

// Runs `wine args...` with the prefix's environment plus `extraEnv`; killed
// after `limit` so a stuck dialog can never hang a CI run.
Run RunWine(const std::vector<std::string>& args,
            const std::map<std::string, std::string>& extraEnv = {},
            std::chrono::seconds limit = std::chrono::seconds(60));

// Runs maphost with the script (one JSON value per line) on standard input,
// in maphost's own folder, so that C: is the current drive.
Session RunMaphost(const std::vector<json>& script,
                   const std::map<std::string, std::string>& extraEnv = {},
                   std::chrono::seconds limit = std::chrono::seconds(60));

// --- the prefix's files --------------------------------------------------
using wineprefix::Exists;
using wineprefix::Lower;
using wineprefix::ReadFile;
using wineprefix::Remove;  // file or whole folder; no error when missing
using wineprefix::UnixPath;
using wineprefix::WriteFile;  // makes its folders

// C:\users\<user>\AppData\Roaming\ZEMTAR and ...\ZEMTAR\zemtarsvr.
std::string CompanyFolderWin();
std::string DataFolderWin();
// The library's folder, C:\Program Files\ZEMTAR\Map Server.
std::string ServerFolderWin();
// yyyyMMdd_zemtarsvr.log for today's local date.
std::string TodayLogName();
// The settings file, C:\...\ZEMTAR\zemtarsvr\zemtarsvr.INI.
std::string IniWin();
// A text's lines without their line ends.
std::vector<std::string> Lines(const std::string& text);
// The key=value lines of one section of the settings file, in file order.
std::vector<std::string> SectionLines(const std::string& section);
// A key's value as the private-profile read sees it (first key wins), or
// "<missing>".
std::string IniValue(const std::string& section, const std::string& key);
// Every daily log file of the data folder, oldest first, joined (a run that
// crosses midnight writes two).
std::string DataLog();
// Tessellor's daily log files, joined the same way.
std::string RendererLog();

// Puts back what tests change: the data folder, the stray log files at the
// root of C:, the Maps folder, uiview32.ini and the favourites file beside
// the library; Tessellor is set to draw offline only.
void ResetFiles();
void SetAltMouse(const std::string& value);  // rewrites uiview32.ini

// --- registry --------------------------------------------------------------
bool RegKeyExists(const std::string& key);
// The value's data as `reg query` prints it, or nullopt.
std::optional<std::string> RegValue(const std::string& key, const std::string& value);
bool RegAdd(const std::string& key, const std::string& value, const std::string& data);
// regsvr32 [/u] of the installed server; true when it succeeded.
bool Regsvr32(bool unregister, const std::map<std::string, std::string>& extraEnv = {});

// Count of non-overlapping occurrences of `needle` in `text`.
int Count(const std::string& text, const std::string& needle);

}  // namespace e2e
