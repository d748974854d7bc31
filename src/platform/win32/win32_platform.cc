#include "platform/win32/win32_platform.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <olectl.h>
#include <commctrl.h>

// Platform has members of these names; keep the ANSI/wide macros away.

#include <algorithm>
#include <vector>

#include "common/error.h"
#include "platform/win32/win32_picture.h"
#include "windows/win32/views.h"

namespace zemtar {

namespace {

// The full path of `path`; empty when the system cannot make one.
std::wstring FullPath(const std::wstring& path) {
  std::vector<wchar_t> buf(MAX_PATH);
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  }
  return n && n < buf.size() ? std::wstring(buf.data(), n) : std::wstring();
}

std::wstring SystemErrorText(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0,
                           nullptr);
  std::wstring out;
  if (n && text) out.assign(text, n);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == L'\r' || out.back() == L'\n' || out.back() == L' '))
    out.pop_back();
  if (out.empty()) out = L"System error " + std::to_wstring(code);
  return out;
}

// Win32 file errors as the automation numbers that callers and the host know.
[[noreturn]] void RaiseFileError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      Raise(kErrFileNotFound);
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      Raise(kErrPathNotFound);
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      Raise(kErrPathFileAccess);
    default:
      Raise(kErrPathFileAccess, SystemErrorText(code));
  }
}

// Writes all bytes to an open handle; false with GetLastError set otherwise.
bool WriteAll(HANDLE h, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    done += written;
  }
  return true;
}

// Opens an existing file for reading without keeping others from writing,
// renaming or deleting it: another program (or another session of the
// server) may replace the file while it is read; the rename goes through
// and this read keeps the old contents whole.
HANDLE OpenToRead(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

SYSTEMTIME ToSystemTime(const LocalTime& t) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.day);
  st.wHour = static_cast<WORD>(t.hour);
  st.wMinute = static_cast<WORD>(t.minute);
  st.wSecond = static_cast<WORD>(t.second);
  // A round trip fills in the day of the week for formats that name it.
  FILETIME ft;
  if (SystemTimeToFileTime(&st, &ft)) FileTimeToSystemTime(&ft, &st);
  return st;
}

std::wstring QueryVersionString(const std::vector<BYTE>& block, const wchar_t* prefix,
                                const wchar_t* name) {
  std::wstring sub = std::wstring(prefix) + name;
  wchar_t* value = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block.data(), sub.c_str(), reinterpret_cast<void**>(&value), &len) ||
      !value || len == 0)
    return L"";
  std::wstring out(value, len);
  while (!out.empty() && out.back() == L'\0') out.pop_back();
  return out;
}

BOOL CALLBACK FindTopmostWindow(HWND h, LPARAM found) {
  wchar_t cls[32] = {};
  GetClassNameW(h, cls, 32);
  if (!IsWindowVisible(h) || !(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) ||
      _wcsicmp(cls, TOOLTIPS_CLASSW) == 0)
    return TRUE;
  *reinterpret_cast<HWND*>(found) = h;
  return FALSE;
}

// The owner of a message box: the window the user works in on this thread
// (the host's main window, or one of the server's), so that the box comes
// up above it and keeps it waiting. A topmost window of this thread (the
// about window) would cover a box owned by a window below it, so such a
// window owns the box instead.
HWND MessageBoxOwner() {
  HWND owner = GetActiveWindow();
  if (owner && (GetWindowLongW(owner, GWL_EXSTYLE) & WS_EX_TOPMOST)) return owner;
  HWND topmost = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindTopmostWindow,
                    reinterpret_cast<LPARAM>(&topmost));
  return topmost ? topmost : owner;
}

}  // namespace

Win32Platform::Win32Platform(HINSTANCE__* module) : module_(module) {}

std::wstring Win32Platform::ModulePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(module_, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return L"";
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

std::wstring Win32Platform::LibraryFolder() {
  std::wstring path = ModulePath();
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash);
}

