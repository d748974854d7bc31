/*
 * Implements the host objects a map server calls through dispatch: a form whose caption can mirror
 * into a window, an events object, a plain object that is neither form nor picture box, and a
 * picture box. Each class overrides Call, which gets the DISPID and a DispCall wrapper and tells a
 * property put from a get or method call with IsPut. The events object appends each
 * SignalInformation call to a vector owned by the host, and may write back into by-reference
 * arguments or raise. The picture box keeps a 32-bit top-down DIB section selected into a memory
 * DC. Resize and Render repaint the picture on white, and DrawLine and DrawStations then draw on
 * top, so the raster holds everything drawn until the next repaint.
 */
#include "host_objects.h"

#include <cmath>
#include <cstring>

namespace maphost {
namespace {

// The error number raised when a put carries a value out of range: ScaleMode outside 0..7, a zero
// ScaleWidth or ScaleHeight, a bad DrawMode, or a DrawWidth below 1.
constexpr int kInvalidPropertyValue = 380;

// Reads the horizontal logical DPI once and caches it in a function-local static. It falls back to
// 96 when no screen DC is available or the device reports a value that is not positive. Every unit
// and HIMETRIC conversion in this file uses this one value, for both axes.
int ScreenDpi() {
  static int dpi = [] {
    HDC screen = GetDC(nullptr);
    int d = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return d > 0 ? d : 96;
  }();
  return dpi;
}

// VB lets a property take a value of any type that converts; a put may come
// with the value alone or as the last of several arguments.
HRESULT PutOnly(const DispCall& call) {
  return call.Count() == 1 ? S_OK : DISP_E_BADPARAMCOUNT;
}

}  // namespace

// ---------------------------------------------------------------- form

void HostForm::set_caption(const std::wstring& c) {
  // The caption is stored even without a window, so MakeFormWindow can later use it as the first
  // title. Once set_window has attached a window, each new caption also goes to its title bar.
  caption_ = c;
  if (window_) SetWindowTextW(window_, caption_.c_str());
}

// The DISPID is ignored because Caption is the only name registered. A get takes no arguments; a
// put must carry exactly one value, which is converted to text.
HRESULT HostForm::Call(DISPID, const DispCall& call) {
  if (call.IsPut()) {
    if (HRESULT hr = PutOnly(call); FAILED(hr)) return hr;
    std::wstring text;
    if (HRESULT hr = call.GetText(0, &text); FAILED(hr)) return hr;
    set_caption(text);
    return S_OK;
  }
  if (call.Count() != 0) return DISP_E_BADPARAMCOUNT;
  call.ReturnText(caption_);
  return S_OK;
}

// A get of the one registered name, Name, returns "maphost"; any write is refused as
// member-not-found.
HRESULT OtherObject::Call(DISPID, const DispCall& call) {
  if (call.IsPut()) return DISP_E_MEMBERNOTFOUND;
  call.ReturnText(L"maphost");
  return S_OK;
}

// ---------------------------------------------------------------- events

HostEvents::HostEvents(EventsKind kind, std::vector<Signal>* log)
    : DispatchObject(kind == EventsKind::kNoSignal
                         ? std::vector<std::pair<std::wstring, DISPID>>{}
                         : std::vector<std::pair<std::wstring, DISPID>>{
                               {L"SignalInformation", 1}}),
      kind_(kind),
      log_(log) {}

// The first four arguments, as DispCall indexes them, are read as Doubles and the fifth as text.
// They are logged as left, right, top, bottom and title, in that order.
HRESULT HostEvents::Call(DISPID, const DispCall& call) {
  if (call.IsPut()) return DISP_E_MEMBERNOTFOUND;
  if (call.Count() != 5) return DISP_E_BADPARAMCOUNT;
  double values[4];
  double* refs[4] = {};
  for (UINT i = 0; i < 4; ++i) {
    VARIANT* a = call.Arg(i);
    // A ByRef Double keeps its pointer so a writer object can change the caller's variable; its
    // value is read through the pointer either way.
    if (a->vt == (VT_BYREF | VT_R8)) {
      refs[i] = a->pdblVal;
      values[i] = *a->pdblVal;
    } else if (a->vt & VT_BYREF) {
      // A ByRef Double parameter takes only a Double variable.
      return call.ArgError(i, DISP_E_TYPEMISMATCH);
    } else if (HRESULT hr = call.GetDouble(i, &values[i]); FAILED(hr)) {
      return hr;
    }
  }
  std::wstring title;
  if (HRESULT hr = call.GetText(4, &title); FAILED(hr)) return hr;
  // The call is logged before its kind is acted on, so a failing call still shows up in the
  // answer's signals.
  log_->push_back({values[0], values[1], values[2], values[3], title});
  // A writer adds 1 to each argument that came by reference, so a caller's 10.5 becomes 11.5;
  // arguments passed by value are left untouched.
  if (kind_ == EventsKind::kWriter) {
    for (double* r : refs)
      if (r) *r += 1;
  }
  // Raising comes after logging: the server sees an error while the host keeps the record.
  if (kind_ == EventsKind::kFailing)
    return call.Raise(kEventsErrorNumber, kEventsErrorText);
  return S_OK;
}

// ---------------------------------------------------------------- picture box

enum PicId : DISPID {
  // DISPIDs run consecutively from 1. The four scale ids must stay in the order Left, Top, Width,
  // Height, because the put code uses id - kScaleLeft as the index into user_.
  kScaleMode = 1, kScaleLeft, kScaleTop, kScaleWidth, kScaleHeight, kDrawMode,
  kDrawWidth, kForeColor, kLine, kPicture, kImage, kAutoSize,
};

// The DC is compatible with the screen. The box starts with a 640x480 raster so there is something
// to draw into before any size is set.
PictureBox::PictureBox()
    : DispatchObject({{L"ScaleMode", kScaleMode}, {L"ScaleLeft", kScaleLeft},
                      {L"ScaleTop", kScaleTop}, {L"ScaleWidth", kScaleWidth},
                      {L"ScaleHeight", kScaleHeight}, {L"DrawMode", kDrawMode},
                      {L"DrawWidth", kDrawWidth}, {L"ForeColor", kForeColor},
                      {L"Line", kLine}, {L"Picture", kPicture}, {L"Image", kImage},
                      {L"AutoSize", kAutoSize}}) {
  dc_ = CreateCompatibleDC(nullptr);
  Resize(640, 480);
}

// The DC's original bitmap is selected back before the DIB is deleted, because a bitmap still
// selected into a DC cannot be deleted.
PictureBox::~PictureBox() {
  if (oldBitmap_) SelectObject(dc_, oldBitmap_);
  if (dib_) DeleteObject(dib_);
  if (dc_) DeleteDC(dc_);
}

// Negative sizes are clamped to 0. Asking again for the current size, once a raster exists, does
// nothing and keeps what was drawn. Any real change builds a new raster and calls Render, which
// repaints only the picture and drops lines and station marks drawn earlier.
void PictureBox::Resize(int width, int height) {
  width = width < 0 ? 0 : width;
  height = height < 0 ? 0 : height;
  if (dib_ && width == width_ && height == height_) return;
  // A box of no size still keeps one pixel to draw on.
  const int rw = width < 1 ? 1 : width, rh = height < 1 ? 1 : height;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = rw;
  bi.bmiHeader.biHeight = -rh;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  // If the DIB cannot be created, the old raster and sizes stay as they were.
  if (!dib) return;
  HGDIOBJ previous = SelectObject(dc_, dib);
  // Only the first selection returns the DC's original bitmap, which the destructor needs. Later
  // selections return the box's own previous DIB, which is deleted just below.
  if (!oldBitmap_) oldBitmap_ = previous;
  if (dib_) DeleteObject(dib_);
  dib_ = dib;
  bits_ = static_cast<uint32_t*>(bits);
  // The reported size keeps the value asked for, which may be 0, while the raster is at least 1x1.
  // So Resize(0, 300) gives a box that reports 0x300 over a 1x300 raster.
  width_ = width;
  height_ = height;
  rasterW_ = rw;
  rasterH_ = rh;
  Render();
}

// Returns how many ScaleMode units one pixel spans across; one pixel is 1440/DPI twips, 15 at 96
// DPI. At 96 DPI that gives: twips 15, points 0.75, characters 0.125, inches 1/96, millimetres
// about 0.2646, centimetres about 0.02646. Pixel mode 3 falls to the default of 1. In user mode it
// is ScaleWidth over the pixel width, so 20 degrees over 640 pixels gives 0.03125.
double PictureBox::UnitsPerPixelX() const {
  double twips = 1440.0 / ScreenDpi();
  switch (scaleMode_) {
    case 0: return width_ ? user_[2] / width_ : 1.0;
    case 1: return twips;
    case 2: return twips / 20;
    case 4: return twips / 120;
    case 5: return twips / 1440;
    case 6: return twips / 1440 * 25.4;
    case 7: return twips / 1440 * 2.54;
    default: return 1.0;
  }
}

// Only user mode and character mode differ from the horizontal value. A character is 240 twips
// tall against 120 wide, so at 96 DPI the vertical value is 0.0625.
double PictureBox::UnitsPerPixelY() const {
  if (scaleMode_ == 0) return height_ ? user_[3] / height_ : 1.0;
  if (scaleMode_ == 4) return 1440.0 / ScreenDpi() / 240;
  return UnitsPerPixelX();
}

// Outside user mode the origin is always 0,0; user_ only counts while scaleMode_ is 0.
float PictureBox::ScaleLeft() const { return scaleMode_ == 0 ? user_[0] : 0.0f; }
float PictureBox::ScaleTop() const { return scaleMode_ == 0 ? user_[1] : 0.0f; }
float PictureBox::ScaleWidth() const {
  // Outside user mode the extent comes from the pixel size: a 640-pixel-wide box in twips at 96
  // DPI reports 9600.
  return scaleMode_ == 0 ? user_[2] : static_cast<float>(width_ * UnitsPerPixelX());
}
float PictureBox::ScaleHeight() const {
  return scaleMode_ == 0 ? user_[3] : static_cast<float>(height_ * UnitsPerPixelY());
}

// Writing any scale value switches the box to user mode. First it captures the current left, top,
// width and height into user_, so the values not being written keep the box's extent. From pixels
// on a 640x480 box, setting ScaleLeft to 5 gives 5, 0, 640, 480.
void PictureBox::SetScale(int which, float v) {
  if (scaleMode_ != 0) {
    user_[0] = ScaleLeft();
    user_[1] = ScaleTop();
    user_[2] = ScaleWidth();
    user_[3] = ScaleHeight();
    scaleMode_ = 0;
  }
  user_[which] = v;
}

// The box counts as empty when it has no picture, when the picture's handle cannot be read, or
// when that handle is 0, as with the PICTYPE_NONE picture the Picture getter makes.
bool PictureBox::empty() const {
  OLE_HANDLE handle = 0;
  return !picture_ || FAILED(picture_->get_Handle(&handle)) || handle == 0;
}

// HIMETRIC is 2540 units per inch, so 16933 by 12700 at 96 DPI gives MulDiv results of 640 by 480.
// picture_ is dereferenced without a check, so callers test empty() first.
SIZE PictureBox::PictureSize() const {
  OLE_XSIZE_HIMETRIC hmWidth = 0;
  OLE_YSIZE_HIMETRIC hmHeight = 0;
  picture_->get_Width(&hmWidth);
  picture_->get_Height(&hmHeight);
  SIZE px = {MulDiv(hmWidth, ScreenDpi(), 2540), MulDiv(hmHeight, ScreenDpi(), 2540)};
  OLE_HANDLE handle = 0;
  SHORT type = 0;
  picture_->get_Handle(&handle);
  // A bitmap's own size, free of the rounding through HIMETRIC.
  BITMAP bm = {};
  // For bitmaps, the GDI object's own dimensions replace the HIMETRIC result. The height is
  // negative for top-down DIBs, hence abs.
  if (SUCCEEDED(picture_->get_Type(&type)) && type == PICTYPE_BITMAP &&
      GetObjectW(reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle)), sizeof bm, &bm))
    px = {bm.bmWidth, std::abs(bm.bmHeight)};
  return px;
}

