#include "mapserver/com/mapserv_object.h"

#include <oleauto.h>
#include <wrl/client.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "mapserver/com/com_errors.h"
#include "mapserver/com/com_module.h"
#include "mapserver/com/host_adapters.h"
#include "mapserver/mapserver.h"
#include "zemtarsvr_h.h"

namespace zemtar {

using Microsoft::WRL::ComPtr;

namespace {

constexpr int kErrOutOfMemory = 7;
constexpr int kErrArrayFixed = 10;
constexpr int kErrInternal = 51;

[[noreturn]] void OutOfMemory() { Raise(kErrOutOfMemory); }

std::wstring FromBstr(BSTR s) { return std::wstring(s ? s : L"", SysStringLen(s)); }

BSTR ToBstr(const std::wstring& s) {
  BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  if (!b) OutOfMemory();
  return b;
}

void StoreBstr(BSTR* target, const std::wstring& value) {
  BSTR b = ToBstr(value);
  SysFreeString(*target);
  *target = b;
}

VARIANT_BOOL VbBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// --- arrays of text, as a by-reference SAFEARRAY(BSTR) ----------------------

void CheckTextArray(SAFEARRAY* psa) {
  if (!psa) return;
  VARTYPE vt = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(psa, &vt)) || vt != VT_BSTR)
    Raise(kErrTypeMismatch);
}

// All elements of a one-dimensional array, whatever its lower bound; a null
// array is an array without elements.
std::vector<std::wstring> ReadTextArray(SAFEARRAY* psa) {
  std::vector<std::wstring> out;
  if (!psa) return out;
  if (SafeArrayGetDim(psa) != 1) Raise(9);  // Subscript out of range
  ULONG count = psa->rgsabound[0].cElements;
  BSTR* data = nullptr;
  HRESULT hr = SafeArrayAccessData(psa, reinterpret_cast<void**>(&data));
  if (FAILED(hr)) throw ErrorFromHresult(hr);
  try {
    out.reserve(count);
    for (ULONG i = 0; i < count; ++i) out.push_back(FromBstr(data[i]));
  } catch (...) {
    SafeArrayUnaccessData(psa);
    throw;
  }
  SafeArrayUnaccessData(psa);
  return out;
}

// Replaces the host's array with a new one, indexes 0 to n-1, as a
// re-dimension does: the old array is destroyed, not resized in place, so
// any bounds and any number of dimensions it had are gone.
void ReplaceTextArray(SAFEARRAY** ppsa, const std::vector<std::wstring>& values) {
  SAFEARRAY* old = *ppsa;
  if (old && (old->cLocks != 0 ||
              (old->fFeatures & (FADF_FIXEDSIZE | FADF_STATIC | FADF_EMBEDDED |
                                 FADF_AUTO)) != 0))
    Raise(kErrArrayFixed, L"This array is fixed or temporarily locked");
  SAFEARRAY* fresh = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(values.size()));
  if (!fresh) OutOfMemory();
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
    BSTR b = SysAllocStringLen(values[i].data(), static_cast<UINT>(values[i].size()));
    HRESULT hr = b ? SafeArrayPutElement(fresh, &i, b) : E_OUTOFMEMORY;
    SysFreeString(b);  // PutElement stored a copy
    if (FAILED(hr)) {
      SafeArrayDestroy(fresh);
      throw ErrorFromHresult(hr);
    }
  }
  if (old) {
    HRESULT hr = SafeArrayDestroy(old);
    if (FAILED(hr)) {
      SafeArrayDestroy(fresh);
      Raise(kErrArrayFixed, L"This array is fixed or temporarily locked");
    }
  }
  *ppsa = fresh;
}

// --- the object --------------------------------------------------------------

