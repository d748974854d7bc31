/*
 * Tests for the map server in two parts. The first part checks the pure area functions (zoom in,
 * zoom out, pan, new centre) against worked cases. The second part is a fixture that builds a host
 * installation in a temporary folder over the fake platform and fake host, then drives whole
 * requests through it. A request goes to the renderer (the fake start hook writes the GIF), then
 * to the calibration file, the picture box scale, the host call-back, the log and the panel. The
 * fixture's `os` records boxes, pauses, writes and durabilities, and `requests` collects each
 * renderer argument string. Most tests call Init before any request.
 */
#include "mapserver/mapserver.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "common/error.h"
#include "host/fake/fake_host.h"
#include "maptool/maptool.h"
#include "platform/fake/fake_platform.h"
#include "windows/panel.h"

namespace zemtar {
namespace {

// Counts non-overlapping matches, because each search resumes past the end of the last one: "aa"
// is found twice in "aaaa", not three times.
int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

namespace fs = std::filesystem;

// ------------------------------------------------ area computations

TEST(ZoomAndPanAreas, FollowTheDisplayedArea) {
  // The other cases work out from this area's centre (-80, 40). Zoom in halves the width 40 and
  // height 20 about it, giving -90..-70 and 45..35. Zoom out doubles them, giving -120..-40 and
  // 60..20. A pan moves by half the width or height: 10 north gives 60..40, and 20 west plus 10
  // south gives the south-west case.
  const Area shown{-100, 50, -60, 30};  // w 40, h -20
  struct Case {
    const char* what;
    Area got, want;
  } cases[] = {
      {"zoom in", ZoomInArea(shown), {-90, 45, -70, 35}},
      {"zoom out", ZoomOutArea(shown), {-120, 60, -40, 20}},
      {"zoom out cut at the west edge only",
       ZoomOutArea({-170, 80, -130, 60}), {-180, 90, -110, 50}},
      {"zoom out of the world", ZoomOutArea({-180, 90, 180, -90}),
       {-180, 90, 180, -90}},
      {"zoom in on nothing", ZoomInArea({0, 0, 0, 0}), {0, 0, 0, 0}},
      {"zoom in at the smallest area", ZoomInArea({10, 20.001, 10.002, 20}),
       {10, 20.001, 10.002, 20}},
      {"zoom in below the smallest area", ZoomInArea({10, 20.0001, 10.0002, 20}),
       {10, 20.0001, 10.0002, 20}},
      {"pan north", ZoomPanArea(shown, 4, nullptr), {-100, 60, -60, 40}},
      {"pan south-west", ZoomPanArea(shown, 9, nullptr), {-120, 40, -80, 20}},
      {"pan east to the edge", ZoomPanArea({150, 10, 170, 0}, 2, nullptr),
       {160, 10, 180, 0}},
      {"pan east at the edge", ZoomPanArea({160, 10, 180, 0}, 2, nullptr),
       {160, 10, 180, 0}},
      {"pan north at the pole", ZoomPanArea({0, 85, 10, 65}, 4, nullptr),
       {0, 90, 10, 70}},
      {"wider than the world", ZoomPanArea({-200, 10, 200, 0}, 0, nullptr),
       {-220, 10, 180, 0}},
      {"centre near the east edge", CentreArea({0, 10, 20, 0}, 175, 5),
       {160, 10, 180, 0}},
      {"centre near the west edge", CentreArea({0, 10, 20, 0}, -175, 5),
       {-180, 10, -160, 0}},
  };
  // The edge cases show two behaviours. Zoom out cuts each edge at the world border on its own:
  // {-170,80,-130,60} doubles to -190..-110 and 90..50, and only the west side becomes -180. Pan
  // and centre shift the whole area back and keep its size: 150..170 panned east by 10 would be
  // 160..180 with no shift needed, 160..180 stays put, and a centre at 175 with width 20 gives
  // 165..185, shifted to 160..180.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.got.w, c.want.w) << c.what;
    EXPECT_DOUBLE_EQ(c.got.n, c.want.n) << c.what;
    EXPECT_DOUBLE_EQ(c.got.e, c.want.e) << c.what;
    EXPECT_DOUBLE_EQ(c.got.s, c.want.s) << c.what;
  }
}

// Zoom in halves both sides but never takes the smaller side below kSmallestZoomArea; it scales
// the whole area instead, so its shape is kept. Example: 0.004 x 0.0015 halves to 0.002 x 0.00075,
// but the height is held at 0.001, so the width becomes 0.004 * 0.001/0.0015 = 0.004*2/3. An area
// already at or below the floor is returned unchanged.
TEST(ZoomAndPanAreas, ZoomInKeepsShapeAndCentreAtTheSmallestArea) {
  struct Case {
    Area shown;
    bool smallest;
    double width, height;  // of the new area
  } cases[] = {
      {{10, 20.004, 10.008, 20}, false, 0.004, 0.002},
      {{10, 20.0015, 10.004, 20}, true, 0.004 * 2 / 3, 0.001},   // height at the floor
      {{10, 20.004, 10.0015, 20}, true, 0.001, 0.004 * 2 / 3},   // width at the floor
      {{10, 20.001, 10.002, 20}, true, 0.002, 0.001},            // stays
      {{10, 20.0001, 10.0002, 20}, true, 0.0002, 0.0001},        // already smaller
  };
  for (const auto& c : cases) {
    // Starts from the opposite of the expected flag, so a pass proves ZoomInArea wrote *atSmallest
    // rather than leaving it alone.
    bool smallest = !c.smallest;
    Area a = ZoomInArea(c.shown, &smallest);
    EXPECT_EQ(smallest, c.smallest) << c.width;
    EXPECT_NEAR(a.e - a.w, c.width, 1e-12);
    EXPECT_NEAR(a.n - a.s, c.height, 1e-12);
    // Comparing w+e and n+s checks that the centre is unchanged, without dividing by two.
    EXPECT_NEAR(a.w + a.e, c.shown.w + c.shown.e, 1e-12) << "same centre";
    EXPECT_NEAR(a.n + a.s, c.shown.n + c.shown.s, 1e-12) << "same centre";
  }
}

// The named codes add up from 1 west, 2 east, 4 north and 8 south (5 = NW, 10 = SE). Sums that
// name opposite sides, such as 3, 7 and 11, and values out of range get no name.
TEST(ZoomAndPanAreas, PanCodesNameTheirDirection) {
  const Area shown{-100, 50, -60, 30};
  struct Case {
    int16_t pan;
    const wchar_t* name;
  } cases[] = {{1, L"PAN_W"},  {2, L"PAN_E"},  {4, L"PAN_N"}, {5, L"PAN_NW"},
               {6, L"PAN_NE"}, {8, L"PAN_S"},  {9, L"PAN_SW"}, {10, L"PAN_SE"},
               {0, L""},       {3, L""},       {7, L""},      {11, L""},
               {-1, L""},      {32767, L""}};
  for (const auto& c : cases) {
    // Starts as "?" so that an unrecognised code has to clear the name to empty, not just leave it
    // untouched.
    std::wstring name = L"?";
    Area a = ZoomPanArea(shown, c.pan, &name);
    EXPECT_EQ(name, c.name) << c.pan;
    if (!*c.name) {  // unrecognised codes redraw the displayed area
      EXPECT_EQ(a.w, shown.w);
      EXPECT_EQ(a.n, shown.n);
    }
  }
}

// Each area makes a step that is not finite. Width max - (-max) overflows to infinity, an infinite
// north edge stays infinite, and NaN spreads through the arithmetic. Each one must raise VbError
// instead of returning an area.
TEST(ZoomAndPanAreas, NonFiniteStepsRaiseOverflow) {
  const double inf = std::numeric_limits<double>::infinity();
  const double big = std::numeric_limits<double>::max();
  for (const Area& a : {Area{-big, 0, big, -1}, Area{0, inf, 1, 0},
                        Area{std::nan(""), 0, 1, 0}}) {
    EXPECT_THROW(ZoomOutArea(a), VbError);
    EXPECT_THROW(ZoomPanArea(a, 1, nullptr), VbError);
  }
  EXPECT_THROW(CentreArea({0, 10, 20, 0}, inf, 0), VbError);
}

// ------------------------------------------------------ the pipeline

// A host installation in a temporary folder: host folder with Maps, the
// server's data folder, the library folder and an installed renderer that
// writes a small GIF where the request asks.
class PipelineTest : public ::testing::Test {
 protected:
  // mkdtemp fills the Xs in place and returns the buffer, so root copies the unique folder name
  // before tmpl goes out of scope.
  void SetUp() override {
    char tmpl[] = "/tmp/zemtar-ms-XXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directories(root + "/UI-View32/Maps");
    fs::create_directories(root + "/AppData");
    fs::create_directories(root + "/Program Files/ZEMTAR/Map Server");
    fs::create_directories(root + "/Program Files/ZEMTAR/Tessellor");
    // A file with any content is enough for the renderer to count as installed. The not-installed
    // case later removes it.
    std::ofstream(root + "/Program Files/ZEMTAR/Tessellor/tessellor.exe") << "x";
    const std::wstring w(root.begin(), root.end());
    // Entry 26 of the fake's special folders is where the server's data folder and log end up.
    // Later tests read them under root/AppData/ZEMTAR.
    os.specialFolders[26] = w + L"/AppData";
    // The shipped favourites file is looked for in this library folder (see
    // InitializeCopiesFavouritesOnce).
    os.libraryFolder = w + L"\\Program Files\\ZEMTAR\\Map Server";
    // The host's program folder, with a trailing slash. The server derives the Maps folder from
    // it, which the error texts show as .../UI-View32/Maps\.
    os.settingsStore[L"Peak Systems\\UI-View32\\Program Folder"] =
        w + L"/UI-View32/";
    // Stands in for the renderer. It records each argument string, then writes a stub GIF at the
    // path between "filename=" (9 characters, hence the +9) and "&width=". When rendererWrites is
    // false it records the request and writes nothing.
    os.onStart = [this](const FakeStart& s) {
      requests.push_back(s.args);
      if (!rendererWrites) return;
      size_t b = s.args.find(L"filename=") + 9;
      size_t e = s.args.find(L"&width=");
      std::ofstream(LocalPath(s.args.substr(b, e - b)), std::ios::binary)
          << "GIF89a-test";
    };
    form = std::make_shared<FakeForm>();
    events = std::make_shared<FakeEvents>();
  }
  // The server goes before the context because it holds a Context reference, and its destructor
  // still writes settings and the end line under root. The folder is removed last.
  void TearDown() override {
    server.reset();
    ctx.reset();
    fs::remove_all(root);
  }
  void Init() {
    server->Initialize(L"N0CALL", events, form);
    ASSERT_TRUE(server->Initialised());
  }
  std::string Read(const std::string& rel) {
    std::ifstream f(root + rel, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Returns the first .log file found under AppData. Read takes a path relative to root, so the
  // root prefix is cut off first.
  std::string Log() {
    for (auto& e : fs::recursive_directory_iterator(root + "/AppData"))
      if (e.path().extension() == ".log") return Read(e.path().string().substr(root.size()));
    return "";
  }

  std::string root;
  FakePlatform os;
  // Members are built in declaration order, so ctx exists before server binds to *ctx. Swapping
  // these two lines would hand the server a null context.
  std::unique_ptr<Context> ctx = std::make_unique<Context>(os);
  std::unique_ptr<MapServer> server = std::make_unique<MapServer>(*ctx);
  std::shared_ptr<FakeForm> form;
  std::shared_ptr<FakeEvents> events;
  // A 640 x 480 picture box. Its size appears in the renderer request as &width=640&height=480.
  FakePictureBox pic{640, 480};
  std::vector<std::wstring> requests;
  bool rendererWrites = true;
};

// Before Initialize, every drawing request returns false and touches nothing: no picture, no
// caption change, no call-back, no renderer start, no panel.
TEST_F(PipelineTest, RequestsBeforeInitializeDoNothing) {
  double x1 = -10, y1 = 55, x2 = 10, y2 = 45;
  EXPECT_FALSE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
  EXPECT_FALSE(server->ResizeMap(pic, x1, y1, x2, y2));
  EXPECT_FALSE(server->DrawMapFromCentre(pic, 0, 0));
  EXPECT_FALSE(server->ZoomIn(pic));
  EXPECT_FALSE(server->ZoomOut(pic));
  EXPECT_FALSE(server->ZoomAll(pic));
  EXPECT_FALSE(server->ZoomPan(pic, 4));
  EXPECT_FALSE(server->SpecialMenuOption(pic, 3));
  EXPECT_EQ(pic.pictureSource, L"none");
  EXPECT_TRUE(pic.lines.empty());
  EXPECT_TRUE(form->history.empty());
  EXPECT_TRUE(events->calls.empty());
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(ctx->panel, nullptr);
}

TEST_F(PipelineTest, MapFromCornersIsRenderedCalibratedShownAndSignalled) {
  Init();
  form->caption = L"UI-View32 - N0CALL";
  // x1 and y2 lie outside the world. The server clamps them to -180 and -90 and writes the results
  // back through the reference parameters.
  double x1 = -200, y1 = 51.1, x2 = 6.5, y2 = -95;
  EXPECT_TRUE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
  // Clamped into the host's own variables.
  EXPECT_EQ(x1, -180);
  EXPECT_EQ(y2, -90);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find(L"&width=640&height=480&lat1=51.1&lon1=-180&lat2=-90&lon2=6.5&magnify=0"),
            std::wstring::npos)
      << std::string(requests[0].begin(), requests[0].end());
  // The picture box shows the loaded map in degrees.
  EXPECT_EQ(pic.pictureSource.substr(pic.pictureSource.size() - 15), L"!!zemtarsvr.gif");
  EXPECT_TRUE(pic.autoSize);
  // The picture box scale uses floats. Left/top are the clamped west/north, width = 6.5 - (-180) =
  // 186.5, and height = -90 - 51.1 = -141.1, negative because the top is the larger latitude.
  EXPECT_EQ(pic.sl, -180.0f);
  EXPECT_EQ(pic.st, 51.1f);
  EXPECT_EQ(pic.sw, static_cast<float>(6.5 + 180));
  EXPECT_EQ(pic.sh, static_cast<float>(-90 - 51.1));
  // One call-back with the exact doubles, not the single-precision scale.
  ASSERT_EQ(events->calls.size(), 1u);
  EXPECT_EQ(events->calls[0].left, -180);
  EXPECT_EQ(events->calls[0].right, 6.5);
  EXPECT_EQ(events->calls[0].top, 51.1);
  EXPECT_EQ(events->calls[0].bottom, -90);
  EXPECT_EQ(events->calls[0].title, L"_ZEMTARSvr, UI-View32 MapServer by ZEMTAR");
  // The caption carried the suffix during the request and is back now.
  EXPECT_EQ(form->caption, L"UI-View32 - N0CALL");
  EXPECT_EQ(form->history.front(),
            L"UI-View32 - N0CALL        (requesting a new map...)");
  std::string inf = Read("/UI-View32/Maps/!!zemtarsvr.inf");
  // The title in the calibration file stops at "MapServe", followed by CRLF and the separator.
  EXPECT_NE(inf.find("_ZEMTARSvr, UI-View32 MapServe\r\n---"), std::string::npos);
  // The calibration file is made again for every map: it does not wait for
  // the disk. The user's favourites do (below), and so do the settings the
  // first start wrote.
  EXPECT_EQ(os.durabilities.at(ctx->IniFile), Platform::Durability::kOnDisk);
  // With the settings file's entry removed, the only file left is the calibration file, which is
  // written as cached.
  os.durabilities.erase(ctx->IniFile);
  ASSERT_EQ(os.durabilities.size(), 1u);
  EXPECT_EQ(os.durabilities.begin()->second, Platform::Durability::kCached);
  std::string log = Log();
  for (const char* line :
       {"Informational-Request : FromCorners",
        "Informational-UIView request dblDegX1: -200,  dblDegY1: 51.1,  dblDegX2: 6.5,  dblDegY2: -95",
        "Informational-Status after .mapsize : 0",
        "Informational-Status after .create_inf_file: 0",
        "Informational-starting Tessellor...", "Informational-wait for new request"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_FALSE(ctx->MapError);
  EXPECT_EQ(ctx->panel->StatusText(), L"Ready for new request");
}

// The line before the renderer starts says where the map comes from: the
// renderer set to offline only (its own settings file) draws from its cache
// and geography, and the log does not claim the internet then.
TEST_F(PipelineTest, TheLogSaysInternetOnlyWhenTheRendererMayUseIt) {
  const std::string offlineText =
      "Informational-Getting the map image from Tessellor's tile cache and built-in geography "
      "(Tessellor is set to offline only)";
  const std::string onlineText = "Informational-Getting the map image from internet";
  const std::string mapFilesText =
      "Informational-Getting the map image from Tessellor's offline map files and built-in "
      "geography";
  struct Case {
    const char* name;
    const char* ini;  // null: no settings file
    bool offline;
    bool mapFiles = false;
  };
  const Case cases[] = {
      {"no settings file", nullptr, false},
      {"offline only", "[Tiles]\r\nUrl=http://127.0.0.1/{z}/{x}/{y}.png\r\n[Map]\r\nOfflineOnly=1\r\n", true},
      {"offline only, blanks around", "[Map]\r\nOfflineOnly = 1 \r\n", true},
      {"online", "[Map]\r\nOfflineOnly=0\r\nGraticule=1\r\n", false},
      {"junk the renderer refuses", "[Map]\r\nOfflineOnly=yes\r\n", false},
      {"in another section", "[Tiles]\r\nOfflineOnly=1\r\n", false},
      // The same length as the next: only the time it was written differs.
      {"offline only again", "[Map]\r\nOfflineOnly=1\r\n", true},
      {"online again", "[Map]\r\nOfflineOnly=0\r\n", false},
      {"map files", "[Tiles]\r\nSource=MapFiles\r\n", false, true},
      {"map files, offline only", "[Tiles]\r\nSource = mapfiles \r\n[Map]\r\nOfflineOnly=1\r\n",
       false, true},
      {"a tile source again", "[Tiles]\r\nSource=opentopomap\r\n", false},
  };
  const std::string folder = root + "/AppData/ZEMTAR/tessellor";
  const std::string ini = folder + "/tessellor.ini";
  Init();
  // Each file is written a minute after the one before, as a person would.
  auto written = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Draws once and checks that exactly the case's one source text appears in the log written by
  // this draw (the log is sliced at its earlier size). It returns how many profile reads the draw
  // made.
  auto drawAndRead = [&](const Case& c) {
    const int readsBefore = os.profileReads;
    const size_t before = Log().size();
    double x1 = 4, y1 = 53, x2 = 6, y2 = 51;
    EXPECT_TRUE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
    const std::string log = Log().substr(before);
    EXPECT_EQ(log.find(offlineText) != std::string::npos, c.offline) << log;
    EXPECT_EQ(log.find(mapFilesText) != std::string::npos, c.mapFiles) << log;
    EXPECT_EQ(log.find(onlineText) != std::string::npos, !c.offline && !c.mapFiles) << log;
    return os.profileReads - readsBefore;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    if (c.ini) {
      fs::create_directories(folder);
      std::ofstream(ini, std::ios::binary) << c.ini;
      written += std::chrono::minutes(1);
      // Same-length files in a row differ only by this time stamp. The server has to notice the
      // change by time, not by size.
      fs::last_write_time(ini, written);
    }
    const int reads = drawAndRead(c);
    // The settings file is the renderer's: only read, and only when it
    // has changed since the last map.
    if (!c.ini) {
      EXPECT_FALSE(fs::exists(folder));
    } else {
      EXPECT_GE(reads, 1);
      // An unchanged file is not read again on the next map.
      EXPECT_EQ(drawAndRead(c), 0);
    }
  }
}

TEST_F(PipelineTest, SameSizeResizeReusesTheLastImage) {
  Init();
  double x1 = 4, y1 = 53, x2 = 6, y2 = 51;
  ASSERT_TRUE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
  std::filesystem::remove(root + "/UI-View32/Maps/!!zemtarsvr.inf");
  double a = 3, b = 54, c = 7, d = 50;
  EXPECT_TRUE(server->ResizeMap(pic, a, b, c, d));
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_FALSE(fs::exists(root + "/UI-View32/Maps/!!zemtarsvr.inf"));
  EXPECT_EQ(pic.sl, 3.0f);
  // A new size, or the same size through another request, renders again.
  EXPECT_TRUE(server->ZoomIn(pic));
  EXPECT_EQ(requests.size(), 2u);
  pic.Resize(800, 600);
  EXPECT_TRUE(server->ResizeMap(pic, a, b, c, d));
  EXPECT_EQ(requests.size(), 3u);
}

TEST_F(PipelineTest, InvalidCentreDrawsTheRedCrossAndSignalsTheScale) {
  Init();
  // y2 is first clamped to -90, so the centre is (-95 + -90)/2 = -92.5, outside the valid range.
  // No render is attempted.
  double x1 = 4, y1 = -95, x2 = 6, y2 = -100;  // centre latitude -92.5
  EXPECT_FALSE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(ctx->MapError);
  ASSERT_EQ(pic.lines.size(), 2u);
  for (const auto& l : pic.lines) {
    EXPECT_EQ(l.colour, 255);
    EXPECT_EQ(l.width, 2);
    EXPECT_EQ(l.mode, 13);
  }
  EXPECT_EQ(pic.drawWidth, 1);  // restored
  EXPECT_EQ(pic.foreColor, 0);
  // True when a red pixel (0xFF) lies within two pixels horizontally of (x, y), which allows for
  // the width-2 line's rounding.
  auto redNear = [&](int x, int y) {
    for (int dx = -2; dx <= 2; ++dx)
      if (x + dx >= 0 && x + dx < 640 && pic.Pixel(x + dx, y) == 0xFFu) return true;
    return false;
  };
  // Samples rows down the picture. The main diagonal reaches x = y*640/480 and the other its
  // mirror 639 - x. The points at column 320 and row 400 or 100 are off both lines, which cross
  // near row 240.
  for (int i = 5; i < 470; i += 40) {
    int x = i * 640 / 480;
    EXPECT_TRUE(redNear(x, i)) << "main diagonal at " << i;
    EXPECT_TRUE(redNear(639 - x, i)) << "other diagonal at " << i;
    EXPECT_EQ(pic.Pixel(320, i < 200 ? 400 : 100), 0xFFFFFFu) << "off the cross";
  }
  EXPECT_EQ(pic.pictureSource, L"image");
  ASSERT_EQ(events->calls.size(), 1u);
  // On this path the call-back gets the float scale widened back to double. The top is -95 as a
  // float, and the bottom is that top plus the float height of -90 - (-95) = 5, not the exact
  // doubles of the success path.
  EXPECT_EQ(events->calls[0].top, static_cast<double>(-95.0f));
  EXPECT_EQ(events->calls[0].bottom, static_cast<double>(-95.0f) +
                                         static_cast<double>(static_cast<float>(-90 - -95.0)));
  EXPECT_EQ(ctx->panel->StatusText(), L"Error, see logwindow or logfile()");
  EXPECT_NE(Log().find("Error-Invalid Latitude value (-92.5, Latitude should be between -90.0 and 90.0)"),
            std::string::npos);
}

// The fake handler writes into the object during the call-back. After a failure that write stays
// in MapLeft; after a success the server sets its own values again.
TEST_F(PipelineTest, AHandlerWritingAfterAFailureMovesTheNextRequest) {
  Init();
  events->writeBack = true;
  double x1 = 4, y1 = -95, x2 = 6, y2 = -100;
  EXPECT_FALSE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
  EXPECT_EQ(server->MapLeft, 5);  // the host's write reached the object
  double a = 4, b = 53, c = 6, d = 51;
  EXPECT_TRUE(server->DrawMapFromCorners(pic, a, b, c, d));
  EXPECT_EQ(server->MapLeft, 4);  // copies after success: writes are lost
}

// Whatever the renderer does wrong, the picture shown is never one left by an
// earlier request: the request fails with one box, a red cross and false.
TEST_F(PipelineTest, RendererWithoutAnImageTakesTheFailurePath) {
  Init();
  const std::string gif = root + "/UI-View32/Maps/!!zemtarsvr.gif";
  // The server joins the Maps folder and the file name with a backslash, so the expected path
  // mixes both separators.
  const std::wstring gifWin =
      std::wstring(root.begin(), root.end()) + L"/UI-View32/Maps\\!!zemtarsvr.gif";
  struct Case {
    const char* what;
    bool installed, writes, hangs;
    std::wstring box;
    unsigned flags;
  } cases[] = {
      {"writes nothing", true, false, false,
       L"Error Number: 53 With The Description ->> File not found: Tessellor ended "
       L"without writing the map image " + gifWin + L" (640 x 480 pixels) <<- Occured.",
       0u},
      {"never ends", true, true, true,
       L"Error Number: 53 With The Description ->> File not found: Tessellor did not "
       L"finish within 2.5 seconds and was ended before it wrote the map image " + gifWin +
           L" <<- Occured.",
       0u},
      {"not installed", false, false, false, L"", kMbIconInformation},
  };
  // A 2.5 s renderer timeout, which the hang case's message quotes as "2.5 seconds".
  ctx->RendererTimeoutMs = 2500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rendererWrites = true;
    os.processHangs = false;
    double x1 = 4, y1 = 53, x2 = 6, y2 = 51;
    ASSERT_TRUE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
    ASSERT_TRUE(fs::exists(gif));
    if (!c.installed) fs::remove(root + "/Program Files/ZEMTAR/Tessellor/tessellor.exe");
    // A hanging renderer also writes nothing before it is ended.
    rendererWrites = c.writes && !c.hangs;
    os.processHangs = c.hangs;
    os.boxes.clear();
    events->calls.clear();
    pic.lines.clear();
    form->caption = L"Host";

    double a = -10, b = 40, d = 10, e = 30;
    EXPECT_FALSE(server->DrawMapFromCorners(pic, a, b, d, e));
    EXPECT_FALSE(fs::exists(gif)) << "the earlier image is gone";
    ASSERT_EQ(os.boxes.size(), 1u);
    if (c.installed)
      EXPECT_EQ(os.boxes[0].text, c.box);
    else
      EXPECT_NE(os.boxes[0].text.find(L"tessellor.exe not found"), std::wstring::npos);
    // Renderer failures give a plain box (flags 0). A missing renderer gives an information box
    // instead.
    EXPECT_EQ(os.boxes[0].flags, c.flags);
    EXPECT_EQ(pic.pictureSource, L"image");
    EXPECT_EQ(pic.lines.size(), 2u) << "red cross";
    EXPECT_TRUE(ctx->MapError);
    EXPECT_EQ(ctx->panel->LampColour(), kRed);
    EXPECT_EQ(form->caption, L"Host");
    ASSERT_EQ(events->calls.size(), 1u);
    EXPECT_EQ(events->calls[0].left, -10);
    EXPECT_EQ(events->calls[0].top, 40);
    // A same-size redraw after the failure makes a new image, not the old one.
    if (c.installed) {
      rendererWrites = true;
      os.processHangs = false;
      const size_t before = requests.size();
      EXPECT_TRUE(server->ResizeMap(pic, a, b, d, e));
      EXPECT_EQ(requests.size(), before + 1);
    } else {
      // Reinstalls the renderer for anything that runs after this case.
      std::ofstream(root + "/Program Files/ZEMTAR/Tessellor/tessellor.exe") << "x";
    }
  }
  EXPECT_NE(Log().find("Error-Tessellor did not finish within 2.5 seconds and was ended"),
            std::string::npos);
  EXPECT_NE(Log().find("Error-No map image: Tessellor is not installed"), std::string::npos);
}

TEST_F(PipelineTest, ResizeAfterASecondInitializeReusesTheShownImage) {
  Init();
  double x1 = 4, y1 = 53, x2 = 6, y2 = 51;
  ASSERT_TRUE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
  // A second Initialize makes a new map tool. The resize must still find the image on display and
  // reuse it without a box or a render.
  Init();  // a new map tool: no file extension chosen yet
  EXPECT_TRUE(server->ResizeMap(pic, x1, y1, x2, y2));
  EXPECT_TRUE(os.boxes.empty());
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(pic.pictureSource.substr(pic.pictureSource.size() - 15), L"!!zemtarsvr.gif");
  // Gone image: a new one is made.
  fs::remove(root + "/UI-View32/Maps/!!zemtarsvr.gif");
  EXPECT_TRUE(server->ResizeMap(pic, x1, y1, x2, y2));
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_TRUE(os.boxes.empty());
}

// Corners the single-precision scale cannot hold fail inside the trap on
// every path, and nothing that is not finite reaches the box or the host.
TEST_F(PipelineTest, CornersBeyondTheScaleRaiseOverflowOnEveryPath) {
  Init();
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  double x1 = 4, y1 = 53, x2 = 6, y2 = 51;
  ASSERT_TRUE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
  struct Case {
    bool resize;
    double x1, y1, x2, y2;
    const wchar_t* description;
  } cases[] = {
      {false, nan, 53, 6, 51, L"Overflow: the map corner dblDegX1 is NaN, not a finite number"},
      {false, 1e300, 53, 6, 51,
       L"Overflow: the map corner dblDegX1 = 1E+300 is beyond the range of the picture "
       L"box's scale"},
      {false, 4, 53, 6, inf, L"Overflow: the map corner dblDegY2 is Infinity, not a finite number"},
      {true, 4, nan, 6, 51, L"Overflow: the map corner dblDegY1 is NaN, not a finite number"},
      {true, 4, 53, -inf, 51, L"Overflow: the map corner dblDegX2 is -Infinity, not a finite number"},
      {true, -1e300, 53, -1e300, 51,
       L"Overflow: the map corner dblDegX2 = -1E+300 is beyond the range of the picture "
       L"box's scale"},
      {true, 4, -3e38, 6, 3e38, L"Overflow: the map's height is beyond the range of the "
                                L"picture box's scale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.description).c_str());
    // Redraws a good map first, so every case fails from a shown map and the following ZoomOut has
    // a real area to work from.
    ASSERT_TRUE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
    os.boxes.clear();
    events->calls.clear();
    const size_t renders = requests.size();
    double a = c.x1, b = c.y1, d = c.x2, e = c.y2;
    EXPECT_FALSE(c.resize ? server->ResizeMap(pic, a, b, d, e)
                          : server->DrawMapFromCorners(pic, a, b, d, e));
    ASSERT_EQ(os.boxes.size(), 1u);
    EXPECT_EQ(os.boxes[0].text, L"Error Number: 6 With The Description ->> " +
                                    std::wstring(c.description) + L" <<- Occured.");
    EXPECT_TRUE(events->calls.empty());
    EXPECT_EQ(requests.size(), renders);
    // The failed request must leave a finite scale on the picture box.
    for (float v : {pic.sl, pic.st, pic.sw, pic.sh}) EXPECT_TRUE(std::isfinite(v));
    // The map on display still zooms.
    EXPECT_TRUE(server->ZoomOut(pic));
  }
  // A centre that is not a number: the same, inside the trap.
  for (double bad : {nan, -inf}) {
    os.boxes.clear();
    events->calls.clear();
    const size_t renders = requests.size();
    EXPECT_FALSE(server->DrawMapFromCentre(pic, 5, bad));
    ASSERT_EQ(os.boxes.size(), 1u);
    EXPECT_EQ(os.boxes[0].text, L"Error Number: 6 With The Description ->> Overflow: the map "
                                L"centre dblDegY is " +
                                    std::wstring(std::isnan(bad) ? L"NaN" : L"-Infinity") +
                                    L", not a finite number <<- Occured.");
    EXPECT_TRUE(events->calls.empty());
    EXPECT_EQ(requests.size(), renders);
    EXPECT_EQ(ctx->panel->StatusText().rfind(L"Error", 0), 0u) << ctx->panel->StatusText();
    EXPECT_TRUE(server->ZoomOut(pic));
  }
}

TEST_F(PipelineTest, ErrorTextsSayWhatIsWrong) {
  Init();
  const std::wstring w(root.begin(), root.end());
  std::wstring box;
  auto request = [&]() {
    os.boxes.clear();
    double x1 = 4, y1 = 53, x2 = 6, y2 = 51;
    EXPECT_FALSE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
    box = os.boxes.size() == 1 ? os.boxes[0].text : L"<" + std::to_wstring(os.boxes.size()) + L" boxes>";
  };
  // A directory at the calibration file's path cannot be replaced by a file, which gives error 75.
  fs::create_directory(root + "/UI-View32/Maps/!!zemtarsvr.inf");  // cannot be replaced
  request();
  EXPECT_NE(box.find(L"Error Number: 75 With The Description ->> "), std::wstring::npos) << box;
  EXPECT_NE(box.find(L": the calibration file " + w + L"/UI-View32/Maps\\\\!!zemtarsvr.inf could "
                     L"not be written <<- Occured."),
            std::wstring::npos)
      << box;

  fs::remove_all(root + "/UI-View32/Maps");
  request();
  EXPECT_EQ(box, L"Error Number: 53 With The Description ->> File not found: the host's maps "
                 L"folder " + w + L"/UI-View32/Maps\\ does not exist <<- Occured.");
  EXPECT_FALSE(fs::exists(root + "/!!zemtarsvr.inf"));
}

TEST_F(PipelineTest, ZoomingInStopsAtTheSmallestArea) {
  Init();
  // A 64 x 48 box. The start area is 1.5 x 1 degrees about (5.25, 52). Sixty halvings would go far
  // below the floor, so every zoom after the floor is reached must succeed quietly and keep the
  // centre.
  pic.Resize(64, 48);
  double x1 = 4.5, y1 = 52.5, x2 = 6, y2 = 51.5;
  ASSERT_TRUE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(server->ZoomIn(pic)) << i;
  EXPECT_TRUE(os.boxes.empty());
  const double w = server->MapRight - server->MapLeft, h = server->MapTop - server->MapBottom;
  // Whichever side is smaller must sit at the floor. The guard avoids reading a zero-size area as
  // passing.
  EXPECT_NEAR(std::max(w, h) > 0 ? std::min(w, h) : 0, kSmallestZoomArea, 1e-5);
  EXPECT_NEAR((server->MapLeft + server->MapRight) / 2, 5.25, 1e-5);
  EXPECT_NEAR((server->MapTop + server->MapBottom) / 2, 52, 1e-5);
  EXPECT_NE(Log().find("Warning-ZoomIn: the map is at its smallest area (0.001 degrees across), "
                       "not zooming in further"),
            std::string::npos);
}

TEST_F(PipelineTest, UnknownSourceIsReplacedAndSaveOptionCleared) {
  Init();
  // A source the server does not know is replaced by Tessellor (magnify=0), and the save option is
  // reset to 0.
  ctx->mapTool->SetMapSource(L"Mapblast");
  ctx->SaveOption = 5;
  double x1 = 4, y1 = 53, x2 = 6, y2 = 51;
  EXPECT_TRUE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
  EXPECT_EQ(ctx->mapTool->GetMapSource(), L"Tessellor");
  EXPECT_NE(requests.back().find(L"&magnify=0"), std::wstring::npos);
  EXPECT_EQ(ctx->SaveOption, 0);
  ctx->mapTool->SetMapSource(L"Tessellor_Mag2");
  EXPECT_TRUE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
  EXPECT_NE(requests.back().find(L"&magnify=4"), std::wstring::npos);
}

TEST_F(PipelineTest, EqualCornersShowTheWholeWorld) {
  Init();
  // Equal west and east give a zero width, which is drawn as the whole world. The host's own
  // variables are left as passed.
  double x1 = 5, y1 = 53, x2 = 5, y2 = 51;
  EXPECT_TRUE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
  EXPECT_EQ(x1, 5);  // the host's variables are not the ones drawn
  ASSERT_EQ(events->calls.size(), 1u);
  EXPECT_EQ(events->calls[0].left, -180);
  EXPECT_EQ(events->calls[0].bottom, -90);
}

TEST_F(PipelineTest, BadSizesAndCornersEndInAReportedResult) {
  Init();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x1, y1, x2, y2;
    int w, h;
  } cases[] = {
      {std::nan(""), 53, 6, 51, 640, 480}, {4, 53, inf, 51, 640, 480},
      {inf, 53, 6, 51, 640, 480},          {1e308, 53, 6, 51, 640, 480},
      {4, 53, 6, 51, 40000, 480},          {4, 53, 6, 51, 0, 0},
  };
  for (const auto& c : cases) {
    pic.Resize(c.w, c.h);
    double a = c.x1, b = c.y1, d = c.x2, e = c.y2;
    // The return value is ignored. What matters is that no exception escapes, whatever the size or
    // corners, and the calibration file never holds "nan" or "inf" text.
    server->DrawMapFromCorners(pic, a, b, d, e);  // must not throw
    std::string inf = Read("/UI-View32/Maps/!!zemtarsvr.inf");
    EXPECT_EQ(inf.find("nan"), std::string::npos);
    EXPECT_EQ(inf.find("inf"), std::string::npos);
  }
}

TEST_F(PipelineTest, SpecialMenuSetsTheSourceAndRedrawsTheLastArea) {
  Init();
  double x1 = 4, y1 = 53, x2 = 6, y2 = 51;
  ASSERT_TRUE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
  // Option 3 selects Tessellor_Mag1 and redraws the last area asked for, 53/4 to 51/6, without new
  // corners from the host.
  EXPECT_TRUE(server->SpecialMenuOption(pic, 3));
  EXPECT_NE(requests.back().find(L"&lat1=53&lon1=4&lat2=51&lon2=6&magnify=2"),
            std::wstring::npos);
  EXPECT_NE(Log().find("Informational-Selected map option : Tessellor_Mag1"),
            std::string::npos);
  SupportedFeatures f = server->GetSupportedFeatures();
  ASSERT_EQ(f.SpecialMenu.size(), 8u);
  EXPECT_EQ(f.SpecialMenu[7], L"Open Mapserver's logfile folder");
}

TEST_F(PipelineTest, FavouritesRoundTrip) {
  // Line ends split across the pieces the file is read in.
  os.readPieceSize = 1;
  std::vector<std::wstring> got = {L"keep"};
  // Before Initialize there is no favourites file: the add does nothing and the load returns
  // false.
  server->AddToFavouriteViews(L"before init");  // no file yet: nothing
  EXPECT_FALSE(server->LoadFavouriteViews(&got));
  Init();
  server->AddToFavouriteViews(L"a");
  server->AddToFavouriteViews(L"");
  // An entry holding a line break comes back as two entries, and an empty entry survives as an
  // empty line.
  server->AddToFavouriteViews(L"b\r\nc");
  ASSERT_TRUE(server->LoadFavouriteViews(&got));
  EXPECT_EQ(got, (std::vector<std::wstring>{L"a", L"", L"b", L"c"}));
  server->SaveFavouriteViews({L"x", L"y\nz", L"w"});
  // Removing the settings file's entry leaves only the favourites file, which must be written
  // through to disk.
  os.durabilities.erase(ctx->IniFile);  // written by the first start
  ASSERT_EQ(os.durabilities.size(), 1u);
  EXPECT_EQ(os.durabilities.begin()->second, Platform::Durability::kOnDisk);
  ASSERT_TRUE(server->LoadFavouriteViews(&got));
  // An LF alone ends a line too.
  EXPECT_EQ(got, (std::vector<std::wstring>{L"x", L"y", L"z", L"w"}));
  // An empty list saved means the next load reads nothing, returns false and leaves the caller's
  // vector as it was.
  server->SaveFavouriteViews({});
  got = {L"as", L"passed"};
  EXPECT_FALSE(server->LoadFavouriteViews(&got));
  EXPECT_EQ(got.size(), 2u);
}

TEST_F(PipelineTest, InitializeCopiesFavouritesOnceAndLogsItsStart) {
  const std::string data = "/AppData/ZEMTAR/zemtarsvr";
  // Nothing shipped beside the library: nothing to copy.
  Init();
  EXPECT_TRUE(os.copies.empty());
  EXPECT_FALSE(fs::exists(root + data + "/zemtarsvr.FAV"));
  EXPECT_EQ(Log().find("Copy FAV file"), std::string::npos);

  std::ofstream(root + "/Program Files/ZEMTAR/Map Server/zemtarsvr.FAV") << "fav1\r\n";
  // The second one copies the shipped file into the data folder. The third keeps the user's own
  // file, so exactly one copy and one log line exist over all three starts.
  Init();
  EXPECT_EQ(Read(data + "/zemtarsvr.FAV"), "fav1\r\n");
  std::ofstream(root + data + "/zemtarsvr.FAV") << "mine\r\n";
  Init();
  EXPECT_EQ(Read(data + "/zemtarsvr.FAV"), "mine\r\n");
  EXPECT_EQ(os.copies.size(), 1u);
  std::string log = Log();
  EXPECT_EQ(Count(log, "Copy FAV file to app data path\r\n"), 1);
  EXPECT_NE(log.find("Start of Mapserver V2.0.1 UI-View ZEMTARsvr"), std::string::npos);
  EXPECT_EQ(ctx->AppFullName, L"V2.0.1 UI-View ZEMTARsvr");
  // Releasing the object logs the end line and unloads the panel.
  server.reset();
  EXPECT_NE(Log().find("End of Mapserver V2.0.1 UI-View ZEMTARsvr"), std::string::npos);
  EXPECT_EQ(ctx->panel, nullptr);
}

TEST_F(PipelineTest, StartNamesTheProgramInTheHeaderAndLogsTheOptionOnce) {
  Init();
  const std::string log = Log();
  // The log header starts with a line of 66 asterisks, followed by the name line repeating the
  // version.
  const std::string stars(66, '*');
  EXPECT_EQ(log.rfind(stars + "\r\n* logfile of V2.0.1 UI-View ZEMTARsvr V2.0.1\r\n", 0), 0u)
      << log.substr(0, 200);
  EXPECT_EQ(Count(log, "User selected the Logging option (all messages)"), 1) << log;
}

// File > Close Control Panel, then the host's special menu: the log line of
// the choice brings the panel back, and that must not bring back the stored
// map size as well. A panel still closed at release stays closed.
TEST_F(PipelineTest, AChoiceMadeWhileThePanelIsClosedHolds) {
  Init();
  double x1 = 4, y1 = 53, x2 = 6, y2 = 51;
  ASSERT_TRUE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
  // Closing from the panel menu clears ctx->panel. The special menu option that follows must still
  // take effect and render with magnify=2.
  ctx->panel->OnCommand(PanelCommand::kFileClose);
  ASSERT_EQ(ctx->panel, nullptr);
  EXPECT_TRUE(server->SpecialMenuOption(pic, 3));
  EXPECT_NE(requests.back().find(L"&magnify=2"), std::wstring::npos) << requests.back();

  // The option's log line reopened the panel. It is closed again, and release must not open it
  // once more to save, yet the choice reaches the settings file.
  ctx->panel->OnCommand(PanelCommand::kFileClose);
  const int views = os.panelViewsCreated;
  server.reset();
  EXPECT_EQ(os.panelViewsCreated, views) << "the closed panel came back at release";
  const std::wstring ini = os.specialFolders[26] + L"/ZEMTAR/zemtarsvr/zemtarsvr.INI";
  EXPECT_EQ(os.ProfileRead(L"Maps", L"Map_Source", L"?", 500, ini), L"Tessellor_Mag1");
}

// An object released without a successful Initialize knows no data folder
// and no settings file: whatever its shown panel did, it writes nothing.
TEST_F(PipelineTest, AnObjectNeverInitialisedWritesNothingAtRelease) {
  for (bool failedInitialize : {false, true}) {
    server.reset();
    // A fresh context and server for each pass, with the written-file record cleared just before.
    ctx = std::make_unique<Context>(os);
    server = std::make_unique<MapServer>(*ctx);
    os.written.clear();
    if (failedInitialize) {
      // The data folder cannot be made: Initialize fails.
      os.specialFolders[26] = std::wstring(root.begin(), root.end()) + L"/missing/AppData";
      EXPECT_THROW(server->Initialize(L"N0CALL", events, form), VbError);
    }
    server->ShowControlPanel();
    // Panel actions that change the logging option and the panel's bounds, which would normally be
    // saved at release.
    ctx->panel->OnCommand(PanelCommand::kLogging2);
    ctx->panel->OnUserBounds(1500, 900, 8000, 3000);
    server.reset();
    EXPECT_TRUE(os.written.empty())
        << failedInitialize << ": " << LocalPath(os.written.front());
  }
}

// A first map that fails before it is shown (here: the renderer cannot be
// started) leaves no displayed area: zoom, pan and a new centre start from
// the area that request asked for, and before any request from the world.
TEST_F(PipelineTest, ZoomAndPanWithoutAShownMapStartFromTheAreaAskedFor) {
  struct Case {
    const char* what;
    bool failedFirst;
    std::function<bool()> request;
    const wchar_t* asks;
  } cases[] = {
      {"zoom in", true, [&] { return server->ZoomIn(pic); },
       L"&lat1=52.5&lon1=4.5&lat2=51.5&lon2=5.5&"},
      {"zoom out", true, [&] { return server->ZoomOut(pic); }, L"&lat1=54&lon1=3&lat2=50&lon2=7&"},
      {"pan east", true, [&] { return server->ZoomPan(pic, 2); },
       L"&lat1=53&lon1=5&lat2=51&lon2=7&"},
      {"new centre", true, [&] { return server->DrawMapFromCentre(pic, 10, 45); },
       L"&lat1=46&lon1=9&lat2=44&lon2=11&"},
      {"zoom in before any request", false, [&] { return server->ZoomIn(pic); },
       L"&lat1=45&lon1=-90&lat2=-45&lon2=90&"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.reset();
    ctx = std::make_unique<Context>(os);
    server = std::make_unique<MapServer>(*ctx);
    Init();
    os.boxes.clear();
    if (c.failedFirst) {
      // Makes only the first request's renderer start fail, so that request fails before anything
      // is shown.
      os.processStartFails = true;
      double x1 = 4, y1 = 53, x2 = 6, y2 = 51;
      EXPECT_FALSE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
      os.processStartFails = false;
      ASSERT_EQ(os.boxes.size(), 1u);
      // A zero width means no displayed area was recorded for the failed request.
      EXPECT_EQ(server->MapRight - server->MapLeft, 0) << "no map was shown";
      os.boxes.clear();
    }
    requests.clear();
    EXPECT_TRUE(c.request());
    EXPECT_TRUE(os.boxes.empty()) << std::string(os.boxes[0].text.begin(), os.boxes[0].text.end());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find(c.asks), std::wstring::npos)
        << std::string(requests[0].begin(), requests[0].end());
  }
  EXPECT_NE(Log().find("Informational-ZoomIn: no map is shown; starting from the whole world"),
            std::string::npos);
}

// The calibration file and the image beside it describe one map: when the
// earlier image cannot be removed, the calibration file is not rewritten.
TEST_F(PipelineTest, AnImageThatCannotBeRemovedLeavesTheCalibrationFileAlone) {
  Init();
  double x1 = 4, y1 = 53, x2 = 6, y2 = 51;
  ASSERT_TRUE(server->DrawMapFromCorners(pic, x1, y1, x2, y2));
  const std::string inf = Read("/UI-View32/Maps/!!zemtarsvr.inf");
  const std::string gif = root + "/UI-View32/Maps/!!zemtarsvr.gif";
  fs::remove(gif);
  // A directory at the image path cannot be removed as a file. The request must then stop before
  // both the calibration file and the renderer.
  fs::create_directory(gif);  // cannot be removed as a file
  os.boxes.clear();
  double a = 10, b = 50, d = 12, e = 48;
  EXPECT_FALSE(server->DrawMapFromCorners(pic, a, b, d, e));
  ASSERT_EQ(os.boxes.size(), 1u);
  EXPECT_NE(os.boxes[0].text.find(L"the previous map image"), std::wstring::npos);
  EXPECT_EQ(Read("/UI-View32/Maps/!!zemtarsvr.inf"), inf);
  EXPECT_EQ(requests.size(), 1u);
}

// What can go wrong with the favourites file: a full disk, a write cut
// short, another program holding the file for long. The host never sees a
// failure; the log and the lamp say it. (The file's format and the waits
// for other readers: favourites_file_test.)
TEST_F(PipelineTest, FavouritesSurviveFaultsAndSayWhatFailed) {
  Init();
  // The fake platform's faults are keyed by the local path of the server's favourites file.
  const std::string fav = LocalPath(server->FavFile());
  const std::string failed = "Error-The favourites file " +
                             std::string(server->FavFile().begin(), server->FavFile().end()) +
                             " could not be ";
  const std::string full = "There is not enough space on the disk.";
  struct Case {
    const char* what;
    std::string before;
    std::function<void()> fault;
    std::function<std::vector<std::wstring>()> request;  // what a load gave
    std::string after;
    std::vector<std::wstring> gave;
    std::string logged;  // a line of the log, "" for none; "Error-" ones light the lamp
    int pauses;          // -1: any (no more than a second)
  };
  // Save and add return an empty list, so every case can compare what the request gave. Only load
  // fills in something from the file.
  auto save = [&](std::vector<std::wstring> list) {
    return [this, list] {
      server->SaveFavouriteViews(list);
      return std::vector<std::wstring>{};
    };
  };
  auto add = [&](std::wstring entry) {
    return [this, entry] {
      server->AddToFavouriteViews(entry);
      return std::vector<std::wstring>{};
    };
  };
  // Starts from "as passed" so a failed load can be seen to leave the caller's list untouched.
  auto load = [this] {
    std::vector<std::wstring> got = {L"as passed"};
    server->LoadFavouriteViews(&got);
    return got;
  };
  // Byte limits: 0 lets nothing through, 3 cuts the write after three bytes. A cut add is
  // truncated back to "Home\r\n" unless truncating fails, in which case "Wor" stays. Sharing
  // violations are retried with four pauses in total before the request gives up.
  const Case cases[] = {
      {"full disk on save", "Home\r\n", [&] { os.bytesUntilFull[fav] = 0; }, save({L"A", L"B"}),
       "Home\r\n", {}, failed + "saved: " + full, -1},
      {"save cut short", "Home\r\n", [&] { os.bytesUntilFull[fav] = 3; }, save({L"A", L"B"}),
       "Home\r\n", {}, failed + "saved: " + full, -1},
      {"add cut short is removed again", "Home\r\n", [&] { os.bytesUntilFull[fav] = 3; },
       add(L"Work"), "Home\r\n", {}, failed + "added to: " + full + " (system error 112)", 0},
      {"add cut short and not removed", "Home\r\n",
       [&] {
         os.bytesUntilFull[fav] = 3;
         os.truncateFails = true;
       },
       add(L"Work"), "Home\r\nWor", {},
       failed + "added to: " + full + " (system error 112); the part of the entry that was "
                "written could not be removed, so the file may end in a cut entry",
       0},
      {"save while another holds it for long", "Home\r\n",
       [&] { os.sharingViolations[fav] = 100; }, save({L"A"}), "Home\r\n", {},
       failed + "saved: Path/File access error", 4},
      {"add while another holds it for long", "Home\r\n",
       [&] { os.sharingViolations[fav] = 100; }, add(L"Work"), "Home\r\n", {},
       failed + "added to: Path/File access error", 4},
      {"load while another holds it for long", "Home\r\n",
       [&] { os.sharingViolations[fav] = 100; }, load, "Home\r\n", {L"as passed"},
       failed + "read: Path/File access error", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(fav);
    // Writes each case's starting content directly, outside the server.
    if (!c.before.empty()) std::ofstream(fav, std::ios::binary) << c.before;
    os.bytesUntilFull.clear();
    os.sharingViolations.clear();
    os.truncateFails = false;
    os.pauses.clear();
    os.boxes.clear();
    // Resets the status, so the lamp colour checked below comes from this case alone.
    SetStatus(*ctx, 0, L"");
    const size_t logBefore = Log().size();
    c.fault();
    EXPECT_EQ(c.request(), c.gave);
    EXPECT_EQ(Read(fav.substr(root.size())), c.after);
    const std::string logged = Log().substr(logBefore);
    if (c.logged.empty())
      EXPECT_EQ(logged.find("Error-"), std::string::npos) << logged;
    else
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    // Only log lines starting with "Error-" must light the red lamp and set the favourites error
    // status. Otherwise the lamp stays green.
    const bool error = c.logged.rfind("Error-", 0) == 0;
    EXPECT_EQ(ctx->panel->LampColour(), error ? kRed : kGreen);
    if (error) {
      EXPECT_EQ(ctx->panel->StatusText().rfind(L"Error, see logwindow or logfile(favourite", 0),
                0u);
    }
    EXPECT_TRUE(os.boxes.empty());
    uint32_t paused = 0;
    for (uint32_t ms : os.pauses) paused += ms;
    // However many retries there are, the waits together stay within one second, and no box ever
    // reaches the host.
    EXPECT_LE(paused, 1000u);
    if (c.pauses >= 0) {
      EXPECT_EQ(os.pauses.size(), static_cast<size_t>(c.pauses));
    }
  }
}

}  // namespace
}  // namespace zemtar
