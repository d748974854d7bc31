// Hand-written IDispatch objects: a name table instead of a type library, so
// that the stand-in host answers late-bound calls the way a VB object does.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <utility>
#include <vector>

namespace maphost {

// One call as Invoke receives it, with the arguments in call order.
class DispCall {
 public:
  DispCall(WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
           UINT* argErr)
      : flags_(flags), params_(params), result_(result), excep_(excep),
        argErr_(argErr) {}

  bool IsGet() const { return (flags_ & DISPATCH_PROPERTYGET) != 0; }
  bool IsPut() const {
    return (flags_ & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  }
  bool IsMethod() const { return (flags_ & DISPATCH_METHOD) != 0; }
  UINT Count() const { return params_ ? params_->cArgs : 0; }
  // i-th argument in call order (dispatch stores them reversed). For a put,
  // the value is argument Count() - 1.
  VARIANT* Arg(UINT i) const { return &params_->rgvarg[params_->cArgs - 1 - i]; }

  // Converts argument i by value as VB coerces a typed parameter; on failure
  // returns the conversion's HRESULT and points puArgErr at the argument.
  HRESULT Get(UINT i, VARTYPE vt, VARIANT* out) const;
  HRESULT GetDouble(UINT i, double* v) const;
  HRESULT GetFloat(UINT i, float* v) const;
  HRESULT GetShort(UINT i, short* v) const;
  HRESULT GetLong(UINT i, LONG* v) const;
  HRESULT GetBool(UINT i, bool* v) const;
  HRESULT GetText(UINT i, std::wstring* v) const;

  VARIANT* Result() const { return result_; }
  void ReturnDouble(double v) const;
  void ReturnFloat(float v) const;
  void ReturnShort(short v) const;
  void ReturnLong(LONG v) const;
  void ReturnBool(bool v) const;
  void ReturnText(const std::wstring& v) const;
  // Takes over one reference.
  void ReturnDispatch(IDispatch* v) const;

  // A trappable run-time error, as a VB object raises it.
  HRESULT Raise(int number, const wchar_t* description) const;
  HRESULT ArgError(UINT i, HRESULT hr) const {
    if (argErr_) *argErr_ = params_->cArgs - 1 - i;
    return hr;
  }

 private:
  WORD flags_;
  DISPPARAMS* params_;
  VARIANT* result_;
  EXCEPINFO* excep_;
  UINT* argErr_;
};

// Reference-counted IDispatch with a fixed, case-insensitive name table.
class DispatchObject : public IDispatch {
 public:
  explicit DispatchObject(std::vector<std::pair<std::wstring, DISPID>> names)
      : names_(std::move(names)) {}
  virtual ~DispatchObject() = default;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetTypeInfoCount(UINT* n) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ti) override;
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                             DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* excep, UINT* argErr) override;

 protected:
  virtual HRESULT Call(DISPID id, const DispCall& call) = 0;

 private:
  LONG refs_ = 1;
  std::vector<std::pair<std::wstring, DISPID>> names_;
};

std::string Utf8(const std::wstring& w);
std::wstring Wide(const std::string& s);

}  // namespace maphost
