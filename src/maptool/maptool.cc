#include "maptool/maptool.h"

#include <cmath>
#include <limits>

#include "common/error.h"
#include "common/numeric.h"
#include "hostenv/hostenv.h"

namespace zemtar {

namespace {

const wchar_t kCrLf[] = L"\r\n";
const wchar_t kRule[] =
    L"----------------------------------------------------------";
const std::size_t kTitleLength = 30;

std::wstring ZeroPadded(long long value, int digits) {
  std::wstring text = std::to_wstring(value);
  if (text.size() < static_cast<std::size_t>(digits))
    text.insert(0, digits - text.size(), L'0');
  return text;
}

}  // namespace

MapTool::MapTool(Context& ctx) : ctx_(ctx) { MapFolder_ = get_temp_folder(); }

void MapTool::CentreLat(double v) {
  if (test_Lat(v)) {
    CentreLatText_ = NumToStr(v);
    return;
  }
  ErrorLevel_ = 1;
  ErrorDescription_ = L"Invalid Latitude value (" +
                      FormatNumber(v, 15, ctx_.os.DecimalSymbol()) +
                      L", Latitude should be between -90.0 and 90.0)";
}

void MapTool::CentreLong(const std::wstring& text) {
  // An unreadable text is the caller's failure, not a range error: it is
  // left to propagate.
  double v = ParseLocaleNumber(text, ctx_.os.DecimalSymbol());
  if (test_Long(v)) {
    CentreLongText_ = NumToStr(v);
    return;
  }
  ErrorLevel_ = 1;
  ErrorDescription_ = L"Invalid Longitude value (" + text +
                      L", Longitude should be between -180.0 and 180.0)";
}

void MapTool::mapsizeHeight(int16_t h) {
  mapsizeHeight_ = h;
  MapSizeText_ =
      std::to_wstring(mapsizeWidth_) + L"*" + std::to_wstring(mapsizeHeight_);
}

void MapTool::MapTitle(const std::wstring& t) {
  if (t.empty()) return;
  MapTitle_ = t.substr(0, kTitleLength);
}

void MapTool::MapFolder(const std::wstring& p) {
  if (FolderExists(ctx_, p)) MapFolder_ = p;
}

std::wstring MapTool::ErrorDescription() {
  std::wstring text;
  text.swap(ErrorDescription_);
  return text;
}

std::wstring MapTool::ClipNull(const std::wstring& text) {
  return text.substr(0, text.find(L'\0'));
}

std::wstring MapTool::get_temp_folder() {
  std::wstring buffer;
  if (ctx_.os.TempPath(255, &buffer) == 0) return std::wstring();
  return ClipNull(buffer);
}

std::wstring MapTool::format_coordinate(float minutes, bool isLongitude) {
  wchar_t hemisphere;
  if (isLongitude)
    hemisphere = minutes < 0 ? L'W' : L'E';
  else
    hemisphere = minutes < 0 ? L'S' : L'N';
  float m = std::fabs(minutes);
  // The quotient is taken exactly so that the truncation never lands one
  // degree too high, which would leave negative minutes. Degrees outside
  // the 16-bit range (and NaN) raise Overflow instead of wrapping.
  int16_t d = RoundToInt16(std::trunc(static_cast<double>(m) / 60.0));
  float r = m - static_cast<float>(d) * 60.0f;

  // Minutes rounded half away from zero to hundredths; r * 100 is exact in
  // double. No carry into the degrees: 59.996 minutes stay "60.00".
  long long cents = std::llround(static_cast<double>(r) * 100.0);
  std::wstring text = ZeroPadded(d, isLongitude ? 3 : 2) + L"." +
                      ZeroPadded(cents / 100, 2) + ctx_.os.DecimalSymbol() +
                      ZeroPadded(cents % 100, 2) + hemisphere;
  // The calibration file is read with a full stop whatever the locale.
  text[text.size() - 4] = L'.';
  return text;
}

std::wstring MapTool::InfText() {
  // Corners that are not numbers would turn into nonsense coordinates that
  // the host then trusts; refuse them before anything is written.
  for (double v : {TopLeftLat_, TopLeftLong_, BottomRightLat_, BottomRightLong_})
    CheckFinite(v);
  auto coordinate = [this](double degrees, bool isLongitude) {
    double minutes = degrees * 60;
    if (std::fabs(minutes) > std::numeric_limits<float>::max())
      Raise(kErrOverflow);
    return format_coordinate(static_cast<float>(minutes), isLongitude);
  };
  std::wstring text = coordinate(TopLeftLat_, false) + L", " +
                      coordinate(TopLeftLong_, true) + kCrLf +
                      coordinate(BottomRightLat_, false) + L", " +
                      coordinate(BottomRightLong_, true) + kCrLf +
                      MapTitle_.substr(0, kTitleLength) + kCrLf;
  LocalTime now = ctx_.os.Now();
  const std::wstring lines[] = {
      kRule,
      L"created by " + ctx_.AppFullName + L" on " +
          ctx_.os.FormatShortDate(now) + L" " + ctx_.os.FormatTime(now),
      L"Lat   = " + CentreLatText_,
      L"Long  = " + CentreLongText_,
      L"Scale = ",
      L"Size  = " + MapSizeText_,
      kRule,
  };
  for (const std::wstring& line : lines) text += line + kCrLf;
  return text;
}

void MapTool::create_inf_file() {
  std::string bytes = ctx_.os.ToAnsi(InfText());
  // Written beside and swapped in: a failed write leaves the previous
  // calibration file whole and no handle open for the next request. It is
  // made again with every map, so it need not wait for the disk.
  const std::wstring path = MapFolder_ + L"\\" + MapFileName_ + L".inf";
  try {
    ctx_.os.ReplaceFileContents(path, bytes, Platform::Durability::kCached);
  } catch (const VbError& e) {
    // The user is told which file could not be written.
    Raise(e.number, e.description + L": the calibration file " + path + L" could not be written");
  }
}

}  // namespace zemtar
