// How long a downloaded tile may be used without asking the tile server
// again, from the answer's Cache-Control, Expires, Date and Age headers, and
// the validators (ETag, Last-Modified) kept to ask again cheaply. Times are
// seconds since 1970 (UTC).
#pragma once

#include <cstdint>
#include <string>

namespace tessellor {

// What the cache keeps beside each tile.
struct TileMeta {
  int64_t fetched = 0;  // last download or revalidation
  int64_t expires = 0;  // fresh while now < expires
  std::string etag;
  std::string lastModified;
};

// The headers of a tile server's answer that matter to the cache (empty when
// absent).
struct CacheHeaders {
  std::string cacheControl{}, expires{}, date{}, age{}, etag{}, lastModified{}, retryAfter{};
};

// A validator is sent back to the server as a header value and kept on a
// line of the tile's metadata: one longer than this or holding a control
// character (a line break could add a line of its own) is not kept.
constexpr size_t kMaxValidatorLength = 200;
bool IsCleanValidator(const std::string& value);

// The system clock in seconds since 1970: the cache's and the provider's
// "now".
int64_t UnixNow();

// Without any freshness information a tile is kept this long.
constexpr int64_t kDefaultLifetime = 7 * 24 * 3600;

// The metadata for an answer received at `now`: a 200, or a 304 that
// revalidates `previous` (its validators are kept unless the 304 sends new
// ones, and its lifetime when the 304 states none). `store` is false when the
// server forbids storing the tile (no-store). Validators that are not clean
// (IsCleanValidator) count as absent.
TileMeta MetaFromAnswer(const CacheHeaders& headers, int64_t now, const TileMeta* previous,
                        bool* store);

inline bool IsFresh(const TileMeta& meta, int64_t now) { return now < meta.expires; }

// An HTTP date (IMF-fixdate, RFC 850 or asctime form) as seconds since 1970;
// false when it is not one.
bool ParseHttpDate(const std::string& text, int64_t* out);
// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(int64_t t);

// When a server's Retry-After says to ask again, at least `now`: seconds
// from now, or a date read on the server's clock when its Date came with
// it; false when absent or unreadable.
bool RetryAfterTime(const CacheHeaders& headers, int64_t now, int64_t* until);

// The small text file beside a tile; parsing is forgiving (unknown lines are
// skipped) but false when there is no expiry time. Validators that are not
// clean are neither written nor read.
std::string SerializeMeta(const TileMeta& meta);
bool ParseMeta(const std::string& text, TileMeta* meta);

}  // namespace tessellor
