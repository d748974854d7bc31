// The Windows side of the tile service: the data folder, the settings file,
// WinHTTP for the tile server and WIC for decoding tiles. The policy (cache,
// freshness, cap, fallbacks) is the portable CachingTileProvider.
#include "win32/tile_service.h"

#include <objbase.h>
#include <shlobj.h>
#include <wincodec.h>
#include <winhttp.h>
#include <wrl/client.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "common/version.h"
#include "config_values.h"
#include "tiles/caching_provider.h"
#include "tiles/png_decoder.h"
#include "tiles/url_template.h"

using Microsoft::WRL::ComPtr;

namespace tessellor {
namespace {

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

// Milliseconds of a clock that never goes back.
ULONGLONG Tick() { return GetTickCount64(); }

// What went wrong with a WinHTTP call, in the log's words. `secure` holds
// the flags of the last secure-failure notification for the request.
TileFailure FailureOfError(DWORD error, DWORD secure) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
      return TileFailure::kTimeout;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return TileFailure::kConnectionRefused;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return TileFailure::kHostNotFound;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return TileFailure::kCertExpired;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return TileFailure::kCertHostName;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return TileFailure::kCertUntrusted;
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return TileFailure::kCertificate;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return TileFailure::kSecureChannel;
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return TileFailure::kRedirect;
    case ERROR_WINHTTP_SECURE_FAILURE:
      // Windows says which in a notification; the first problem found wins.
      if (secure & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return TileFailure::kCertUntrusted;
      if (secure & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return TileFailure::kCertHostName;
      if (secure & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return TileFailure::kCertExpired;
      if (secure & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR)
        return TileFailure::kSecureChannel;
      return TileFailure::kCertificate;
    default:
      return TileFailure::kNetwork;
  }
}

// The tile server over WinHTTP for one map: the system's HTTP and TLS stack
// and its proxy settings, keep-alive connections, at most two requests at a
// time (the tile usage policy's limit), each on one of two worker threads
// made at the first request. A map hands over the requests it will make
// (Prefetch): the workers fetch ahead while the map decodes and stores the
// tiles already had. Every request has a time-out and the map as a whole a
// network time; both are kept by the thread waiting for an answer, which
// closes an overdue request's handle (that ends a call still waiting on it).
// After such an abort no request starts any more: the map goes on without
// the network, and no handle is used after its close. Nor after an answer
// asking to wait (429, 503): requests already on their way end and keep
// their answers (Collect), those not yet started are never made.
//
// The session is opened at the first request: a map wholly from the cache
// never loads WinHTTP (the program links it, like COM and the shell, on
// first use).
class WinHttpClient : public HttpClient {
 public:
  WinHttpClient(std::wstring userAgent, int timeoutMs, int budgetMs)
      : shared_(std::make_shared<Shared>()) {
    shared_->userAgent = std::move(userAgent);
    shared_->timeoutMs = static_cast<ULONGLONG>(timeoutMs);
    shared_->deadline = Tick() + static_cast<ULONGLONG>(budgetMs);
  }

  ~WinHttpClient() override {
    Shared& s = *shared_;
    EnterCriticalSection(&s.lock);
    s.Halt(TileFailure::kBudget);
    for (auto& job : s.running) s.Abort(job.get(), TileFailure::kBudget);
    LeaveCriticalSection(&s.lock);
    // A worker still inside a call that its closed handle did not end is
    // left to finish on its own: it holds the state it uses.
    HANDLE live[2];
    DWORD n = 0;
    for (HANDLE w : workers_)
      if (w) live[n++] = w;
    if (n) WaitForMultipleObjects(n, live, TRUE, 100);
    for (DWORD i = 0; i < n; ++i) CloseHandle(live[i]);
  }

  void Prefetch(const std::vector<HttpRequest>& requests) override {
    if (requests.empty()) return;
    Shared& s = *shared_;
    EnterCriticalSection(&s.lock);
    for (const HttpRequest& r : requests) {
      auto job = std::make_shared<Job>();
      job->request = r;
      s.queue.push_back(job);
    }
    WakeAllConditionVariable(&s.changed);
    LeaveCriticalSection(&s.lock);
    StartWorkers();
  }

  void Drop() override {
    Shared& s = *shared_;
    EnterCriticalSection(&s.lock);
    s.queue.clear();
    LeaveCriticalSection(&s.lock);
  }

  HttpAnswer Get(const std::wstring& url, const std::string& ifNoneMatch,
                 const std::string& ifModifiedSince) override {
    Shared& s = *shared_;
    EnterCriticalSection(&s.lock);
    // The request started ahead, or a new one first in line.
    std::shared_ptr<Job> job = Find(s, {url, ifNoneMatch, ifModifiedSince}, true);
    if (!job) {
      job = std::make_shared<Job>();
      job->request = {url, ifNoneMatch, ifModifiedSince};
      s.queue.push_front(job);
      WakeAllConditionVariable(&s.changed);
    }
    job->claimed = true;
    LeaveCriticalSection(&s.lock);
    StartWorkers();

    EnterCriticalSection(&s.lock);
    HttpAnswer answer = Await(s, job);
    LeaveCriticalSection(&s.lock);
    return answer;
  }

  bool Collect(const HttpRequest& request, HttpAnswer* answer) override {
    Shared& s = *shared_;
    EnterCriticalSection(&s.lock);
    // Only a request a worker took: one still queued is never made now.
    std::shared_ptr<Job> job = Find(s, request, false);
    if (job) {
      job->claimed = true;
      *answer = Await(s, job);
    }
    LeaveCriticalSection(&s.lock);
    return job != nullptr;
  }

 private:
  struct Job;
  struct Shared;
  // Under the lock: the job of `r` not yet claimed by a Get, among those
  // running or answered, and those queued when `queued`; null if none.
  static std::shared_ptr<Job> Find(Shared& s, const HttpRequest& r, bool queued) {
    for (auto* list : {&s.running, &s.finished, &s.queue}) {
      if (list == &s.queue && !queued) break;
      for (auto& j : *list)
        if (!j->claimed && j->request.url == r.url && j->request.ifNoneMatch == r.ifNoneMatch &&
            j->request.ifModifiedSince == r.ifModifiedSince)
          return j;
    }
    return nullptr;
  }

  // Under the lock (released while waiting): the claimed job's answer, once
  // final, aborted or never to be made.
  static HttpAnswer Await(Shared& s, const std::shared_ptr<Job>& job) {
    HttpAnswer answer;
    for (;;) {
      if (job->done) {
        answer = std::move(job->answer);
        break;
      }
      const ULONGLONG now = Tick();
      if (now >= s.deadline) s.Halt(TileFailure::kBudget);
      // Overdue requests end, and with them the network for this map.
      ULONGLONG next = s.deadline;
      for (auto& j : s.running) {
        if (!j->handle) continue;
        const ULONGLONG due = std::min(j->startedAt + s.timeoutMs, s.deadline);
        if (now >= due) {
          const TileFailure why = due == s.deadline ? TileFailure::kBudget : TileFailure::kTimeout;
          s.Abort(j.get(), why);
          s.Halt(why);
        } else {
          next = std::min(next, due);
        }
      }
      // An aborted request is over for the map at once, whether or not the
      // closed handle has ended the worker's call yet.
      if (job->aborted != TileFailure::kNone) {
        answer.failure = job->aborted;
        break;
      }
      if (!job->taken && s.halted) {
        // Never to start: no worker takes a job once the network is halted
        // (kBackOff after an answer asking to wait: this one was not asked).
        Forget(&s.queue, job.get());
        answer.failure = s.stopReason;
        break;
      }
      const ULONGLONG wait = next > now ? next - now : 0;
      SleepConditionVariableCS(&s.changed, &s.lock,
                               static_cast<DWORD>(std::min<ULONGLONG>(wait + 1, 1000)));
    }
    Forget(&s.finished, job.get());
    return answer;
  }

  // One request, from the queue through a worker to the map that waits for
  // it.
  struct Job {
    HttpRequest request;
    bool claimed = false;  // a Get waits for it or took it
    bool taken = false;    // a worker took it
    bool done = false;     // the answer is final
    ULONGLONG startedAt = 0;
    HINTERNET handle = nullptr;  // while a worker runs it and no abort closed it
    TileFailure aborted = TileFailure::kNone;
    DWORD secureFlags = 0;  // from the secure-failure notification
    HttpAnswer answer;
  };
  using Jobs = std::deque<std::shared_ptr<Job>>;

  static void Forget(Jobs* jobs, const Job* job) {
    for (auto it = jobs->begin(); it != jobs->end(); ++it)
      if (it->get() == job) {
        jobs->erase(it);
        return;
      }
  }

  // What the client and its workers share; the workers hold it too, so a
  // worker left inside a call outlives the client safely.
  struct Shared {
    Shared() {
      InitializeCriticalSection(&lock);
      InitializeConditionVariable(&changed);
    }
    ~Shared() {
      for (auto& c : connections) WinHttpCloseHandle(c.second);
      if (session) WinHttpCloseHandle(session);
      DeleteCriticalSection(&lock);
    }
    // Under the lock: no job starts any more.
    void Halt(TileFailure why) {
      if (!halted) stopReason = why;
      halted = true;
      queue.clear();
      WakeAllConditionVariable(&changed);
    }
    // Under the lock: ends the job's call by closing its handle.
    void Abort(Job* job, TileFailure why) {
      if (!job->handle) return;
      job->aborted = why;
      WinHttpCloseHandle(job->handle);
      job->handle = nullptr;
    }

    CRITICAL_SECTION lock;
    CONDITION_VARIABLE changed;
    std::wstring userAgent;
    ULONGLONG timeoutMs = 0;
    ULONGLONG deadline = 0;
    bool opened = false;
    HINTERNET session = nullptr;
    std::map<std::wstring, HINTERNET> connections;  // "host:port"
    Jobs queue, running, finished;
    bool halted = false;
    TileFailure stopReason = TileFailure::kNone;
  };

  void StartWorkers() {
    for (HANDLE& w : workers_) {
      if (w) continue;
      auto* ref = new std::shared_ptr<Shared>(shared_);
      w = CreateThread(nullptr, 0, &Work, ref, 0, nullptr);
      if (!w) delete ref;
    }
  }

  static DWORD WINAPI Work(void* arg) {
    std::unique_ptr<std::shared_ptr<Shared>> ref(static_cast<std::shared_ptr<Shared>*>(arg));
    std::shared_ptr<Shared> keep = *ref;
    Shared& s = *keep;
    EnterCriticalSection(&s.lock);
    for (;;) {
      while (!s.halted && s.queue.empty()) SleepConditionVariableCS(&s.changed, &s.lock, INFINITE);
      if (s.halted) break;
      if (Tick() >= s.deadline) {
        s.Halt(TileFailure::kBudget);
        break;
      }
      std::shared_ptr<Job> job = s.queue.front();
      s.queue.pop_front();
      job->taken = true;
      job->startedAt = Tick();
      s.running.push_back(job);
      HINTERNET request = Open(&s, job.get());
      job->handle = request;
      LeaveCriticalSection(&s.lock);

      HttpAnswer answer = job->answer;  // why it could not be opened
      if (request) Exchange(request, job.get(), &answer);

      EnterCriticalSection(&s.lock);
      if (job->handle) {
        WinHttpCloseHandle(job->handle);
        job->handle = nullptr;
      }
      if (job->aborted != TileFailure::kNone) answer = HttpAnswer{0, {}, {}, job->aborted};
      // The server asked to wait: the other requests are not made.
      if (AsksToWait(answer.status)) s.Halt(TileFailure::kBackOff);
      job->answer = std::move(answer);
      job->done = true;
      Forget(&s.running, job.get());
      s.finished.push_back(job);
      WakeAllConditionVariable(&s.changed);
    }
    LeaveCriticalSection(&s.lock);
    return 0;
  }

  // Under the lock: the request handle for `job` (session and connection
  // made at first need), or null with the job's answer saying why.
  static HINTERNET Open(Shared* s, Job* job) {
    if (!s->opened) OpenSession(s);
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    const std::wstring& url = job->request.url;
    if (!s->session || !WinHttpCrackUrl(url.c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP)) {
      job->answer.failure = TileFailure::kNetwork;
      return nullptr;
    }
    const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    HINTERNET& connection = s->connections[host + L":" + std::to_wstring(parts.nPort)];
    if (!connection) connection = WinHttpConnect(s->session, host.c_str(), parts.nPort, 0);
    HINTERNET request =
        connection
            ? WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0)
            : nullptr;
    if (!request) {
      job->answer.failure = TileFailure::kNetwork;
      return nullptr;
    }
    // The secure-failure notification finds the job through the handle.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(job);
    WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    return request;
  }

  static void OpenSession(Shared* s) {
    s->opened = true;
    s->session = WinHttpOpen(s->userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!s->session) return;
    const int t = static_cast<int>(s->timeoutMs);
    WinHttpSetTimeouts(s->session, t, t, t, t);
    DWORD conns = 2;
    WinHttpSetOption(s->session, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &conns, sizeof conns);
    WinHttpSetOption(s->session, WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &conns, sizeof conns);
    // TLS 1.2 and 1.3, which Windows 7 and 8 do not offer WinHTTP by
    // default; a system that knows no TLS 1.3 refuses the pair, one without
    // the option keeps its own choice.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(s->session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(s->session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    WinHttpSetStatusCallback(s->session, &Notified, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  }

  static void CALLBACK Notified(HINTERNET, DWORD_PTR context, DWORD status, void* info,
                                DWORD length) {
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context && info &&
        length >= sizeof(DWORD))
      reinterpret_cast<Job*>(context)->secureFlags = *static_cast<DWORD*>(info);
  }

  // Runs the request on a worker, outside the lock: the whole answer, or
  // none with the reason.
  static void Exchange(HINTERNET request, Job* job, HttpAnswer* out) {
    HttpAnswer a;
    std::wstring headers = L"Accept: image/png,image/*;q=0.8\r\n";
    if (!job->request.ifNoneMatch.empty())
      headers += L"If-None-Match: " + Widen(job->request.ifNoneMatch) + L"\r\n";
    if (!job->request.ifModifiedSince.empty())
      headers += L"If-Modified-Since: " + Widen(job->request.ifModifiedSince) + L"\r\n";
    if (!WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(headers.size()),
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request, nullptr)) {
      out->failure = FailureOfError(GetLastError(), job->secureFlags);
      return;
    }
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    a.headers.cacheControl = Header(request, WINHTTP_QUERY_CACHE_CONTROL);
    a.headers.expires = Header(request, WINHTTP_QUERY_EXPIRES);
    a.headers.date = Header(request, WINHTTP_QUERY_DATE);
    a.headers.age = Header(request, WINHTTP_QUERY_AGE);
    a.headers.etag = Header(request, WINHTTP_QUERY_ETAG);
    a.headers.lastModified = Header(request, WINHTTP_QUERY_LAST_MODIFIED);
    a.headers.retryAfter = Header(request, WINHTTP_QUERY_RETRY_AFTER);
    a.status = static_cast<int>(status);
    // A declared length beyond a tile is refused before a byte is read; the
    // answer is kept without its body, to be remembered for its lifetime.
    const std::string length = Header(request, WINHTTP_QUERY_CONTENT_LENGTH);
    unsigned long long declared = 0;
    const bool hasLength = ParseLength(length, &declared);
    TileFailure body =
        hasLength && declared > kMaxTileBody ? TileFailure::kTooLarge : ReadBody(request, &a.body);
    // Without a length (chunked, or ended by closing) WinHTTP may end a
    // broken transfer as if whole: an empty body says no more than that.
    if (body == TileFailure::kNone && ((hasLength && a.body.size() != declared) ||
                                       (!hasLength && a.body.empty() && a.status == 200)))
      body = TileFailure::kCutShort;
    if (body == TileFailure::kTooLarge) {
      a.body.clear();
      a.failure = body;
    } else if (body != TileFailure::kNone) {
      out->failure = body;
      return;
    }
    *out = std::move(a);
  }

