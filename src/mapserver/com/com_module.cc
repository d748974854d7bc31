#include "mapserver/com/com_module.h"

#include <objbase.h>

#include <memory>

#include "mapserver/com/mapserv_object.h"
#include "platform/win32/win32_platform.h"
#include "windows/win32/view_util.h"
#include "zemtarsvr_h.h"

namespace zemtar {
namespace {

HMODULE g_module = nullptr;
LONG g_objects = 0;
LONG g_locks = 0;

// Created with the first object and deliberately never destroyed: its
// destructor unloads windows and releases COM objects, which must not happen
// under the loader lock in DllMain, and a library that may be unloaded holds
// no windows (see DllCanUnloadNow).
Win32Platform* g_platform = nullptr;
Context* g_context = nullptr;

class ClassFactory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object; its lifetime is the library's.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return CreateMapServObject(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      InterlockedIncrement(&g_locks);
    else
      InterlockedDecrement(&g_locks);
    return S_OK;
  }
};

ClassFactory g_factory;

// The end-to-end tests shorten the renderer time-out through this variable,
// so that a renderer that never ends is tried in seconds. Only digits count,
// and only a shorter time-out than the default: a stray value can never make
// the host wait longer.
uint32_t RendererTimeoutFromEnvironment() {
  wchar_t buf[16];
  DWORD n = GetEnvironmentVariableW(L"ZEMTAR_TEST_RENDERER_TIMEOUT_MS", buf, 16);
  uint32_t ms = 0;
  if (n == 0 || n >= 16) return Context::kDefaultRendererTimeoutMs;
  for (DWORD i = 0; i < n; ++i) {
    if (buf[i] < L'0' || buf[i] > L'9') return Context::kDefaultRendererTimeoutMs;
    ms = ms * 10 + static_cast<uint32_t>(buf[i] - L'0');
    if (ms >= Context::kDefaultRendererTimeoutMs) return Context::kDefaultRendererTimeoutMs;
  }
  return ms > 0 ? ms : Context::kDefaultRendererTimeoutMs;
}

}  // namespace

HMODULE ModuleHandle() { return g_module; }

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(g_module, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void ObjectCreated() { InterlockedIncrement(&g_objects); }
void ObjectDestroyed() { InterlockedDecrement(&g_objects); }

Context& ModuleContext() {
  if (!g_context) {
    std::unique_ptr<Win32Platform> platform(new Win32Platform(g_module));
    g_context = new Context(*platform);
    g_platform = platform.release();
    g_context->RendererTimeoutMs = RendererTimeoutFromEnvironment();
  }
  return *g_context;
}

}  // namespace zemtar

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) zemtar::g_module = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_clsMapServ) return CLASS_E_CLASSNOTAVAILABLE;
  return zemtar::g_factory.QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() {
  using namespace zemtar;
  if (g_objects != 0 || g_locks != 0) return S_FALSE;
  // The panel and the about window outlive the object that opened them; their
  // window procedures live in this library.
  if (g_context && (g_context->panel || g_context->about)) return S_FALSE;
  // A window closed from its own handler is destroyed a little later.
  if (AnyViewWindow()) return S_FALSE;
  return S_OK;
}
