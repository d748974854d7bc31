// The Windows side of the tile service: the data folder, the settings file,
// WinHTTP for the tile server and WIC for decoding tiles. The policy (cache,
// freshness, cap, fallbacks) is the portable CachingTileProvider.
#include "win32/tile_service.h"

#include <objbase.h>
#include <shlobj.h>
#include <wincodec.h>
#include <winhttp.h>
#include <wrl/client.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "config_values.h"
#include "tiles/caching_provider.h"
#include "tiles/url_template.h"

using Microsoft::WRL::ComPtr;

namespace tessellor {
namespace {

constexpr size_t kMaxBody = 4u << 20;
// Maps are made of 256-pixel tiles; a server that sends others (a "@2x"
// address) has its tiles counted as failed, not cached and then left out.
constexpr UINT kTileSide = 256;

std::wstring IniPath(const std::wstring& dataFolder) {
  return dataFolder + L"\\tessellor.ini";
}

std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The version of this program's file, e.g. L"2.0.1"; empty without one.
std::wstring ProgramVersion() {
  const std::wstring program = ProgramPath();
  if (program.empty()) return L"";
  const wchar_t* path = program.c_str();
  DWORD ignored = 0, size = GetFileVersionInfoSizeW(path, &ignored);
  if (!size) return L"";
  std::vector<BYTE> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!GetFileVersionInfoW(path, 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info)
    return L"";
  return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." +
         std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
         std::to_wstring(HIWORD(info->dwFileVersionLS));
}

// One WinHTTP session for one map: the system's HTTP and TLS stack, its
// proxy settings, one connection per server reused for every tile (requests
// are made one after another), and a time-out on every request. The session
// is opened at the first request: a map wholly from the cache never loads
// WinHTTP (the program links it, like COM and the shell, on first use).
class WinHttpClient : public HttpClient {
 public:
  WinHttpClient(std::function<std::wstring()> userAgent, int timeoutMs)
      : userAgent_(std::move(userAgent)), timeoutMs_(timeoutMs) {}
  ~WinHttpClient() override {
    if (connection_) WinHttpCloseHandle(connection_);
    if (session_) WinHttpCloseHandle(session_);
  }

