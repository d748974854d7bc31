/*
 * Probes an IDispatch server through COM's generic calls and records every answer in one JSON
 * object: a balanced AddRef/Release pair, QueryInterface for five interfaces with an identity
 * check on each, the type-information calls, ISupportErrorInfo, and then the class factory
 * obtained from COM by CLSID. Order matters: the interface GUID from GetTypeAttr is what
 * ISupportErrorInfo is asked about, and DllCanUnloadNow is sampled once between LockServer(TRUE)
 * and LockServer(FALSE) and once more at the end, after every factory-made object has been
 * released.
 */
#include "com_probe.h"

#include <oaidl.h>
#include <ocidl.h>
#include <wrl/client.h>

#include "dispatch.h"

namespace maphost {

using Microsoft::WRL::ComPtr;
using nlohmann::json;

namespace {

// HRESULTs go into JSON as unsigned numbers, so E_NOINTERFACE (0x80004002) appears as 2147500034
// rather than a negative value.
uint32_t Code(HRESULT hr) { return static_cast<uint32_t>(hr); }

// The server library's DllCanUnloadNow, as COM calls it when the host asks
// to free unused libraries; 0xFFFFFFFF when the library or function is not
// found.
uint32_t CanUnloadNow(IDispatch* server) {
  // The library that holds the object's function table.
  void* table = *reinterpret_cast<void**>(server);
  HMODULE lib = nullptr;
  // The first word of a COM object is its function-table pointer. FROM_ADDRESS finds the module
  // that contains that address, and UNCHANGED_REFCOUNT means no FreeLibrary is owed.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(table), &lib))
    return 0xFFFFFFFF;
  auto fn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(lib, "DllCanUnloadNow")));
  return fn ? Code(fn()) : 0xFFFFFFFF;
}

}  // namespace

json ProbeCom(IDispatch* server, REFCLSID clsid) {
  json out;
  // Reference counts: each answers the count after the call.
  const ULONG up = server->AddRef();
  // Release undoes the AddRef just made. An object held once answers 2 and then 1.
  const ULONG down = server->Release();
  out["addRef"] = up;
  out["release"] = down;

  // Interfaces, and that each is the same object.
  ComPtr<IUnknown> identity;
  // This IUnknown pointer is the object's identity. Each interface found below is asked for
  // IUnknown again and compared against it.
  server->QueryInterface(IID_PPV_ARGS(&identity));
  struct Named {
    const char* name;
    IID iid;
  } const interfaces[] = {{"IUnknown", IID_IUnknown},
                          {"IDispatch", IID_IDispatch},
                          {"ISupportErrorInfo", IID_ISupportErrorInfo},
                          {"IClassFactory", IID_IClassFactory},
                          {"IPersist", IID_IPersist}};
  json qi = json::object();
  for (const Named& n : interfaces) {
    ComPtr<IUnknown> p;
    HRESULT hr = server->QueryInterface(n.iid, reinterpret_cast<void**>(p.GetAddressOf()));
    json entry = {{"hresult", Code(hr)}};
    if (p) {
      ComPtr<IUnknown> back;
      p->QueryInterface(IID_PPV_ARGS(&back));
      entry["sameObject"] = back.Get() == identity.Get();
    }
    qi[n.name] = entry;
  }
  out["queryInterface"] = qi;

  // Type information.
  UINT count = 99;
  // The count starts at 99 so that a call which never writes it stays visible. The field is the
  // pair [hresult, count].
  out["typeInfoCount"] = {Code(server->GetTypeInfoCount(&count)), count};
  ComPtr<ITypeInfo> info;
  HRESULT hr = server->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info);
  json ti = {{"hresult", Code(hr)}};
  // Stays IID_NULL when there is no type information, so ISupportErrorInfo is then asked about
  // IID_NULL.
  IID iface = IID_NULL;
  if (info) {
    BSTR name = nullptr;
    if (SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr))) {
      ti["name"] = Utf8(name ? name : L"");
      SysFreeString(name);
    }
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
      iface = attr->guid;
      wchar_t guid[40] = {};
      StringFromGUID2(attr->guid, guid, 40);
      ti["guid"] = Utf8(guid);
      ti["functions"] = attr->cFuncs;
      info->ReleaseTypeAttr(attr);
    }
  }
  out["typeInfo"] = ti;
  ComPtr<ITypeInfo> none;
  out["typeInfoBadIndex"] = Code(server->GetTypeInfo(1, LOCALE_USER_DEFAULT, &none));
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"SafeCall")};
  DISPID id = 0;
  // Passes a riid other than IID_NULL and records how the server answers it.
  out["idsOfNamesOtherInterface"] =
      Code(server->GetIDsOfNames(IID_IDispatch, names, 1, LOCALE_USER_DEFAULT, &id));

  ComPtr<ISupportErrorInfo> errors;
  if (SUCCEEDED(server->QueryInterface(IID_PPV_ARGS(&errors))))
    out["supportsErrorInfo"] = {Code(errors->InterfaceSupportsErrorInfo(iface)),
                                Code(errors->InterfaceSupportsErrorInfo(IID_IPersist))};

  // The class factory, as COM hands it out.
  ComPtr<IClassFactory> factory;
  // The factory stays null when COM cannot load or find the in-process class, and only the hresult
  // is recorded.
  hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory));
  json cf = {{"hresult", Code(hr)}};
  if (factory) {
    // The lock comes first so that the unload answer between the two calls shows whether the lock
    // is counted.
    cf["lock"] = Code(factory->LockServer(TRUE));
    cf["canUnloadWhileLocked"] = CanUnloadNow(server);
    cf["unlock"] = Code(factory->LockServer(FALSE));
    ComPtr<IUnknown> aggregated;
    // Passes the probed object as outer unknown with IID_IUnknown, recording whether the class
    // accepts aggregation.
    cf["aggregated"] = Code(factory->CreateInstance(identity.Get(), IID_IUnknown,
                                                    reinterpret_cast<void**>(aggregated.GetAddressOf())));
    ComPtr<IUnknown> other;
    cf["otherInterface"] = Code(factory->CreateInstance(
        nullptr, IID_IClassFactory, reinterpret_cast<void**>(other.GetAddressOf())));
    ComPtr<IDispatch> second;
    cf["create"] = Code(factory->CreateInstance(nullptr, IID_PPV_ARGS(&second)));
    // True only when a second instance was made and is a different pointer from the probed object.
    cf["distinct"] = second && second.Get() != server;
  }
  out["classFactory"] = cf;
  // Taken after the factory and all created instances have been released, while the caller still
  // holds the server.
  out["canUnloadWhileInUse"] = CanUnloadNow(server);
  return out;
}

}  // namespace maphost
