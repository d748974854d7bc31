// A map that waits for the network says how far it is: the control panel's
// status counts the renderer's tiles while the host waits, and says nothing
// more for a map from the cache or from a renderer that does not count.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kRequesting = "Requesting a new map";
const std::string kReady = "Ready for new request";
constexpr uint32_t kWhite = 0xFFFFFF;

// The renderer's test tile server on the loopback interface, answering
// every tile after `latencyMs`.
class SlowTileServer {
 public:
  explicit SlowTileServer(int latencyMs) {
    char tmpl[] = "/tmp/zemtar-tiles-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    const std::string script = wineprefix::Root() + "/tessellor/tests/tile_server.py";
    const std::string portFile = dir_ + "/port";
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
      }
      execlp("python3", "python3", script.c_str(), "--port-file", portFile.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 1200 && port_ <= 0; ++i) {
      std::ifstream(portFile) >> port_;
      if (port_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (port_ <= 0) throw std::runtime_error("the tile server did not start");
    Get("/_latency/" + std::to_string(latencyMs));
  }
  ~SlowTileServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    fs::remove_all(dir_);
  }
  std::string UrlTemplate() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/{z}/{x}/{y}.png";
  }

 private:
  void Get(const std::string& path) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string req = "GET " + path + " HTTP/1.0\r\n\r\n";
    bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              write(s, req.data(), req.size()) == static_cast<ssize_t>(req.size());
    char buf[256];
    std::string answer;
    for (ssize_t n; ok && (n = read(s, buf, sizeof buf)) > 0;) answer.append(buf, n);
    if (s >= 0) close(s);
    if (answer.find(" 200 ") == std::string::npos)
      throw std::runtime_error("the tile server refused " + path);
  }
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

void PutRenderer(const std::string& name) {
  const Env& env = Env::Get();
  std::ifstream in(env.win64Dir + "/" + name + ".exe", std::ios::binary);
  ASSERT_TRUE(in) << name << ".exe is not built";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  WriteFile(env.rendererWin, bytes.str());
}

struct Seen {
  double ms;
  std::string status;
  uint32_t lamp;
};

// The watch's entries; a look the host's thread did not answer fails.
std::vector<Seen> Watched(const json& answer) {
  std::vector<Seen> out;
  for (const json& e : answer.at("watched")) {
    EXPECT_FALSE(e.contains("unanswered")) << "the host's thread did not answer at " << e.dump();
    if (e.contains("status"))
      out.push_back({e.at("ms").get<double>(), e.at("status").get<std::string>(),
                     e.at("lamp").get<uint32_t>()});
  }
  return out;
}

std::string Show(const std::vector<Seen>& seen) {
  std::ostringstream o;
  for (const Seen& s : seen) o << "  " << s.ms << " ms: " << s.status << "\n";
  return o.str();
}

class Progress : public ::testing::Test {
 protected:
  void SetUp() override { ResetFiles(); }
  void TearDown() override {
    PutRenderer("tessellor");
    ResetFiles();
  }
};

