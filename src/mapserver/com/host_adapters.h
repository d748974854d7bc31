// The host's picture box, form and events object as the portable server sees
// them: each member is a late-bound call by name on the host's IDispatch.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

#include <map>
#include <memory>
#include <string>

#include "host/host.h"

namespace zemtar {

// Calls members of one host object by name. Each name is looked up once;
// every failure leaves as a VbError. A null object raises 91 on every call.
class DispatchCaller {
 public:
  explicit DispatchCaller(Microsoft::WRL::ComPtr<IDispatch> disp)
      : disp_(std::move(disp)) {}
  bool IsNull() const { return !disp_; }
  // True when the object knows the name (the lookup is kept).
  bool Has(const wchar_t* name);
  VARIANT Get(const wchar_t* name);  // caller clears the result
  void Put(const wchar_t* name, VARIANT value, WORD flags = DISPATCH_PROPERTYPUT);
  // args in dispatch order: the last argument first.
  void Call(const wchar_t* name, VARIANT* args, UINT count);

 private:
  HRESULT Lookup(const wchar_t* name, DISPID* id);
  DISPID Id(const wchar_t* name);
  void Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);

  Microsoft::WRL::ComPtr<IDispatch> disp_;
  std::map<std::wstring, DISPID> ids_;
};

class PictureBoxAdapter : public PictureBox {
 public:
  // Raises 13 (Type mismatch) when the object is not a picture box, as a
  // parameter typed as one would; a null object is accepted.
  explicit PictureBoxAdapter(Microsoft::WRL::ComPtr<IDispatch> disp);

  int16_t ScaleMode() override;
  void SetScaleMode(int16_t v) override;
  float ScaleLeft() override;
  float ScaleTop() override;
  float ScaleWidth() override;
  float ScaleHeight() override;
  void SetScaleLeft(float v) override;
  void SetScaleTop(float v) override;
  void SetScaleWidth(float v) override;
  void SetScaleHeight(float v) override;
  int16_t DrawMode() override;
  void SetDrawMode(int16_t v) override;
  int16_t DrawWidth() override;
  void SetDrawWidth(int16_t v) override;
  int32_t ForeColor() override;
  void SetForeColor(int32_t v) override;
  void SetPicture(const PicturePtr& picture) override;
  PicturePtr Image() override;
  void SetAutoSize(bool v) override;
  void Line(float x1, float y1, float x2, float y2) override;

 private:
  int16_t GetI2(const wchar_t* name);
  float GetR4(const wchar_t* name);
  void PutI2(const wchar_t* name, int16_t v);
  void PutR4(const wchar_t* name, float v);

  DispatchCaller host_;
};

class HostFormAdapter : public HostForm {
 public:
  // Raises 13 when the object is not a form (has no Caption); a null object
  // is accepted.
  explicit HostFormAdapter(Microsoft::WRL::ComPtr<IDispatch> disp);
  std::wstring Caption() override;
  void SetCaption(const std::wstring& v) override;

 private:
  DispatchCaller host_;
};

class HostEventsAdapter : public HostEvents {
 public:
  explicit HostEventsAdapter(Microsoft::WRL::ComPtr<IDispatch> disp)
      : host_(std::move(disp)) {}
  void SignalInformation(double& left, double& right, double& top,
                         double& bottom, const std::wstring& title) override;

 private:
  DispatchCaller host_;
};

}  // namespace zemtar
