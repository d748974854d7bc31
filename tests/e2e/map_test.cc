// Maps end to end: the server in maphost, the renderer (the real one or one
// of the failing ones put in its place), the files in the host's Maps folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "harness.h"

namespace e2e {
namespace {

const std::string kMaps = "C:\\UI-View32\\Maps\\";
const std::string kGif = kMaps + "!!zemtarsvr.gif";
const std::string kInf = kMaps + "!!zemtarsvr.inf";
const std::string kTitle = "_ZEMTARSvr, UI-View32 MapServer by ZEMTAR";
const std::string kRequestSuffix = "        (requesting a new map...)";
constexpr int kBoxWidth = 640, kBoxHeight = 480;  // maphost's picture box at start

// Width and height from a GIF's logical screen descriptor.
bool GifSize(const std::string& bytes, int* w, int* h) {
  if (bytes.size() < 10 || bytes.compare(0, 4, "GIF8") != 0) return false;
  auto u16 = [&](size_t i) {
    return static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
  };
  *w = u16(6);
  *h = u16(8);
  return true;
}

double Single(double v) { return static_cast<double>(static_cast<float>(v)); }

json Corners(const char* method, json x1, json y1, json x2, json y2) {
  return json::array({method, x1, y1, x2, y2});
}

class Map : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFiles();
    PutRenderer("tessellor");
  }
  void TearDown() override {
    PutRenderer("tessellor");
    // Tessellor was offline: every map it drew asked no tile server.
    for (const auto& line : Lines(RendererLog()))
      if (line.find(" fetched, ") != std::string::npos) {
        EXPECT_NE(line.find(" 0 fetched, "), std::string::npos) << line;
        EXPECT_NE(line.find(" | offline only"), std::string::npos) << line;
      }
  }

  // Puts a renderer of the build in the installed renderer's place; an empty
  // name removes it.
  static void PutRenderer(const std::string& name) {
    const Env& env = Env::Get();
    Remove(env.rendererWin);
    if (name.empty()) return;
    std::ifstream in(env.win64Dir + "/" + name + ".exe", std::ios::binary);
    ASSERT_TRUE(in) << name << ".exe is not built";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    WriteFile(env.rendererWin, bytes.str());
  }

  // create + Initialize, the lines, release.
  static Session Host(std::vector<json> lines) {
    lines.insert(lines.begin(), {json::array({"host.create"}),
                                 json::array({"Initialize", "N0CALL"})});
    lines.push_back(json::array({"host.release"}));
    return RunMaphost(lines);
  }
};

// A renderer that cannot be started says the system's reason. Its first
// map was never shown, so there is no displayed area: zoom starts from the
// area that request asked for, and before any request from the world.
TEST_F(Map, ZoomWithoutAShownMapStartsFromTheAreaAskedFor) {
  Session s = Host({json::array({"ZoomIn"})});
  const json& world = s.Call("ZoomIn");
  EXPECT_EQ(world["result"], true) << s.Dump();
  EXPECT_EQ(world["signals"][0], json({-90, 90, 45, -45, kTitle})) << world.dump();

  ResetFiles();
  WriteFile(Env::Get().rendererWin, "not a program");
  Session f = Host({Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5), json::array({"ZoomIn"})});
  for (const char* call : {"DrawMapFromCorners", "ZoomIn"}) {
    const json& a = f.Call(call);
    EXPECT_EQ(a["result"], false) << f.Dump();
    ASSERT_EQ(a["boxes"].size(), 1u) << f.Dump();
    const std::string box = a["boxes"][0]["text"];
    EXPECT_NE(box.find("Tessellor could not be started from " + Env::Get().rendererWin + ": "),
              std::string::npos)
        << box;
    EXPECT_NE(box.find(" (system error "), std::string::npos) << box;
  }
  EXPECT_NE(DataLog().find("UIView request dblDegX1: 4.875,  dblDegY1: 52.25,  dblDegX2: 5.625,  "
                           "dblDegY2: 51.75"),
            std::string::npos);
}

