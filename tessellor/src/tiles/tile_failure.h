// Why a tile could not be had, for the renderer's log: a user whose map shows
// only the offline geography reads there what went wrong (the tile server
// refused, the certificate was not trusted, the network time ran out...).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

namespace tessellor {

enum class TileFailure {
  kNone,
  kHttpStatus,         // an error answer; its status goes with it
  kRefused,            // 403 or 429: the tile server refuses this client
  kBackOff,            // not asked: the tile server asked to wait (429, 503)
  kTimeout,            // no (whole) answer within the per-request time-out
  kBudget,             // the map's network time was spent before this tile
  kCertUntrusted,      // certificate not issued by a trusted root
  kCertHostName,       // certificate for another host name
  kCertExpired,        // certificate expired or not yet valid
  kCertificate,        // any other certificate problem (revoked, unusable)
  kSecureChannel,      // the TLS handshake failed
  kConnectionRefused,  // nobody listens at the tile server's address
  kHostNotFound,       // the tile server's name does not resolve
  kRedirect,           // a redirect not followed (to plain HTTP, or too many)
  kNetwork,            // any other network error
  kCutShort,           // the connection closed before the whole body came
  kTooLarge,           // body (or picture) far larger than a tile can be
  kNotATile,           // the body is no picture of a tile
  kOverCap,            // beyond the tiles one map may fetch
  kOffline,            // not cached, and the network is not to be used
};

// A tile server's body is refused beyond this size: a real 256-pixel tile is
// at most a few hundred kilobytes even as uncompressed PNG.
constexpr size_t kMaxTileBody = 1u << 20;

// Whether a PNG or JPEG body lacks its end (the IEND chunk, the end-of-image
// marker), or stops inside the signature that begins one: the HTTP layer
// does not always tell a chunked body whose connection closed early from a
// whole one. Other bodies (an empty one too): false.
bool IsCutShort(const std::string& body);

// An error answer's reason: 403 and 429 are the server refusing us.
TileFailure FailureOfStatus(int status);

// Whether the answer asks the client to wait before asking again (429 Too
// Many Requests, 503 Service Unavailable): the whole tile source waits.
inline bool AsksToWait(int status) { return status == 429 || status == 503; }

// Whether the failure concerns the tile server as a whole, so that the rest
// of the map is better drawn without it than by waiting out every tile.
bool FailureStopsNetwork(TileFailure failure);

// The reason as the log names it; `status` for kHttpStatus and kRefused.
std::wstring FailureText(TileFailure failure, int status = 0);
// The same for a tile not asked for again because the server gave that
// answer lately: "answered 404 lately".
std::wstring LatelyText(TileFailure failure, int status = 0);

// Failed tiles counted by reason (and status), in the log's words.
class FailureTally {
 public:
  void Add(TileFailure failure, int status = 0);
  int Total() const { return total_; }
  int Count(TileFailure failure) const;
  // "3 HTTP 404, 1 time-out" in the order of the reasons; empty when none.
  // `lately`: in LatelyText's words.
  std::wstring Text(bool lately = false) const;

 private:
  std::map<std::pair<TileFailure, int>, int> counts_;
  int total_ = 0;
};

}  // namespace tessellor