  // Content-Length as a number; false when absent or not one.
  static bool ParseLength(const std::string& text, unsigned long long* out) {
    if (text.empty()) return false;
    unsigned long long v = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      // Any length of more digits is beyond a tile all the same.
      if (v < 1000000000000ull) v = v * 10 + static_cast<unsigned>(c - '0');
    }
    *out = v;
    return true;
  }

  static std::string Header(HINTERNET request, DWORD which) {
    wchar_t buf[512];
    DWORD size = sizeof buf;
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, buf, &size,
                             WINHTTP_NO_HEADER_INDEX))
      return std::string();
    return Narrow(std::wstring(buf, size / sizeof(wchar_t)));
  }

  // The whole body up to kMaxTileBody; beyond it the rest is not read.
  static TileFailure ReadBody(HINTERNET request, std::string* body) {
    char buf[16384];
    for (;;) {
      DWORD got = 0;
      if (!WinHttpReadData(request, buf, sizeof buf, &got)) {
        const DWORD error = GetLastError();
        // A connection that ends inside the body leaves it cut short.
        return error == ERROR_WINHTTP_TIMEOUT ? TileFailure::kTimeout : TileFailure::kCutShort;
      }
      if (got == 0) return TileFailure::kNone;
      if (body->size() + got > kMaxTileBody) return TileFailure::kTooLarge;
      body->append(buf, got);
    }
  }

  std::shared_ptr<Shared> shared_;
  HANDLE workers_[2] = {nullptr, nullptr};
};