class MapServObject final : public _clsMapServ, public ISupportErrorInfo {
 public:
  explicit MapServObject(Context& ctx) : server_(new MapServer(ctx)) { ObjectCreated(); }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID__clsMapServ) {
      *ppv = static_cast<_clsMapServ*>(this);
    } else if (riid == IID_ISupportErrorInfo) {
      *ppv = static_cast<ISupportErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }

  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID__clsMapServ ? S_OK : S_FALSE;
  }

  // IDispatch, through the type library in this file.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    HRESULT hr = LoadTypeInfo();
    if (FAILED(hr)) return hr;
    *info = typeInfo_.Get();
    (*info)->AddRef();
    return S_OK;
  }
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                             DISPID* ids) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    HRESULT hr = LoadTypeInfo();
    if (FAILED(hr)) return hr;
    return DispGetIDsOfNames(typeInfo_.Get(), names, count, ids);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags,
                      DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                      UINT* argErr) override;

  // _clsMapServ
  STDMETHODIMP AddToFavouriteViews(BSTR* strL) override;
  STDMETHODIMP SafeCall() override;
  STDMETHODIMP SaveFavouriteViews(SAFEARRAY** strL) override;
  STDMETHODIMP LoadFavouriteViews(SAFEARRAY** strFav) override;
  STDMETHODIMP Initialize(BSTR* strCallsign, IDispatch** cMapServerEvents,
                          IDispatch** frmT) override;
  STDMETHODIMP DrawMapFromCorners(IDispatch** picMap, double* x1, double* y1,
                                  double* x2, double* y2,
                                  VARIANT_BOOL* result) override;
  STDMETHODIMP ResizeMap(IDispatch** picMap, double* x1, double* y1, double* x2,
                         double* y2, VARIANT_BOOL* result) override;
  STDMETHODIMP DrawMapFromCentre(IDispatch** picMap, double* x, double* y,
                                 VARIANT_BOOL* result) override;
  STDMETHODIMP GetSupportedFeatures(VARIANT_BOOL* diagonalPan, VARIANT_BOOL* zoomIn,
                                    VARIANT_BOOL* zoomOut, VARIANT_BOOL* zoomAll,
                                    VARIANT_BOOL* controlPanel, BSTR* helpFile,
                                    LONG* helpTopic, BSTR* shortName,
                                    SAFEARRAY** menuCaptions) override;
  STDMETHODIMP ShowControlPanel() override;
  STDMETHODIMP ZoomIn(IDispatch** picMap, VARIANT_BOOL* result) override;
  STDMETHODIMP SpecialMenuOption(IDispatch** picMap, short* index,
                                 VARIANT_BOOL* result) override;
  STDMETHODIMP ZoomAll(IDispatch** picMap, VARIANT_BOOL* result) override;
  STDMETHODIMP ZoomPan(IDispatch** picMap, short* pan, VARIANT_BOOL* result) override;
  STDMETHODIMP ZoomOut(IDispatch** picMap, VARIANT_BOOL* result) override;

 private:
  ~MapServObject() {
    server_.reset();
    ObjectDestroyed();
  }

  HRESULT LoadTypeInfo();

  // Runs one host call: no C++ exception may reach the host. The extra
  // reference keeps the object alive when the host lets go of it while the
  // call is still running (from a callback, or from the message loop that
  // runs while the renderer works).
  template <class F>
  HRESULT Guard(F&& body) {
    AddRef();
    HRESULT hr;
    // The log lines of one call go through one open of the log file.
    Platform& os = ModuleContext().os;
    os.HoldAppendedFile(true);
    try {
      body();
      hr = S_OK;
    } catch (const VbError& e) {
      hr = ReportError(e.number,
                       e.description.empty() ? StandardErrorText(e.number) : e.description,
                       IID__clsMapServ);
    } catch (const std::bad_alloc&) {
      hr = ReportError(kErrOutOfMemory, L"Out of memory", IID__clsMapServ);
    } catch (...) {
      hr = ReportError(kErrInternal, L"Internal error", IID__clsMapServ);
    }
    os.HoldAppendedFile(false);
    Release();
    return hr;
  }

  // A drawing request: the picture box check comes first, as binding a typed
  // argument would.
  template <class F>
  HRESULT Draw(IDispatch** picMap, VARIANT_BOOL* result, F&& request) {
    if (!picMap || !result) return E_POINTER;
    *result = VARIANT_FALSE;
    return Guard([&] {
      PictureBoxAdapter pic(*picMap);
      *result = VbBool(request(pic));
    });
  }

  LONG refs_ = 0;
  std::unique_ptr<MapServer> server_;
  ComPtr<ITypeInfo> typeInfo_;
};

