// The host's objects, as far as the server uses them. The COM layer wraps the
// host's IDispatch objects in adapters (calls by name); tests use fakes.
// Every member may raise a VbError (438 when the object lacks the member).
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace zemtar {

class PictureBox {
 public:
  virtual ~PictureBox() = default;
  virtual int16_t ScaleMode() = 0;
  virtual void SetScaleMode(int16_t v) = 0;
  virtual float ScaleLeft() = 0;
  virtual float ScaleTop() = 0;
  virtual float ScaleWidth() = 0;
  virtual float ScaleHeight() = 0;
  virtual void SetScaleLeft(float v) = 0;
  virtual void SetScaleTop(float v) = 0;
  virtual void SetScaleWidth(float v) = 0;
  virtual void SetScaleHeight(float v) = 0;
  virtual int16_t DrawMode() = 0;
  virtual void SetDrawMode(int16_t v) = 0;
  virtual int16_t DrawWidth() = 0;
  virtual void SetDrawWidth(int16_t v) = 0;
  virtual int32_t ForeColor() = 0;
  virtual void SetForeColor(int32_t v) = 0;
  virtual void SetPicture(const PicturePtr& picture) = 0;
  virtual PicturePtr Image() = 0;
  virtual void SetAutoSize(bool v) = 0;
  // Line from (x1, y1) to (x2, y2) in scale units, in the fore colour.
  virtual void Line(float x1, float y1, float x2, float y2) = 0;
};

class HostForm {
 public:
  virtual ~HostForm() = default;
  virtual std::wstring Caption() = 0;
  virtual void SetCaption(const std::wstring& v) = 0;
};

class HostEvents {
 public:
  virtual ~HostEvents() = default;
  // Called by name; the four doubles are passed by reference.
  virtual void SignalInformation(double& left, double& right, double& top,
                                 double& bottom, const std::wstring& title) = 0;
};

}  // namespace zemtar