// A thread of its own for the jobs posted, made at the first: new tiles are
// written to the cache there while the map decodes the next ones.
class WriterThread : public Backlog {
 public:
  WriterThread() {
    InitializeCriticalSection(&lock_);
    InitializeConditionVariable(&changed_);
  }
  ~WriterThread() override {
    Drain();
    EnterCriticalSection(&lock_);
    stop_ = true;
    WakeAllConditionVariable(&changed_);
    LeaveCriticalSection(&lock_);
    if (thread_) {
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
    }
    DeleteCriticalSection(&lock_);
  }

  void Post(std::function<void()> job) override {
    EnterCriticalSection(&lock_);
    if (!thread_ && !failed_) {
      thread_ = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
      failed_ = !thread_;
    }
    if (failed_) {
      // No thread to be had: the job runs here and now.
      LeaveCriticalSection(&lock_);
      RunSafely(job);
      return;
    }
    jobs_.push_back(std::move(job));
    WakeAllConditionVariable(&changed_);
    LeaveCriticalSection(&lock_);
  }

  void Drain() override {
    EnterCriticalSection(&lock_);
    while (!jobs_.empty() || busy_) SleepConditionVariableCS(&changed_, &lock_, INFINITE);
    LeaveCriticalSection(&lock_);
  }