std::wstring Win32Platform::ModuleName() {
  std::wstring path = ModulePath();
  size_t slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

VersionFields Win32Platform::Version() {
  // The loaded library's file cannot change under it: read once.
  if (!version_) version_ = ReadVersion();
  return *version_;
}

VersionFields Win32Platform::ReadVersion() {
  VersionFields v;
  std::wstring path = ModulePath();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return v;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return v;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed &&
      len >= sizeof(VS_FIXEDFILEINFO)) {
    v.major = HIWORD(fixed->dwFileVersionMS);
    v.minor = LOWORD(fixed->dwFileVersionMS);
    v.revision = HIWORD(fixed->dwFileVersionLS);
  }
  struct Translation {
    WORD language, codePage;
  }* tr = nullptr;
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                     reinterpret_cast<void**>(&tr), &len) &&
      tr && len >= sizeof(Translation)) {
    wchar_t prefix[40];
    swprintf(prefix, 40, L"\\StringFileInfo\\%04x%04x\\", tr->language, tr->codePage);
    v.company = QueryVersionString(block, prefix, L"CompanyName");
    v.legalCopyright = QueryVersionString(block, prefix, L"LegalCopyright");
  }
  return v;
}

void Win32Platform::ShowMessage(const std::wstring& text, const std::wstring& caption,
                               unsigned flags) {
  MessageBoxW(MessageBoxOwner(), text.c_str(),
              caption.empty() ? L"ZEMTARsvr" : caption.c_str(), flags);
}

std::wstring Win32Platform::GetSetting(const std::wstring& app, const std::wstring& section,
                                       const std::wstring& key, const std::wstring& def) {
  std::wstring subkey = L"Software\\VB and VBA Program Settings\\" + app + L"\\" + section;
  const DWORD kinds = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  DWORD bytes = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, subkey.c_str(), key.c_str(), kinds,
                              nullptr, nullptr, &bytes);
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return def;
    if (rc != ERROR_SUCCESS) Raise(kErrInvalidProcCall, SystemErrorText(rc));
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1);
    DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    rc = RegGetValueW(HKEY_CURRENT_USER, subkey.c_str(), key.c_str(), kinds, nullptr,
                      buf.data(), &got);
    if (rc == ERROR_MORE_DATA) continue;  // the value grew in between
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return def;
    if (rc != ERROR_SUCCESS) Raise(kErrInvalidProcCall, SystemErrorText(rc));
    std::wstring value(buf.data(), got / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return value;
  }
  Raise(kErrInvalidProcCall, SystemErrorText(ERROR_MORE_DATA));
}

std::wstring Win32Platform::ProfileRead(const std::wstring& section, const std::wstring& key,
                                        const std::wstring& def, unsigned bufferSize,
                                        const std::wstring& file) {
  if (bufferSize == 0) return L"";
  std::vector<wchar_t> buf(bufferSize, L'\0');
  DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), def.c_str(), buf.data(),
                                     bufferSize, file.c_str());
  return std::wstring(buf.data(), std::min<DWORD>(n, bufferSize));
}

bool Win32Platform::ProfileWrite(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& value, const std::wstring& file) {
  return WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(),
                                    file.c_str()) != 0;
}

bool Win32Platform::SpecialFolder(int csidl, std::wstring* path) {
  wchar_t buf[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf) != S_OK) return false;
  *path = buf;
  return true;
}

unsigned Win32Platform::TempPath(unsigned bufferSize, std::wstring* buffer) {
  buffer->assign(bufferSize, L'\0');
  return GetTempPathW(bufferSize, bufferSize ? &(*buffer)[0] : nullptr);
}

bool Win32Platform::CanOpenForReading(const std::wstring& path) {
  if (path.empty()) return false;
  HANDLE h = OpenToRead(path);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool isFile = GetFileInformationByHandle(h, &info) &&
                !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  return isFile;
}

bool Win32Platform::FindEntry(const std::wstring& path) {
  // A plain name is one attribute query; a directory search (which Wine
  // answers by reading the whole folder) is kept for patterns and for
  // names ending in a separator, which a search never finds.
  if (!path.empty() && path.find_first_of(L"*?") == std::wstring::npos &&
      path.back() != L'\\' && path.back() != L'/')
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(path.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

bool Win32Platform::StampOf(const std::wstring& path, FileStamp* stamp) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  stamp->written = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                   data.ftLastWriteTime.dwLowDateTime;
  stamp->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

void Win32Platform::CreateFolder(const std::wstring& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr)) RaiseFileError(GetLastError());
}