TEST_F(Map, FromCornersShowsTheRenderedMapAndTellsTheHostOnce) {
  WriteFile(IniWin(), "[Maps]\r\nSave_Options=3\r\n");
  Session s = Host({json::array({"host.caption", "UI-View32 - N0CALL"}),
                    Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5)});
  ASSERT_EQ(s.run.exitCode, 0) << s.Dump();
  const json& a = s.Call("DrawMapFromCorners");
  EXPECT_EQ(a["result"], true) << s.Dump();
  EXPECT_TRUE(a["boxes"].empty()) << s.Dump();
  EXPECT_EQ(a["caption"], "UI-View32 - N0CALL");

  const json& pic = a["picture"];
  EXPECT_EQ(pic["source"], "file");
  EXPECT_EQ(pic["width"], kBoxWidth);
  EXPECT_EQ(pic["height"], kBoxHeight);
  EXPECT_EQ(pic["scaleLeft"].get<double>(), Single(4.5));
  EXPECT_EQ(pic["scaleTop"].get<double>(), Single(52.5));
  EXPECT_EQ(pic["scaleWidth"].get<double>(), Single(1.5));
  EXPECT_EQ(pic["scaleHeight"].get<double>(), Single(-1.0));

  ASSERT_EQ(a["signals"].size(), 1u) << s.Dump();
  EXPECT_EQ(a["signals"][0], json::array({4.5, 6.0, 52.5, 51.5, kTitle}));

  int w = 0, h = 0;
  ASSERT_TRUE(GifSize(ReadFile(kGif).value_or(""), &w, &h)) << "no GIF at " << kGif;
  EXPECT_EQ(w, kBoxWidth);
  EXPECT_EQ(h, kBoxHeight);

  auto inf = Lines(ReadFile(kInf).value_or(""));
  ASSERT_EQ(inf.size(), 10u) << ReadFile(kInf).value_or("<no calibration file>");
  EXPECT_EQ(inf[0], "52.30.00N, 004.30.00E");
  EXPECT_EQ(inf[1], "51.30.00N, 006.00.00E");
  EXPECT_EQ(inf[2], kTitle.substr(0, 30));
  EXPECT_EQ(inf[5], "Lat   = 52");
  EXPECT_EQ(inf[6], "Long  = 5.25");
  EXPECT_EQ(inf[8], "Size  = 640*480");

  std::string log = DataLog();
  const char* pipeline[] = {
      "Informational-Request : FromCorners",
      "Informational-URL = UIVIew32Mapserver&version=2.0.1&filename=C:\\UI-View32\\Maps\\"
      "!!zemtarsvr.gif&width=640&height=480&lat1=52.5&lon1=4.5&lat2=51.5&lon2=6&magnify=0",
      "Informational-starting Tessellor...",
      "Informational-...done with Tessellor",
      "Informational-loading the map image C:\\UI-View32\\Maps\\!!zemtarsvr.gif",
      "Informational-wait for new request"};
  size_t at = 0;
  for (const char* line : pipeline) {
    size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(IniValue("Maps", "Save_Options"), "0");
}

// The host's thread is blocked while the renderer works, so the panel
// cannot paint then: the lamp must already show the request when the
// renderer starts, with nothing of it left to paint.
TEST_F(Map, TheLampShowsTheRequestWhileTheMapIsMade) {
  PutRenderer("testrenderer_lamp");
  Session s = RunMaphost({{"host.create"},
                          {"Initialize", "N0CALL"},
                          {"ShowControlPanel"},
                          Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5),
                          {"host.panel"},
                          {"host.release"}});
  const json& a = s.Call("DrawMapFromCorners");
  EXPECT_EQ(a["result"], true) << a.dump();
  EXPECT_EQ(ReadFile(kGif + ".lamp").value_or("<no probe>"),
            "visible=1\r\nlamp=ffffff\r\nwaiting=0\r\n");
  // And ready again afterwards.
  EXPECT_EQ(s.Call("host.panel")["panel"]["lamp"], 0x00FF00) << s.Call("host.panel").dump();
}

