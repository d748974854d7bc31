/*
 * Sorts out why a tile could not be had and words it for the log. IsCutShort judges a PNG or JPEG
 * body by its first and last bytes. FailureOfStatus and FailureStopsNetwork classify an answer,
 * and FailureText and LatelyText turn a reason into a phrase. FailureTally keeps a std::map keyed
 * by reason and status, so its Text lists entries in enum order and then by status, whatever order
 * they were added in.
 */
#include "tiles/tile_failure.h"

namespace tessellor {

// The checks run in a fixed order. A body shorter than a signature is caught by startOf first,
// because the full-signature compares below never match a body that short. An empty body matches
// neither and gives false.
bool IsCutShort(const std::string& body) {
  static const std::string kPng("\x89PNG\r\n\x1a\n", 8);
  static const std::string kPngEnd("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  static const std::string kJpeg("\xff\xd8\xff", 3);
  auto endsWith = [&](const std::string& end) {
    return body.size() >= end.size() &&
           body.compare(body.size() - end.size(), end.size(), end) == 0;
  };
  // Fewer bytes than a signature, all of them its first ones.
  auto startOf = [&](const std::string& signature) {
    return !body.empty() && body.size() < signature.size() &&
           signature.compare(0, body.size(), body) == 0;
  };
  // A body of exactly the eight PNG signature bytes is not shorter than the signature, so it skips
  // this test. It goes on to the PNG check and is cut short because it has no IEND chunk.
  if (startOf(kPng) || startOf(kJpeg)) return true;
  // A body with the whole PNG signature counts as whole only if its last 12 bytes are the IEND
  // chunk. Any byte after IEND therefore also makes it cut short.
  if (body.compare(0, kPng.size(), kPng) == 0) return !endsWith(kPngEnd);
  if (body.compare(0, kJpeg.size(), kJpeg) == 0) return !endsWith(std::string("\xff\xd9", 2));
  return false;
}

// Only 403 and 429 become kRefused. Every other status, 503 and success codes included, becomes
// kHttpStatus; deciding which statuses are failures is up to the caller.
TileFailure FailureOfStatus(int status) {
  return status == 403 || status == 429 ? TileFailure::kRefused : TileFailure::kHttpStatus;
}

// Timeouts, spent budget, certificate and TLS failures, refused connections, unresolved names,
// redirects, other network errors and back-off return true. Per-tile answers, kNone and kOffline
// fall to default and return false.
bool FailureStopsNetwork(TileFailure failure) {
  switch (failure) {
    case TileFailure::kTimeout:
    case TileFailure::kBudget:
    case TileFailure::kCertUntrusted:
    case TileFailure::kCertHostName:
    case TileFailure::kCertExpired:
    case TileFailure::kCertificate:
    case TileFailure::kSecureChannel:
    case TileFailure::kConnectionRefused:
    case TileFailure::kHostNotFound:
    case TileFailure::kRedirect:
    case TileFailure::kNetwork:
    case TileFailure::kBackOff:
      return true;
    default:
      return false;
  }
}

// The status appears only in the kHttpStatus and kRefused texts. The final "unknown" is reached
// only for a value outside the enumerators, since each enumerator has its own case.
std::wstring FailureText(TileFailure failure, int status) {
  const std::wstring code = L"HTTP " + std::to_wstring(status);
  switch (failure) {
    case TileFailure::kNone:
      return L"no failure";
    case TileFailure::kHttpStatus:
      return code;
    case TileFailure::kRefused:
      return L"refused by the tile server (" + code + L")";
    case TileFailure::kBackOff:
      return L"not asked (the tile server asked to wait)";
    case TileFailure::kTimeout:
      return L"time-out";
    case TileFailure::kBudget:
      return L"network time for the map spent";
    case TileFailure::kCertUntrusted:
      return L"certificate not trusted";
    case TileFailure::kCertHostName:
      return L"certificate for another host name";
    case TileFailure::kCertExpired:
      return L"certificate expired or not yet valid";
    case TileFailure::kCertificate:
      return L"certificate not usable";
    case TileFailure::kSecureChannel:
      return L"secure connection failed";
    case TileFailure::kConnectionRefused:
      return L"connection refused";
    case TileFailure::kHostNotFound:
      return L"tile server not found";
    case TileFailure::kRedirect:
      return L"redirect refused";
    case TileFailure::kNetwork:
      return L"network error";
    case TileFailure::kCutShort:
      return L"cut short";
    case TileFailure::kTooLarge:
      return L"too large";
    case TileFailure::kNotATile:
      return L"not a tile";
    case TileFailure::kOverCap:
      return L"over the tiles per map";
    case TileFailure::kOffline:
      return L"not cached, offline";
  }
  return L"unknown";
}

// Answers that carry a status name only the number. For example, kRefused with 429 gives "answered
// 429 lately" instead of the refusal wording.
std::wstring LatelyText(TileFailure failure, int status) {
  switch (failure) {
    case TileFailure::kHttpStatus:
    case TileFailure::kRefused:
      return L"answered " + std::to_wstring(status) + L" lately";
    case TileFailure::kTooLarge:
      return L"answered too large a tile lately";
    case TileFailure::kNotATile:
      return L"answered no tile lately";
    default:
      return FailureText(failure, status) + L" lately";
  }
}

// The status stays in the key only for kHttpStatus and kRefused. kTooLarge added with status 200
// therefore shares one entry with kTooLarge at 0. total_ counts every call.
void FailureTally::Add(TileFailure failure, int status) {
  const bool withStatus = failure == TileFailure::kHttpStatus || failure == TileFailure::kRefused;
  ++counts_[{failure, withStatus ? status : 0}];
  ++total_;
}

// Sums every status under one reason, so entries of 404 (twice) and 500 give 3.
int FailureTally::Count(TileFailure failure) const {
  int n = 0;
  for (const auto& [key, count] : counts_)
    if (key.first == failure) n += count;
  return n;
}

// The map's pair order, enum value first and status second, fixes the order of the text. An empty
// tally gives an empty string.
std::wstring FailureTally::Text(bool lately) const {
  std::wstring text;
  for (const auto& [key, count] : counts_) {
    if (!text.empty()) text += L", ";
    text += std::to_wstring(count) + L" " +
            (lately ? LatelyText(key.first, key.second) : FailureText(key.first, key.second));
  }
  return text;
}

}  // namespace tessellor