  HttpAnswer Get(const std::wstring& url, const std::string& ifNoneMatch,
                 const std::string& ifModifiedSince) override {
    if (!opened_) Open();
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    if (!session_ || !WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return HttpAnswer();
    const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (!https && parts.nScheme != INTERNET_SCHEME_HTTP) return HttpAnswer();
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (!connection_ || host != host_ || parts.nPort != port_) {
      if (connection_) WinHttpCloseHandle(connection_);
      connection_ = WinHttpConnect(session_, host.c_str(), parts.nPort, 0);
      host_ = host;
      port_ = parts.nPort;
      if (!connection_) return HttpAnswer();
    }
    auto job = std::make_shared<Exchange>();
    job->request =
        WinHttpOpenRequest(connection_, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0);
    if (!job->request) return HttpAnswer();
    job->headers = L"Accept: image/png,image/*;q=0.8\r\n";
    if (!ifNoneMatch.empty()) job->headers += L"If-None-Match: " + Widen(ifNoneMatch) + L"\r\n";
    if (!ifModifiedSince.empty())
      job->headers += L"If-Modified-Since: " + Widen(ifModifiedSince) + L"\r\n";

    // WinHTTP's own time-outs do not cover every wait (a server that accepts
    // and then says nothing can hold a request far longer), so the exchange
    // runs on a thread of its own and is abandoned at the deadline: closing
    // its handle ends any call still waiting on it.
    auto* ref = new std::shared_ptr<Exchange>(job);
    HANDLE thread = CreateThread(nullptr, 0, &Exchange::Run, ref, 0, nullptr);
    if (!thread) {
      delete ref;
      WinHttpCloseHandle(job->request);
      return HttpAnswer();
    }
    const bool done = WaitForSingleObject(thread, static_cast<DWORD>(timeoutMs_)) == WAIT_OBJECT_0;
    if (!done) {
      WinHttpCloseHandle(job->request);
      WaitForSingleObject(thread, 1000);
    }
    CloseHandle(thread);
    if (done) {
      WinHttpCloseHandle(job->request);
      return std::move(job->answer);
    }
    return HttpAnswer();
  }

 private:
  // One request and its answer, shared with the thread that runs it.
  struct Exchange {
    HINTERNET request = nullptr;
    std::wstring headers;
    HttpAnswer answer;

    static DWORD WINAPI Run(void* arg) {
      std::unique_ptr<std::shared_ptr<Exchange>> ref(static_cast<std::shared_ptr<Exchange>*>(arg));
      Exchange& x = **ref;
      if (!WinHttpSendRequest(x.request, x.headers.c_str(), static_cast<DWORD>(x.headers.size()),
                              WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
          !WinHttpReceiveResponse(x.request, nullptr))
        return 0;
      DWORD status = 0, size = sizeof status;
      WinHttpQueryHeaders(x.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
      HttpAnswer a;
      a.headers.cacheControl = Header(x.request, WINHTTP_QUERY_CACHE_CONTROL);
      a.headers.expires = Header(x.request, WINHTTP_QUERY_EXPIRES);
      a.headers.date = Header(x.request, WINHTTP_QUERY_DATE);
      a.headers.age = Header(x.request, WINHTTP_QUERY_AGE);
      a.headers.etag = Header(x.request, WINHTTP_QUERY_ETAG);
      a.headers.lastModified = Header(x.request, WINHTTP_QUERY_LAST_MODIFIED);
      if (ReadBody(x.request, &a.body)) {
        a.status = static_cast<int>(status);
        x.answer = std::move(a);
      }
      return 0;
    }
  };

  static std::string Header(HINTERNET request, DWORD which) {
    wchar_t buf[512];
    DWORD size = sizeof buf;
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, buf, &size,
                             WINHTTP_NO_HEADER_INDEX))
      return std::string();
    return Narrow(std::wstring(buf, size / sizeof(wchar_t)));
  }
  // The whole body; false when cut off, timed out or too large for a tile.
  static bool ReadBody(HINTERNET request, std::string* body) {
    char buf[16384];
    for (;;) {
      DWORD got = 0;
      if (!WinHttpReadData(request, buf, sizeof buf, &got)) return false;
      if (got == 0) return true;
      if (body->size() + got > kMaxBody) return false;
      body->append(buf, got);
    }
  }

  void Open() {
    opened_ = true;
    const int timeoutMs = timeoutMs_;
    session_ = WinHttpOpen(userAgent_().c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session_) return;
    WinHttpSetTimeouts(session_, timeoutMs, timeoutMs, timeoutMs, timeoutMs);
    DWORD conns = 2;
    WinHttpSetOption(session_, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &conns, sizeof conns);
    WinHttpSetOption(session_, WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &conns, sizeof conns);
  }

  std::function<std::wstring()> userAgent_;
  int timeoutMs_;
  bool opened_ = false;
  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  std::wstring host_;
  INTERNET_PORT port_ = 0;
};

// PNG (or any picture WIC reads) to 32-bit pixels. COM and the WIC factory
// are started at the first tile to decode: a map from decoded copies in the
// cache, from the geography alone or a bad request never starts them.
class WicDecoder : public TileDecoder {
 public:
  ~WicDecoder() override {
    factory_.Reset();
    if (uninit_) CoUninitialize();
  }

  bool Decode(const std::string& bytes, Image* out) override {
    if (bytes.empty() || bytes.size() > kMaxBody) return false;
    if (!started_) Start();
    if (!factory_) return false;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter;
    UINT w = 0, h = 0;
    if (FAILED(factory_->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromMemory(
            reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
            static_cast<DWORD>(bytes.size()))) ||
        FAILED(factory_->CreateDecoderFromStream(stream.Get(), nullptr,
                                                 WICDecodeMetadataCacheOnDemand, &decoder)) ||
        FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&w, &h)) ||
        w != kTileSide || h != kTileSide ||
        FAILED(factory_->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0,
                                     WICBitmapPaletteTypeCustom)))
      return false;
    Image image(static_cast<int>(w), static_cast<int>(h));
    // BGRA bytes in memory are 0xAARRGGBB pixels on this little-endian CPU.
    if (FAILED(converter->CopyPixels(nullptr, w * 4, w * h * 4,
                                     reinterpret_cast<BYTE*>(image.px.data()))))
      return false;
    *out = std::move(image);
    return true;
  }

 private:
  void Start() {
    started_ = true;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    uninit_ = SUCCEEDED(hr);
    CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                     IID_PPV_ARGS(&factory_));
  }

  ComPtr<IWICImagingFactory> factory_;
  bool started_ = false;
  bool uninit_ = false;
};

}  // namespace