// A map that takes eight seconds: the host's thread does not take part in
// anything while it waits (a line posted to the host's window at once runs
// only after the renderer has ended), yet the system never sees the host
// hung, a message sent to it is answered, and the panel keeps its lamp
// painted.
TEST_F(Map, TheHostAnswersButRunsNothingWhileASlowMapIsMade) {
  PutRenderer("testrenderer_slow");
  Session s = RunMaphost({{"host.create"},
                          {"Initialize", "N0CALL"},
                          {"ShowControlPanel"},
                          {"host.form_window"},
                          {"host.on_post", {"host.caption", "posted line ran"}},
                          Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5),
                          {"host.pump", 100},
                          {"host.panel"},
                          {"host.release"}});
  ASSERT_EQ(s.Call("host.form_window")["window"], true) << s.Dump();
  const json& a = s.Call("DrawMapFromCorners");
  EXPECT_EQ(a["result"], true) << s.Dump();
  std::string probe = ReadFile(kGif + ".slow").value_or("<no probe>");
  const size_t took = probe.find("answer_ms=");
  const std::string answerMs = took == std::string::npos ? "" : probe.substr(took);
  if (took != std::string::npos) probe.erase(took);
  EXPECT_EQ(probe, "host=1\r\nposted=1\r\nlamp=ffffff\r\nrepainted=1\r\nhung=0\r\nanswered=1\r\n")
      << answerMs;

  // The posted line ran once, after the renderer had ended: in the
  // server's own letting-through of messages after the run, or later.
  std::vector<json> posted;
  for (const json& line : s.lines)
    if (line.contains("posted"))
      for (const json& p : line["posted"]) posted.push_back(p);
  ASSERT_EQ(posted.size(), 1u) << s.Dump();
  EXPECT_EQ(posted[0]["call"], "host.caption") << posted[0].dump();
  EXPECT_EQ(posted[0]["rendererRunning"], false) << posted[0].dump();
  EXPECT_EQ(s.Call("host.panel")["panel"]["lamp"], 0x00FF00) << s.Call("host.panel").dump();
}

TEST_F(Map, SameSizeResizeReusesTheImageAndWritesNoCalibration) {
  const json first = Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5);
  Session alone = Host({first});
  ASSERT_EQ(alone.Call("DrawMapFromCorners")["result"], true) << alone.Dump();
  const auto gifOfFirst = ReadFile(kGif);
  ASSERT_TRUE(gifOfFirst);
  ResetFiles();

  // The renderer writes the corners into the picture and the calibration
  // file holds them too: a second run for other corners would show in both.
  Session s = Host({first, Corners("ResizeMap", 5.0, 52.0, 5.5, 51.8)});
  const json& r = s.Call("ResizeMap");
  EXPECT_EQ(r["result"], true) << s.Dump();
  EXPECT_EQ(r["picture"]["scaleLeft"].get<double>(), Single(5.0));
  ASSERT_EQ(r["signals"].size(), 1u) << s.Dump();
  EXPECT_EQ(r["signals"][0], json::array({5.0, 5.5, 52.0, 51.8, kTitle}));
  EXPECT_EQ(ReadFile(kGif), gifOfFirst);
  auto inf = Lines(ReadFile(kInf).value_or(""));
  ASSERT_FALSE(inf.empty());
  EXPECT_EQ(inf[0], "52.30.00N, 004.30.00E");
  const std::string log = DataLog();
  EXPECT_EQ(Count(log, "starting Tessellor..."), 1) << log;
  EXPECT_EQ(Count(log, "Status after .create_inf_file"), 1) << log;
}