bool Win32Platform::AppendToFile(const std::wstring& path, const std::string& prefixIfNew,
                                 const std::string& bytes, long* errorNumber,
                                 std::wstring* errorText) {
  DWORD err = 0;
  if (heldFile_ && path == heldPath_) {
    if (!WriteAll(heldFile_, bytes)) err = GetLastError();
  } else {
    CloseHeldFile();
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (holds_ ? FILE_SHARE_DELETE : 0);
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, share, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      err = GetLastError();
    } else {
      const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
      if (created && !prefixIfNew.empty() && !WriteAll(h, prefixIfNew)) err = GetLastError();
      if (err == 0 && !WriteAll(h, bytes)) err = GetLastError();
      if (holds_ && err == 0) {
        heldFile_ = h;
        heldPath_ = path;
      } else {
        CloseHandle(h);
      }
    }
  }
  if (err == 0) return true;
  CloseHeldFile();
  *errorNumber = static_cast<long>(err);
  *errorText = SystemErrorText(err);
  return false;
}

void Win32Platform::HoldAppendedFile(bool hold) {
  holds_ += hold ? 1 : -1;
  if (holds_ <= 0) {
    holds_ = 0;
    CloseHeldFile();
  }
}

void Win32Platform::CloseHeldFile() {
  if (heldFile_) CloseHandle(heldFile_);
  heldFile_ = nullptr;
  heldPath_.clear();
}

void Win32Platform::CloseHeldFileIfSame(const std::wstring& path) {
  if (!heldFile_) return;
  // Two spellings of one file: compared as full paths, letter case aside.
  auto full = [](const std::wstring& p) {
    const std::wstring f = FullPath(p);
    return f.empty() ? p : f;
  };
  const std::wstring a = full(path), b = full(heldPath_);
  if (CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                           static_cast<int>(b.size()), TRUE) == CSTR_EQUAL)
    CloseHeldFile();
}

void Win32Platform::ReplaceFileContents(const std::wstring& path, const std::string& bytes,
                                        Durability durability) {
  // The held log file stays open unless it is this very file.
  CloseHeldFileIfSame(path);
  size_t slash = path.find_last_of(L"\\/");
  std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
  // The new content goes to a file of a new name in the same folder, so that
  // the final move is a rename on one volume and never leaves a partial
  // file. The name is the system's temporary-file pattern with a number of
  // our own choosing, made with one open: a name in use is skipped.
  wchar_t temp[MAX_PATH + 16];
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD err = 0;
  static unsigned counter = 0;
  const unsigned seed = GetTickCount() ^ (GetCurrentProcessId() << 4);
  for (unsigned tries = 0; tries < 0x10000 && h == INVALID_HANDLE_VALUE; ++tries) {
    const UINT unique = (seed + counter++) & 0xFFFF;
    if (unique == 0) continue;  // 0 would have the system choose and make the file
    if (!GetTempFileNameW(folder.c_str(), L"zmt", unique, temp)) {
      err = GetLastError();
      RaiseFileError(err == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND : err);
    }
    h = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      err = GetLastError();
      if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) break;
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    // Nothing of ours to remove: the name may be another's file.
    RaiseFileError(err == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND : err);
  } else {
    err = 0;
    if (!WriteAll(h, bytes) || (durability == Durability::kOnDisk && !FlushFileBuffers(h)))
      err = GetLastError();
    if (!CloseHandle(h) && err == 0) err = GetLastError();
  }
  const DWORD move = MOVEFILE_REPLACE_EXISTING |
                     (durability == Durability::kOnDisk ? MOVEFILE_WRITE_THROUGH : 0);
  if (err == 0 && !MoveFileExW(temp, path.c_str(), move)) err = GetLastError();
  if (err != 0) {
    DeleteFileW(temp);
    RaiseFileError(err);
  }
}

void Win32Platform::WriteFile(const std::wstring& path, const std::string& bytes) {
  CloseHeldFileIfSame(path);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) RaiseFileError(GetLastError());
  DWORD err = WriteAll(h, bytes) ? 0 : GetLastError();
  CloseHandle(h);
  if (err != 0) RaiseFileError(err);
}

