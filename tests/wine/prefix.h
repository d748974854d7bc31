// What the Wine test programs share: running a program with the test
// prefix's environment, and the prefix's files by their Windows paths.
//
// The prefix is $ZEMTAR_WINEPREFIX, else <checkout>/build/wineprefix (the
// checkout is $ZEMTAR_ROOT or the one this file is in). Paths named "win"
// are Windows paths inside it (C:\...).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wineprefix {

std::string EnvOr(const char* name, const std::string& def);
std::string Lower(std::string s);
std::string Root();    // the checkout
std::string Prefix();  // unix path of the Wine prefix
// A file by its unix path, whole; empty when it cannot be read.
std::string ReadUnixFile(const std::string& path);

// Output of one program run.
struct Run {
  int exitCode = -1;
  bool timedOut = false;
  std::string out;  // standard output
  std::string err;  // standard error
  double ms = 0;    // wall time until the program itself ended
};

// Runs argv in `cwd` (unchanged when empty) with standard input from
// `stdinFile` (/dev/null when empty), with `extraEnv` added to this process's
// environment, into which WINEPREFIX, WINEDEBUG (-all unless set) and
// WINEDLLOVERRIDES for the prefix are set first. Killed with its
// process group after `limit`. Its pipes are read for `grace` after it has
// ended, no longer: a program it started may keep them open. A start that
// Wine fails outright (exit code 1 at once, no output) is made once more.
Run Spawn(const std::vector<std::string>& argv, const std::string& stdinFile,
          const std::string& cwd, const std::map<std::string, std::string>& extraEnv,
          std::chrono::seconds limit, std::chrono::milliseconds grace);

// --- the prefix's files ----------------------------------------------------
// C:\a\b -> <prefix>/drive_c/a/b, each name as it is on disk whatever its
// letter case; only drive C: is mapped.
std::string UnixPath(const std::string& winPath);
bool Exists(const std::string& winPath);
std::optional<std::string> ReadFile(const std::string& winPath);  // nullopt: no file
void WriteFile(const std::string& winPath, const std::string& bytes);  // makes its folders
void Remove(const std::string& winPath);  // file or whole folder; no error when missing
// The files of a folder whose names end in `suffix`, in name order (daily
// logs: oldest first), joined; empty when there is no such folder.
std::string JoinedFiles(const std::string& folderWin, const std::string& suffix);

}  // namespace wineprefix