// Read-only map files (the image and the calibration file, which is also
// the host's entry for the server): an image that cannot be removed leaves
// the calibration file as it was, so the two still describe one map.
TEST_F(Map, ReadOnlyMapFilesStayAPair) {
  Session first = Host({Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5)});
  ASSERT_EQ(first.Call("DrawMapFromCorners")["result"], true) << first.Dump();
  const auto inf = ReadFile(kInf);
  const auto writable = std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                        std::filesystem::perms::others_write;
  for (const auto& f : {kGif, kInf})
    std::filesystem::permissions(UnixPath(f), writable, std::filesystem::perm_options::remove);
  Session s = Host({Corners("DrawMapFromCorners", 10, 50, 12, 48)});
  for (const auto& f : {kGif, kInf})
    std::filesystem::permissions(UnixPath(f), writable, std::filesystem::perm_options::add);
  const json& a = s.Call("DrawMapFromCorners");
  EXPECT_EQ(a["result"], false) << s.Dump();
  ASSERT_EQ(a["boxes"].size(), 1u) << s.Dump();
  EXPECT_NE(a["boxes"][0]["text"].get<std::string>().find("the previous map image " + kGif +
                                                          " could not be removed"),
            std::string::npos)
      << a.dump();
  EXPECT_EQ(ReadFile(kInf), inf);
}

// Whatever the renderer does wrong, the image left by an earlier request is
// never shown as the new map: the request fails with one box, a red cross,
// the requested area in the box's scale and false.
TEST_F(Map, RendererWithoutAnImageNeverShowsTheEarlierOne) {
  const std::string noImage =
      "Error Number: 53 With The Description ->> File not found: Tessellor ended without "
      "writing the map image " + kGif;
  struct Case {
    const char* renderer;  // "" for none installed
    int width, height;
    std::string box;  // how the box's text starts
  } cases[] = {
      {"testrenderer_nothing", kBoxWidth, kBoxHeight, noImage + " (640 x 480 pixels) <<- Occured."},
      {"testrenderer_quick", kBoxWidth, kBoxHeight, noImage + " (640 x 480 pixels) <<- Occured."},
      {"tessellor", 20001, 4, noImage + " (20001 x 4 pixels) <<- Occured."},  // refused
      {"testrenderer_hang", kBoxWidth, kBoxHeight,
       "Error Number: 53 With The Description ->> File not found: Tessellor did not finish "
       "within 2 seconds and was ended before it wrote the map image " + kGif + " <<- Occured."},
      {"testrenderer_crash", kBoxWidth, kBoxHeight, "Error Number: 53 With The Description ->> "
                                                    "File not found: Tessellor "},
      {"", kBoxWidth, kBoxHeight, Env::Get().rendererWin + " not found, please make sure"},
  };
  // The image of an earlier request, put back before each case.
  Session first = Host({Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5)});
  ASSERT_EQ(first.Call("DrawMapFromCorners")["result"], true) << first.Dump();
  const std::optional<std::string> earlier = ReadFile(kGif);
  ASSERT_TRUE(earlier);
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.renderer ? c.renderer : "no renderer");
    ResetFiles();
    WriteFile(kGif, *earlier);
    PutRenderer(c.renderer);

    const auto started = std::chrono::steady_clock::now();
    Session s = RunMaphost(
        {json::array({"host.create"}), json::array({"Initialize", "N0CALL"}),
         json::array({"host.caption", "Host"}), json::array({"host.size", c.width, c.height}),
         Corners("DrawMapFromCorners", -10.0, 40.0, 10.0, 30.0),
         json::array({"host.processes", "tessellor.exe"}), json::array({"host.release"})},
        {{"ZEMTAR_TEST_RENDERER_TIMEOUT_MS", "2000"}});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(s.run.exitCode, 0) << s.Dump();
    EXPECT_LT(took, std::chrono::seconds(20));
    const json& a = s.Call("DrawMapFromCorners");
    EXPECT_EQ(a["result"], false) << s.Dump();
    EXPECT_TRUE(a["error"].is_null());
    ASSERT_EQ(a["boxes"].size(), 1u) << s.Dump();
    EXPECT_EQ(a["boxes"][0]["text"].get<std::string>().rfind(c.box, 0), 0u)
        << a["boxes"][0]["text"];
    EXPECT_EQ(a["boxes"][0]["icon"], *c.renderer ? "none" : "information");
    EXPECT_EQ(a["caption"], "Host");
    const json& pic = a["picture"];
    EXPECT_EQ(pic["source"], "image") << "the red cross, not a picture file";
    EXPECT_EQ(pic["width"], c.width);
    EXPECT_EQ(pic["height"], c.height);
    EXPECT_EQ(pic["scaleLeft"].get<double>(), -10.0);
    EXPECT_EQ(pic["scaleTop"].get<double>(), 40.0);
    ASSERT_EQ(a["signals"].size(), 1u) << s.Dump();
    EXPECT_EQ(a["signals"][0], json::array({-10.0, 10.0, 40.0, 30.0, kTitle}));
    EXPECT_FALSE(Exists(kGif)) << "the earlier image is not left to be shown again";
    EXPECT_EQ(s.Call("host.processes")["processes"], 0) << "no renderer left running";
    if (!*c.renderer) {
      // It sends the user to the help file beside the library.
      const std::string text = a["boxes"][0]["text"];
      const std::string& dll = Env::Get().serverDllWin;
      const std::string from = "from " + dll.substr(0, dll.rfind('\\')) + "\\zemtarsvr.html";
      EXPECT_EQ(text.substr(text.size() - std::min(text.size(), from.size())), from);
    }
    if (std::string(c.renderer) == "testrenderer_hang") {
      EXPECT_NE(DataLog().find("Error-Tessellor did not finish within 2 seconds and was ended"),
                std::string::npos);
    }
  }
}