 private:
  static void RunSafely(const std::function<void()>& job) {
    // A job that fails (out of memory) leaves its tile unwritten: the cache
    // simply lacks it.
    try {
      job();
    } catch (...) {
    }
  }

  static DWORD WINAPI Run(void* arg) {
    auto* self = static_cast<WriterThread*>(arg);
    EnterCriticalSection(&self->lock_);
    for (;;) {
      while (self->jobs_.empty() && !self->stop_)
        SleepConditionVariableCS(&self->changed_, &self->lock_, INFINITE);
      if (self->jobs_.empty()) break;  // stopped, nothing left
      std::function<void()> job = std::move(self->jobs_.front());
      self->jobs_.pop_front();
      self->busy_ = true;
      LeaveCriticalSection(&self->lock_);
      RunSafely(job);
      EnterCriticalSection(&self->lock_);
      self->busy_ = false;
      WakeAllConditionVariable(&self->changed_);
    }
    LeaveCriticalSection(&self->lock_);
    return 0;
  }

  CRITICAL_SECTION lock_;
  CONDITION_VARIABLE changed_;
  std::deque<std::function<void()>> jobs_;
  HANDLE thread_ = nullptr;
  bool failed_ = false;
  bool busy_ = false;
  bool stop_ = false;
};

// Tiles to 32-bit pixels: PNG by the renderer's own decoder, any other
// picture (JPEG) by WIC. COM and the WIC factory are started at the first
// such tile: a map of PNG tiles never starts them, and starting them costs
// more than decoding a whole map of PNG tiles.
class TileDecoderWin : public TileDecoder {
 public:
  ~TileDecoderWin() override {
    factory_.Reset();
    if (uninit_) CoUninitialize();
  }