// Does nothing for an empty box. Otherwise it sizes the raster to the picture's pixels, and Resize
// renders again if the size changed.
void PictureBox::FitToPicture() {
  if (empty()) return;
  SIZE px = PictureSize();
  Resize(px.cx, px.cy);
}

// Whitens the whole raster, including the one hidden pixel of a zero-size box. It then draws the
// picture unstretched at its pixel size from the top-left corner.
void PictureBox::Render() {
  PatBlt(dc_, 0, 0, rasterW_, rasterH_, WHITENESS);
  if (empty()) return;
  OLE_XSIZE_HIMETRIC hmWidth = 0;
  OLE_YSIZE_HIMETRIC hmHeight = 0;
  picture_->get_Width(&hmWidth);
  picture_->get_Height(&hmHeight);
  SIZE px = PictureSize();
  // The source rectangle runs bottom-up in HIMETRIC.
  picture_->Render(dc_, 0, 0, px.cx, px.cy, 0, hmHeight, hmWidth, -hmHeight,
                   nullptr);
  // Flushing makes batched GDI output reach the DIB memory before anyone reads pixels() directly.
  GdiFlush();
}

// A null dispatch clears the picture; a non-null object without IPicture is refused and nothing
// changes. source_ becomes "image" when the picture's IUnknown identity matches one handed out by
// MakeImage, "file" for any other picture, and "none" when empty. With AutoSize on, the box is
// fitted before the final Render.
HRESULT PictureBox::SetPicture(IDispatch* disp) {
  ComPtr<IPicture> picture;
  if (disp && FAILED(disp->QueryInterface(IID_PPV_ARGS(&picture))))
    return DISP_E_TYPEMISMATCH;
  picture_ = picture;
  source_ = "none";
  if (!empty()) {
    ComPtr<IUnknown> identity;
    picture_.As(&identity);
    source_ = "file";
    for (const auto& image : images_)
      if (image.Get() == identity.Get()) source_ = "image";
  }
  if (autoSize_) FitToPicture();
  Render();
  return S_OK;
}

