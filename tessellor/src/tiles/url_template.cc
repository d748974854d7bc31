/*
 * Validates a tile address template, fills in one tile's numbers and sub-domain letter, turns a
 * template into a fixed 16-hex-digit key, and checks that a tile key lies on its zoom level.
 * ExpandTileUrl replaces only the exact forms {z}, {x}, {y} and {s} and copies any other text as
 * written, so a template that CheckTileUrl accepted, given the same sub-domains, expands
 * completely. The functions share no state.
 */
#include "tiles/url_template.h"

#include <cstdint>
#include <cstdio>
#include <cwctype>

namespace tessellor {
namespace {

// Only the string's characters are lowered, so `prefix` must already be lower case; a string
// shorter than the prefix fails without reading past its end.
bool StartsWithNoCase(const std::wstring& s, const wchar_t* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= s.size() || static_cast<wchar_t>(std::towlower(s[i])) != prefix[i]) return false;
  }
  return true;
}

// Locale plays no part here: only the ASCII letters and digits pass.
bool IsAsciiAlnum(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

}  // namespace

std::wstring CheckTileUrl(const std::wstring& url, const std::wstring& subdomains) {
  if (url.empty()) return L"is empty";
  if (url.size() > 1000) return L"is too long";
  size_t hostStart;
  if (StartsWithNoCase(url, L"http://")) {
    hostStart = 7;
  } else if (StartsWithNoCase(url, L"https://")) {
    hostStart = 8;
  } else {
    return L"must start with http:// or https://";
  }
  // Every character at or below space is refused, which takes in blanks and control characters.
  for (wchar_t c : url) {
    if (c <= L' ' || c == 0x7F || c == L'\\' || c == L'"' || c == L'<' || c == L'>')
      return L"holds a blank or a character not allowed in an address";
  }
  size_t hostEnd = url.find(L'/', hostStart);
  if (hostEnd == std::wstring::npos)
    return L"has no path, such as /{z}/{x}/{y}.png after the server name";
  std::wstring host = url.substr(hostStart, hostEnd - hostStart);
  if (host.empty()) return L"has no server name";
  if (host.find(L'@') != std::wstring::npos) return L"holds a user name";
  // A ? or # before the first slash means the text after the host begins with a query, not a path.
  if (host.find_first_of(L"?#") != std::wstring::npos)
    return L"has no path, such as /{z}/{x}/{y}.png after the server name";
  // An optional port after the name (or after a bracketed IPv6 address).
  size_t nameEnd = host.front() == L'[' ? host.find(L']') : host.find(L':');
  // An unclosed bracket, as in "[::1", sets 0 so the next line refuses it; a name without a colon
  // takes the whole host.
  if (nameEnd == std::wstring::npos) nameEnd = host.front() == L'[' ? 0 : host.size();
  if (nameEnd == 0 || (host.front() == L'[' && nameEnd == 1)) return L"has no server name";
  // Steps past ']' so that what follows is the port.
  if (host.front() == L'[') ++nameEnd;
  if (nameEnd < host.size()) {
    std::wstring port = host.substr(nameEnd);
    // For "[::1]:8080" the port text is ":8080": a colon and one to five digits, so ":" alone or
    // ":80a" fail.
    bool digits = port.size() >= 2 && port.size() <= 6 && port[0] == L':';
    for (size_t i = 1; digits && i < port.size(); ++i) digits = port[i] >= L'0' && port[i] <= L'9';
    if (!digits) return L"has a bad port number";
  }

  bool has[4] = {false, false, false, false};  // z x y s
  for (size_t i = 0; i < url.size(); ++i) {
    // A matched pair jumps past its '}', so any '}' met here has no '{' before it.
    if (url[i] == L'}') return L"holds a stray }";
    if (url[i] != L'{') continue;
    // The nearest '}' closes the pair: "{a{z}" yields the unknown name "a{z".
    size_t close = url.find(L'}', i);
    if (close == std::wstring::npos) return L"holds a stray {";
    std::wstring name = url.substr(i + 1, close - i - 1);
    static const wchar_t* const kNames[] = {L"z", L"x", L"y", L"s"};
    int which = -1;
    for (int n = 0; n < 4; ++n) {
      if (name == kNames[n]) which = n;
    }
    if (which < 0) return L"holds an unknown placeholder {" + name + L"}";
    // Only {s} may stand in the host, where the sub-domain letter goes.
    if (which < 3 && i < hostEnd) return L"has {z}, {x} or {y} in the server name, not in the path";
    has[which] = true;
    i = close;
  }
  if (!has[0] || !has[1] || !has[2]) return L"needs {z}, {x} and {y}";
  if (has[3]) {
    if (subdomains.empty()) return L"uses {s} but no sub-domains are set";
    for (wchar_t c : subdomains) {
      // The letter becomes part of a host name, so dots and other marks are refused.
      if (!IsAsciiAlnum(c)) return L"uses {s} with sub-domains that are not all letters or digits";
    }
  }
  return L"";
}

std::wstring ExpandTileUrl(const std::wstring& url, const std::wstring& subdomains,
                           const TileKey& key, unsigned subdomain) {
  std::wstring out;
  out.reserve(url.size() + 16);
  for (size_t i = 0; i < url.size(); ++i) {
    // `i + 2 < url.size()` keeps the look at the closing brace inside the string.
    if (url[i] == L'{' && i + 2 < url.size() && url[i + 2] == L'}') {
      wchar_t name = url[i + 1];
      if (name == L'z' || name == L'x' || name == L'y') {
        out += std::to_wstring(name == L'z' ? key.z : name == L'x' ? key.x : key.y);
        i += 2;
        continue;
      }
      if (name == L's' && !subdomains.empty()) {
        // With "abc" and subdomain 5, 5 % 3 = 2 picks 'c'.
        out += subdomains[subdomain % static_cast<unsigned>(subdomains.size())];
        i += 2;
        continue;
      }
    }
    out += url[i];
  }
  return out;
}

std::string TemplateFingerprint(const std::wstring& url) {
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over the UTF-16 units
  for (wchar_t c : url) h = (h ^ static_cast<uint32_t>(c)) * 0x100000001B3ull;
  char buf[17];
  // %016llx zero-pads to exactly 16 digits, which with the terminator fills the 17-char buffer.
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

bool IsValidTile(const TileKey& key, int maxZoom) {
  // Zoom 30 at most keeps the shift well within range; at zoom z the grid is 2^z by 2^z, so zoom 2
  // allows columns and rows 0..3.
  if (key.z < 0 || key.z > maxZoom || key.z > 30) return false;
  const long long n = 1LL << key.z;
  return key.x >= 0 && key.y >= 0 && key.x < n && key.y < n;
}

}  // namespace tessellor