TEST_F(Map, InvalidCentreDrawsARedCrossAndSignalsSingleEdges) {
  // Only Y2 is clamped (to -90); the centre latitude stays at -92.55.
  const double x1 = 4.1, y1 = -95.1, x2 = 6.3, y2 = -100;
  Session s = Host({Corners("DrawMapFromCorners", x1, y1, x2, y2),
                    json::array({"host.pixel", kBoxWidth / 4, kBoxHeight / 4}),
                    json::array({"host.pixel", 3 * kBoxWidth / 4, kBoxHeight / 4}),
                    json::array({"host.pixel", kBoxWidth / 2, kBoxHeight / 2}),
                    json::array({"host.pixel", kBoxWidth / 2, kBoxHeight / 4})});
  const json& a = s.Call("DrawMapFromCorners");
  EXPECT_EQ(a["result"], false);
  EXPECT_TRUE(a["boxes"].empty()) << s.Dump();
  EXPECT_EQ(a["args"][4], -90.0);
  EXPECT_EQ(a["picture"]["source"], "image");
  EXPECT_FALSE(Exists(kInf)) << "no calibration file for an invalid centre";

  const float left = static_cast<float>(x1), top = static_cast<float>(y1);
  const float width = static_cast<float>(x2 - x1), height = static_cast<float>(-90 - y1);
  ASSERT_EQ(a["signals"].size(), 1u) << s.Dump();
  EXPECT_EQ(a["signals"][0], json::array({double(left), double(left) + double(width),
                                          double(top), double(top) + double(height),
                                          kTitle}));
  EXPECT_NE(a["signals"][0][0].get<double>(), x1) << "edges come from the single scale";

  const int red = 0xFF0000;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(s.Call("host.pixel", i).value("pixel", json()), red)
        << "diagonal point " << i;
  EXPECT_EQ(s.Call("host.pixel", 3).value("pixel", json()), 0xFFFFFF) << "off the diagonals";
}

TEST_F(Map, ResizeAfterASecondInitializeReusesTheShownImage) {
  Session s = Host({Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5),
                    json::array({"Initialize", "N0CALL-2"}),
                    Corners("ResizeMap", 4.5, 52.5, 6, 51.5)});
  const json& r = s.Call("ResizeMap");
  EXPECT_EQ(r["result"], true) << s.Dump();
  EXPECT_TRUE(r["boxes"].empty()) << s.Dump();
  EXPECT_EQ(r["picture"]["source"], "file");
  const std::string log = DataLog();
  EXPECT_EQ(log.find(".unknown"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "starting Tessellor..."), 1) << "the shown image is reused";
}