bool Win32Platform::RemoveFile(const std::wstring& path) {
  if (path.empty()) return false;
  if (DeleteFileW(path.c_str())) return true;
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

std::string Win32Platform::ReadFile(const std::wstring& path) {
  HANDLE h = OpenToRead(path);
  if (h == INVALID_HANDLE_VALUE) RaiseFileError(GetLastError());
  std::string out;
  char buf[65536];
  DWORD got = 0, err = 0;
  for (;;) {
    if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      err = GetLastError();
      break;
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  CloseHandle(h);
  if (err != 0) RaiseFileError(err);
  return out;
}

void Win32Platform::ReadFilePieces(const std::wstring& path,
                                   const std::function<bool(const std::string&)>& piece) {
  HANDLE h = OpenToRead(path);
  if (h == INVALID_HANDLE_VALUE) RaiseFileError(GetLastError());
  std::string buf(65536, '\0');
  DWORD got = 0, err = 0;
  for (;;) {
    if (!::ReadFile(h, &buf[0], static_cast<DWORD>(buf.size()), &got, nullptr)) {
      err = GetLastError();
      break;
    }
    if (got == 0) break;
    bool more = false;
    try {
      more = piece(buf.substr(0, got));
    } catch (...) {
      CloseHandle(h);
      throw;
    }
    if (!more) break;
  }
  CloseHandle(h);
  if (err != 0) RaiseFileError(err);
}

int Win32Platform::RemoveStaleReplaceFiles(const std::wstring& folder) {
  // GetTempFileNameW(folder, L"zmt", 0) in ReplaceFileContents names them
  // "zmt" + up to four hexadecimal digits + ".tmp".
  if (folder.empty()) return 0;
  std::wstring base = folder;
  if (base.back() != L'\\') base += L'\\';
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((base + L"zmt*.tmp").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  FILETIME nowFt;
  GetSystemTimeAsFileTime(&nowFt);
  auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  const unsigned long long now = ticks(nowFt), minute = 60ULL * 10000000ULL;
  int removed = 0;
  do {
    const std::wstring name = found.cFileName;
    const std::wstring digits = name.size() > 7 ? name.substr(3, name.size() - 7) : L"";
    const bool ours = !digits.empty() && digits.size() <= 4 &&
                      digits.find_first_not_of(L"0123456789ABCDEFabcdef") == std::wstring::npos &&
                      _wcsicmp(name.c_str() + name.size() - 4, L".tmp") == 0;
    if (!ours || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (ticks(found.ftLastWriteTime) + minute > now) continue;
    // A file still open in another process cannot be deleted and stays.
    if (DeleteFileW((base + name).c_str())) ++removed;
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return removed;
}

int Win32Platform::ShellCopy(const std::wstring& from, const std::wstring& to) {
  // Each list ends with two NULs: the string's own and one more.
  std::wstring src = from + L'\0', dst = to + L'\0';
  SHFILEOPSTRUCTW op{};
  op.hwnd = nullptr;
  op.wFunc = FO_COPY;
  op.pFrom = src.c_str();
  op.pTo = dst.c_str();
  // Runs inside the host at start: no progress, confirmation or error
  // window of the shell may come up.
  op.fFlags = FOF_NOCONFIRMATION | FOF_FILESONLY | FOF_SILENT | FOF_NOERRORUI;
  return SHFileOperationW(&op);
}

intptr_t Win32Platform::ShellOpen(const std::wstring& target, int showCmd) {
  return reinterpret_cast<intptr_t>(
      ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, showCmd));
}

bool Win32Platform::AppendToFileEnd(const std::wstring& path,
                                    const std::function<std::string(int lastByte)>& bytesFor,
                                    bool* undone, long* errorNumber, std::wstring* errorText) {
  CloseHeldFileIfSame(path);
  *undone = true;
  // Readers may share it; a writer, a rename or a delete waits until the
  // bytes are there (or gone again).
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD err = 0;
  if (h == INVALID_HANDLE_VALUE) {
    err = GetLastError();
  } else {
    LARGE_INTEGER size{};
    int last = -1;
    if (!GetFileSizeEx(h, &size)) {
      err = GetLastError();
    } else if (size.QuadPart > 0) {
      LARGE_INTEGER at{};
      at.QuadPart = size.QuadPart - 1;
      char c = 0;
      DWORD got = 0;
      if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !::ReadFile(h, &c, 1, &got, nullptr))
        err = GetLastError();
      else if (got == 1)
        last = static_cast<unsigned char>(c);
    }
    if (err == 0) {
      std::string bytes;
      try {
        bytes = bytesFor(last);
      } catch (...) {
        CloseHandle(h);
        throw;
      }
      LARGE_INTEGER zero{};
      if (!SetFilePointerEx(h, zero, nullptr, FILE_END) || !WriteAll(h, bytes)) {
        err = GetLastError();
        // What was written of it goes again; the file ends where it ended.
        if (!SetFilePointerEx(h, size, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) *undone = false;
      }
    }
    if (!CloseHandle(h) && err == 0) err = GetLastError();
  }
  if (err == 0) return true;
  *errorNumber = static_cast<long>(err);
  *errorText = SystemErrorText(err);
  return false;
}

bool Win32Platform::ReadFileEnd(const std::wstring& path, size_t count, std::string* bytes) {
  if (path.empty()) return false;
  HANDLE h = OpenToRead(path);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(h, &size) != 0;
  const LONGLONG n =
      std::min<LONGLONG>(size.QuadPart, static_cast<LONGLONG>(std::min<size_t>(count, 1u << 20)));
  LARGE_INTEGER from{};
  from.QuadPart = size.QuadPart - n;
  std::string buf(static_cast<size_t>(n), '\0');
  DWORD got = 0;
  ok = ok && SetFilePointerEx(h, from, nullptr, FILE_BEGIN) &&
       (n == 0 || ::ReadFile(h, &buf[0], static_cast<DWORD>(n), &got, nullptr));
  CloseHandle(h);
  if (!ok) return false;
  bytes->assign(buf, 0, got);
  return true;
}

bool Win32Platform::StartProgram(const std::wstring& program, const std::wstring& args,
                                 int showCmd, bool captureOutput, uint32_t* processId,
                                 long* errorNumber, std::wstring* errorText) {
  std::wstring line = L"\"" + program + L"\"";
  if (!args.empty()) line += L" " + args;
  std::vector<wchar_t> cmd(line.begin(), line.end());
  cmd.push_back(L'\0');
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = static_cast<WORD>(showCmd);
  // The output pipe: both ends are made uninheritable, and the start names
  // the writing end as the one handle its program inherits. So the pipe
  // reaches neither a program another thread of the host starts meanwhile
  // (the writing end is inheritable only for this call) nor, through this
  // start, any handle the host left inheritable. Should the pipe not be
  // made, the program starts without it: its output is then none, as it
  // always was.
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  std::vector<char> attributes;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  if (captureOutput && CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      list = nullptr;
    } else if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &writeEnd,
                                          sizeof writeEnd, nullptr, nullptr) ||
               !SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      DeleteProcThreadAttributeList(list);
      list = nullptr;
    }
    if (!list) {
      CloseHandle(readEnd);
      CloseHandle(writeEnd);
      readEnd = writeEnd = nullptr;
    }
  }
  if (list) {
    si.lpAttributeList = list;
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdOutput = writeEnd;
  } else {
    si.StartupInfo.cb = sizeof si.StartupInfo;
  }
  PROCESS_INFORMATION pi{};
  const BOOL started =
      CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, list ? TRUE : FALSE,
                     list ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr,
                     &si.StartupInfo, &pi);
  const DWORD err = started ? 0 : GetLastError();
  if (list) {
    DeleteProcThreadAttributeList(list);
    // The program holds its own copy: the pipe breaks when it ends.
    CloseHandle(writeEnd);
  }
  if (!started) {
    if (readEnd) CloseHandle(readEnd);
    if (errorNumber) *errorNumber = static_cast<long>(err);
    if (errorText) {
      // Some of the system's texts name the program as "%1".
      *errorText = SystemErrorText(err);
      const size_t at = errorText->find(L"%1");
      if (at != std::wstring::npos) errorText->replace(at, 2, program);
    }
    return false;
  }
  CloseHandle(pi.hThread);
  // Programs nobody waited for (the renderer's configuration panel) leave
  // their handles here until they have ended.
  for (auto it = started_.begin(); it != started_.end();) {
    if (WaitForSingleObject(it->second.process, 0) == WAIT_OBJECT_0) {
      CloseHandle(it->second.process);
      if (it->second.output) CloseHandle(it->second.output);
      it = started_.erase(it);
    } else {
      ++it;
    }
  }
  // Waiting needs the synchronise right; ending a renderer that does not
  // finish needs the terminate right.
  HANDLE sync = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), pi.hProcess, GetCurrentProcess(), &sync,
                      SYNCHRONIZE | PROCESS_TERMINATE, FALSE, 0)) {
    started_[pi.dwProcessId] = Started{sync, readEnd};
  } else if (readEnd) {
    CloseHandle(readEnd);
  }
  CloseHandle(pi.hProcess);
  *processId = pi.dwProcessId;
  return true;
}

