/*
 * Drives host objects through late-bound IDispatch calls. DispatchCaller resolves member names to
 * DISPIDs (cached per name), invokes them, and throws VbError for every failure. The picture-box,
 * form and event adapters map typed getters and setters onto it, using VariantChangeType to coerce
 * whatever the host returns to the C++ type. The constructors check a few members up front, so a
 * wrong object fails with a type mismatch at construction rather than on later use.
 */
#include "mapserver/com/host_adapters.h"

#include <oleauto.h>

#include "mapserver/com/com_errors.h"
#include "platform/win32/win32_picture.h"

namespace zemtar {

using Microsoft::WRL::ComPtr;

namespace {

// Owns a VARIANT: it is initialised empty and VariantClear releases any BSTR or interface it holds
// when it goes out of scope.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

// Converts a property value the way an assignment to a typed variable would.
void ChangeType(VARIANT* out, VARIANT* in, VARTYPE vt) {
  HRESULT hr = VariantChangeType(out, in, 0, vt);
  if (FAILED(hr)) throw ErrorFromHresult(hr);
}

// R4 and I2 build VARIANTs that own no memory, so callers pass them without clearing them.
VARIANT R4(float v) {
  VARIANT r;
  VariantInit(&r);
  V_VT(&r) = VT_R4;
  V_R4(&r) = v;
  return r;
}

VARIANT I2(int16_t v) {
  VARIANT r;
  VariantInit(&r);
  V_VT(&r) = VT_I2;
  V_I2(&r) = v;
  return r;
}

}  // namespace

// ---------------------------------------------------------------- caller

HRESULT DispatchCaller::Lookup(const wchar_t* name, DISPID* id) {
  // Only successful lookups are cached, so a name that failed once is asked for again next time.
  auto it = ids_.find(name);
  if (it != ids_.end()) {
    *id = it->second;
    return S_OK;
  }
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = disp_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
  if (SUCCEEDED(hr)) ids_.emplace(name, *id);
  return hr;
}

bool DispatchCaller::Has(const wchar_t* name) {
  DISPID id;
  // A null dispatch has no members, so Has is false rather than raising.
  return disp_ && SUCCEEDED(Lookup(name, &id));
}

DISPID DispatchCaller::Id(const wchar_t* name) {
  if (!disp_) Raise(kErrObjectNotSet);
  DISPID id;
  HRESULT hr = Lookup(name, &id);
  // An unknown name raises kErrNoSuchMember; any other lookup failure goes through
  // ErrorFromHresult.
  if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND)
    Raise(kErrNoSuchMember);
  if (FAILED(hr)) throw ErrorFromHresult(hr);
  return id;
}

void DispatchCaller::Invoke(DISPID id, WORD flags, DISPPARAMS* params,
                            VARIANT* result) {
  // The zeroed EXCEPINFO lets ErrorFromExcepInfo see null strings when the host filled in nothing.
  EXCEPINFO info = {};
  UINT argErr = 0;
  HRESULT hr = disp_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params,
                             result, &info, &argErr);
  if (hr == DISP_E_EXCEPTION) throw ErrorFromExcepInfo(info);
  if (FAILED(hr)) throw ErrorFromHresult(hr);
}

VARIANT DispatchCaller::Get(const wchar_t* name) {
  DISPID id = Id(name);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  Invoke(id, DISPATCH_PROPERTYGET, &none, &result);
  return result;
}

void DispatchCaller::Put(const wchar_t* name, VARIANT value, WORD flags) {
  DISPID id = Id(name);
  DISPID named = DISPID_PROPERTYPUT;
  // IDispatch takes a property's new value as the named argument DISPID_PROPERTYPUT, so the count
  // of named arguments is 1.
  DISPPARAMS params = {&value, &named, 1, 1};
  Invoke(id, flags, &params, nullptr);
}

void DispatchCaller::Call(const wchar_t* name, VARIANT* args, UINT count) {
  DISPID id = Id(name);
  DISPPARAMS params = {args, nullptr, count, 0};
  Variant ignored;
  // Whatever the method returns is received into a Variant that clears it.
  Invoke(id, DISPATCH_METHOD, &params, &ignored.v);
}