HRESULT MapServObject::LoadTypeInfo() {
  if (typeInfo_) return S_OK;
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, &lib);
  if (FAILED(hr)) return hr;
  return lib->GetTypeInfoOfGuid(IID__clsMapServ, &typeInfo_);
}

STDMETHODIMP MapServObject::Invoke(DISPID id, REFIID riid, LCID, WORD flags,
                                   DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* argErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  HRESULT hr = LoadTypeInfo();
  if (FAILED(hr)) return hr;
  // A method that fails with error info set comes back from DispInvoke as
  // DISP_E_EXCEPTION with the EXCEPINFO filled from that error info (Windows
  // and Wine alike), which is what a late-bound caller expects. The extra
  // reference keeps the type info alive until DispInvoke is done with it,
  // should the host let go of the object during the call.
  AddRef();
  hr = DispInvoke(static_cast<_clsMapServ*>(this), typeInfo_.Get(), id, flags,
                  params, result, excep, argErr);
  Release();
  return hr;
}

// --- favourite views -----------------------------------------------------------

STDMETHODIMP MapServObject::AddToFavouriteViews(BSTR* strL) {
  if (!strL) return E_POINTER;
  return Guard([&] { server_->AddToFavouriteViews(FromBstr(*strL)); });
}

STDMETHODIMP MapServObject::SafeCall() {
  return Guard([&] { server_->SafeCall(); });
}

STDMETHODIMP MapServObject::SaveFavouriteViews(SAFEARRAY** strL) {
  if (!strL) return E_POINTER;
  return Guard([&] {
    CheckTextArray(*strL);
    std::vector<std::wstring> entries;
    // The favourites methods report no failure; an array of more than one
    // dimension is left alone rather than emptying the file.
    try {
      entries = ReadTextArray(*strL);
    } catch (const VbError&) {
      return;
    }
    server_->SaveFavouriteViews(entries);
  });
}

STDMETHODIMP MapServObject::LoadFavouriteViews(SAFEARRAY** strFav) {
  if (!strFav) return E_POINTER;
  return Guard([&] {
    CheckTextArray(*strFav);
    std::vector<std::wstring> entries;
    if (!server_->LoadFavouriteViews(&entries) || entries.empty()) return;
    // The favourites methods report no failure: an array that cannot grow
    // one element at a time (fixed, locked, or of more dimensions) comes
    // back as it was.
    if (*strFav && SafeArrayGetDim(*strFav) != 1) return;
    try {
      ReplaceTextArray(strFav, entries);
    } catch (const VbError&) {
    }
  });
}

// --- initialisation, features, panel ---------------------------------------------

STDMETHODIMP MapServObject::Initialize(BSTR* strCallsign, IDispatch** cMapServerEvents,
                                       IDispatch** frmT) {
  if (!strCallsign || !cMapServerEvents || !frmT) return E_POINTER;
  return Guard([&] {
    auto form = std::make_shared<HostFormAdapter>(*frmT);
    auto events = std::make_shared<HostEventsAdapter>(*cMapServerEvents);
    server_->Initialize(FromBstr(*strCallsign), std::move(events), std::move(form));
  });
}