namespace {

// How often a long wait looks at the thread's queue at the latest, well
// inside the five seconds after which the system takes a thread that has
// not looked for its messages for hung (and ghosts its windows).
constexpr DWORD kQueueLookMs = 1000;

BOOL CALLBACK PaintIfOwn(HWND window, LPARAM module) {
  if (GetClassLongPtrW(window, GCLP_HMODULE) == static_cast<ULONG_PTR>(module))
    RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  return TRUE;
}

// Reads a started program's standard output while it is waited for: what
// has come, at most every kOutputLookMs and kOutputPieceBytes at a time,
// handed to the sink. The pipe is closed when the program closes its end,
// when the sink wants no more, and at the latest with the reader.
class OutputReader {
 public:
  OutputReader(HANDLE pipe, const Platform::OutputSink& sink)
      : pipe_(sink ? pipe : nullptr), sink_(sink), next_(GetTickCount64() + kLookMs) {
    if (pipe && !pipe_) CloseHandle(pipe);
  }
  ~OutputReader() { Close(); }
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;

  bool Open() const { return pipe_ != nullptr; }
  // Milliseconds until the next look.
  DWORD Until(ULONGLONG now) const {
    return now >= next_ ? 0 : static_cast<DWORD>(next_ - now);
  }
  void Look(ULONGLONG now) {
    if (!pipe_ || now < next_) return;
    next_ = now + kLookMs;
    DWORD waiting = 0;
    // Fails once the program has closed its end and all it wrote is read.
    if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &waiting, nullptr)) return Close();
    if (waiting == 0) return;
    std::string piece(std::min<size_t>(waiting, Platform::kOutputPieceBytes), '\0');
    DWORD got = 0;
    if (!::ReadFile(pipe_, &piece[0], static_cast<DWORD>(piece.size()), &got, nullptr))
      return Close();
    piece.resize(got);
    if (!sink_(piece)) Close();
  }
  void Close() {
    if (pipe_) CloseHandle(pipe_);
    pipe_ = nullptr;
  }

 private:
  static constexpr DWORD kLookMs = Platform::kOutputLookMs;
  HANDLE pipe_;
  const Platform::OutputSink& sink_;
  ULONGLONG next_;
};

