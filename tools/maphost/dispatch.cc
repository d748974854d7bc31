/*
 * Implements the argument and result helpers of DispCall and a name-table IDispatch. Invoke
 * accepts only DISPIDs found in the table, replaces a null DISPPARAMS with an empty one, sets the
 * result to VT_EMPTY, and hands a DispCall to the subclass's Call. Call reads arguments through
 * the Get helpers, which coerce each by value, writes its answer through one Return helper, or
 * fails with Raise. Utf8 and Wide convert between UTF-16 and UTF-8.
 */
#include "dispatch.h"

#include <olectl.h>

namespace maphost {

// i must be below Count(). VariantCopyInd dereferences a ByRef argument, so a caller's variable is
// converted without being changed. On failure ArgError turns call order back into dispatch order:
// with 3 arguments, i = 0 reports 2.
HRESULT DispCall::Get(UINT i, VARTYPE vt, VARIANT* out) const {
  VariantInit(out);
  VARIANT plain;
  VariantInit(&plain);
  HRESULT hr = VariantCopyInd(&plain, Arg(i));
  if (SUCCEEDED(hr)) hr = VariantChangeType(out, &plain, 0, vt);
  VariantClear(&plain);
  return FAILED(hr) ? ArgError(i, hr) : S_OK;
}

HRESULT DispCall::GetDouble(UINT i, double* v) const {
  VARIANT x;
  HRESULT hr = Get(i, VT_R8, &x);
  if (SUCCEEDED(hr)) *v = x.dblVal;
  return hr;
}

HRESULT DispCall::GetFloat(UINT i, float* v) const {
  VARIANT x;
  HRESULT hr = Get(i, VT_R4, &x);
  if (SUCCEEDED(hr)) *v = x.fltVal;
  return hr;
}

HRESULT DispCall::GetShort(UINT i, short* v) const {
  VARIANT x;
  HRESULT hr = Get(i, VT_I2, &x);
  if (SUCCEEDED(hr)) *v = x.iVal;
  return hr;
}

HRESULT DispCall::GetLong(UINT i, LONG* v) const {
  VARIANT x;
  HRESULT hr = Get(i, VT_I4, &x);
  if (SUCCEEDED(hr)) *v = x.lVal;
  return hr;
}

HRESULT DispCall::GetBool(UINT i, bool* v) const {
  VARIANT x;
  HRESULT hr = Get(i, VT_BOOL, &x);
  if (SUCCEEDED(hr)) *v = x.boolVal != VARIANT_FALSE;
  return hr;
}

// The length comes from SysStringLen, so embedded nulls are kept. VariantClear frees the BSTR made
// by the conversion.
HRESULT DispCall::GetText(UINT i, std::wstring* v) const {
  VARIANT x;
  HRESULT hr = Get(i, VT_BSTR, &x);
  if (SUCCEEDED(hr)) {
    v->assign(x.bstrVal ? x.bstrVal : L"", SysStringLen(x.bstrVal));
    VariantClear(&x);
  }
  return hr;
}

// result_ is null when the caller wants no result, and the value is then dropped. VariantInit does
// not free an earlier value, so each call should return at most once.
void DispCall::ReturnDouble(double v) const {
  if (!result_) return;
  VariantInit(result_);
  result_->vt = VT_R8;
  result_->dblVal = v;
}

void DispCall::ReturnFloat(float v) const {
  if (!result_) return;
  VariantInit(result_);
  result_->vt = VT_R4;
  result_->fltVal = v;
}

void DispCall::ReturnShort(short v) const {
  if (!result_) return;
  VariantInit(result_);
  result_->vt = VT_I2;
  result_->iVal = v;
}

void DispCall::ReturnLong(LONG v) const {
  if (!result_) return;
  VariantInit(result_);
  result_->vt = VT_I4;
  result_->lVal = v;
}

void DispCall::ReturnBool(bool v) const {
  if (!result_) return;
  VariantInit(result_);
  result_->vt = VT_BOOL;
  result_->boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
}

void DispCall::ReturnText(const std::wstring& v) const {
  if (!result_) return;
  VariantInit(result_);
  result_->vt = VT_BSTR;
  // The new BSTR becomes the caller's, to be freed through the VARIANT.
  result_->bstrVal = SysAllocStringLen(v.data(), static_cast<UINT>(v.size()));
}

// With nowhere to put it, the reference handed over is released so the object is not kept alive.
void DispCall::ReturnDispatch(IDispatch* v) const {
  if (!result_) {
    if (v) v->Release();
    return;
  }
  VariantInit(result_);
  result_->vt = VT_DISPATCH;
  result_->pdispVal = v;
}

// The number becomes a control-facility error code, so 5 gives 0x800A0005. Zeroing first leaves
// the deferred-fill callback and help fields null, and the caller owns both BSTRs.
HRESULT DispCall::Raise(int number, const wchar_t* description) const {
  if (excep_) {
    ZeroMemory(excep_, sizeof *excep_);
    excep_->scode = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, number);
    excep_->bstrSource = SysAllocString(L"maphost");
    excep_->bstrDescription = SysAllocString(description);
  }
  return DISP_E_EXCEPTION;
}

// Both interfaces return the same pointer, so asking either one for IUnknown yields the same
// identity.
STDMETHODIMP DispatchObject::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch) {
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) DispatchObject::AddRef() { return InterlockedIncrement(&refs_); }

// Returns the local count, because the object may already be deleted. Deletion goes through the
// virtual destructor.
STDMETHODIMP_(ULONG) DispatchObject::Release() {
  ULONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return n;
}

STDMETHODIMP DispatchObject::GetTypeInfoCount(UINT* n) {
  if (!n) return E_POINTER;
  *n = 0;
  return S_OK;
}

STDMETHODIMP DispatchObject::GetTypeInfo(UINT, LCID, ITypeInfo** ti) {
  if (ti) *ti = nullptr;
  return DISP_E_BADINDEX;
}

// Every id is first set to DISPID_UNKNOWN. The member name is matched case-insensitively, and when
// named arguments follow, its id is still filled in but the call fails. {"Foo","x"} gives ids[0] =
// Foo's id, ids[1] = DISPID_UNKNOWN and DISP_E_UNKNOWNNAME. A count of 0 returns S_OK.
STDMETHODIMP DispatchObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count,
                                           LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  // Named arguments are not part of any member here: only the member name
  // can be known.
  if (count > 1) hr = DISP_E_UNKNOWNNAME;
  if (count >= 1) {
    hr = DISP_E_UNKNOWNNAME;
    for (const auto& [name, id] : names_) {
      if (_wcsicmp(name.c_str(), names[0]) == 0) {
        ids[0] = id;
        hr = count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
        break;
      }
    }
  }
  return hr;
}

STDMETHODIMP DispatchObject::Invoke(DISPID id, REFIID, LCID, WORD flags,
                                    DISPPARAMS* params, VARIANT* result,
                                    EXCEPINFO* excep, UINT* argErr) {
  bool known = false;
  // A linear scan of the table. The riid and locale are ignored, and Call decides what get, put
  // and method mean for each id.
  for (const auto& entry : names_) known = known || entry.second == id;
  if (!known) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // Ensures DispCall never holds a null DISPPARAMS.
  if (!params) params = &none;
  if (result) VariantInit(result);
  return Call(id, DispCall(flags, params, result, excep, argErr));
}

// Makes two passes, one to measure and one to fill. An empty string returns early, so a zero
// length is never passed to the conversion.
std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()),
                              nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(),
                      n, nullptr, nullptr);
  return s;
}

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
                              nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

}  // namespace maphost