bool IsFolder(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return L"";
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring DataFolder() {
  // The user's application data folder as the system hands it to every
  // program in %APPDATA%; the shell is asked (which costs loading it) only
  // when that is not set to a folder, and to make the folder the first time.
  std::wstring appData;
  wchar_t env[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"APPDATA", env, MAX_PATH);
  if (n > 0 && n < MAX_PATH && IsFolder(env)) {
    appData = env;
  } else {
    wchar_t shell[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                                SHGFP_TYPE_CURRENT, shell)))
      return L"";
    appData = shell;
  }
  std::wstring folder = appData + L"\\ZEMTAR\\tessellor";
  if (IsFolder(folder)) return folder;
  int rc = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS) return L"";
  return folder;
}

Config LoadConfig(const std::wstring& dataFolder) {
  Config config;
  if (dataFolder.empty()) return config;
  const std::wstring ini = IniPath(dataFolder);
  // A file that is there but cannot be read would read as all defaults,
  // the public tile server among them.
  HANDLE file = CreateFileW(ini.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      config.noNetworkBecause =
          L"the settings file cannot be read (error " + std::to_wstring(error) + L")";
    return config;
  }
  CloseHandle(file);
  std::vector<wchar_t> buf(2048);
  LoadSettings(&config, [&](const SettingKey& s, std::wstring* value) {
    // A default no value can equal tells a missing key from an empty one.
    const wchar_t* kMissing = L"\x01";
    GetPrivateProfileStringW(s.section, s.key, kMissing, buf.data(),
                             static_cast<DWORD>(buf.size()), ini.c_str());
    *value = buf.data();
    return *value != kMissing;
  });
  return config;
}

bool SaveConfig(const std::wstring& dataFolder, const Config& config) {
  if (dataFolder.empty()) return false;
  const std::wstring ini = IniPath(dataFolder);
  // The keys go into a copy beside the file, which replaces it only when
  // every one was written: a failure part-way never leaves a renderer
  // reading a mix of old and new settings. The copy keeps the user's own
  // lines and the file's encoding.
  const std::wstring temp = ini + L".new";
  if (!CopyFileW(ini.c_str(), temp.c_str(), FALSE)) {
    if (GetFileAttributesW(ini.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    // A new settings file starts as UTF-16 so that any contact or
    // attribution text survives; the profile functions keep a file's
    // encoding.
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const BYTE bom[2] = {0xFF, 0xFE};
    DWORD written = 0;
    const bool bomWritten = WriteFile(file, bom, 2, &written, nullptr) && written == 2;
    CloseHandle(file);
    if (!bomWritten) {
      DeleteFileW(temp.c_str());
      return false;
    }
  }
  bool ok = true;
  for (const SettingKey& s : AllSettings()) {
    ok = WritePrivateProfileStringW(s.section, s.key, GetSetting(config, s.key).c_str(),
                                    temp.c_str()) &&
         ok;
  }
  // The profile functions may hold the file's text in a cache; flushed, so
  // the rename takes the whole of it.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, temp.c_str());
  if (ok && MoveFileExW(temp.c_str(), ini.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileW(temp.c_str());
  return false;
}

std::wstring CacheFolder(const Config& config, const std::wstring& dataFolder) {
  if (!config.cacheFolder.empty() && IsSafeFolder(config.cacheFolder)) return config.cacheFolder;
  return dataFolder.empty() ? L"" : dataFolder + L"\\tiles";
}

std::unique_ptr<TileProvider> MakeTileProvider(const Config& config,
                                               const std::wstring& dataFolder) {
  ProviderOptions options;
  options.urlTemplate = config.tileUrl;
  options.subdomains = config.subdomains;
  options.maxZoom = config.maxZoom;
  options.maxFetches = config.maxTilesPerMap;
  options.cacheRoot = CacheFolder(config, dataFolder);
  if (IsSafeFolder(config.extraTileFolder)) options.extraRoot = config.extraTileFolder;
  options.cacheLimitBytes = config.cacheLimitMB << 20;
  // Settings from the file were checked when read; a Config made in code is
  // checked here, and an unusable address means no network at all.
  options.offline = config.offlineOnly || !config.noNetworkBecause.empty() ||
                    !CheckTileUrl(config.tileUrl, config.subdomains).empty();
  std::unique_ptr<HttpClient> http;
  if (!options.offline) {
    const std::wstring contact = config.contact;
    http = std::make_unique<WinHttpClient>(
        [contact] {
          std::wstring version = ProgramVersion();
          return MakeUserAgent(version.empty() ? L"2" : version, contact);
        },
        config.timeoutMs);
  }
  return std::make_unique<CachingTileProvider>(std::move(options), std::move(http),
                                               std::make_unique<WicDecoder>(), UnixNow);
}

}  // namespace tessellor