// ----------------------------------------------------------- picture box

PictureBoxAdapter::PictureBoxAdapter(ComPtr<IDispatch> disp)
    : host_(std::move(disp)) {
  // A null dispatch is allowed here; its first use then raises kErrObjectNotSet from Id.
  if (host_.IsNull()) return;
  // Only these four members are checked; any other property fails when it is first used, with
  // kErrNoSuchMember.
  for (const wchar_t* name : {L"ScaleMode", L"ScaleWidth", L"Picture", L"Line"})
    if (!host_.Has(name)) Raise(kErrTypeMismatch);
}

int16_t PictureBoxAdapter::GetI2(const wchar_t* name) {
  Variant in, out;
  in.v = host_.Get(name);
  // The coercion follows automation rules, so a host that returns the value as another numeric
  // type or as a numeric string still reads as an int16; a value that cannot convert throws
  // through ErrorFromHresult.
  ChangeType(&out.v, &in.v, VT_I2);
  return V_I2(&out.v);
}

float PictureBoxAdapter::GetR4(const wchar_t* name) {
  Variant in, out;
  in.v = host_.Get(name);
  ChangeType(&out.v, &in.v, VT_R4);
  return V_R4(&out.v);
}

void PictureBoxAdapter::PutI2(const wchar_t* name, int16_t v) {
  host_.Put(name, I2(v));
}

void PictureBoxAdapter::PutR4(const wchar_t* name, float v) {
  host_.Put(name, R4(v));
}

int16_t PictureBoxAdapter::ScaleMode() { return GetI2(L"ScaleMode"); }
void PictureBoxAdapter::SetScaleMode(int16_t v) { PutI2(L"ScaleMode", v); }
float PictureBoxAdapter::ScaleLeft() { return GetR4(L"ScaleLeft"); }
float PictureBoxAdapter::ScaleTop() { return GetR4(L"ScaleTop"); }
float PictureBoxAdapter::ScaleWidth() { return GetR4(L"ScaleWidth"); }
float PictureBoxAdapter::ScaleHeight() { return GetR4(L"ScaleHeight"); }
void PictureBoxAdapter::SetScaleLeft(float v) { PutR4(L"ScaleLeft", v); }
void PictureBoxAdapter::SetScaleTop(float v) { PutR4(L"ScaleTop", v); }
void PictureBoxAdapter::SetScaleWidth(float v) { PutR4(L"ScaleWidth", v); }
void PictureBoxAdapter::SetScaleHeight(float v) { PutR4(L"ScaleHeight", v); }
int16_t PictureBoxAdapter::DrawMode() { return GetI2(L"DrawMode"); }
void PictureBoxAdapter::SetDrawMode(int16_t v) { PutI2(L"DrawMode", v); }
int16_t PictureBoxAdapter::DrawWidth() { return GetI2(L"DrawWidth"); }
void PictureBoxAdapter::SetDrawWidth(int16_t v) { PutI2(L"DrawWidth", v); }

int32_t PictureBoxAdapter::ForeColor() {
  Variant in, out;
  in.v = host_.Get(L"ForeColor");
  ChangeType(&out.v, &in.v, VT_I4);
  return V_I4(&out.v);
}

void PictureBoxAdapter::SetForeColor(int32_t v) {
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_I4;
  V_I4(&value) = v;
  host_.Put(L"ForeColor", value);
}

void PictureBoxAdapter::SetPicture(const PicturePtr& picture) {
  IDispatch* disp = nullptr;
  if (picture) {
    // Only a Win32Picture carries an IPictureDisp; any other picture raises kErrInvalidPicture,
    // while a null picture sends a null dispatch.
    auto* win = dynamic_cast<Win32Picture*>(picture.get());
    if (!win) Raise(kErrInvalidPicture);
    disp = win->disp.Get();
  }
  VARIANT value;  // borrowed reference: Invoke does not take ownership
  VariantInit(&value);
  V_VT(&value) = VT_DISPATCH;
  V_DISPATCH(&value) = disp;
  // Picture is an object property, so it is assigned by reference with DISPATCH_PROPERTYPUTREF.
  host_.Put(L"Picture", value, DISPATCH_PROPERTYPUTREF);
}