STDMETHODIMP MapServObject::GetSupportedFeatures(
    VARIANT_BOOL* diagonalPan, VARIANT_BOOL* zoomIn, VARIANT_BOOL* zoomOut,
    VARIANT_BOOL* zoomAll, VARIANT_BOOL* controlPanel, BSTR* helpFile,
    LONG* helpTopic, BSTR* shortName, SAFEARRAY** menuCaptions) {
  if (!diagonalPan || !zoomIn || !zoomOut || !zoomAll || !controlPanel ||
      !helpFile || !helpTopic || !shortName || !menuCaptions)
    return E_POINTER;
  return Guard([&] {
    CheckTextArray(*menuCaptions);
    SupportedFeatures f = server_->GetSupportedFeatures();
    *diagonalPan = VbBool(f.DiagonalPan);
    *zoomIn = VbBool(f.ZoomIn);
    *zoomOut = VbBool(f.ZoomOut);
    *zoomAll = VbBool(f.ZoomAll);
    *controlPanel = VbBool(f.ControlPanel);
    StoreBstr(helpFile, f.HelpFile);
    *helpTopic = f.HelpTopic;
    StoreBstr(shortName, f.ServerShortName);
    ReplaceTextArray(menuCaptions, f.SpecialMenu);
  });
}

STDMETHODIMP MapServObject::ShowControlPanel() {
  return Guard([&] { server_->ShowControlPanel(); });
}

// --- drawing requests ------------------------------------------------------------

STDMETHODIMP MapServObject::DrawMapFromCorners(IDispatch** picMap, double* x1,
                                               double* y1, double* x2, double* y2,
                                               VARIANT_BOOL* result) {
  if (!x1 || !y1 || !x2 || !y2) return E_POINTER;
  return Draw(picMap, result, [&](PictureBox& pic) {
    return server_->DrawMapFromCorners(pic, *x1, *y1, *x2, *y2);
  });
}

STDMETHODIMP MapServObject::ResizeMap(IDispatch** picMap, double* x1, double* y1,
                                      double* x2, double* y2, VARIANT_BOOL* result) {
  if (!x1 || !y1 || !x2 || !y2) return E_POINTER;
  return Draw(picMap, result, [&](PictureBox& pic) {
    return server_->ResizeMap(pic, *x1, *y1, *x2, *y2);
  });
}

STDMETHODIMP MapServObject::DrawMapFromCentre(IDispatch** picMap, double* x,
                                              double* y, VARIANT_BOOL* result) {
  if (!x || !y) return E_POINTER;
  return Draw(picMap, result, [&](PictureBox& pic) {
    return server_->DrawMapFromCentre(pic, *x, *y);
  });
}

STDMETHODIMP MapServObject::ZoomIn(IDispatch** picMap, VARIANT_BOOL* result) {
  return Draw(picMap, result, [&](PictureBox& pic) { return server_->ZoomIn(pic); });
}

STDMETHODIMP MapServObject::ZoomOut(IDispatch** picMap, VARIANT_BOOL* result) {
  return Draw(picMap, result, [&](PictureBox& pic) { return server_->ZoomOut(pic); });
}

STDMETHODIMP MapServObject::ZoomAll(IDispatch** picMap, VARIANT_BOOL* result) {
  return Draw(picMap, result, [&](PictureBox& pic) { return server_->ZoomAll(pic); });
}

STDMETHODIMP MapServObject::ZoomPan(IDispatch** picMap, short* pan,
                                    VARIANT_BOOL* result) {
  if (!pan) return E_POINTER;
  return Draw(picMap, result,
              [&](PictureBox& pic) { return server_->ZoomPan(pic, *pan); });
}

STDMETHODIMP MapServObject::SpecialMenuOption(IDispatch** picMap, short* index,
                                              VARIANT_BOOL* result) {
  if (!index) return E_POINTER;
  return Draw(picMap, result, [&](PictureBox& pic) {
    return server_->SpecialMenuOption(pic, *index);
  });
}

}  // namespace

HRESULT CreateMapServObject(REFIID riid, void** ppv) {
  try {
    auto* object = new MapServObject(ModuleContext());
    object->AddRef();
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();  // gone here when the query failed
    return hr;
  } catch (const VbError& e) {
    return ReportError(e.number, e.description, IID__clsMapServ);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace zemtar
