/*
 * Implements the helpers the end-to-end tests use to run programs under Wine and look into the
 * prefix's files and registry. Env::Get reads the paths once from the environment, with defaults;
 * RunWine and RunMaphost spawn through wineprefix::Spawn with a time limit and a grace period for
 * the output pipes. RunMaphost writes the script to a temporary file given as standard input and
 * sorts each output line into parsed answers or noise, which Session::Call and Dump then read. The
 * file helpers take Windows paths inside the prefix, and the registry helpers run reg and
 * regsvr32, judging by exit code.
 */
#include "harness.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace e2e {

using wineprefix::EnvOr;

namespace {

// How long Spawn waits on the output pipes after the program has ended; both spawn helpers pass
// it.
constexpr std::chrono::seconds kPipeGrace(2);

std::string Trim(const std::string& s) {
  // Strips spaces, tabs, CR and LF from both ends; text made only of these gives an empty string,
  // since b is npos then.
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

}  // namespace

const Env& Env::Get() {
  // A function-local static built by a lambda, so the environment is read on first use and later
  // changes to it are not seen.
  static const Env env = [] {
    Env e;
    e.prefix = wineprefix::Prefix();
    e.win64Dir = EnvOr("ZEMTAR_WIN64_DIR", wineprefix::Root() + "/build/win64");
    // The user falls back to USER, then to root.
    e.user = EnvOr("ZEMTAR_WINE_USER", EnvOr("USER", "root"));
    e.maphostWin = EnvOr("ZEMTAR_MAPHOST_WIN", "C:\\maphost\\maphost.exe");
    e.serverDllWin = EnvOr("ZEMTAR_SERVER_DLL_WIN",
                           "C:\\Program Files\\ZEMTAR\\Map Server\\zemtarsvr.dll");
    e.rendererWin = EnvOr("ZEMTAR_RENDERER_WIN",
                          "C:\\Program Files\\ZEMTAR\\Tessellor\\tessellor.exe");
    e.hostFolderWin = EnvOr("ZEMTAR_HOST_FOLDER_WIN", "C:\\UI-View32\\");
    return e;
  }();
  return env;
}

Run RunWine(const std::vector<std::string>& args,
            const std::map<std::string, std::string>& extraEnv, std::chrono::seconds limit) {
  std::vector<std::string> argv{"wine"};
  argv.insert(argv.end(), args.begin(), args.end());
  // A process the program started (an explorer, a renderer) may keep the
  // pipes open long after the program itself has ended.
  return wineprefix::Spawn(argv, "", "", extraEnv, limit, kPipeGrace);
}

Session RunMaphost(const std::vector<json>& script,
                   const std::map<std::string, std::string>& extraEnv,
                   std::chrono::seconds limit) {
  const Env& env = Env::Get();
  // mkstemp replaces the XXXXXX in place, so the path must be a writable array.
  char path[] = "/tmp/zemtar-e2e-script-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  std::string text;
  // One JSON value per line, the form maphost reads its script in.
  for (const auto& line : script) text += line.dump() + "\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write the script");
  close(fd);

  const std::string exe = UnixPath(env.maphostWin);
  Session s;
  // The script file is standard input and the working folder is maphost's own; the file is removed
  // once Spawn has returned.
  s.run = wineprefix::Spawn({"wine", env.maphostWin, "--script", "-"}, path,
                           fs::path(exe).parent_path().string(), extraEnv, limit, kPipeGrace);
  unlink(path);
  std::istringstream lines(s.run.out);
  std::string line;
  while (std::getline(lines, line)) {
    line = Trim(line);
    if (line.empty()) continue;
    // Parsing without exceptions gives a discarded value on bad input; only objects count as
    // answers, so arrays, numbers and broken lines go to noise.
    json j = json::parse(line, nullptr, false);
    if (j.is_object())
      s.lines.push_back(std::move(j));
    else
      s.noise.push_back(line);
  }
  return s;
}

// nth counts down only on answers with the right call, so nth 2 returns the third of them; when
// there is none the test is failed and a static empty object is returned so the caller can go on.
const json& Session::Call(const std::string& call, int nth) const {
  for (const auto& l : lines)
    if (l.value("call", "") == call && nth-- == 0) return l;
  ADD_FAILURE() << "maphost gave no answer for " << call << "\n" << Dump();
  static const json empty = json::object();
  return empty;
}

std::string Session::Dump() const {
  std::ostringstream o;
  o << "exit code " << run.exitCode << (run.timedOut ? " (killed: time limit)" : "") << "\n";
  for (const auto& l : lines) o << "  " << l.dump() << "\n";
  for (const auto& n : noise) o << "  stdout: " << n << "\n";
  // Standard error is cut to 4000 characters to keep failure messages short.
  if (!run.err.empty()) o << "  stderr: " << run.err.substr(0, 4000) << "\n";
  return o.str();
}

