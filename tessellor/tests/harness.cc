#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace tess {
namespace {

std::string EnvOr(const char* name, const std::string& def) {
  const char* v = std::getenv(name);
  return v && *v ? v : def;
}

std::string Root() {
  // This file lives in <root>/tessellor/tests.
  return EnvOr("ZEMTAR_ROOT", fs::path(__FILE__).parent_path().parent_path().parent_path());
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void SetWineEnv() {
  static bool done = [] {
    setenv("WINEPREFIX", Prefix().c_str(), 1);
    setenv("WINEDEBUG", EnvOr("WINEDEBUG", "-all").c_str(), 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    return true;
  }();
  (void)done;
}

// Runs argv in `cwd`, collecting its output; killed (with its process
// group) after `limit`.
Result Spawn(const std::vector<std::string>& argv, const std::string& cwd,
             std::chrono::seconds limit) {
  SetWineEnv();
  Result r;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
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
  const auto deadline = start + limit;
  bool exited = false;
  std::chrono::steady_clock::time_point exitedAt;
  int status = 0;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    poll(fds, 2, 20);
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0)
        (i == 0 ? r.out : r.err).append(buf, n);
      else if (n == 0 || errno != EINTR)
        (i == 0 ? outOpen : errOpen) = false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      exitedAt = now;
      r.ms = std::chrono::duration<double, std::milli>(now - start).count();
    }
    if (exited && now - exitedAt > std::chrono::milliseconds(300)) break;
    if (!exited && now > deadline) {
      r.timedOut = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      exited = true;
      exitedAt = now;
    }
  }
  close(out[0]);
  close(err[0]);
  if (!exited) waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Num(double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

}  // namespace

std::string Prefix() { return EnvOr("ZEMTAR_WINEPREFIX", Root() + "/build/wineprefix"); }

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
  fs::path cur = Prefix() + "/drive_c";
  std::istringstream parts(p);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    fs::path next = cur / part;
    if (!fs::exists(next) && fs::is_directory(cur))
      for (const auto& e : fs::directory_iterator(cur))
        if (Lower(e.path().filename().string()) == Lower(part)) next = e.path();
    cur = next;
  }
  return cur.string();
}

bool Exists(const std::string& winPath) { return fs::exists(UnixPath(winPath)); }

std::optional<std::string> ReadFile(const std::string& winPath) {
  const fs::path p = UnixPath(winPath);
  if (!fs::is_regular_file(p)) return std::nullopt;
  return Slurp(p);
}

void WriteFile(const std::string& winPath, const std::string& bytes) {
  const fs::path p = UnixPath(winPath);
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

void Remove(const std::string& winPath) { fs::remove_all(UnixPath(winPath)); }

std::string DataFolderWin() {
  return "C:\\users\\" + EnvOr("ZEMTAR_WINE_USER", EnvOr("USER", "root")) +
         "\\AppData\\Roaming\\ZEMTAR\\tessellor";
}

void ResetDataFolder() { Remove(DataFolderWin()); }

void WriteIni(const Ini& ini) {
  std::string text;
  for (const auto& [section, keys] : ini) {
    text += "[" + section + "]\r\n";
    for (const auto& [k, v] : keys) text += k + "=" + v + "\r\n";
  }
  WriteFile(DataFolderWin() + "\\tessellor.ini", text);
}

std::string RendererLog() {
  const fs::path dir = UnixPath(DataFolderWin());
  std::vector<fs::path> logs;
  if (fs::is_directory(dir))
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".log") logs.push_back(e.path());
  std::sort(logs.begin(), logs.end());
  std::string all;
  for (const auto& p : logs) all += Slurp(p);
  return all;
}

std::string TessellorExe() {
  return EnvOr("TESSELLOR_EXE",
               EnvOr("ZEMTAR_WIN64_DIR", Root() + "/build/win64") + "/tessellor.exe");
}

Result RunWine(const std::vector<std::string>& args, std::chrono::seconds limit) {
  std::vector<std::string> argv{"wine"};
  argv.insert(argv.end(), args.begin(), args.end());
  // From drive C, so a path without a drive lands in the prefix.
  return Spawn(argv, Prefix() + "/drive_c", limit);
}

