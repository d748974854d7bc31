/*
 * Turns HTTP caching headers (Cache-Control, Age, Expires, Date, Retry-After, ETag, Last-Modified)
 * into times in seconds since 1970 and back. ParseHttpDate and FormatHttpDate convert between HTTP
 * date text and seconds through DaysFromCivil and its inverse. RetryAfterTime and MetaFromAnswer
 * measure a deadline given as a date against the server's Date when it reads, and add that offset
 * to the local now. MetaFromAnswer builds a tile's TileMeta, picking its expiry in a fixed order
 * and optionally inheriting validators and lifetime from a previous one. SerializeMeta and
 * ParseMeta keep that meta as key-value lines, and none of these functions hold state.
 */
#include "tiles/freshness.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <vector>

namespace tessellor {
namespace {

// Strips spaces and tabs at both ends, and a carriage return only at the end, as a CRLF line
// leaves it.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 within what tolower accepts.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool AllDigits(const std::string& s) {
  // Empty text is no number, so a missing header counts as unreadable.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A non-negative count of seconds (quotes allowed); false when not a number.
bool ParseSeconds(std::string s, int64_t* out) {
  s = Trim(s);
  // A quoted value such as "60" reads as 60.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  if (!AllDigits(s)) return false;
  // Beyond ten digits it is "forever", which a cache keeps as about 68 years.
  *out = s.size() > 10 ? int64_t{2147483647} : std::stoll(s);
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts years from March so the leap day falls last in a year; a 400-year era holds 146097
  // days. For January 1, 1970: y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Lowercase so they match Lower(tok); FormatHttpDate capitalizes the first letter.
const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                               "jul", "aug", "sep", "oct", "nov", "dec"};
// Begins on Thursday because day 0 was a Thursday; indexed by the day count mod 7.
const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};

}  // namespace