  bool Decode(const std::string& bytes, Image* out) override {
    if (bytes.empty() || bytes.size() > kMaxTileBody) return false;
    if (IsPng(bytes)) return DecodePng(bytes, kTileSide, out);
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
  LoadSettings(&config, [&](const SettingKey& s, std::wstring* value) {
    // A default no value can equal tells a missing key from an empty one.
    const wchar_t* kMissing = L"\x01";
    return ReadWholeValue(
        [&](wchar_t* buffer, size_t size) -> size_t {
          return GetPrivateProfileStringW(s.section, s.key, kMissing, buffer,
                                          static_cast<DWORD>(size), ini.c_str());
        },
        s.limit, kMissing, value);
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
  // Earlier versions kept the default source's tiles at the cache's root.
  options.earlierSource = Config().tileUrl;
  ExtraSource extra;
  if (ParseExtraSource(config.extraTileFolder, &extra).empty()) {
    if (!extra.folder.empty()) options.extraRoot = extra.folder;
    options.extraPacks.assign(extra.packs.begin(), extra.packs.end());
  }
  options.cacheLimitBytes = config.cacheLimitMB << 20;
  // Settings from the file were checked when read; a Config made in code is
  // checked here, and an unusable address means no network at all.
  options.offline =
      !AsksTileServer(config) || !CheckTileUrl(config.tileUrl, config.subdomains).empty();
  std::unique_ptr<HttpClient> http;
  if (!options.offline) {
    http = std::make_unique<WinHttpClient>(
        MakeUserAgent(Widen(ZEMTAR_VERSION_TEXT), config.contact), config.timeoutMs,
        config.networkBudgetMs);
  }
  return std::make_unique<CachingTileProvider>(std::move(options), std::move(http),
                                               std::make_unique<TileDecoderWin>(), UnixNow,
                                               std::make_unique<WriterThread>());
}

}  // namespace tessellor