Result RunTessellor(const std::string& request, std::chrono::seconds limit) {
  // One argument per blank-separated word: Wine joins them with single
  // blanks and no quotes, the command line the map server makes.
  std::vector<std::string> args{TessellorExe()};
  std::istringstream words(request);
  for (std::string w; words >> w;) args.push_back(w);
  return RunWine(args, limit);
}

std::string MapRequest::Text() const {
  return "UIVIew32Mapserver&version=2.0.1&filename=" + filenameWin +
         "&width=" + std::to_string(width) + "&height=" + std::to_string(height) +
         "&lat1=" + Num(lat1) + "&lon1=" + Num(lon1) + "&lat2=" + Num(lat2) + "&lon2=" + Num(lon2) +
         "&magnify=" + std::to_string(magnify);
}

std::optional<gif_reader::Picture> ReadGif(const std::string& winPath, std::string* why) {
  auto bytes = ReadFile(winPath);
  if (!bytes) {
    *why = "no file at " + winPath;
    return std::nullopt;
  }
  gif_reader::Picture pic;
  if (!gif_reader::Decode(*bytes, &pic, why)) return std::nullopt;
  return pic;
}

// ---------------------------------------------------------------- server

TileServer::TileServer() {
  char tmpl[] = "/tmp/tessellor-tiles-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  const std::string script = Root() + "/tessellor/tests/tile_server.py";
  const std::string portFile = dir_ + "/port", log = dir_ + "/hits.log";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
    }
    execlp("python3", "python3", script.c_str(), "--port-file", portFile.c_str(), "--log",
           log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  for (int i = 0; i < 200; ++i) {
    if (fs::exists(portFile)) {
      port_ = std::atoi(Slurp(portFile).c_str());
      if (port_ > 0) return;
    }
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  Stop();
  throw std::runtime_error("the tile server did not start (" + script + ")");
}

TileServer::~TileServer() {
  Stop();
  fs::remove_all(dir_);
}

void TileServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string TileServer::UrlTemplate() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/{z}/{x}/{y}.png";
}

void TileServer::Control(const std::string& path) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    throw std::runtime_error("cannot reach the tile server");
  }
  const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (write(s, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
    close(s);
    throw std::runtime_error("cannot talk to the tile server");
  }
  char buf[512];
  std::string answer;
  for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;) answer.append(buf, n);
  close(s);
  if (answer.find(" 200 ") == std::string::npos)
    throw std::runtime_error("tile server refused " + path);
}

void TileServer::SetMode(const std::string& mode) { Control("/_mode/" + mode); }
void TileServer::SetMaxAge(int seconds) { Control("/_maxage/" + std::to_string(seconds)); }
void TileServer::SetDelay(double seconds) { Control("/_delay/" + Num(seconds)); }

std::vector<TileServer::Hit> TileServer::Hits() const {
  std::vector<Hit> hits;
  std::istringstream in(Slurp(dir_ + "/hits.log"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    Hit h;
    std::string inm, ims, ua;
    f >> h.method >> h.path >> h.status;
    // The date of If-Modified-Since holds blanks; the fields are labelled.
    std::string rest;
    std::getline(f, rest);
    auto field = [&](const std::string& label, const std::string& nextLabel) {
      size_t b = rest.find(label);
      if (b == std::string::npos) return std::string();
      b += label.size();
      size_t e = nextLabel.empty() ? rest.size() : rest.find(nextLabel, b);
      std::string v = rest.substr(b, e == std::string::npos ? std::string::npos : e - b);
      while (!v.empty() && v.back() == ' ') v.pop_back();
      return v;
    };
    h.ifNoneMatch = field(" inm=", " ims=");
    h.ifModifiedSince = field(" ims=", " ua=");
    h.userAgent = field(" ua=", "");
    std::sscanf(h.path.c_str(), "/%d/%d/%d.png", &h.z, &h.x, &h.y);
    hits.push_back(h);
  }
  return hits;
}

void TileServer::ClearHits() { fs::remove(dir_ + "/hits.log"); }

Ini IniFor(const TileServer& server) {
  return {{"Tiles", {{"Url", server.UrlTemplate()}, {"Contact", "e2e@example.org"}}},
          {"Map", {{"Graticule", "0"}}}};
}

}  // namespace tess
