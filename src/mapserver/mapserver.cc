#include "mapserver/mapserver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "common/error.h"
#include "common/numeric.h"
#include "hostenv/hostenv.h"
#include "logging/logging.h"
#include "mapserver/favourites_file.h"
#include "maptool/maptool.h"
#include "renderer/renderer.h"
#include "settings/settings.h"
#include "windows/about.h"
#include "windows/panel.h"

namespace zemtar {
namespace {

const wchar_t kCrLf[] = L"\r\n";
const wchar_t kRequestSuffix[] = L"        (requesting a new map...)";

struct Source {
  const wchar_t* name;
  int magnify;
};
const Source kSources[] = {
    {L"Tessellor", 0}, {L"Tessellor_Mag1", 2}, {L"Tessellor_Mag2", 4}};

const wchar_t* const kSpecialMenu[] = {
    L"About this mapserver", L"-", L"OSM", L"OSM magnify * 2",
    L"OSM magnify * 4",      L"-", L"Start Tessellor Config Panel",
    L"Open Mapserver's logfile folder"};

}  // namespace

// ---------------------------------------------------------------- areas

namespace {

// An area of width w and (signed) height h whose west and north edges are
// moved back inside the world, the west/north rule before the east/south
// one, so an area wider than the world ends at the east edge.
Area KeptInsideWorld(double west, double north, double w, double h) {
  Area r;
  r.w = west;
  r.n = north;
  if (r.w < -180) r.w = -180;
  if (CheckFinite(r.w + w) > 180) r.w = CheckFinite(180 - w);
  if (r.n > 90) r.n = 90;
  if (CheckFinite(r.n + h) < -90) r.n = CheckFinite(-90 - h);
  r.e = CheckFinite(r.w + w);
  r.s = CheckFinite(r.n + h);
  return r;
}

}  // namespace

namespace {

// The picture box's scale is single precision and must not be empty: an area
// it cannot hold is refused before anything is made, so nothing that is not
// a finite number ever reaches the box or the host.
// Raises Overflow naming a value of the request ("corner dblDegX1") that is
// not a finite number.
void CheckFiniteValue(const std::wstring& what, double value, wchar_t dec) {
  if (!std::isfinite(value))
    Raise(kErrOverflow, StandardErrorText(kErrOverflow) + L": the map " + what + L" is " +
                            FormatNumber(value, 15, dec) + L", not a finite number");
}

void CheckScaleArea(double x1, double y1, double x2, double y2, wchar_t dec) {
  const double kMax = std::numeric_limits<float>::max();
  const struct {
    const wchar_t* name;
    double value;
  } corners[] = {{L"dblDegX1", x1}, {L"dblDegY1", y1}, {L"dblDegX2", x2}, {L"dblDegY2", y2}};
  const std::wstring overflow = StandardErrorText(kErrOverflow);
  for (const auto& c : corners) {
    CheckFiniteValue(std::wstring(L"corner ") + c.name, c.value, dec);
    if (std::fabs(c.value) > kMax)
      Raise(kErrOverflow, overflow + L": the map corner " + c.name + L" = " +
                              FormatNumber(c.value, 15, dec) +
                              L" is beyond the range of the picture box's scale");
  }
  const struct {
    const wchar_t* name;
    double extent;
  } extents[] = {{L"width", x2 - x1}, {L"height", y2 - y1}};
  for (const auto& e : extents) {
    if (std::fabs(e.extent) > kMax)
      Raise(kErrOverflow, overflow + L": the map's " + e.name +
                              L" is beyond the range of the picture box's scale");
    if (static_cast<float>(e.extent) == 0.0f)
      Raise(kErrInvalidPropertyValue, StandardErrorText(kErrInvalidPropertyValue) +
                                          L": the map area is empty (its " + e.name +
                                          L" is 0 degrees)");
  }
}

}  // namespace

Area ZoomInArea(const Area& a, bool* atSmallest) {
  double w = CheckFinite(a.e - a.w), h = CheckFinite(a.s - a.n);
  // Half the width and height, but neither below the smallest area: the
  // picture box's single-precision scale cannot place a smaller map, and no
  // map source has finer detail. Width and height shrink by one factor, so
  // the map keeps its shape and its centre; an area already smaller stays.
  double f = 0.5;
  const bool small = std::fabs(w) * f < kSmallestZoomArea || std::fabs(h) * f < kSmallestZoomArea;
  if (small) {
    f = std::max(kSmallestZoomArea / std::fabs(w), kSmallestZoomArea / std::fabs(h));
    if (!(f < 1)) f = 1;
  }
  if (atSmallest) *atSmallest = small;
  Area r;
  r.w = CheckFinite(a.w + w * (1 - f) / 2);
  r.n = CheckFinite(a.n + h * (1 - f) / 2);
  r.e = CheckFinite(r.w + w * f);
  r.s = CheckFinite(r.n + h * f);
  return r;
}

Area ZoomOutArea(const Area& a) {
  double w = CheckFinite(a.e - a.w), h = CheckFinite(a.s - a.n);
  Area r;
  r.w = CheckFinite(a.w - w / 2);
  r.n = CheckFinite(a.n - h / 2);
  r.e = CheckFinite(r.w + 2 * w);
  r.s = CheckFinite(r.n + 2 * h);
  if (r.w < -180) r.w = -180;
  if (r.e > 180) r.e = 180;
  if (r.n > 90) r.n = 90;
  if (r.s < -90) r.s = -90;
  return r;
}

Area ZoomPanArea(const Area& a, int16_t pan, std::wstring* directionName) {
  double w = CheckFinite(a.e - a.w), h = CheckFinite(a.s - a.n);
  double dx = 0, dy = 0;
  const wchar_t* name = L"";
  switch (pan) {
    case 1: name = L"PAN_W"; dx = -w / 2; break;
    case 2: name = L"PAN_E"; dx = w / 2; break;
    case 4: name = L"PAN_N"; dy = -h / 2; break;
    case 5: name = L"PAN_NW"; dx = -w / 2; dy = -h / 2; break;
    case 6: name = L"PAN_NE"; dx = w / 2; dy = -h / 2; break;
    case 8: name = L"PAN_S"; dy = h / 2; break;
    case 9: name = L"PAN_SW"; dx = -w / 2; dy = h / 2; break;
    case 10: name = L"PAN_SE"; dx = w / 2; dy = h / 2; break;
    default: break;
  }
  if (directionName) *directionName = name;
  return KeptInsideWorld(CheckFinite(a.w + dx), CheckFinite(a.n + dy), w, h);
}

Area CentreArea(const Area& shown, double x, double y) {
  double w = CheckFinite(shown.e - shown.w);
  double h = CheckFinite(shown.s - shown.n);
  return KeptInsideWorld(CheckFinite(x - w / 2), CheckFinite(y - h / 2), w, h);
}

// --------------------------------------------------------------- object

MapServer::MapServer(Context& ctx) : ctx_(ctx) {}

MapServer::~MapServer() {
  // A panel the user closed must not come back for the last lines.
  ctx_.releasing = true;
  // An object that was never initialised has no settings file to write to
  // and nothing to report; saving would only create the panel and write
  // into an unnamed file.
  if (!ctx_.IniFile.empty()) {
    try {
      SaveIniFile(ctx_);
    } catch (...) {
    }
    try {
      LogMessage(ctx_, L"I",
                 std::wstring(kCrLf) + kCrLf + L"End of Mapserver " +
                     ctx_.AppFullName + kCrLf + kCrLf);
    } catch (...) {
    }
  }
  try {
    UnloadPanel(ctx_);
  } catch (...) {
  }
  ctx_.releasing = false;
  HostForm_.reset();
  HostEvents_.reset();
}

void MapServer::Initialize(const std::wstring& /*callsign*/,
                           std::shared_ptr<HostEvents> events,
                           std::shared_ptr<HostForm> form) {
  Platform& os = ctx_.os;
  HostForm_ = std::move(form);
  HostEvents_ = std::move(events);
  ctx_.mapTool = std::make_unique<MapTool>(ctx_);
  // The titles name the program in the header of a new log file, which
  // the first lines below may create.
  ctx_.SetTitles();

  UIViewFolder_ = GetUIViewFolder(ctx_);
  AppDataFolder_ = GetAppDataFolder(ctx_);
  ctx_.AppDataFolderPath = AppDataFolder_;
  // Saves killed part-way leave their new contents beside the file.
  os.RemoveStaleReplaceFiles(AppDataFolder_);
  if (!UIViewFolder_.empty()) os.RemoveStaleReplaceFiles(UIViewFolder_ + L"Maps");

  const std::wstring module = os.ModuleName();
  FavFile_ = AppDataFolder_ + L"\\" + module + L".FAV";
  // A favourites file comes with the library only where one was installed
  // beside it.
  const std::wstring shippedFav = os.LibraryFolder() + L"\\" + module + L".FAV";
  if (!FileExists(ctx_, FavFile_) && FileExists(ctx_, shippedFav)) {
    WriteLogFile(ctx_, L"Copy FAV file to app data path");
    CopyFileTo(ctx_, shippedFav, FavFile_);
  }
  WriteLogFile(ctx_, L"FAV file in : [" + FavFile_ + L"]");
  ctx_.IniFile = AppDataFolder_ + L"\\" + module + L".INI";
  WriteLogFile(ctx_, L"INI file in : [" + ctx_.IniFile + L"]");

  LoadIniFile(ctx_);
  Panel(ctx_);

  if (GetUIViewSetting(ctx_, L"SETUP", L"ALT_MOUSE") == L"FALSE")
    LogMessage(ctx_, L"W", L"Menu 'Options, Alternative Mouse Actions' not set");
  LogMessage(ctx_, L"I", L"In initialize");
  LogMessage(ctx_, L"I",
             std::wstring(kCrLf) + kCrLf + L"Start of Mapserver " +
                 ctx_.AppFullName + kCrLf + kCrLf);
  SetStatus(ctx_, 0, L"");
  Initialised_ = true;
}

// ------------------------------------------------------- drawing requests

bool MapServer::DrawMapFromCorners(PictureBox& pic, double& x1, double& y1,
                                   double& x2, double& y2) {
  LogMessage(ctx_, L"I", L"Request : FromCorners");
  if (x1 != x2 && y1 != y2) return DrawMap(pic, x1, y1, x2, y2);
  return ZoomAll(pic);
}

bool MapServer::ResizeMap(PictureBox& pic, double& x1, double& y1, double& x2,
                          double& y2) {
  if (!Initialised_) return false;
  ctx_.ResizeInProgress = true;
  bool result = false;
  try {
    LogMessage(ctx_, L"I", L"Request : ResizeMap (resize or redraw map)");
    result = DrawMap(pic, x1, y1, x2, y2);
  } catch (...) {
    ctx_.ResizeInProgress = false;
    throw;
  }
  ctx_.ResizeInProgress = false;
  return result;
}

bool MapServer::DrawMapFromCentre(PictureBox& pic, double x, double y) {
  if (!Initialised_) return false;
  LogMessage(ctx_, L"I", L"Request : FromCentre");
  Area a;
  try {
    // A centre that is not a number is refused like such a corner: one box,
    // false, and the map on display stays.
    CheckFiniteValue(L"centre dblDegX", x, ctx_.os.DecimalSymbol());
    CheckFiniteValue(L"centre dblDegY", y, ctx_.os.DecimalSymbol());
    a = CentreArea(ZoomBase(L"FromCentre"), x, y);
  } catch (const VbError& e) {
    ReportFailure(e);
    SetStatus(ctx_, 99, L"");
    return false;
  }
  return DrawMap(pic, a.w, a.n, a.e, a.s);
}

bool MapServer::ZoomIn(PictureBox& pic) {
  if (!Initialised_) return false;
  LogMessage(ctx_, L"I", L"Request : ZoomIn");
  bool atSmallest = false;
  Area a = ZoomInArea(ZoomBase(L"ZoomIn"), &atSmallest);
  if (atSmallest)
    LogMessage(ctx_, L"W",
               L"ZoomIn: the map is at its smallest area (" +
                   FormatNumber(kSmallestZoomArea, 15, ctx_.os.DecimalSymbol()) +
                   L" degrees across), not zooming in further");
  return DrawMap(pic, a.w, a.n, a.e, a.s);
}

bool MapServer::ZoomOut(PictureBox& pic) {
  if (!Initialised_) return false;
  LogMessage(ctx_, L"I", L"Request : ZoomOut");
  Area a = ZoomOutArea(ZoomBase(L"ZoomOut"));
  return DrawMap(pic, a.w, a.n, a.e, a.s);
}

bool MapServer::ZoomAll(PictureBox& pic) {
  if (!Initialised_) return false;
  LogMessage(ctx_, L"I", L"Request : ZoomAll");
  double w = -180, n = 90, e = 180, s = -90;
  return DrawMap(pic, w, n, e, s);
}

bool MapServer::ZoomPan(PictureBox& pic, int16_t pan) {
  if (!Initialised_) return false;
  LogMessage(ctx_, L"I", L"Request : ZoomPan: Pan =" + std::to_wstring(pan));
  std::wstring name;
  Area a = ZoomPanArea(ZoomBase(L"ZoomPan"), pan, &name);
  LogMessage(ctx_, L"I", L"ZoomPan:" + name);
  return DrawMap(pic, a.w, a.n, a.e, a.s);
}

Area MapServer::ZoomBase(const std::wstring& request) {
  const Area shown{MapLeft, MapTop, MapRight, MapBottom};
  if (static_cast<float>(shown.e - shown.w) != 0 && static_cast<float>(shown.s - shown.n) != 0)
    return shown;
  // No map has been shown: the first request failed before its map was
  // shown, or none was made yet. The user zooms or pans from what was asked
  // for, or from the whole world.
  LogMessage(ctx_, L"I",
             request + L": no map is shown; starting from " +
                 (asked_ ? L"the area asked for last" : L"the whole world"));
  return asked_ ? *asked_ : Area{-180, 90, 180, -90};
}

// ------------------------------------------------------------- pipeline

bool MapServer::DrawMap(PictureBox& pic, double& x1, double& y1, double& x2,
                        double& y2) {
  if (!Initialised_) return false;
  std::wstring savedCaption;
  bool captionSet = false;
  VbError failure(0, L"");
  try {
    return DrawMapSteps(pic, x1, y1, x2, y2, &savedCaption, &captionSet);
  } catch (const VbError& e) {
    failure = e;
  } catch (const std::bad_alloc&) {
    failure = VbError(7, StandardErrorText(7));
  }
  ReportFailure(failure);
  // Put the host's title back and show the failure on the lamp, so the next
  // request does not append its suffix to a title that already carries one.
  if (captionSet && HostForm_) {
    try {
      HostForm_->SetCaption(savedCaption);
    } catch (const VbError&) {
    }
  }
  SetStatus(ctx_, 99, L"");
  return false;
}

void MapServer::ReportFailure(const VbError& failure) {
  const std::wstring number = std::to_wstring(failure.number);
  ctx_.os.ShowMessage(L"Error Number: " + number + L" With The Description ->> " +
                          failure.description + L" <<- Occured.",
                      L"", kMbOk);
  LogMessage(ctx_, L"E",
             L"An error occured near location : start, Error Number: " + number +
                 L" With The Description ->> " + failure.description + kCrLf + kCrLf);
}

bool MapServer::DrawMapSteps(PictureBox& pic, double& X1, double& Y1,
                             double& X2, double& Y2, std::wstring* savedCaption,
                             bool* captionSet) {
  Platform& os = ctx_.os;
  MapTool& mt = *ctx_.mapTool;
  const wchar_t dec = os.DecimalSymbol();
  auto text = [dec](double v) { return FormatNumber(v, 15, dec); };
  const std::wstring version = ctx_.VersionText();

  if (!HostForm_) Raise(kErrObjectNotSet);
  *savedCaption = HostForm_->Caption();
  HostForm_->SetCaption(*savedCaption + kRequestSuffix);
  *captionSet = true;

  const int16_t savedDrawMode = pic.DrawMode();
  const int16_t savedDrawWidth = pic.DrawWidth();
  const int32_t savedForeColor = pic.ForeColor();

  LogMessage(ctx_, L"I",
             L"UIView request dblDegX1: " + text(X1) + L",  dblDegY1: " +
                 text(Y1) + L",  dblDegX2: " + text(X2) + L",  dblDegY2: " +
                 text(Y2));

  if (X1 < -180) X1 = -180;
  if (X2 > 180) X2 = 180;
  if (Y1 > 90) Y1 = 90;
  if (Y2 < -90) Y2 = -90;
  CheckScaleArea(X1, Y1, X2, Y2, dec);
  asked_ = Area{X1, Y1, X2, Y2};

  const double centreLong =
      X1 < X2 ? std::fabs(X1 - X2) / 2 + X1 : std::fabs(X1 - X2) / 2 + X2;
  const double centreLat =
      Y1 < Y2 ? std::fabs(Y1 - Y2) / 2 + Y1 : std::fabs(Y1 - Y2) / 2 + Y2;

  pic.SetScaleMode(3);
  const float W = pic.ScaleWidth();
  const float H = pic.ScaleHeight();

  bool ok = true;
  // Only the image of the map on display can be shown again: not after a
  // failed request, nor when it is gone.
  const bool reuse = H == ctx_.LastMapHeight && W == ctx_.LastMapWidth && ctx_.ResizeInProgress &&
                     !ctx_.MapError && !ctx_.MapImageFile.empty() &&
                     FileExists(ctx_, ctx_.MapImageFile);
  const bool newImage = !reuse;
  if (newImage) {
    mt.MapTitle(kServerTitle);
    SetStatus(ctx_, 1, L"");
    mt.ErrorLevel(0);
    mt.DegX1(X1);
    mt.DegY1(Y1);
    mt.DegX2(X2);
    mt.DegY2(Y2);
    mt.CentreLat(centreLat);
    mt.CentreLong(text(centreLong));
    mt.mapsizeWidth(RoundToInt16(std::fabs(W)));
    mt.mapsizeHeight(RoundToInt16(std::fabs(H)));

    LogMessage(ctx_, L"I",
               L"Status after .mapsize : " + std::to_wstring(mt.GetErrorLevel()));
    if (mt.GetErrorLevel() > 0) {
      LogMessage(ctx_, L"E", mt.ErrorDescription());
      ok = false;
    }
    if (ok) {
      const std::wstring mapsFolder = UIViewFolder_ + L"Maps\\";
      // The map tool would keep its previous folder when the host's is
      // missing; the map's files belong nowhere else.
      if (!FolderExists(ctx_, mapsFolder))
        Raise(kErrFileNotFound, StandardErrorText(kErrFileNotFound) + L": the host's maps folder " +
                                    mapsFolder + L" does not exist");
      mt.MapFolder(mapsFolder);
      mt.MapFileName(L"!!" + os.ModuleName());
      mt.SetFileExtension(L".gif");
      const std::wstring image = mapsFolder + mt.GetMapFileName() + mt.GetFileExtension();
      // The image at the file name must be this request's: one left by an
      // earlier request would be shown with this request's corners. It goes
      // before the calibration file is written, so that an image that cannot
      // be removed leaves the two files describing the same map.
      if (!os.RemoveFile(image))
        Raise(kErrPathFileAccess, StandardErrorText(kErrPathFileAccess) +
                                      L": the previous map image " + image +
                                      L" could not be removed");
      mt.create_inf_file();
      LogMessage(ctx_, L"I",
                 L"Status after .create_inf_file: " +
                     std::to_wstring(mt.GetErrorLevel()));
      if (mt.GetErrorLevel() > 0) LogMessage(ctx_, L"E", mt.ErrorDescription());
      LogMessage(ctx_, L"I", L"map folder name = " + UIViewFolder_ + L"Maps");

      int magnify = -1;
      for (const Source& s : kSources)
        if (mt.GetMapSource() == s.name) magnify = s.magnify;
      if (magnify < 0) {
        mt.SetMapSource(L"Tessellor");
        magnify = 0;
      }

      RenderRequest r;
      r.version = version;
      r.filename = image;
      r.width = std::fabs(pic.ScaleWidth());
      r.height = std::fabs(pic.ScaleHeight());
      r.lat1 = Y1;
      r.lon1 = X1;
      r.lat2 = Y2;
      r.lon2 = X2;
      r.magnify = magnify;
      const std::wstring request = BuildRenderRequest(r, dec);
      LogMessage(ctx_, L"I", L"URL = " + request);
      LogMessage(ctx_, L"I", GettingMapImageText(ctx_));

      const RendererRun run = RunRenderer(ctx_, request);
      if (run == RendererRun::kEnded) ctx_.SaveOption = 0;
      if (mt.GetErrorLevel() > 0) {
        LogMessage(ctx_, L"E", mt.ErrorDescription());
        ok = false;
      } else if (run == RendererRun::kNotInstalled) {
        // Its box has told the user; one box per failure.
        LogMessage(ctx_, L"E", L"No map image: Tessellor is not installed");
        ok = false;
      } else if (run == RendererRun::kTimedOut) {
        ReportFailure(VbError(kErrFileNotFound, StandardErrorText(kErrFileNotFound) + L": " +
                                                    RendererTimeoutText(ctx_) +
                                                    L" before it wrote the map image " +
                                                    r.filename));
        ok = false;
      } else if (!os.FindEntry(r.filename)) {
        // A name lookup is enough here: loading the picture opens it and
        // says what is wrong with a file that is there but unreadable.
        ReportFailure(
            VbError(kErrFileNotFound, StandardErrorText(kErrFileNotFound) +
                                          L": Tessellor ended without writing the map image " +
                                          r.filename + L" (" + FormatNumber(r.width, 7, dec) +
                                          L" x " + FormatNumber(r.height, 7, dec) + L" pixels)"));
        ok = false;
      }
    }
  }

  bool result;
  if (ok) {
    if (newImage)
      ctx_.MapImageFile =
          UIViewFolder_ + L"Maps\\" + L"!!" + os.ModuleName() + mt.GetFileExtension();
    ctx_.MapLat1 = Y1;
    ctx_.MapLon1 = X1;
    ctx_.MapLat2 = Y2;
    ctx_.MapLon2 = X2;
    ctx_.LastMapHeight = RoundToInt32(pic.ScaleHeight());
    ctx_.LastMapWidth = RoundToInt32(pic.ScaleWidth());
    pic.SetPicture(os.EmptyPicture());
    ctx_.MapError = false;
    result = true;
  } else {
    ctx_.MapError = true;
    result = false;
    SetStatus(ctx_, 99, L"");
    pic.SetPicture(os.EmptyPicture());
    pic.SetDrawMode(13);
    pic.SetDrawWidth(2);
    pic.SetForeColor(255);
    const float L = pic.ScaleLeft(), T = pic.ScaleTop();
    const float Wd = pic.ScaleWidth(), Ht = pic.ScaleHeight();
    pic.Line(L, T, L + Wd, T + Ht);
    pic.Line(L + Wd, T, L, T + Ht);
    pic.SetDrawMode(savedDrawMode);
    pic.SetDrawWidth(savedDrawWidth);
    pic.SetForeColor(savedForeColor);
  }

  pic.SetScaleLeft(static_cast<float>(X1));
  pic.SetScaleTop(static_cast<float>(Y1));
  pic.SetScaleWidth(static_cast<float>(X2 - X1));
  pic.SetScaleHeight(static_cast<float>(Y2 - Y1));
  ShowMap(pic);
  SetStatus(ctx_, 0, L"");
  HostForm_->SetCaption(*savedCaption);
  LogMessage(ctx_, L"I", std::wstring(L"wait for new request") + kCrLf + kCrLf);
  return result;
}

void MapServer::ShowMap(PictureBox& pic) {
  if (!Initialised_) return;
  const double left = pic.ScaleLeft(), top = pic.ScaleTop();
  MapLeft = left;
  MapRight = left + static_cast<double>(pic.ScaleWidth());
  MapTop = top;
  MapBottom = top + static_cast<double>(pic.ScaleHeight());
  pic.SetAutoSize(true);
  if (ctx_.MapError) {
    pic.SetPicture(pic.Image());
    if (!HostEvents_) Raise(kErrObjectNotSet);
    HostEvents_->SignalInformation(MapLeft, MapRight, MapTop, MapBottom,
                                   kServerTitle);
  } else {
    LogMessage(ctx_, L"I", L"loading the map image " + ctx_.MapImageFile);
    pic.SetPicture(ctx_.os.LoadPicture(ctx_.MapImageFile));
    double left2 = ctx_.MapLon1, right2 = ctx_.MapLon2;
    double top2 = ctx_.MapLat1, bottom2 = ctx_.MapLat2;
    if (!HostEvents_) Raise(kErrObjectNotSet);
    HostEvents_->SignalInformation(left2, right2, top2, bottom2, kServerTitle);
  }
}

// ------------------------------------------------ features, special menu

SupportedFeatures MapServer::GetSupportedFeatures() {
  SupportedFeatures f;
  f.DiagonalPan = f.ZoomIn = f.ZoomOut = f.ZoomAll = f.ControlPanel = true;
  f.HelpFile = ctx_.os.LibraryFolder() + L"\\" + ctx_.os.ModuleName() + L".HTML";
  f.HelpTopic = -1;
  f.ServerShortName = L"ZEMTARSvr";
  f.SpecialMenu.assign(std::begin(kSpecialMenu), std::end(kSpecialMenu));
  return f;
}

void MapServer::ShowControlPanel() {
  ControlPanel& p = Panel(ctx_);
  if (p.State() == WindowState::kMinimized) p.SetState(WindowState::kNormal);
  p.Show();
}

bool MapServer::SpecialMenuOption(PictureBox& pic, int16_t index) {
  if (!Initialised_) return false;
  MapTool& mt = *ctx_.mapTool;
  switch (index) {
    case 0: OpenAbout(ctx_); break;
    case 2: mt.SetMapSource(L"Tessellor"); break;
    case 3: mt.SetMapSource(L"Tessellor_Mag1"); break;
    case 4: mt.SetMapSource(L"Tessellor_Mag2"); break;
    case 6: StartRendererConfig(ctx_); break;
    case 7: OpenLogFolder(ctx_); break;
    default: break;
  }
  LogMessage(ctx_, L"I", L"Selected map option : " + mt.GetMapSource());
  double x1 = mt.TopLeftLong(), y1 = mt.TopLeftLat();
  double x2 = mt.BottomRightLong(), y2 = mt.BottomRightLat();
  return DrawMap(pic, x1, y1, x2, y2);
}

// ------------------------------------------------------------ favourites

// The file itself (its format, encodings and the retries while another
// program holds it) is favourites_file's; these calls hand the host's
// entries in and out and say what failed.

bool MapServer::TryFavourites(const std::function<void()>& action, const std::wstring& what,
                              const std::wstring& status) {
  std::wstring reason;
  try {
    action();
    return true;
  } catch (const VbError& e) {
    reason = e.description;
  } catch (const std::bad_alloc&) {
    reason = StandardErrorText(7);
  } catch (...) {
    reason = L"an unexpected failure";
  }
  // The host is told nothing; the user learns it from the log and the lamp.
  try {
    LogMessage(ctx_, L"E", L"The favourites file " + FavFile_ + L" could not be " + what +
                               L": " + reason);
    SetStatus(ctx_, 99, status);
  } catch (...) {
  }
  return false;
}

void MapServer::AddToFavouriteViews(const std::wstring& entry) {
  if (FavFile_.empty()) return;
  TryFavourites([&] { AppendFavourite(ctx_, FavFile_, entry); }, L"added to",
                L"favourite not added");
}

void MapServer::SaveFavouriteViews(const std::vector<std::wstring>& entries) {
  if (FavFile_.empty()) return;
  TryFavourites([&] { WriteFavourites(ctx_, FavFile_, entries); }, L"saved",
                L"favourites not saved");
}

bool MapServer::LoadFavouriteViews(std::vector<std::wstring>* entries) {
  if (FavFile_.empty()) return false;
  std::vector<std::wstring> lines;
  TryFavourites(
      [&] {
        try {
          ReadFavourites(ctx_, FavFile_, &lines);
        } catch (const VbError& e) {
          // No file (or folder) yet is an empty list, not a failure.
          if (e.number != kErrFileNotFound && e.number != kErrPathNotFound) throw;
        }
      },
      L"read", L"favourites not read");
  if (lines.empty()) return false;
  *entries = std::move(lines);
  return true;
}

}  // namespace zemtar