// Copies the current raster, with everything drawn on it, into a new DIB owned by the new picture
// (fOwn TRUE). The identities of the last eight images are kept, oldest dropped first. Keeping
// them also holds those images alive, and SetPicture classes any older image as "file".
HRESULT PictureBox::MakeImage(IPictureDisp** out) {
  *out = nullptr;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = rasterW_;
  bi.bmiHeader.biHeight = -rasterH_;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP copy = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!copy) return E_OUTOFMEMORY;
  // The flush must come before the copy so pending drawing is already in bits_.
  GdiFlush();
  // Both DIBs are 32-bit top-down at the raster size, so rows have no padding and the byte count
  // is width times height times 4.
  std::memcpy(bits, bits_, static_cast<size_t>(rasterW_) * rasterH_ * 4);
  PICTDESC desc = {};
  desc.cbSizeofstruct = sizeof desc;
  desc.picType = PICTYPE_BITMAP;
  desc.bmp.hbitmap = copy;
  HRESULT hr = OleCreatePictureIndirect(&desc, IID_IPictureDisp, TRUE,
                                        reinterpret_cast<void**>(out));
  if (FAILED(hr)) {
    // The picture never took ownership on failure, so the copy is freed here.
    DeleteObject(copy);
    return hr;
  }
  ComPtr<IUnknown> identity;
  (*out)->QueryInterface(IID_PPV_ARGS(&identity));
  if (images_.size() >= 8) images_.erase(images_.begin());
  images_.push_back(identity);
  return S_OK;
}

