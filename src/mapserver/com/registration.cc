// Self-registration. The class goes per machine (HKLM\Software\Classes) when
// the caller may write there, otherwise per user (HKCU\Software\Classes, the
// type library with RegisterTypeLibForUser), so that a user without
// administrator rights can still install the server for himself.
//
// Setting the environment variable ZEMTARSVR_REGISTER_PER_USER=1 before
// DllRegisterServer runs forces the per-user branch. Tests use it under Wine,
// where every process is an administrator.
#include <windows.h>
#include <oleauto.h>
#include <olectl.h>
#include <wrl/client.h>

#include <string>

#include "mapserver/com/com_module.h"
#include "zemtarsvr_h.h"

// Present in oleaut32 since Vista, missing from the MinGW headers.
extern "C" {
// Writes the type library's keys under the current user's classes rather than the machine's, for
// the per-user branch of RegisterIn.
HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* lib, OLECHAR* path, OLECHAR* helpDir);
HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor,
                                        LCID lcid, SYSKIND syskind);
}

namespace zemtar {
namespace {

using Microsoft::WRL::ComPtr;

// Used three ways: as the default value of the CLSID key, as the value under its ProgID subkey,
// and as the name of the ProgID key itself.
const wchar_t kProgId[] = L"ZEMTARsvr.clsMapServ";
// These numbers must agree with the "1.0" written in TypeLibKey and in the VERSION entry, since
// the unregister calls look the library up by them.
const WORD kLibMajor = 1, kLibMinor = 0;
#ifdef _WIN64
// A 64-bit build registers and removes only win64 type library entries, and a 32-bit build only
// win32 ones.
const SYSKIND kSysKind = SYS_WIN64;
const wchar_t kSysKindName[] = L"win64";
#else
const SYSKIND kSysKind = SYS_WIN32;
const wchar_t kSysKindName[] = L"win32";
#endif

// A braced GUID is 38 characters plus the terminator, so 40 is enough.
std::wstring GuidText(REFGUID guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

// The key is built once, on first use. It is relative to a root, so the same path serves both HKLM
// and HKCU.
const std::wstring& ClsidKey() {
  static const std::wstring key = L"Software\\Classes\\CLSID\\" + GuidText(CLSID_clsMapServ);
  return key;
}

const std::wstring& ProgIdKey() {
  static const std::wstring key = std::wstring(L"Software\\Classes\\") + kProgId;
  return key;
}

// For a 32-bit build this is Software\Classes\TypeLib\<libid>\1.0\0\win32, where 0 is the LCID.
// UnregisterIn checks for it before removing the library.
const std::wstring& TypeLibKey() {
  static const std::wstring key = L"Software\\Classes\\TypeLib\\" +
                                  GuidText(LIBID_ZEMTARsvr) + L"\\1.0\\0\\" +
                                  kSysKindName;
  return key;
}

// A null name sets the key's default value. The size in bytes counts the terminator, so
// "Apartment" (9 characters) takes 20 bytes.
HRESULT SetValue(HKEY root, const std::wstring& subkey, const wchar_t* name,
                 const std::wstring& value) {
  HKEY key;
  LONG rc = RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  return HRESULT_FROM_WIN32(rc);
}

// A key that cannot be opened for reading counts as absent.
bool KeyExists(HKEY root, const std::wstring& subkey) {
  HKEY key;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

HRESULT DeleteTree(HKEY root, const std::wstring& subkey) {
  LONG rc = RegDeleteTreeW(root, subkey.c_str());
  // Deleting a key that is already gone succeeds, so unregistering twice reports no error.
  return rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

// Stops at the first failed write. The type library is loaded with REGKIND_NONE so that only the
// chosen call below registers it. Keys already written are left for the caller to remove.
HRESULT RegisterIn(HKEY root, bool perUser, const std::wstring& path) {
  const std::wstring clsid = GuidText(CLSID_clsMapServ);
  const std::wstring& key = ClsidKey();
  struct Entry {
    std::wstring subkey;
    const wchar_t* name;
    std::wstring value;
  } entries[] = {
      {key, nullptr, kProgId},
      {key + L"\\InprocServer32", nullptr, path},
      {key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {key + L"\\ProgID", nullptr, kProgId},
      {key + L"\\TypeLib", nullptr, GuidText(LIBID_ZEMTARsvr)},
      {key + L"\\VERSION", nullptr, L"1.0"},
      {ProgIdKey(), nullptr, kProgId},
      {ProgIdKey() + L"\\CLSID", nullptr, clsid},
  };
  for (const Entry& e : entries) {
    HRESULT hr = SetValue(root, e.subkey, e.name, e.value);
    if (FAILED(hr)) return hr;
  }
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
  if (FAILED(hr)) return hr;
  OLECHAR* file = const_cast<OLECHAR*>(path.c_str());
  return perUser ? RegisterTypeLibForUser(lib.Get(), file, nullptr)
                 : RegisterTypeLib(lib.Get(), file, nullptr);
}

// Removes what RegisterIn wrote; absent keys are not an error.
HRESULT UnregisterIn(HKEY root, bool perUser) {
  HRESULT result = S_OK;
  if (KeyExists(root, TypeLibKey())) {
    HRESULT hr =
        perUser ? UnRegisterTypeLibForUser(LIBID_ZEMTARsvr, kLibMajor, kLibMinor, 0, kSysKind)
                : UnRegisterTypeLib(LIBID_ZEMTARsvr, kLibMajor, kLibMinor, 0, kSysKind);
    if (FAILED(hr)) result = hr;
  }
  // Both trees are deleted even after an earlier failure, and the first failure is the one kept.
  for (const std::wstring* subkey : {&ClsidKey(), &ProgIdKey()}) {
    HRESULT hr = DeleteTree(root, *subkey);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

bool PerUserForced() {
  wchar_t value[8];
  DWORD n = GetEnvironmentVariableW(L"ZEMTARSVR_REGISTER_PER_USER", value, 8);
  // The call returns the value's length without its terminator, so only the exact text "1" passes:
  // "10" gives 2 and an unset variable gives 0.
  return n == 1 && value[0] == L'1';
}

bool IsAccessDenied(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) || hr == TYPE_E_REGISTRYACCESS;
}

}  // namespace
}  // namespace zemtar

STDAPI DllRegisterServer() {
  using namespace zemtar;
  const std::wstring path = ModulePath();
  // The path becomes the InprocServer32 value and is the file the type library is loaded from.
  if (path.empty()) return SELFREG_E_CLASS;
  if (!PerUserForced()) {
    HRESULT hr = RegisterIn(HKEY_LOCAL_MACHINE, false, path);
    if (SUCCEEDED(hr)) return S_OK;
    // Leave no half registration behind.
    UnregisterIn(HKEY_LOCAL_MACHINE, false);
    // Only an access denial falls through to per-user registration. Any other machine failure is
    // returned as it is.
    if (!IsAccessDenied(hr)) return hr;
  }
  HRESULT hr = RegisterIn(HKEY_CURRENT_USER, true, path);
  if (FAILED(hr)) UnregisterIn(HKEY_CURRENT_USER, true);
  return hr;
}

STDAPI DllUnregisterServer() {
  using namespace zemtar;
  // Both roots are cleaned, since the server may have been registered in either. A machine failure
  // is reported ahead of a user one.
  HRESULT machine = UnregisterIn(HKEY_LOCAL_MACHINE, false);
  HRESULT user = UnregisterIn(HKEY_CURRENT_USER, true);
  return FAILED(machine) ? machine : user;
}
