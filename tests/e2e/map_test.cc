// Maps end to end: the server in maphost, the renderer (the real one or one
// of the failing ones put in its place), the files in the host's Maps folder.
#include <gtest/gtest.h>

#include <fstream>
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
  void TearDown() override { PutRenderer("tessellor"); }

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

TEST_F(Map, MissingRendererIsReportedAndTheOldImageShown) {
  Session first = Host({Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5)});
  ASSERT_EQ(first.Call("DrawMapFromCorners")["result"], true) << first.Dump();
  auto before = ReadFile(kGif);
  PutRenderer("");

  Session s = Host({Corners("DrawMapFromCorners", -10.0, 40.0, 10.0, 30.0)});
  const json& a = s.Call("DrawMapFromCorners");
  ASSERT_EQ(a["boxes"].size(), 1u) << s.Dump();
  EXPECT_EQ(a["boxes"][0]["icon"], "information");
  const std::string text = a["boxes"][0]["text"];
  EXPECT_EQ(text.rfind(Env::Get().rendererWin +
                           " not found, please make sure to download and install this "
                           "software from ",
                       0),
            0u)
      << text;
  // It sends the user to the help file beside the library.
  const std::string& dll = Env::Get().serverDllWin;
  const std::string from = "from " + dll.substr(0, dll.rfind('\\')) + "\\zemtarsvr.html";
  EXPECT_EQ(text.substr(text.size() - std::min(text.size(), from.size())), from);
  EXPECT_EQ(a["result"], true);
  EXPECT_EQ(a["picture"]["source"], "file");
  EXPECT_EQ(ReadFile(kGif), before);
  ASSERT_EQ(a["signals"].size(), 1u);
  EXPECT_EQ(a["signals"][0], json::array({-10.0, 10.0, 40.0, 30.0, kTitle}));
}

TEST_F(Map, RendererThatWritesNothingTakesTheTrap) {
  PutRenderer("testrenderer_nothing");
  Session s = Host({json::array({"host.caption", "Host"}),
                    Corners("DrawMapFromCorners", 4.5, 52.5, 6, 51.5)});
  ASSERT_EQ(s.run.exitCode, 0) << s.Dump();
  const json& a = s.Call("DrawMapFromCorners");
  EXPECT_EQ(a["result"], false);
  ASSERT_EQ(a["boxes"].size(), 1u) << s.Dump();
  EXPECT_EQ(a["boxes"][0]["icon"], "none");
  EXPECT_TRUE(std::regex_match(a["boxes"][0]["text"].get<std::string>(),
                               std::regex("Error Number: -?[0-9]+ With The Description ->> "
                                          ".+ <<- Occured\\.")))
      << a["boxes"][0]["text"];
  EXPECT_EQ(a["caption"], "Host");
  EXPECT_TRUE(a["signals"].empty()) << "a failed load must not notify the host";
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
