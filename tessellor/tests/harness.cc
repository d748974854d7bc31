/*
 * Implements the harness declared in harness.h by running tessellor.exe under Wine and reading its
 * settings, logs, cache and GIF output from the prefix. Requests go to the program as
 * blank-separated words. LastCounts and LastLogLine parse the renderer's daily logs, and ReadGif
 * decodes the output with gif_reader. TileServer forks tile_server.py into a fresh temporary
 * folder and waits for the port file the script writes there. Control then sends HTTP/1.0 requests
 * to its control port, Hits parses the hits.log it keeps in the same folder, and Stop or the
 * destructor ends the process.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace tess {

using wineprefix::EnvOr;
using wineprefix::ReadUnixFile;
using wineprefix::Root;

namespace {

// %.15g drops trailing zeros, so 52.5 prints as "52.5" and 6 as "6".
std::string Num(double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

}  // namespace

// The user is ZEMTAR_WINE_USER, then USER, then "root".
std::string DataFolderWin() {
  return "C:\\users\\" + EnvOr("ZEMTAR_WINE_USER", EnvOr("USER", "root")) +
         "\\AppData\\Roaming\\ZEMTAR\\tessellor";
}

void ResetDataFolder() { Remove(DataFolderWin()); }

// Lines end in CRLF; because Ini is a std::map, sections and keys come out in sorted order, not in
// the order they were given.
void WriteIni(const Ini& ini) {
  std::string text;
  for (const auto& [section, keys] : ini) {
    text += "[" + section + "]\r\n";
    for (const auto& [k, v] : keys) text += k + "=" + v + "\r\n";
  }
  WriteFile(DataFolderWin() + "\\tessellor.ini", text);
}

std::string RendererLog() { return JoinedFiles(DataFolderWin(), ".log"); }

std::string TessellorExe() {
  return EnvOr("TESSELLOR_EXE",
               EnvOr("ZEMTAR_WIN64_DIR", Root() + "/build/win64") + "/tessellor.exe");
}

// The last matching line wins, and every field stays -1 when none matches. Group 3 is the optional
// revalidated count and becomes 0 when absent. "tiles 12 from cache (2 revalidated), 3 fetched, 1
// failed | failed tiles: 1 HTTP 404" gives 12, 3, 1, "1 HTTP 404", 2.
TileCounts LastCounts() {
  std::string log = RendererLog();
  static const std::regex kLine(
      R"(tiles (\d+) from cache( \((\d+) revalidated\))?, (\d+) fetched, (\d+) failed( \| failed tiles: ([^|\r\n]*))?)");
  TileCounts c;
  for (std::sregex_iterator it(log.begin(), log.end(), kLine), end; it != end; ++it)
    c = {std::stoi((*it)[1]), std::stoi((*it)[4]), std::stoi((*it)[5]), (*it)[7],
         (*it)[3].matched ? std::stoi((*it)[3]) : 0};
  while (!c.reasons.empty() && c.reasons.back() == ' ') c.reasons.pop_back();
  return c;
}

std::string CacheDir() { return UnixPath(DataFolderWin() + "\\tiles"); }

// Only .png files are listed, as paths relative to the cache with forward slashes; the list is
// empty when there is no cache folder.
std::vector<std::string> CachedTiles() {
  std::vector<std::string> tiles;
  if (!fs::is_directory(CacheDir())) return tiles;
  for (const auto& e : fs::recursive_directory_iterator(CacheDir()))
    if (e.path().extension() == ".png")
      tiles.push_back(fs::relative(e.path(), CacheDir()).generic_string());
  return tiles;
}

// The error_code overloads end the loop quietly when the cache folder is missing or unreadable,
// instead of throwing.
std::string SourceDir(const std::string& urlTemplate) {
  std::error_code ec;
  for (fs::directory_iterator d(CacheDir(), ec), end; !ec && d != end; d.increment(ec)) {
    std::string text = ReadUnixFile((d->path() / "source.txt").string());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text == urlTemplate) return d->path().string();
  }
  return "";
}

// Trailing line breaks are dropped first, so the result is the last non-empty line; with a single
// line, npos + 1 wraps to 0 and the whole log is returned.
std::string LastLogLine() {
  std::string log = RendererLog();
  while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
  return log.substr(log.find_last_of('\n') + 1);
}

Result RunWine(const std::vector<std::string>& args, std::chrono::seconds limit) {
  std::vector<std::string> argv{"wine"};
  argv.insert(argv.end(), args.begin(), args.end());
  // From drive C, so a path without a drive lands in the prefix.
  return wineprefix::Spawn(argv, "", Prefix() + "/drive_c", {}, limit,
                           std::chrono::milliseconds(300));
}

// `words >> w` splits on any run of whitespace, so "a  b" becomes the two arguments "a" and "b".
Result RunTessellor(const std::string& request, std::chrono::seconds limit) {
  // One argument per blank-separated word: Wine joins them with single
  // blanks and no quotes, the command line the map server makes.
  std::vector<std::string> args{TessellorExe()};
  std::istringstream words(request);
  for (std::string w; words >> w;) args.push_back(w);
  return RunWine(args, limit);
}

// Only the last 2000 characters of standard error are kept, to hold the message to a readable
// size.
std::string Explain(const Result& run) {
  std::ostringstream o;
  o << "exit " << run.exitCode;
  if (run.timedOut) o << " (killed at the time limit)";
  o << "\n" << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0)
    << "\nrenderer log:\n" << RendererLog();
  return o.str();
}

// With the defaults this gives
// UIVIew32Mapserver&version=2.0.1&filename=C:\tessellor-e2e\map.gif&width=640&height=480&lat1=52.5&lon1=4.5&lat2=51.5&lon2=6&magnify=0.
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

// Failures are reported with non-fatal EXPECTs, so the caller goes on with a default Picture of
// width and height 0.
gif_reader::Picture DrawMap(const MapRequest& req, Result* run) {
  Result r = RunTessellor(req.Text(), std::chrono::seconds(60));
  EXPECT_EQ(r.exitCode, 0) << Explain(r);
  if (run) *run = r;
  std::string why;
  auto gif = ReadGif(req.filenameWin, &why);
  EXPECT_TRUE(gif) << why;
  return gif ? *gif : gif_reader::Picture();
}

// ---------------------------------------------------------------- server

TileServer::TileServer() { Start(nullptr); }
TileServer::TileServer(const Tls& tls) { Start(&tls); }

// The mkdtemp folder holds the port file and hits.log, and the destructor deletes it.
void TileServer::Start(const Tls* tls) {
  tls_ = tls != nullptr;
  char tmpl[] = "/tmp/tessellor-tiles-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  const std::string script = Root() + "/tessellor/tests/tile_server.py";
  const std::string portFile = dir_ + "/port", log = dir_ + "/hits.log";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, stdin and stdout go to /dev/null while stderr stays attached; if exec fails, the
  // child ends with 127.
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
    }
    if (tls)
      execlp("python3", "python3", script.c_str(), "--port-file", portFile.c_str(), "--log",
             log.c_str(), "--cert", tls->certPem.c_str(), "--key", tls->keyPem.c_str(),
             static_cast<char*>(nullptr));
    else
      execlp("python3", "python3", script.c_str(), "--port-file", portFile.c_str(), "--log",
             log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  // Python starts slowly on a busy machine.
  for (int i = 0; i < 1200; ++i) {
    if (fs::exists(portFile)) {
      // The tile port, and for a TLS server a plain one for the test's calls.
      std::istringstream ports(ReadUnixFile(portFile));
      // The first number is the tile port and an optional second one is the control port. A zero
      // or unread port means the file is not fully written yet, so polling continues.
      ports >> port_;
      if (!(ports >> controlPort_)) controlPort_ = port_;
      if (port_ > 0) return;
    }
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // A constructor that throws never runs the destructor, so the child is stopped here.
  Stop();
  throw std::runtime_error("the tile server did not start (" + script + ")");
}

TileServer::~TileServer() {
  Stop();
  fs::remove_all(dir_);
}

// Resetting pid_ to -1 makes a second call, such as the destructor's after an explicit Stop, do
// nothing.
void TileServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string TileServer::UrlTemplate(const std::string& host) const {
  return (tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + "/{z}/{x}/{y}.png";
}

// HTTP/1.0 makes the server close the connection after its answer, which ends the read loop at
// EOF. Any answer without " 200 " throws; otherwise the body after the first blank line is
// returned, or "" when there is none.
std::string TileServer::Control(const std::string& path) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(controlPort_));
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
  const size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

void TileServer::SetMode(const std::string& mode) { Control("/_mode/" + mode); }
void TileServer::SetMaxAge(int seconds) { Control("/_maxage/" + std::to_string(seconds)); }
void TileServer::SetDelay(double seconds) { Control("/_delay/" + Num(seconds)); }
void TileServer::SetLatencyMs(int ms) { Control("/_latency/" + std::to_string(ms)); }
void TileServer::SetBombBytes(int bytes) { Control("/_bomb/" + std::to_string(bytes)); }
void TileServer::SetCutBytes(int bytes) { Control("/_cut/" + std::to_string(bytes)); }
// Every byte that is not alphanumeric is percent-encoded, so "1.5" becomes "1%2E5" and a blank
// becomes "%20"; hex holds '%', two digits and the NUL.
void TileServer::SetRetryAfter(const std::string& value) {
  std::string path = "/_retryafter/";
  for (char c : value) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
    path += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string(hex);
  }
  Control(path);
}

// A field stays 0 when the reply does not match "opened N max_open M".
TileServer::Connections TileServer::Stats() {
  Connections c;
  std::sscanf(Control("/_stats").c_str(), "opened %d max_open %d", &c.opened, &c.maxOpen);
  return c;
}

// Each line holds method, path and status, then the labelled fields inm=, ims=, conn= and ua= in
// that order; each value runs up to the next label. z, x and y stay -1 when the path is not
// /z/x/y.png.
std::vector<TileServer::Hit> TileServer::Hits() const {
  std::vector<Hit> hits;
  std::istringstream in(ReadUnixFile(dir_ + "/hits.log"));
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
    h.ifModifiedSince = field(" ims=", " conn=");
    h.connection = std::atoi(field(" conn=", " ua=").c_str());
    h.userAgent = field(" ua=", "");
    std::sscanf(h.path.c_str(), "/%d/%d/%d.png", &h.z, &h.x, &h.y);
    hits.push_back(h);
  }
  return hits;
}

void TileServer::ClearHits() { fs::remove(dir_ + "/hits.log"); }

Ini IniFor(const TileServer& server) {
  return {{"Tiles", {{"Url", server.UrlTemplate()}, {"Contact", "e2e@example.org"}}},
          {"Map", {{"Grid", "none"}, {"ScaleBar", "0"}}}};
}

}  // namespace tess
