#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace e2e {
namespace {

std::string EnvOr(const char* name, const std::string& def) {
  const char* v = std::getenv(name);
  return v && *v ? v : def;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Runs argv with stdin from `stdinFile` (or /dev/null) in `cwd`.
Run Spawn(const std::vector<std::string>& argv, const std::string& stdinFile,
          const std::string& cwd, const std::map<std::string, std::string>& extraEnv,
          std::chrono::seconds limit) {
  Run r;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    int in = open(stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY);
    if (in >= 0) dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    for (const auto& [k, v] : extraEnv) setenv(k.c_str(), v.c_str(), 1);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  close(out[1]);
  close(err[1]);

  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;
  std::optional<std::chrono::steady_clock::time_point> exitedAt;
  int status = 0;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    poll(fds, 2, 100);
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, n);
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (!exitedAt && waitpid(pid, &status, WNOHANG) == pid) exitedAt = now;
    // A process the program started (an explorer, a renderer) may keep the
    // pipes open long after the program itself has ended.
    if (exitedAt && now - *exitedAt > std::chrono::seconds(2)) break;
    if (!exitedAt && now > deadline) {
      r.timedOut = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      exitedAt = now;
    }
  }
  close(out[0]);
  close(err[0]);
  if (!exitedAt) waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::map<std::string, std::string> WineEnv(const std::map<std::string, std::string>& extra) {
  Env::Get();  // sets WINEPREFIX and friends in this process, inherited
  return extra;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

}  // namespace

const Env& Env::Get() {
  static const Env env = [] {
    Env e;
    const std::string root = EnvOr("ZEMTAR_ROOT", fs::current_path().string());
    e.prefix = EnvOr("ZEMTAR_WINEPREFIX", root + "/build/wineprefix");
    e.win64Dir = EnvOr("ZEMTAR_WIN64_DIR", root + "/build/win64");
    e.user = EnvOr("ZEMTAR_WINE_USER", EnvOr("USER", "root"));
    e.maphostWin = EnvOr("ZEMTAR_MAPHOST_WIN", "C:\\maphost\\maphost.exe");
    e.serverDllWin = EnvOr("ZEMTAR_SERVER_DLL_WIN",
                           "C:\\Program Files\\ZEMTAR\\Map Server\\zemtarsvr.dll");
    e.rendererWin = EnvOr("ZEMTAR_RENDERER_WIN",
                          "C:\\Program Files\\ZEMTAR\\Tessellor\\tessellor.exe");
    e.hostFolderWin = EnvOr("ZEMTAR_HOST_FOLDER_WIN", "C:\\UI-View32\\");
    setenv("WINEPREFIX", e.prefix.c_str(), 1);
    setenv("WINEDEBUG", EnvOr("WINEDEBUG", "-all").c_str(), 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    return e;
  }();
  return env;
}

Run RunWine(const std::vector<std::string>& args,
            const std::map<std::string, std::string>& extraEnv, std::chrono::seconds limit) {
  std::vector<std::string> argv{"wine"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Spawn(argv, "", "", WineEnv(extraEnv), limit);
}

Session RunMaphost(const std::vector<json>& script,
                   const std::map<std::string, std::string>& extraEnv,
                   std::chrono::seconds limit) {
  const Env& env = Env::Get();
  char path[] = "/tmp/zemtar-e2e-script-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  std::string text;
  for (const auto& line : script) text += line.dump() + "\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write the script");
  close(fd);

  const std::string exe = UnixPath(env.maphostWin);
  Session s;
  s.run = Spawn({"wine", env.maphostWin, "--script", "-"}, path,
                fs::path(exe).parent_path().string(), WineEnv(extraEnv), limit);
  unlink(path);
  std::istringstream lines(s.run.out);
  std::string line;
  while (std::getline(lines, line)) {
    line = Trim(line);
    if (line.empty()) continue;
    json j = json::parse(line, nullptr, false);
    if (j.is_object())
      s.lines.push_back(std::move(j));
    else
      s.noise.push_back(line);
  }
  return s;
}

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
  if (!run.err.empty()) o << "  stderr: " << run.err.substr(0, 4000) << "\n";
  return o.str();
}

std::string UnixPath(const std::string& winPath) {
  std::string p = winPath;
  if (p.size() >= 2 && p[1] == ':') {
    if (std::tolower(static_cast<unsigned char>(p[0])) != 'c')
      throw std::invalid_argument("only drive C: is mapped: " + winPath);
    p = p.substr(2);
  }
  std::replace(p.begin(), p.end(), '\\', '/');
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Windows names ignore letter case; find the entry as it is on disk.
  fs::path cur = Env::Get().prefix + "/drive_c";
  std::istringstream parts(p);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    fs::path next = cur / part;
    if (!fs::exists(next) && fs::is_directory(cur)) {
      for (const auto& entry : fs::directory_iterator(cur))
        if (Lower(entry.path().filename().string()) == Lower(part)) next = entry.path();
    }
    cur = next;
  }
  return cur.string();
}

