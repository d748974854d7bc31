// The map server's one-line render request, as the renderer programs see it:
//   UIVIew32Mapserver&version=2.0.1&filename=C:\...\!!zemtarsvr.gif&width=640
//   &height=480&lat1=52.5&lon1=4.5&lat2=51.5&lon2=6&magnify=0
// The server writes the numbers in the user's locale and quotes nothing, so a
// comma may be the decimal separator and the file name may hold blanks (and,
// in principle, "&").
#pragma once

#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <map>
#include <string>

namespace tessellor {

struct Request {
  std::wstring version;
  std::wstring filename;
  int width = 0, height = 0;
  double lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
  int magnify = 0;
};

inline std::wstring Trim(const std::wstring& s) {
  size_t b = s.find_first_not_of(L" \t\r\n");
  if (b == std::wstring::npos) return L"";
  size_t e = s.find_last_not_of(L" \t\r\n");
  return s.substr(b, e - b + 1);
}

inline bool StartsWithNoCase(const std::wstring& s, const std::wstring& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::towlower(s[i]) != std::towlower(prefix[i])) return false;
  return true;
}

// The part of the process command line after the program. The server quotes
// the program path, but a caller that does not leaves a path with blanks
// ("C:\Program Files\...") unquoted; the program's own full path is then the
// surest way to find where the arguments begin.
inline std::wstring ProgramArguments(const std::wstring& commandLine,
                                     const std::wstring& programPath) {
  std::wstring line = Trim(commandLine);
  if (!line.empty() && line[0] == L'"') {
    size_t close = line.find(L'"', 1);
    return close == std::wstring::npos ? L"" : Trim(line.substr(close + 1));
  }
  if (!programPath.empty() && StartsWithNoCase(line, programPath))
    return Trim(line.substr(programPath.size()));
  // A relative or short program name: the request's leading word is a safer
  // mark than the first blank, which may sit inside the path.
  for (size_t i = 0; i < line.size(); ++i)
    if ((i == 0 || line[i - 1] == L' ') &&
        StartsWithNoCase(line.substr(i), L"UIVIew32Mapserver"))
      return line.substr(i);
  size_t blank = line.find(L' ');
  return blank == std::wstring::npos ? L"" : Trim(line.substr(blank + 1));
}

// The request: the arguments, without the quotes a launcher puts around an
// argument with blanks.
inline std::wstring ArgumentsOf(const std::wstring& commandLine,
                                const std::wstring& programPath) {
  std::wstring args = ProgramArguments(commandLine, programPath);
  if (args.size() >= 2 && args.front() == L'"' && args.back() == L'"')
    args = Trim(args.substr(1, args.size() - 2));
  return args;
}

// A number in either decimal convention: digits, one "." or ",", a sign and
// an exponent. Anything else (a grouping separator, "inf", "nan", hex) fails.
inline bool ParseNumber(const std::wstring& text, double* out) {
  std::wstring s = Trim(text);
  if (s.empty()) return false;
  int separators = 0;
  for (wchar_t& c : s) {
    if (c == L',' || c == L'.') {
      c = L'.';
      ++separators;
    } else if (!std::iswdigit(c) && c != L'+' && c != L'-' && c != L'e' &&
               c != L'E') {
      return false;
    }
  }
  if (separators > 1) return false;
  wchar_t* end = nullptr;
  double v = std::wcstod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Pictures larger than this are not maps anyone asked for on purpose.
constexpr int kMaxSide = 20000;

// Fills *r from the request text; false (with *why) when a key is missing or
// a value is unusable.
inline bool ParseRequest(const std::wstring& text, Request* r, std::wstring* why) {
  static const wchar_t* const kKeys[] = {L"version", L"filename", L"width",
                                         L"height",  L"lat1",     L"lon1",
                                         L"lat2",    L"lon2",     L"magnify"};
  std::wstring s = Trim(text);
  const std::wstring lead = L"UIVIew32Mapserver";
  if (!StartsWithNoCase(s, lead) || (s.size() > lead.size() && s[lead.size()] != L'&')) {
    *why = L"not a map server request";
    return false;
  }
  // Split at "&key=" for the known keys only, so that an "&" inside the file
  // name stays part of it.
  std::map<std::wstring, std::wstring> values;
  std::wstring* current = nullptr;
  size_t pos = lead.size();
  while (pos < s.size()) {
    size_t next = s.find(L'&', pos + 1);
    std::wstring part = s.substr(pos + 1, next == std::wstring::npos ? std::wstring::npos
                                                                     : next - pos - 1);
    size_t eq = part.find(L'=');
    bool known = false;
    if (eq != std::wstring::npos) {
      std::wstring key = part.substr(0, eq);
      for (const wchar_t* k : kKeys)
        if (key == k && !values.count(key)) known = true;
      if (known) current = &(values[key] = part.substr(eq + 1));
    }
    if (!known) {
      if (!current) {
        *why = L"unknown field \"" + part + L"\"";
        return false;
      }
      *current += L"&" + part;
    }
    if (next == std::wstring::npos) break;
    pos = next;
  }
  for (const wchar_t* k : kKeys)
    if (!values.count(k)) {
      *why = std::wstring(L"missing ") + k;
      return false;
    }

  r->version = values[L"version"];
  r->filename = Trim(values[L"filename"]);
  if (r->filename.empty()) {
    *why = L"empty filename";
    return false;
  }
  double w, h, mag;
  if (!ParseNumber(values[L"width"], &w) || !ParseNumber(values[L"height"], &h)) {
    *why = L"width or height is not a number";
    return false;
  }
  r->width = static_cast<int>(std::lround(std::fmin(std::fmax(w, -1), kMaxSide + 1)));
  r->height = static_cast<int>(std::lround(std::fmin(std::fmax(h, -1), kMaxSide + 1)));
  if (r->width <= 0 || r->height <= 0 || r->width > kMaxSide || r->height > kMaxSide) {
    *why = L"size out of range";
    return false;
  }
  if (!ParseNumber(values[L"lat1"], &r->lat1) || !ParseNumber(values[L"lon1"], &r->lon1) ||
      !ParseNumber(values[L"lat2"], &r->lat2) || !ParseNumber(values[L"lon2"], &r->lon2)) {
    *why = L"a corner is not a finite number";
    return false;
  }
  if (r->lat1 == r->lat2 || r->lon1 == r->lon2) {
    *why = L"the area has no extent";
    return false;
  }
  if (!ParseNumber(values[L"magnify"], &mag) || (mag != 0 && mag != 2 && mag != 4)) {
    *why = L"magnify is not 0, 2 or 4";
    return false;
  }
  r->magnify = static_cast<int>(mag);
  return true;
}

}  // namespace tessellor
