// clsMapServ: the object the host creates and calls. Portable C++; the COM
// layer (mapserver/com) converts the host's arguments and objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/context.h"
#include "host/host.h"

namespace zemtar {

struct VbError;

// An area of the map in degrees (W, N, E, S order).
struct Area {
  double w, n, e, s;
};

struct SupportedFeatures {
  bool DiagonalPan, ZoomIn, ZoomOut, ZoomAll, ControlPanel;
  std::wstring HelpFile;
  int32_t HelpTopic;
  std::wstring ServerShortName;
  std::vector<std::wstring> SpecialMenu;
};

class MapServer {
 public:
  explicit MapServer(Context& ctx);
  // Destruction: saves the settings, logs the end line, unloads the panel
  // and releases the host's objects.
  ~MapServer();

  // Host methods. Errors leave as VbError unless trapped inside.
  void Initialize(const std::wstring& callsign,
                  std::shared_ptr<HostEvents> events,
                  std::shared_ptr<HostForm> form);
  bool DrawMapFromCorners(PictureBox& pic, double& x1, double& y1, double& x2,
                          double& y2);
  bool ResizeMap(PictureBox& pic, double& x1, double& y1, double& x2,
                 double& y2);
  bool DrawMapFromCentre(PictureBox& pic, double x, double y);
  bool ZoomIn(PictureBox& pic);
  bool ZoomOut(PictureBox& pic);
  bool ZoomAll(PictureBox& pic);
  bool ZoomPan(PictureBox& pic, int16_t pan);
  SupportedFeatures GetSupportedFeatures();
  void ShowControlPanel();
  bool SpecialMenuOption(PictureBox& pic, int16_t index);
  void AddToFavouriteViews(const std::wstring& entry);
  void SaveFavouriteViews(const std::vector<std::wstring>& entries);
  // Returns false when nothing was read (the host's array stays as it was).
  bool LoadFavouriteViews(std::vector<std::wstring>* entries);
  void SafeCall() {}

  // Fields, for tests.
  bool Initialised() const { return Initialised_; }
  double MapLeft = 0, MapRight = 0, MapTop = 0, MapBottom = 0;
  const std::wstring& UIViewFolder() const { return UIViewFolder_; }
  const std::wstring& AppDataFolder() const { return AppDataFolder_; }
  const std::wstring& FavFile() const { return FavFile_; }

 private:
  bool DrawMap(PictureBox& pic, double& x1, double& y1, double& x2, double& y2);
  bool DrawMapSteps(PictureBox& pic, double& x1, double& y1, double& x2,
                    double& y2, std::wstring* savedCaption, bool* captionSet);
  void ShowMap(PictureBox& pic);
  // The trap's message box and log line.
  void ReportFailure(const VbError& failure);
  // The area zoom, pan and a new centre start from (`request` names the
  // request in the log).
  Area ZoomBase(const std::wstring& request);
  // Runs an action on the favourites file; false when it failed, which the
  // log says (the file "could not be <what>") and the lamp shows with
  // `status`. Nothing reaches the host.
  bool TryFavourites(const std::function<void()>& action, const std::wstring& what,
                     const std::wstring& status);

  Context& ctx_;
  std::wstring UIViewFolder_, AppDataFolder_, FavFile_;
  bool Initialised_ = false;
  std::shared_ptr<HostForm> HostForm_;
  std::shared_ptr<HostEvents> HostEvents_;
  // The area the last map request asked for, once one got past its checks.
  std::optional<Area> asked_;
};

// Pure area computations of the zoom and pan requests.
// The smallest width and height, in degrees, that zooming in goes down to.
constexpr double kSmallestZoomArea = 0.001;
// *atSmallest (when given) tells whether the smallest area held it back.
Area ZoomInArea(const Area& a, bool* atSmallest = nullptr);
Area ZoomOutArea(const Area& a);
Area ZoomPanArea(const Area& a, int16_t pan, std::wstring* directionName);
Area CentreArea(const Area& shown, double x, double y);

}  // namespace zemtar