// A cold map from a slow tile server: while the host waits, the status
// counts the map's tiles up, in white, to all of them; the same map again
// comes from the cache and shows no count at all.
TEST_F(Progress, StatusCountsTheTilesOfAColdMapAndNotOfAWarmOne) {
  PutRenderer("tessellor");
  SlowTileServer server(250);
  WriteFile(CompanyFolderWin() + "\\tessellor\\tessellor.ini",
            "[Tiles]\r\nUrl=" + server.UrlTemplate() +
                "\r\nContact=e2e@example.org\r\n[Map]\r\nOfflineOnly=0\r\n");
  const json map = json::array({"DrawMapFromCorners", 4.5, 52.5, 6, 51.5});
  Session s = RunMaphost({json::array({"host.create"}), json::array({"Initialize", "N0CALL"}),
                          json::array({"host.watch_panel", 20}), map,
                          json::array({"host.watched"}), json::array({"host.watch_panel", 20}),
                          map, json::array({"host.watched"}), json::array({"host.release"})},
                         {}, std::chrono::seconds(90));
  ASSERT_EQ(s.Call("DrawMapFromCorners", 0)["result"], true) << s.Dump();
  ASSERT_EQ(s.Call("DrawMapFromCorners", 1)["result"], true) << s.Dump();
  const std::string log = RendererLog();

  const std::vector<Seen> cold = Watched(s.Call("host.watched", 0));
  const std::regex counted(kRequesting + ": tiles ([0-9]+) of ([0-9]+)");
  std::vector<int> counts;
  int total = -1;
  for (const Seen& seen : cold) {
    std::smatch m;
    if (!std::regex_match(seen.status, m, counted)) continue;
    EXPECT_EQ(seen.lamp, kWhite) << seen.status;
    const int done = std::stoi(m[1]), of = std::stoi(m[2]);
    if (total < 0) total = of;
    EXPECT_EQ(of, total) << Show(cold);
    EXPECT_LE(done, of);
    if (!counts.empty()) {
      EXPECT_GT(done, counts.back()) << Show(cold);
    }
    counts.push_back(done);
  }
  // At 250 ms a tile over two connections a map of a dozen tiles takes
  // seconds: the count is seen at several steps on its way.
  ASSERT_GE(counts.size(), 3u) << Show(cold) << log;
  EXPECT_GE(total, 6) << Show(cold);
  EXPECT_GT(counts.back(), counts.front()) << Show(cold);
  EXPECT_EQ(cold.back().status, kReady) << Show(cold);
  // The renderer asked the server for the tiles it counted.
  std::smatch fetched;
  ASSERT_TRUE(std::regex_search(log, fetched, std::regex("tiles 0 from cache, ([0-9]+) fetched")))
      << log;
  EXPECT_EQ(std::stoi(fetched[1]), total) << log;

  const std::vector<Seen> warm = Watched(s.Call("host.watched", 1));
  for (const Seen& seen : warm)
    EXPECT_TRUE(seen.status == kRequesting || seen.status == kReady) << Show(warm);
  EXPECT_NE(log.find(std::to_string(total) + " from cache, 0 fetched"), std::string::npos) << log;
}

// A renderer that writes other things on its output, and much of it, is
// no longer listened to: it is not held up by a pipe nobody empties, its
// map is shown, and the status goes back to saying only that a map is
// requested.
TEST_F(Progress, RendererTalkingOtherwiseIsNotListenedToAndNotHeldUp) {
  PutRenderer("testrenderer_chatty");
  const auto started = std::chrono::steady_clock::now();
  Session s = RunMaphost({json::array({"host.create"}), json::array({"Initialize", "N0CALL"}),
                          json::array({"host.watch_panel", 20}),
                          json::array({"DrawMapFromCorners", 4.5, 52.5, 6, 51.5}),
                          json::array({"host.watched"}), json::array({"host.release"})},
                         {}, std::chrono::seconds(60));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(s.Call("DrawMapFromCorners")["result"], true) << s.Dump();
  // 8 MB read a piece a look would take minutes.
  EXPECT_LT(seconds, 30) << s.Dump();
  const std::vector<Seen> seen = Watched(s.Call("host.watched"));
  std::vector<std::string> statuses;
  // The watch may begin before the request does.
  for (const Seen& e : seen)
    if (!statuses.empty() || e.status != kReady) statuses.push_back(e.status);
  // The one count it gave was shown until the rest showed it was no
  // renderer's progress.
  const std::vector<std::string> expected = {kRequesting, kRequesting + ": tiles 1 of 4",
                                             kRequesting, kReady};
  EXPECT_EQ(statuses, expected) << Show(seen);
  EXPECT_EQ(Count(DataLog(), "Tessellor wrote something other than its progress"), 1)
      << DataLog();
}

}  // namespace
}  // namespace e2e