// Corners the picture box's single-precision scale cannot hold: refused
// inside the trap on every path, so nothing that is not a number reaches the
// box or the host, and the map on display still zooms and pans.
TEST_F(Map, CornersBeyondTheScaleAreRefusedOnEveryPath) {
  const std::string overflow = "Error Number: 6 With The Description ->> Overflow: the map corner ";
  struct Case {
    json call;
    std::string box;
  } cases[] = {
      {Corners("DrawMapFromCorners", "NaN", 52.5, 6, 51.5),
       overflow + "dblDegX1 is NaN, not a finite number <<- Occured."},
      {Corners("DrawMapFromCorners", 1e300, 52.5, 6, 51.5),
       overflow + "dblDegX1 = 1E+300 is beyond the range of the picture box's scale <<- Occured."},
      {Corners("ResizeMap", 4.5, "NaN", 6, 51.5),
       overflow + "dblDegY1 is NaN, not a finite number <<- Occured."},
      {Corners("ResizeMap", "Infinity", 52.5, 6, 51.5),
       overflow + "dblDegX1 is Infinity, not a finite number <<- Occured."},
      {Corners("ResizeMap", 4.5, 52.5, "-Infinity", 51.5),
       overflow + "dblDegX2 is -Infinity, not a finite number <<- Occured."},
      {Corners("ResizeMap", 4.5, 52.5, 6, 1e300),
       overflow + "dblDegY2 = 1E+300 is beyond the range of the picture box's scale <<- Occured."},
      {Corners("ResizeMap", -1e300, 52.5, -1e300, 51.5),
       overflow + "dblDegX2 = -1E+300 is beyond the range of the picture box's scale <<- Occured."},
      {json::array({"DrawMapFromCentre", "NaN", 52.25}),
       "Error Number: 6 With The Description ->> Overflow: the map centre dblDegX is NaN, not a "
       "finite number <<- Occured."},
  };
  // One session: each refused request is followed by a zoom or pan of the
  // map on display, which must still work.
  std::vector<json> lines{Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5)};
  for (const auto& c : cases) {
    lines.push_back(c.call);
    lines.push_back(lines.size() % 4 ? json::array({"ZoomOut"}) : json::array({"ZoomPan", 4}));
  }
  Session s = Host(lines);
  ASSERT_EQ(s.run.exitCode, 0) << s.Dump();
  ASSERT_EQ(s.lines.size(), lines.size() + 3) << s.Dump();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.call.dump());
    const json& a = s.lines[3 + 2 * i];
    ASSERT_EQ(a["call"], c.call[0]);
    EXPECT_EQ(a["result"], false) << s.Dump();
    ASSERT_EQ(a["boxes"].size(), 1u) << s.Dump();
    EXPECT_EQ(a["boxes"][0]["text"], c.box);
    EXPECT_TRUE(a["signals"].empty());
    for (const char* k : {"scaleLeft", "scaleTop", "scaleWidth", "scaleHeight"})
      EXPECT_TRUE(a["picture"][k].is_number()) << k << " " << a["picture"].dump();
    const json& z = s.lines[4 + 2 * i];
    EXPECT_EQ(z["result"], true) << z.dump();
    EXPECT_TRUE(z["error"].is_null()) << z["error"].dump();
  }
}

TEST_F(Map, ZoomingInStopsAtTheSmallestArea) {
  std::vector<json> lines{json::array({"host.size", 64, 48}),
                          Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5)};
  // The smallest area is reached at the tenth; without it the area drifted
  // off centre from about the twentieth.
  const int kZooms = 25;
  for (int i = 0; i < kZooms; ++i) lines.push_back(json::array({"ZoomIn"}));
  Session s = Host(lines);
  ASSERT_EQ(s.run.exitCode, 0) << s.Dump();
  for (int i = 0; i < kZooms; ++i) {
    const json& z = s.Call("ZoomIn", i);
    ASSERT_EQ(z["result"], true) << i << "\n" << s.Dump();
    ASSERT_TRUE(z["boxes"].empty()) << i << "\n" << z.dump();
  }
  const json& last = s.Call("ZoomIn", kZooms - 1)["signals"][0];
  const double left = last[0], right = last[1], top = last[2], bottom = last[3];
  EXPECT_NEAR(right - left, 0.0015, 1e-5);  // the map keeps its 3:2 shape
  EXPECT_NEAR(top - bottom, 0.001, 1e-5);
  EXPECT_NEAR((left + right) / 2, 5.25, 1e-5) << "still centred";
  EXPECT_NEAR((top + bottom) / 2, 52.0, 1e-5) << "still centred";
  EXPECT_NE(DataLog().find("Warning-ZoomIn: the map is at its smallest area (0.001 degrees "
                           "across), not zooming in further"),
            std::string::npos);
}