// Refuses validators that are too long or hold control bytes, CR and LF among them, or DEL, so a
// stored value cannot split a meta line; empty text passes.
bool IsCleanValidator(const std::string& value) {
  if (value.size() > kMaxValidatorLength) return false;
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// Accepts the HTTP date forms by turning commas and dashes into spaces and sorting the tokens: one
// hh:mm:ss time, two digit tokens for day then year, and words for the month, weekday and zone.
bool ParseHttpDate(const std::string& text, int64_t* out) {
  std::string s = text;
  for (char& c : s) {
    if (c == ',' || c == '-') c = ' ';
  }
  std::istringstream in(s);
  std::string tok;
  int month = 0, hh = -1, mm = -1, ss = -1;
  std::vector<std::string> numbers;
  while (in >> tok) {
    if (tok.find(':') != std::string::npos) {
      int consumed = 0;
      // %n and the length check refuse trailing text after the seconds, and each field is at most
      // two digits.
      if (std::sscanf(tok.c_str(), "%2d:%2d:%2d%n", &hh, &mm, &ss, &consumed) != 3 ||
          consumed != static_cast<int>(tok.size()))
        return false;
    } else if (AllDigits(tok)) {
      numbers.push_back(tok);
    } else {
      std::string low = Lower(tok);
      for (int i = 0; i < 12; ++i) {
        if (low == kMonths[i]) month = i + 1;
      }
      if (low == "gmt" || low == "utc" || low == "+0000" || low.size() >= 3) continue;
      return false;
    }
  }
  // Day then year in all three forms.
  if (month == 0 || numbers.size() != 2 || hh < 0) return false;
  if (numbers[0].size() > 2 || (numbers[1].size() != 2 && numbers[1].size() != 4)) return false;
  int day = std::stoi(numbers[0]);
  int year = std::stoi(numbers[1]);
  // Two-digit years below 70 fall in the 2000s and the rest in the 1900s: 69 becomes 2069 and 70
  // becomes 1970.
  if (numbers[1].size() == 2) year += year < 70 ? 2000 : 1900;
  if (day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return false;
  *out = DaysFromCivil(year, month, day) * 86400 + hh * 3600 + mm * 60 + ss;
  return true;
}

// A delay in seconds is added to now. A date is measured against the server's Date when that
// reads, so a Retry-After 30 seconds after Date gives now+30 whatever the local clock says;
// without a Date it is taken as absolute. Past times are raised to now.
bool RetryAfterTime(const CacheHeaders& h, int64_t now, int64_t* until) {
  const std::string value = Trim(h.retryAfter);
  int64_t at, date;
  // With at most ten digits, adding the delay to now stays far from overflow; longer numbers go to
  // ParseHttpDate, which refuses them.
  if (AllDigits(value) && value.size() <= 10) {
    *until = now + std::stoll(value);
  } else if (ParseHttpDate(value, &at)) {
    *until = ParseHttpDate(Trim(h.date), &date) ? now + (at - date) : at;
  } else {
    return false;
  }
  *until = std::max(*until, now);
  return true;
}

std::string FormatHttpDate(int64_t t) {
  // Floors the division for times before 1970: t=-1 gives days=-1 and secs=86399.
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t secs = t - days * 86400;
  // Civil date from days (inverse of DaysFromCivil).
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  char buf[64];
  std::string mon = kMonths[m - 1];
  mon[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(mon[0])));
  // The double modulo keeps the weekday index between 0 and 6 for negative day counts.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04lld %02d:%02d:%02d GMT",
                kDays[((days % 7) + 7) % 7], d, mon.c_str(), static_cast<long long>(y),
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  return buf;
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The expiry comes from the first rule that applies: no-cache or an unreadable max-age gives now,
// then max-age less Age, then Expires, then the previous meta's lifetime, and last
// kDefaultLifetime. no-store only clears *store and leaves the expiry computed.
TileMeta MetaFromAnswer(const CacheHeaders& h, int64_t now, const TileMeta* previous,
                        bool* store) {
  TileMeta meta;
  meta.fetched = now;
  meta.etag = Trim(h.etag);
  meta.lastModified = Trim(h.lastModified);
  if (!IsCleanValidator(meta.etag)) meta.etag.clear();
  if (!IsCleanValidator(meta.lastModified)) meta.lastModified.clear();
  // Validators absent or refused in this answer are taken from the previous meta.
  if (previous) {
    if (meta.etag.empty()) meta.etag = previous->etag;
    if (meta.lastModified.empty()) meta.lastModified = previous->lastModified;
  }
  *store = true;

  bool noCache = false, haveMaxAge = false;
  int64_t maxAge = 0;
  std::istringstream directives(h.cacheControl);
  std::string d;
  while (std::getline(directives, d, ',')) {
    d = Lower(Trim(d));
    size_t eq = d.find('=');
    std::string name = Trim(d.substr(0, eq));
    if (name == "no-store") {
      *store = false;
    } else if (name == "no-cache") {
      noCache = true;
    } else if (name == "max-age" && eq != std::string::npos) {
      int64_t v;
      if (ParseSeconds(d.substr(eq + 1), &v)) {
        haveMaxAge = true;
        maxAge = v;
      } else {
        noCache = true;  // an unreadable lifetime is no lifetime
      }
    }
  }

  int64_t age = 0;
  // A missing or unreadable Age leaves 0.
  ParseSeconds(h.age, &age);
  int64_t date = 0, expires = 0;
  const bool haveDate = ParseHttpDate(Trim(h.date), &date);
  if (noCache) {
    meta.expires = now;
  } else if (haveMaxAge) {
    // max-age=600 with Age 100 at now=1000 gives 1500, and an Age above max-age gives now.
    meta.expires = now + std::max<int64_t>(0, maxAge - age);
  } else if (!Trim(h.expires).empty()) {
    // An Expires the cache cannot read means already expired. The lifetime
    // is measured on the server's clock when it sent its Date.
    if (!ParseHttpDate(Trim(h.expires), &expires)) {
      meta.expires = now;
    } else {
      // An Expires 3600 seconds after Date, with Age 60, gives now+3540.
      meta.expires = haveDate ? now + (expires - date) - age : expires;
    }
  } else if (previous && previous->expires > previous->fetched) {
    // A previous meta that was already expired when fetched carries no lifetime and falls through
    // to the default.
    meta.expires = now + (previous->expires - previous->fetched);
  } else {
    meta.expires = now + kDefaultLifetime;
  }
  // No rule can give a time before now.
  if (meta.expires < now) meta.expires = now;
  return meta;
}

std::string SerializeMeta(const TileMeta& meta) {
  std::ostringstream out;
  out << "fetched " << meta.fetched << "\n"
      << "expires " << meta.expires << "\n";
  // Validators that are empty or fail IsCleanValidator are left out, and ParseMeta then reads them
  // as empty.
  if (!meta.etag.empty() && IsCleanValidator(meta.etag)) out << "etag " << meta.etag << "\n";
  if (!meta.lastModified.empty() && IsCleanValidator(meta.lastModified))
    out << "last-modified " << meta.lastModified << "\n";
  return out.str();
}

bool ParseMeta(const std::string& text, TileMeta* meta) {
  // Only an expires line is required; lines without a space and unknown keys are skipped, and on
  // failure *meta is left untouched.
  TileMeta m;
  bool haveExpires = false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    std::string key = line.substr(0, sp), value = Trim(line.substr(sp + 1));
    const bool clean = IsCleanValidator(value);
    // At most twelve digits keeps stoll in range.
    if (key == "fetched" && AllDigits(value) && value.size() <= 12) {
      m.fetched = std::stoll(value);
    } else if (key == "expires" && AllDigits(value) && value.size() <= 12) {
      m.expires = std::stoll(value);
      haveExpires = true;
    } else if (key == "etag" && clean) {
      m.etag = value;
    } else if (key == "last-modified" && clean) {
      m.lastModified = value;
    }
  }
  if (!haveExpires) return false;
  *meta = m;
  return true;
}

}  // namespace tessellor
