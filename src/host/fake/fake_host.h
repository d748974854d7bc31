// Host objects for native tests: a picture box with a pixel raster, a form
// and an events object that record what the server does to them.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "host/host.h"
#include "platform/fake/fake_platform.h"

namespace zemtar {

// Picture box over a w by h raster of colour values. It records each line drawn and each picture
// set, so tests can check both the calls and the plotted pixels.
class FakePictureBox : public PictureBox {
 public:
  FakePictureBox(int width, int height) { Resize(width, height); }

  // Every resize refills the whole raster with 0xFFFFFF. Under scale mode 3, the scale width and
  // height follow the new pixel size.
  void Resize(int width, int height) {
    w = width, h = height;
    raster.assign(static_cast<size_t>(w) * h, 0xFFFFFF);
    if (scaleMode == 3) sw = static_cast<float>(w), sh = static_cast<float>(h);
  }
  uint32_t Pixel(int x, int y) const { return raster[static_cast<size_t>(y) * w + x]; }

  int16_t ScaleMode() override { return scaleMode; }
  // Setting mode 3 puts the origin at 0,0 and sets the scale to the pixel size. Setting any scale
  // value by hand switches the mode to 0.
  void SetScaleMode(int16_t v) override {
    scaleMode = v;
    if (v == 3) sl = 0, st = 0, sw = static_cast<float>(w), sh = static_cast<float>(h);
  }
  float ScaleLeft() override { return sl; }
  float ScaleTop() override { return st; }
  float ScaleWidth() override { return sw; }
  float ScaleHeight() override { return sh; }
  void SetScaleLeft(float v) override { sl = v, scaleMode = 0; }
  void SetScaleTop(float v) override { st = v, scaleMode = 0; }
  void SetScaleWidth(float v) override { sw = v, scaleMode = 0; }
  void SetScaleHeight(float v) override { sh = v, scaleMode = 0; }
  int16_t DrawMode() override { return drawMode; }
  void SetDrawMode(int16_t v) override { drawMode = v; }
  int16_t DrawWidth() override { return drawWidth; }
  void SetDrawWidth(int16_t v) override { drawWidth = v; }
  int32_t ForeColor() override { return foreColor; }
  void SetForeColor(int32_t v) override { foreColor = v; }
  // A FakePicture records its source, and any other kind records "?". Setting any picture except
  // one taken from Image() clears the raster. Setting the "image" picture back keeps what was
  // drawn.
  void SetPicture(const PicturePtr& p) override {
    auto* fp = dynamic_cast<FakePicture*>(p.get());
    pictureSource = fp ? fp->source : L"?";
    pictureHistory.push_back(pictureSource);
    if (pictureSource != L"image") raster.assign(raster.size(), 0xFFFFFF);
  }
  PicturePtr Image() override { return std::make_shared<FakePicture>(L"image"); }
  void SetAutoSize(bool v) override { autoSize = v; }
  // The call is recorded with the current colour, width and draw mode. The draw mode is recorded
  // only and does not change the plotted pixels.
  void Line(float x1, float y1, float x2, float y2) override {
    lines.push_back({x1, y1, x2, y2, foreColor, drawWidth, drawMode});
    // Plot in pixels, as thick as the draw width.
    auto px = [&](float x) { return (x - sl) * w / sw; };
    auto py = [&](float y) { return (y - st) * h / sh; };
    double ax = px(x1), ay = py(y1), bx = px(x2), by = py(y2);
    // Steps are the longer pixel extent plus one, so successive points are at most one pixel
    // apart. Both ends are plotted.
    int steps = static_cast<int>(std::max(std::fabs(bx - ax), std::fabs(by - ay))) + 1;
    for (int i = 0; i <= steps; ++i) {
      double x = ax + (bx - ax) * i / steps, y = ay + (by - ay) * i / steps;
      for (int dx = 0; dx < drawWidth; ++dx)
        for (int dy = 0; dy < drawWidth; ++dy) {
          // Each point becomes a drawWidth square around it: width 3 covers offsets -1 to 1, and
          // width 2 covers -1 to 0. Pixels outside the raster are skipped.
          int ix = static_cast<int>(x) + dx - drawWidth / 2;
          int iy = static_cast<int>(y) + dy - drawWidth / 2;
          if (ix >= 0 && iy >= 0 && ix < w && iy < h)
            raster[static_cast<size_t>(iy) * w + ix] = static_cast<uint32_t>(foreColor);
        }
    }
  }

  struct LineCall {
    float x1, y1, x2, y2;
    int32_t colour;
    int16_t width, mode;
  };
  int w = 0, h = 0;
  int16_t scaleMode = 1;  // twips, as a new picture box
  float sl = 0, st = 0, sw = 0, sh = 0;
  int16_t drawMode = 13, drawWidth = 1;
  int32_t foreColor = 0;
  bool autoSize = false;
  std::wstring pictureSource = L"none";
  std::vector<std::wstring> pictureHistory;
  std::vector<LineCall> lines;
  std::vector<uint32_t> raster;
};

class FakeForm : public HostForm {
 public:
  std::wstring Caption() override { return caption; }
  void SetCaption(const std::wstring& v) override {
    caption = v;
    history.push_back(v);
  }
  // The caption starts at "UI-View32", and every caption set is appended to history.
  std::wstring caption = L"UI-View32";
  std::vector<std::wstring> history;
};

class FakeEvents : public HostEvents {
 public:
  struct Call {
    double left, right, top, bottom;
    std::wstring title;
  };
  // The four values are recorded as passed. With writeBack, each is then raised by 1 so a test can
  // see whether the caller reads back by-reference results. With fail, 438 is raised after the
  // call is already recorded.
  void SignalInformation(double& left, double& right, double& top,
                         double& bottom, const std::wstring& title) override {
    calls.push_back({left, right, top, bottom, title});
    if (writeBack) left += 1, right += 1, top += 1, bottom += 1;
    if (fail) Raise(438);
  }
  std::vector<Call> calls;
  bool writeBack = false;
  bool fail = false;
};

}  // namespace zemtar