// Where the server knows why a request failed, its box says so; the
// numbers stay those the host knows.
TEST_F(Map, ErrorTextsSayWhatIsWrong) {
  const std::string start = "Error Number: ";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::vector<json> lines;
    std::string box;
  } cases[] = {
      {"no Maps folder", [] { Remove(kMaps); },
       {Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5)},
       "53 With The Description ->> File not found: the host's maps folder " + kMaps +
           " does not exist <<- Occured."},
      {"calibration file cannot be replaced",
       [] { std::filesystem::create_directories(UnixPath(kMaps) + "/!!zemtarsvr.inf"); },
       {Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5)},
       "75 With The Description ->> Path/File access error: the calibration file " + kMaps +
           "\\!!zemtarsvr.inf could not be written <<- Occured."},
      {"0-pixel picture box", [] {},
       {json::array({"host.size", 0, 0}), Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5)},
       "53 With The Description ->> File not found: Tessellor ended without writing the map "
       "image " + kGif + " (0 x 0 pixels) <<- Occured."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFiles();
    c.prepare();
    Session s = Host(c.lines);
    ASSERT_EQ(s.run.exitCode, 0) << s.Dump();
    const json& a = s.lines[s.lines.size() - 2];
    EXPECT_EQ(a["result"], false) << s.Dump();
    ASSERT_EQ(a["boxes"].size(), 1u) << s.Dump();
    EXPECT_EQ(a["boxes"][0]["text"], start + c.box);
  }
  EXPECT_FALSE(Exists("C:\\users\\" + Env::Get().user + "\\Temp\\!!zemtarsvr.inf"))
      << "no calibration file outside the Maps folder";
}

// Another component of the host's process switching the C runtime to a
// decimal-comma locale changes nothing the server writes, reads or shows.
TEST_F(Map, OutputsDoNotFollowTheCRuntimeLocale) {
  struct Outcome {
    std::vector<json> answers;
    std::string log, inf, left, savedLeft;
  };
  auto runWith = [&](const char* locale) {
    ResetFiles();
    WriteFile(IniWin(), "[SETUP]\r\nLEFT=1237.5\r\nTOP=600\r\n");
    std::vector<json> lines;
    if (locale) lines.push_back(json::array({"host.setlocale", locale}));
    for (json l : {json::array({"host.create"}), json::array({"Initialize", "N0CALL"}),
                   Corners("DrawMapFromCorners", 4.5, 52.5, 6.3, 51.1), json::array({"ZoomIn"}),
                   json::array({"ZoomPan", 9}), json::array({"DrawMapFromCentre", 5.123, 52.25}),
                   json::array({"host.panel"}), json::array({"host.release"})})
      lines.push_back(l);
    Session s = RunMaphost(lines);
    Outcome o;
    if (locale) {
      const json& set = s.Call("host.setlocale");
      EXPECT_TRUE(set["locale"].is_string()) << "the locale was not set: " << set.dump();
    }
    for (const auto& l : s.lines) {
      if (l["call"].is_null() || l["call"] == "host.setlocale") continue;
      json a = l;
      if (a.contains("panel")) {
        o.left = a["panel"]["left"].dump();
        a.erase("panel");
      }
      o.answers.push_back(a);
    }
    // The log without the date and time that open each line.
    static const std::regex stamp("^[^\\r\\n]*?(Informational|Success|Warning|Error|Fatal)-");
    for (const auto& line : Lines(DataLog()))
      if (line.rfind("* started at ", 0) != 0)
        o.log += std::regex_replace(line, stamp, "$1-") + "\n";
    o.savedLeft = IniValue("SETUP", "LEFT");
    auto inf = Lines(ReadFile(kInf).value_or(""));
    for (size_t i = 0; i < inf.size(); ++i)
      if (i != 4) o.inf += inf[i] + "\n";  // line 5 carries the time
    return o;
  };
  Outcome plain = runWith(nullptr), german = runWith("German");
  ASSERT_EQ(german.answers.size(), plain.answers.size());
  for (size_t i = 0; i < plain.answers.size(); ++i)
    EXPECT_EQ(german.answers[i], plain.answers[i]);
  EXPECT_EQ(german.log, plain.log);
  EXPECT_EQ(german.inf, plain.inf);
  EXPECT_NE(plain.log.find("dblDegX1: 4.5,"), std::string::npos) << plain.log;
  EXPECT_NE(plain.log.find("&lat2=51.1&lon2=6.3&"), std::string::npos) << plain.log;
  EXPECT_EQ(german.left, plain.left);
  EXPECT_EQ(german.savedLeft, plain.savedLeft);
  EXPECT_EQ(plain.savedLeft, "1238") << "1237.5 twips is read as 1237.5 and rounds to even";
}