// Maps scale coordinates to pixels by (x - ScaleLeft) * width / ScaleWidth. With user left -10 and
// width 20 on a 640-wide box, x = 0 lands at pixel 320. A zero extent would divide by zero, so
// nothing is drawn; a negative ScaleHeight flips y.
void PictureBox::DrawLine(float x1, float y1, float x2, float y2) {
  float sw = ScaleWidth(), sh = ScaleHeight();
  if (sw == 0 || sh == 0) return;
  auto px = [&](float x) { return static_cast<int>(std::lround((x - ScaleLeft()) * width_ / sw)); };
  auto py = [&](float y) { return static_cast<int>(std::lround((y - ScaleTop()) * height_ / sh)); };
  COLORREF colour = static_cast<COLORREF>(foreColor_);
  // A ForeColor with the high bit set is a VB system colour whose low byte indexes GetSysColor.
  // For example, 0x80000008 gives COLOR_WINDOWTEXT.
  if (foreColor_ & 0x80000000) colour = GetSysColor(foreColor_ & 0xFF);
  HPEN pen = CreatePen(PS_SOLID, drawWidth_, colour);
  HGDIOBJ oldPen = SelectObject(dc_, pen);
  // drawMode_ goes straight to SetROP2, so the default 13 is R2_COPYPEN. The old mode and pen are
  // restored afterwards so later drawing is unaffected.
  int oldRop = SetROP2(dc_, drawMode_);
  MoveToEx(dc_, px(x1), py(y1), nullptr);
  LineTo(dc_, px(x2), py(y2));
  SetROP2(dc_, oldRop);
  SelectObject(dc_, oldPen);
  DeleteObject(pen);
  GdiFlush();
}