std::string CompanyFolderWin() {
  return "C:\\users\\" + Env::Get().user + "\\AppData\\Roaming\\ZEMTAR";
}
std::string DataFolderWin() { return CompanyFolderWin() + "\\zemtarsvr"; }


std::string ServerFolderWin() {
  const std::string& dll = Env::Get().serverDllWin;
  // Everything before the last backslash of the library path, without a trailing backslash; a path
  // with no backslash is returned whole.
  return dll.substr(0, dll.rfind('\\'));
}

std::string TodayLogName() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // localtime_r, so the name follows the local date as the log's own name does.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return std::string(buf) + "_zemtarsvr.log";
}

std::string IniWin() { return DataFolderWin() + "\\zemtarsvr.INI"; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    // getline splits at LF; one trailing CR is dropped, so CR LF and LF text give the same lines,
    // and a final line end gives no empty last element.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

std::vector<std::string> SectionLines(const std::string& section) {
  std::vector<std::string> out;
  bool in = false;
  for (const auto& l : Lines(ReadFile(IniWin()).value_or(""))) {
    // Any line starting with '[' switches the section, so lines are taken only between the exact,
    // case-sensitive header and the next one; empty lines are skipped, and a missing file reads as
    // empty.
    if (!l.empty() && l[0] == '[')
      in = l == "[" + section + "]";
    else if (in && !l.empty())
      out.push_back(l);
  }
  return out;
}

std::string IniValue(const std::string& section, const std::string& key) {
  for (const auto& l : SectionLines(section))
    if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
  return "<missing>";
}

std::string DataLog() { return wineprefix::JoinedFiles(DataFolderWin(), "_zemtarsvr.log"); }

std::string RendererLog() {
  return wineprefix::JoinedFiles(CompanyFolderWin() + "\\tessellor", "_tessellor.log");
}

void SetAltMouse(const std::string& value) {
  // Replaces the whole file, so only this one setting is left in it.
  WriteFile(Env::Get().hostFolderWin + "uiview32.ini", "[SETUP]\r\nALT_MOUSE=" + value + "\r\n");
}

void ResetFiles() {
  const Env& env = Env::Get();
  // A file in place of the company folder is one of the tests' faults.
  Remove(CompanyFolderWin());
  // Tessellor draws from its offline geography only: no test reaches a tile
  // server it did not start.
  WriteFile(CompanyFolderWin() + "\\tessellor\\tessellor.ini", "[Map]\r\nOfflineOnly=1\r\n");
  const fs::path driveC = env.prefix + "/drive_c";
  for (const auto& e : fs::directory_iterator(driveC))
    if (e.path().filename().string().find("_zemtarsvr.log") != std::string::npos)
      fs::remove(e.path());
  Remove(env.hostFolderWin + "Maps");
  // The Maps folder is made again, empty, because the map requests need it to exist.
  fs::create_directories(UnixPath(env.hostFolderWin) + "/Maps");
  SetAltMouse("TRUE");
  Remove(ServerFolderWin() + "\\zemtarsvr.FAV");
}

bool RegKeyExists(const std::string& key) {
  return RunWine({"reg", "query", key}).exitCode == 0;
}

std::optional<std::string> RegValue(const std::string& key, const std::string& value) {
  // /ve queries the default value, which reg prints under the name (Default).
  Run r = value.empty() ? RunWine({"reg", "query", key, "/ve"})
                        : RunWine({"reg", "query", key, "/v", value});
  if (r.exitCode != 0) return std::nullopt;
  const std::string name = value.empty() ? "(Default)" : value;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    line = Trim(line);
    // The name is compared case-insensitively with the start of the trimmed line.
    if (Lower(line.substr(0, name.size())) != Lower(name)) continue;
    // "<name>    <type>    <data>"
    size_t type = line.find("REG_", name.size());
    if (type == std::string::npos) continue;
    // The data starts after the first run of four spaces past the type: in "Foo    REG_SZ    bar"
    // the type is at 7, the gap at 13, giving "bar"; with no gap the data is empty.
    size_t gap = line.find("    ", type);
    return gap == std::string::npos ? "" : Trim(line.substr(gap));
  }
  return std::nullopt;
}

bool RegAdd(const std::string& key, const std::string& value, const std::string& data) {
  // /f overwrites an existing value without asking.
  return RunWine({"reg", "add", key, "/v", value, "/d", data, "/f"}).exitCode == 0;
}

bool Regsvr32(bool unregister, const std::map<std::string, std::string>& extraEnv) {
  std::vector<std::string> args{"regsvr32"};
  if (unregister) args.push_back("/u");
  args.push_back(Env::Get().serverDllWin);
  return RunWine(args, extraEnv).exitCode == 0;
}

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search resumes after the whole match, so overlapping matches are not counted: "aaaa" holds
  // "aa" twice.
  for (size_t p = text.find(needle); p != std::string::npos;
       p = text.find(needle, p + needle.size()))
    ++n;
  return n;
}

}  // namespace e2e