// Waits up to `timeoutMs` for `object` to be signalled. The thread stays
// what it is while a map is made, busy: no input, no posted message, no
// timer and no paint of the host's windows is handled, so nothing of the
// host runs and nothing re-enters the server from its queue. Yet the
// system sees a thread that answers: messages sent to this thread's windows
// from other threads and programs are answered, the queue is looked at at
// least every kQueueLookMs, and the windows of `module` (the server's panel
// and about window) are painted when they need it. With `output`, the
// program's output is read as it comes, before the windows are painted.
DWORD WaitAnswering(HANDLE object, DWORD timeoutMs, HINSTANCE module,
                    OutputReader* output = nullptr) {
  const ULONGLONG start = GetTickCount64();
  // What changed in the server's windows before the wait (the lamp saying a
  // map is being made) is painted first, while the program starts.
  EnumThreadWindows(GetCurrentThreadId(), PaintIfOwn, reinterpret_cast<LPARAM>(module));
  for (;;) {
    DWORD slice = kQueueLookMs;
    const ULONGLONG now = GetTickCount64();
    if (timeoutMs != INFINITE) {
      const ULONGLONG spent = now - start;
      if (spent >= timeoutMs) return WaitForSingleObject(object, 0);
      slice = static_cast<DWORD>(std::min<ULONGLONG>(slice, timeoutMs - spent));
    }
    if (output && output->Open()) slice = std::min(slice, output->Until(now));
    // Wakes for messages sent to the thread and for windows that newly
    // need painting; neither is taken off the queue by the wait itself.
    const DWORD woken =
        MsgWaitForMultipleObjectsEx(1, &object, slice, QS_SENDMESSAGE | QS_PAINT, 0);
    if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) return woken;
    if (output) output->Look(GetTickCount64());
    // Answers the sent messages; with this filter no posted message, input
    // or paint request is taken or handed out. Looking at the queue is also
    // what tells the system the thread is alive.
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    EnumThreadWindows(GetCurrentThreadId(), PaintIfOwn, reinterpret_cast<LPARAM>(module));
    // The host's windows may still need painting: mark that as seen, so
    // that the next wait sleeps until something new arrives.
    GetQueueStatus(QS_PAINT);
  }
}

}  // namespace