// Draws only in user mode, taking x as longitude and y as latitude in the scale the server set.
// With left 0, top 55, width 10 and height -5 on a 640x480 box, latitude 52.5 and longitude 5 land
// on pixel (320, 240).
void PictureBox::DrawStations(const std::vector<Station>& stations) {
  float sw = ScaleWidth(), sh = ScaleHeight();
  if (stations.empty() || scaleMode_ != 0 || sw == 0 || sh == 0 || width_ == 0 || height_ == 0)
    return;
  HFONT font = CreateFontW(-12, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH, L"Tahoma");
  HPEN outline = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  HBRUSH fill = CreateSolidBrush(RGB(220, 30, 30));
  HBRUSH labelBack = CreateSolidBrush(RGB(255, 255, 225));
  HGDIOBJ oldFont = SelectObject(dc_, font), oldPen = SelectObject(dc_, outline),
          oldBrush = SelectObject(dc_, fill);
  int oldMode = SetBkMode(dc_, TRANSPARENT);
  COLORREF oldText = SetTextColor(dc_, RGB(0, 0, 0));
  for (const Station& s : stations) {
    double x = (s.lon - ScaleLeft()) * width_ / sw, y = (s.lat - ScaleTop()) * height_ / sh;
    // Positions that are not finite, or lie more than 50 pixels outside the box, are skipped.
    // Inside that margin a mark can show in part, with GDI clipping the rest.
    if (!std::isfinite(x) || !std::isfinite(y) || x < -50 || y < -50 || x > width_ + 50 ||
        y > height_ + 50)
      continue;
    int px = static_cast<int>(std::lround(x)), py = static_cast<int>(std::lround(y));
    // An 11-pixel circle centred on the point, outlined with the black pen and filled with the red
    // brush selected above.
    Ellipse(dc_, px - 5, py - 5, px + 6, py + 6);
    SIZE text = {};
    GetTextExtentPoint32W(dc_, s.name.c_str(), static_cast<int>(s.name.size()), &text);
    // The label starts 8 pixels right of the centre, with 3 pixels of padding at each side, and is
    // centred on the point vertically.
    RECT box = {px + 8, py - text.cy / 2 - 1, px + 8 + text.cx + 6, py + text.cy / 2 + 2};
    FillRect(dc_, &box, labelBack);
    FrameRect(dc_, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    TextOutW(dc_, box.left + 3, box.top + 1, s.name.c_str(), static_cast<int>(s.name.size()));
  }
  // Everything is selected back out before deletion, since GDI objects still selected into a DC
  // cannot be deleted.
  SetTextColor(dc_, oldText);
  SetBkMode(dc_, oldMode);
  SelectObject(dc_, oldBrush);
  SelectObject(dc_, oldPen);
  SelectObject(dc_, oldFont);
  DeleteObject(labelBack);
  DeleteObject(fill);
  DeleteObject(outline);
  DeleteObject(font);
  GdiFlush();
}

// Only the reported size is copied, so a zero-size box paints nothing although its raster is 1x1.
void PictureBox::PaintTo(HDC dc, int x, int y) const {
  BitBlt(dc, x, y, width_, height_, dc_, 0, 0, SRCCOPY);
}

// Line is a method taking x1, y1, x2, y2 as Singles in the current scale. Every other name is a
// property: a put carries exactly one value and a get carries none.
HRESULT PictureBox::Call(DISPID id, const DispCall& call) {
  if (id == kLine) {
    if (call.IsPut()) return DISP_E_MEMBERNOTFOUND;
    if (call.Count() != 4) return DISP_E_BADPARAMCOUNT;
    float v[4];
    for (UINT i = 0; i < 4; ++i)
      if (HRESULT hr = call.GetFloat(i, &v[i]); FAILED(hr)) return hr;
    DrawLine(v[0], v[1], v[2], v[3]);
    return S_OK;
  }
  if (call.IsPut()) {
    if (HRESULT hr = PutOnly(call); FAILED(hr)) return hr;
    switch (id) {
      case kScaleMode: {
        short v;
        if (HRESULT hr = call.GetShort(0, &v); FAILED(hr)) return hr;
        // 3 (pixels) is the starting mode; values outside 0..7 raise.
        if (v < 0 || v > 7) return call.Raise(kInvalidPropertyValue, L"Invalid property value");
        if (v == 0) SetScale(0, ScaleLeft());  // user scale keeps the current values
        scaleMode_ = v;
        return S_OK;
      }
      case kScaleLeft:
      case kScaleTop:
      case kScaleWidth:
      case kScaleHeight: {
        float v;
        if (HRESULT hr = call.GetFloat(0, &v); FAILED(hr)) return hr;
        // A zero width or height raises, because the conversions and drawing divide by it. A
        // negative extent is accepted and flips the axis.
        if ((id == kScaleWidth || id == kScaleHeight) && v == 0)
          return call.Raise(kInvalidPropertyValue, L"Invalid property value");
        SetScale(id - kScaleLeft, v);
        return S_OK;
      }
      case kDrawMode: {
        short v;
        if (HRESULT hr = call.GetShort(0, &v); FAILED(hr)) return hr;
        // Accepts the ROP2 codes R2_BLACK (1) through R2_WHITE (16).
        if (v < R2_BLACK || v > R2_WHITE)
          return call.Raise(kInvalidPropertyValue, L"Invalid property value");
        drawMode_ = v;
        return S_OK;
      }
      case kDrawWidth: {
        short v;
        if (HRESULT hr = call.GetShort(0, &v); FAILED(hr)) return hr;
        if (v < 1) return call.Raise(kInvalidPropertyValue, L"Invalid property value");
        drawWidth_ = v;
        return S_OK;
      }
      case kForeColor:
        // Any Long is accepted, including system colours with the high bit set; the conversion's
        // HRESULT is the result.
        return call.GetLong(0, &foreColor_);
      case kAutoSize: {
        bool v;
        if (HRESULT hr = call.GetBool(0, &v); FAILED(hr)) return hr;
        autoSize_ = v;
        // Turning AutoSize on fits the box to the current picture at once; turning it off leaves
        // the size alone.
        if (v) FitToPicture();
        return S_OK;
      }
      case kPicture: {
        VARIANT v;
        VariantInit(&v);
        // VariantCopyInd removes a ByRef level, so a picture in a variable and one passed directly
        // take the same path.
        if (HRESULT hr = VariantCopyInd(&v, call.Arg(0)); FAILED(hr))
          return call.ArgError(0, hr);
        ComPtr<IDispatch> disp;
        HRESULT hr = S_OK;
        // Empty, Null or a null object reference clears the picture. Any other type, an object
        // without IDispatch, or a failure in SetPicture is reported as a type mismatch on argument
        // 0.
        if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
          if (v.punkVal) hr = v.punkVal->QueryInterface(IID_PPV_ARGS(&disp));
        } else if (v.vt != VT_EMPTY && v.vt != VT_NULL) {
          hr = DISP_E_TYPEMISMATCH;
        }
        VariantClear(&v);
        if (SUCCEEDED(hr)) hr = SetPicture(disp.Get());
        return FAILED(hr) ? call.ArgError(0, DISP_E_TYPEMISMATCH) : S_OK;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;  // Image is read-only
    }
  }
  if (call.Count() != 0) return DISP_E_BADPARAMCOUNT;
  switch (id) {
    case kScaleMode: call.ReturnShort(scaleMode_); return S_OK;
    case kScaleLeft: call.ReturnFloat(ScaleLeft()); return S_OK;
    case kScaleTop: call.ReturnFloat(ScaleTop()); return S_OK;
    case kScaleWidth: call.ReturnFloat(ScaleWidth()); return S_OK;
    case kScaleHeight: call.ReturnFloat(ScaleHeight()); return S_OK;
    case kDrawMode: call.ReturnShort(drawMode_); return S_OK;
    case kDrawWidth: call.ReturnShort(drawWidth_); return S_OK;
    case kForeColor: call.ReturnLong(foreColor_); return S_OK;
    case kAutoSize: call.ReturnBool(autoSize_); return S_OK;
    case kPicture: {
      ComPtr<IPictureDisp> disp;
      // Without a picture, a new PICTYPE_NONE picture is returned, so the caller gets an object
      // that the box itself counts as empty.
      if (picture_) {
        picture_.As(&disp);
      } else {
        PICTDESC desc = {};
        desc.cbSizeofstruct = sizeof desc;
        desc.picType = PICTYPE_NONE;
        OleCreatePictureIndirect(&desc, IID_IPictureDisp, TRUE,
                                 reinterpret_cast<void**>(disp.GetAddressOf()));
      }
      call.ReturnDispatch(disp.Detach());
      return S_OK;
    }
    case kImage: {
      // Each read of Image makes a new picture holding a snapshot of the raster at that moment.
      IPictureDisp* image = nullptr;
      if (HRESULT hr = MakeImage(&image); FAILED(hr)) return hr;
      call.ReturnDispatch(image);
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace maphost
