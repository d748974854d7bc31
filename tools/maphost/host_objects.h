// The host's objects as the map server sees them: the main form, the events
// object and the map picture box of UI-View32, each answering by name.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "dispatch.h"

namespace maphost {

using Microsoft::WRL::ComPtr;

struct Signal {
  double left, right, top, bottom;
  std::wstring title;
};

// A position the host marks on its map, as UI-View32 marks the stations it
// has heard.
struct Station {
  std::wstring name;
  double lat, lon;  // degrees, north and east positive
};

class HostForm : public DispatchObject {
 public:
  HostForm() : DispatchObject({{L"Caption", 1}}) {}
  const std::wstring& caption() const { return caption_; }
  void set_caption(const std::wstring& c);
  // A window whose title follows the caption, as a form's does.
  void set_window(HWND window) { window_ = window; }

 protected:
  HRESULT Call(DISPID id, const DispCall& call) override;

 private:
  std::wstring caption_ = L"UI-View32";
  HWND window_ = nullptr;
};

enum class EventsKind { kNormal, kNoSignal, kWriter, kFailing };

// The number and text with which the failing events object raises.
constexpr int kEventsErrorNumber = 1001;
constexpr wchar_t kEventsErrorText[] = L"SignalInformation failed in the host";

class HostEvents : public DispatchObject {
 public:
  // Every call is appended to `log`, which must outlive the server's use.
  HostEvents(EventsKind kind, std::vector<Signal>* log);

 protected:
  HRESULT Call(DISPID id, const DispCall& call) override;

 private:
  EventsKind kind_;
  std::vector<Signal>* log_;
};

// An object of the host that is neither form nor picture box.
class OtherObject : public DispatchObject {
 public:
  OtherObject() : DispatchObject({{L"Name", 1}}) {}

 protected:
  HRESULT Call(DISPID id, const DispCall& call) override;
};

// A VB picture box with AutoRedraw: a raster of its inner area that holds
// the picture and everything drawn since.
class PictureBox : public DispatchObject {
 public:
  PictureBox();
  ~PictureBox() override;

  void Resize(int width, int height);  // inner size, pixels
  int width() const { return width_; }
  int height() const { return height_; }
  // Top-down 32-bit BGRX pixels of the inner area.
  const uint32_t* pixels() const { return bits_; }
  int raster_width() const { return rasterW_; }
  int raster_height() const { return rasterH_; }

  short scale_mode() const { return scaleMode_; }
  float ScaleLeft() const;
  float ScaleTop() const;
  float ScaleWidth() const;
  float ScaleHeight() const;
  short draw_mode() const { return drawMode_; }
  short draw_width() const { return drawWidth_; }
  LONG fore_color() const { return foreColor_; }
  bool auto_size() const { return autoSize_; }
  bool empty() const;
  const char* source() const { return source_; }

  // Marks and labels the stations on what the box shows, placed by its
  // scale; draws nothing unless the scale is the user's own (degrees).
  void DrawStations(const std::vector<Station>& stations);
  // Copies the box's pixels to a window's device context.
  void PaintTo(HDC dc, int x, int y) const;

  HRESULT SetPicture(IDispatch* picture);
  // A new picture object holding a copy of the raster.
  HRESULT MakeImage(IPictureDisp** out);

 protected:
  HRESULT Call(DISPID id, const DispCall& call) override;

 private:
  void SetScale(int which, float v);
  void Render();
  SIZE PictureSize() const;  // pixels; the picture must not be empty
  void FitToPicture();
  void DrawLine(float x1, float y1, float x2, float y2);
  double UnitsPerPixelX() const;
  double UnitsPerPixelY() const;

  int width_ = 0, height_ = 0;  // the inner size the box reports (may be 0)
  int rasterW_ = 0, rasterH_ = 0;  // the pixels behind it (at least 1 x 1)
  HDC dc_ = nullptr;
  HBITMAP dib_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
  uint32_t* bits_ = nullptr;

  short scaleMode_ = 3;
  float user_[4] = {0, 0, 0, 0};  // left, top, width, height in user mode
  short drawMode_ = 13;
  short drawWidth_ = 1;
  LONG foreColor_ = 0;
  bool autoSize_ = false;
  ComPtr<IPicture> picture_;
  const char* source_ = "none";
  // Pictures handed out by Image, to tell them from the server's own.
  std::vector<ComPtr<IUnknown>> images_;
};

}  // namespace maphost