PicturePtr PictureBoxAdapter::Image() {
  Variant result;
  result.v = host_.Get(L"Image");
  IUnknown* unknown = nullptr;
  // An empty result gives a Win32Picture with a null pointer; any type other than dispatch,
  // unknown or empty is a type mismatch.
  if (V_VT(&result.v) == VT_DISPATCH) unknown = V_DISPATCH(&result.v);
  else if (V_VT(&result.v) == VT_UNKNOWN) unknown = V_UNKNOWN(&result.v);
  else if (V_VT(&result.v) != VT_EMPTY) Raise(kErrTypeMismatch);
  ComPtr<IPictureDisp> picture;
  // An object that is not a picture raises kErrTypeMismatch.
  if (unknown && FAILED(unknown->QueryInterface(IID_PPV_ARGS(&picture))))
    Raise(kErrTypeMismatch);
  return std::make_shared<Win32Picture>(std::move(picture));
}

void PictureBoxAdapter::SetAutoSize(bool v) {
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_BOOL;
  V_BOOL(&value) = v ? VARIANT_TRUE : VARIANT_FALSE;
  host_.Put(L"AutoSize", value);
}

void PictureBoxAdapter::Line(float x1, float y1, float x2, float y2) {
  // IDispatch takes arguments last first, so the host sees Line(x1, y1, x2, y2).
  VARIANT args[4] = {R4(y2), R4(x2), R4(y1), R4(x1)};
  host_.Call(L"Line", args, 4);
}

// ------------------------------------------------------------------ form

HostFormAdapter::HostFormAdapter(ComPtr<IDispatch> disp) : host_(std::move(disp)) {
  if (!host_.IsNull() && !host_.Has(L"Caption")) Raise(kErrTypeMismatch);
}

std::wstring HostFormAdapter::Caption() {
  Variant in, out;
  in.v = host_.Get(L"Caption");
  ChangeType(&out.v, &in.v, VT_BSTR);
  // A null BSTR reads as an empty string; SysStringLen keeps any embedded NULs.
  return std::wstring(V_BSTR(&out.v) ? V_BSTR(&out.v) : L"",
                      SysStringLen(V_BSTR(&out.v)));
}

void HostFormAdapter::SetCaption(const std::wstring& v) {
  Variant value;
  V_VT(&value.v) = VT_BSTR;
  V_BSTR(&value.v) = SysAllocStringLen(v.data(), static_cast<UINT>(v.size()));
  // The Variant owns the new BSTR and frees it after the call, whether Put succeeds or throws.
  if (!V_BSTR(&value.v)) Raise(7);
  host_.Put(L"Caption", value.v);
}

// ---------------------------------------------------------------- events

void HostEventsAdapter::SignalInformation(double& left, double& right,
                                          double& top, double& bottom,
                                          const std::wstring& title) {
  Variant text;
  V_VT(&text.v) = VT_BSTR;
  V_BSTR(&text.v) = SysAllocStringLen(title.data(), static_cast<UINT>(title.size()));
  if (!V_BSTR(&text.v)) Raise(7);
  VARIANT args[5];
  args[0] = text.v;  // shallow: `text` still owns the string
  // The array is reversed, so the host is called as SignalInformation(left, right, top, bottom,
  // title). The four bounds are passed by reference, so whatever the host writes to them lands in
  // the caller's doubles.
  double* refs[4] = {&bottom, &top, &right, &left};
  for (int i = 0; i < 4; ++i) {
    VariantInit(&args[i + 1]);
    V_VT(&args[i + 1]) = VT_BYREF | VT_R8;
    V_R8REF(&args[i + 1]) = refs[i];
  }
  host_.Call(L"SignalInformation", args, 5);
}

}  // namespace zemtar