bool Exists(const std::string& winPath) { return fs::exists(UnixPath(winPath)); }

std::optional<std::string> ReadFile(const std::string& winPath) {
  std::ifstream f(UnixPath(winPath), std::ios::binary);
  if (!f || fs::is_directory(UnixPath(winPath))) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& winPath, const std::string& bytes) {
  const fs::path p = UnixPath(winPath);
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

void Remove(const std::string& winPath) { fs::remove_all(UnixPath(winPath)); }

std::string CompanyFolderWin() {
  return "C:\\users\\" + Env::Get().user + "\\AppData\\Roaming\\ZEMTAR";
}
std::string DataFolderWin() { return CompanyFolderWin() + "\\zemtarsvr"; }


std::string ServerFolderWin() {
  const std::string& dll = Env::Get().serverDllWin;
  return dll.substr(0, dll.rfind('\\'));
}

std::string TodayLogName() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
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
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

std::vector<std::string> SectionLines(const std::string& section) {
  std::vector<std::string> out;
  bool in = false;
  for (const auto& l : Lines(ReadFile(IniWin()).value_or(""))) {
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

namespace {
// Every daily log file of a folder whose name ends in `suffix`, oldest first,
// joined.
std::string JoinedLogs(const std::string& folderWin, const std::string& suffix) {
  std::vector<fs::path> logs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(UnixPath(folderWin), ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      logs.push_back(e.path());
  }
  std::sort(logs.begin(), logs.end());
  std::string all;
  for (const auto& p : logs) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream text;
    text << f.rdbuf();
    all += text.str();
  }
  return all;
}
}  // namespace

std::string DataLog() { return JoinedLogs(DataFolderWin(), "_zemtarsvr.log"); }

std::string RendererLog() { return JoinedLogs(CompanyFolderWin() + "\\tessellor", "_tessellor.log"); }

void SetAltMouse(const std::string& value) {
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
  fs::create_directories(UnixPath(env.hostFolderWin) + "/Maps");
  SetAltMouse("TRUE");
  Remove(ServerFolderWin() + "\\zemtarsvr.FAV");
}

bool RegKeyExists(const std::string& key) {
  return RunWine({"reg", "query", key}).exitCode == 0;
}

std::optional<std::string> RegValue(const std::string& key, const std::string& value) {
  Run r = value.empty() ? RunWine({"reg", "query", key, "/ve"})
                        : RunWine({"reg", "query", key, "/v", value});
  if (r.exitCode != 0) return std::nullopt;
  const std::string name = value.empty() ? "(Default)" : value;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    line = Trim(line);
    if (Lower(line.substr(0, name.size())) != Lower(name)) continue;
    // "<name>    <type>    <data>"
    size_t type = line.find("REG_", name.size());
    if (type == std::string::npos) continue;
    size_t gap = line.find("    ", type);
    return gap == std::string::npos ? "" : Trim(line.substr(gap));
  }
  return std::nullopt;
}

bool RegAdd(const std::string& key, const std::string& value, const std::string& data) {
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
  for (size_t p = text.find(needle); p != std::string::npos;
       p = text.find(needle, p + needle.size()))
    ++n;
  return n;
}

}  // namespace e2e