Platform::WaitResult Win32Platform::WaitForProcess(uint32_t processId, uint32_t timeoutMs,
                                                   const OutputSink& output) {
  auto it = started_.find(processId);
  HANDLE h = nullptr, pipe = nullptr;
  if (it != started_.end()) {
    h = it->second.process;
    pipe = it->second.output;
    started_.erase(it);
  } else {
    h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId);
  }
  OutputReader reader(pipe, output);
  if (!h) return WaitResult::kNotOpened;
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{h};
  if (WaitAnswering(h, timeoutMs, module_, &reader) != WAIT_TIMEOUT) return WaitResult::kEnded;
  reader.Close();
  TerminateProcess(h, ERROR_TIMEOUT);
  // Termination is asynchronous; the process's files close when it is gone.
  WaitAnswering(h, 5000, module_);
  return WaitResult::kTimedOut;
}

void Win32Platform::DoEvents() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Leave the quit request for the owner of the message loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Win32Platform::Pause(uint32_t ms) { Sleep(ms); }

PicturePtr Win32Platform::LoadPicture(const std::wstring& path) {
  DWORD attrs = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY))
    Raise(kErrFileNotFound);
  std::wstring full = FullPath(path);
  if (full.empty()) Raise(kErrFileNotFound);
  Microsoft::WRL::ComPtr<IPictureDisp> disp;
  HRESULT hr = OleLoadPicturePath(&full[0], nullptr, 0, 0, IID_IPictureDisp,
                                  reinterpret_cast<void**>(disp.GetAddressOf()));
  if (FAILED(hr) || !disp) Raise(kErrInvalidPicture);
  return std::make_shared<Win32Picture>(std::move(disp));
}

PicturePtr Win32Platform::EmptyPicture() {
  PICTDESC desc{};
  desc.cbSizeofstruct = sizeof desc;
  desc.picType = PICTYPE_NONE;
  Microsoft::WRL::ComPtr<IPictureDisp> disp;
  // Should the object not be made, a null picture clears the box all the same.
  if (FAILED(OleCreatePictureIndirect(&desc, IID_IPictureDisp, TRUE,
                                      reinterpret_cast<void**>(disp.GetAddressOf()))))
    disp.Reset();
  return std::make_shared<Win32Picture>(std::move(disp));
}

LocalTime Win32Platform::Now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::wstring Win32Platform::FormatShortDate(const LocalTime& t) {
  SYSTEMTIME st = ToSystemTime(t);
  wchar_t buf[128];
  int n = GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buf, 128);
  return n > 0 ? std::wstring(buf, n - 1) : L"";
}

std::wstring Win32Platform::FormatTime(const LocalTime& t) {
  SYSTEMTIME st = ToSystemTime(t);
  wchar_t buf[128];
  int n = GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, buf, 128);
  return n > 0 ? std::wstring(buf, n - 1) : L"";
}

wchar_t Win32Platform::DecimalSymbol() {
  wchar_t buf[8] = {};
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8) > 1) return buf[0];
  return L'.';
}

std::string Win32Platform::ToAnsi(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                              0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n,
                        nullptr, nullptr);
  return out;
}

std::wstring Win32Platform::FromAnsi(const std::string& bytes) {
  if (bytes.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                              nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
  return out;
}

int Win32Platform::ScreenWidthTwips() { return GetSystemMetrics(SM_CXSCREEN) * TwipsPerPixel(); }

int Win32Platform::ScreenHeightTwips() {
  return GetSystemMetrics(SM_CYSCREEN) * TwipsPerPixel();
}

int Win32Platform::TwipsPerPixel() {
  HDC dc = GetDC(nullptr);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? 1440 / dpi : 15;
}

std::unique_ptr<PanelView> Win32Platform::CreatePanelView(PanelEvents* events) {
  return CreateWin32PanelView(events);
}

std::unique_ptr<AboutView> Win32Platform::CreateAboutView(AboutEvents* events) {
  return CreateWin32AboutView(events);
}

void Win32Platform::ResetMousePointer() { SetCursor(LoadCursorW(nullptr, IDC_ARROW)); }

}  // namespace zemtar
