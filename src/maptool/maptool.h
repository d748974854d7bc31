// clsMapTool: the description of the map being made and its calibration file.
#pragma once

#include <cstdint>
#include <string>

#include "common/context.h"

namespace zemtar {

// Keeps the corners, centre, size, title, folder and file name of one map; InfText turns them into
// the calibration text and create_inf_file writes it. Bad centre values set ErrorLevel_ and
// ErrorDescription_ rather than throwing, while overflowing corners, unreadable longitude text and
// failed writes raise VbError.
class MapTool {
 public:
  explicit MapTool(Context& ctx);

  // Corners.
  void DegX1(double v) { TopLeftLong_ = v; }
  // X is longitude and Y latitude; 1 is the top left corner and 2 the bottom right. Nothing is
  // range-checked here: InfText refuses non-finite corners and raises Overflow when the minutes or
  // degrees do not fit.
  void DegY1(double v) { TopLeftLat_ = v; }
  void DegX2(double v) { BottomRightLong_ = v; }
  void DegY2(double v) { BottomRightLat_ = v; }
  double TopLeftLat() const { return TopLeftLat_; }
  double TopLeftLong() const { return TopLeftLong_; }
  double BottomRightLat() const { return BottomRightLat_; }
  double BottomRightLong() const { return BottomRightLong_; }

  // Centre, validated.
  void CentreLat(double v);
  // The text is parsed with the locale's decimal symbol, so "4,25" becomes 4.25 under a comma
  // locale. Out of range keeps the previous text and sets ErrorLevel_ to 1.
  void CentreLong(const std::wstring& text);
  const std::wstring& CentreLatText() const { return CentreLatText_; }
  const std::wstring& CentreLongText() const { return CentreLongText_; }

  // Size.
  void mapsizeWidth(int16_t w) { mapsizeWidth_ = w; }
  // Only this setter rebuilds MapSizeText_ from both sizes, so the width must be set before the
  // height.
  void mapsizeHeight(int16_t h);
  int16_t GetMapsizeWidth() const { return mapsizeWidth_; }
  int16_t GetMapsizeHeight() const { return mapsizeHeight_; }
  const std::wstring& MapSizeText() const { return MapSizeText_; }

  // An empty title is ignored; longer titles are cut to 30 characters.
  void MapTitle(const std::wstring& t);
  const std::wstring& GetMapTitle() const { return MapTitle_; }
  // A folder that does not exist is ignored, keeping the temp folder chosen at construction.
  void MapFolder(const std::wstring& p);
  const std::wstring& GetMapFolder() const { return MapFolder_; }
  void MapFileName(const std::wstring& n) { MapFileName_ = n; }
  const std::wstring& GetMapFileName() const { return MapFileName_; }
  void MapFilePrefix(const std::wstring& p) { MapFilePrefix_ = p; }
  const std::wstring& GetMapFilePrefix() const { return MapFilePrefix_; }
  void SetMapSource(const std::wstring& s) { MapSource_ = s; }
  const std::wstring& GetMapSource() const { return MapSource_; }
  void SetFileExtension(const std::wstring& e) { FileExtension_ = e; }
  const std::wstring& GetFileExtension() const { return FileExtension_; }

  // Nothing in the class clears the level, so the caller resets it to 0 after handling an error.
  void ErrorLevel(int16_t v) { ErrorLevel_ = v; }
  int16_t GetErrorLevel() const { return ErrorLevel_; }
  // Returns the stored text and empties it.
  std::wstring ErrorDescription();

  // Bounds are inclusive; NaN fails both comparisons and is rejected.
  static bool test_Lat(double v) { return v >= -90 && v <= 90; }
  static bool test_Long(double v) { return v >= -180 && v <= 180; }
  // Returns the text up to the first NUL, or all of it when there is none.
  static std::wstring ClipNull(const std::wstring& text);

  // Writes MapFolder\MapFileName.inf (ten CR LF lines, ANSI code page).
  void create_inf_file();
  // The ten lines as one text (each line ended by CR LF).
  std::wstring InfText();
  // Coordinate text from minutes of arc (single precision).
  std::wstring format_coordinate(float minutes, bool isLongitude);

 private:
  // Empty when the platform's TempPath call returns 0.
  std::wstring get_temp_folder();

  Context& ctx_;
  std::wstring MapSource_;
  std::wstring MapFileName_ = L"Map01";
  std::wstring MapFilePrefix_;
  std::wstring MapFolder_;
  std::wstring MapTitle_ = L"map title";
  std::wstring CentreLatText_ = L"52.971";
  std::wstring CentreLongText_ = L"-0.046";
  int16_t mapsizeWidth_ = 600;
  int16_t mapsizeHeight_ = 800;
  // Empty until mapsizeHeight is called, so an earlier file gets "Size  = " with nothing after it.
  std::wstring MapSizeText_;
  double TopLeftLat_ = 0, TopLeftLong_ = 0, BottomRightLat_ = 0,
         BottomRightLong_ = 0;
  std::wstring FileExtension_ = L".unknown";
  int16_t ErrorLevel_ = 0;
  std::wstring ErrorDescription_;
};

}  // namespace zemtar