TEST_F(Map, UnknownMapSourceIsReplacedAndAsksForNormalSize) {
  WriteFile(IniWin(), "[Maps]\r\nMap_Source=Mapblast\r\n");
  Session s = Host({Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5)});
  EXPECT_EQ(s.Call("DrawMapFromCorners")["result"], true) << s.Dump();
  std::smatch m;
  std::string log = DataLog();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("URL = UIVIew32Mapserver&[^\r\n]*")));
  EXPECT_NE(m.str().find("&magnify=0"), std::string::npos) << m.str();
  EXPECT_EQ(IniValue("Maps", "Map_Source"), "Tessellor");
}

// Inputs no sane host sends: each must end in a result or a reported error,
// with maphost alive and no nonsense in a calibration file.
TEST_F(Map, BadInputsNeverCrashTheHost) {
  struct Case {
    const char* name;
    std::vector<json> lines;
  } cases[] = {
      {"NaN corner", {Corners("DrawMapFromCorners", "NaN", 52.5, 6, 51.5)}},
      {"infinite corner", {Corners("DrawMapFromCorners", 4.5, "Infinity", 6, 51.5)}},
      {"1e308 corners", {Corners("DrawMapFromCorners", 1e308, 1e308, -1e308, -1e308)}},
      {"reversed corners", {Corners("DrawMapFromCorners", 6, 51.5, 4.5, 52.5)}},
      {"0x0 box",
       {json::array({"host.size", 0, 0}), Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5)}},
      {"40000-pixel box",
       {json::array({"host.size", 40000, 4}), Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5)}},
      {"pan code -1",
       {Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5), json::array({"ZoomPan", -1})}},
      {"pan code 9",
       {Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5), json::array({"ZoomPan", 9})}},
      {"pan code 32767",
       {Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5), json::array({"ZoomPan", 32767})}},
  };
  const std::regex nonsense("nan|inf|#|e\\+|e-", std::regex::icase);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFiles();
    Session s = Host(c.lines);
    ASSERT_EQ(s.run.exitCode, 0) << s.Dump();
    ASSERT_FALSE(s.run.timedOut);
    ASSERT_EQ(s.lines.size(), c.lines.size() + 3) << s.Dump();
    const json& last = s.lines[s.lines.size() - 2];
    EXPECT_TRUE(last["result"].is_boolean() || !last["error"].is_null()) << last.dump();
    for (const auto& answer : s.lines)
      EXPECT_TRUE(answer["error"].is_null() || answer["error"]["number"] != -1)
          << "maphost refused the script line: " << answer["error"].dump();
    for (const auto& box : last["boxes"])
      EXPECT_TRUE(box["icon"] == "information" ||
                  box["text"].get<std::string>().rfind("Error Number: ", 0) == 0)
          << box.dump();
    if (auto inf = ReadFile(kInf)) {
      auto lines = Lines(*inf);
      ASSERT_EQ(lines.size(), 10u) << *inf;
      for (int i : {0, 1, 5, 6})
        EXPECT_FALSE(std::regex_search(lines[i], nonsense)) << lines[i];
    }
  }
}

}  // namespace
}  // namespace e2e
