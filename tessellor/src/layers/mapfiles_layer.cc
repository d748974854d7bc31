#include "layers/mapfiles_layer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <utility>

#include "layers/stopwatch.h"
#include "raster/text.h"
#include "vector/draw_features.h"

namespace tessellor {
namespace {

// Copies of the world side by side a map may show a file in.
constexpr int kMostTurns = 4;
// Comments of different files credited on one map, at most.
constexpr size_t kMostComments = 2;

std::wstring Wide(const std::string& utf8) {
  std::wstring out;
  for (char32_t c : DecodeUtf8(utf8))
    out += c <= 0xFFFF ? static_cast<wchar_t>(c) : L'\uFFFD';
  return out;
}

// Characters a credit may show: no controls, no invisible formatting (bidi
// overrides, zero widths), no private or unassigned planes.
bool Printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD) return false;
  if ((c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
      (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF)
    return false;
  if ((c >= 0xD800 && c <= 0xF8FF) || c >= 0xFFF0) return false;
  return true;
}

// A file's comment as one short line of printable text, or empty.
std::wstring CleanComment(const std::string& utf8) {
  std::wstring out;
  bool blank = false;
  for (char32_t c : DecodeUtf8(utf8)) {
    if (!Printable(c) || c == 0x20 || c == 0xA0) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += L' ';
    blank = false;
    out += static_cast<wchar_t>(c);
  }
  if (out.size() > kMapFileCommentChars) {
    out.resize(kMapFileCommentChars - 3);
    while (!out.empty() && out.back() == L' ') out.pop_back();
    out += L"...";
  }
  return out;
}

bool MentionsOpenStreetMap(const std::wstring& text) {
  std::wstring lower = text;
  for (wchar_t& c : lower)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return lower.find(L"openstreetmap") != std::wstring::npos;
}

GeoBox Meet(const GeoBox& a, const GeoBox& b) {
  return GeoBox{std::max(a.south, b.south), std::max(a.west, b.west), std::min(a.north, b.north),
                std::min(a.east, b.east)};
}

bool Proper(const GeoBox& b) { return b.south < b.north && b.west < b.east; }

}  // namespace

std::wstring MapFilesCredit(const std::vector<std::string>& comments) {
  std::wstring credit = L"\u00a9 OpenStreetMap contributors";
  std::vector<std::wstring> shown;
  for (const std::string& c : comments) {
    const std::wstring text = CleanComment(c);
    // A comment crediting OpenStreetMap itself adds nothing to the credit.
    if (text.empty() || MentionsOpenStreetMap(text)) continue;
    if (std::find(shown.begin(), shown.end(), text) != shown.end()) continue;
    if (shown.size() == kMostComments) break;
    shown.push_back(text);
    credit += L", " + text;
  }
  return credit;
}

namespace {

std::string Utf8(const std::wstring& w) {
  std::string out;
  for (size_t i = 0; i < w.size(); ++i) {
    char32_t c = static_cast<char32_t>(w[i]);
    // Windows keeps characters beyond U+FFFF as surrogate pairs.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(w[++i]) - 0xDC00);
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

void MapFilesSource::Read(const Area& area, int zoom,
                          std::chrono::steady_clock::time_point deadline, FeatureBatch* out,
                          std::vector<std::string>* log) {
  Stopwatch watch;
  const GeoBox whole{std::min(area.lat1, area.lat2), std::min(area.lon1, area.lon2),
                     std::max(area.lat1, area.lat2), std::max(area.lon1, area.lon2)};
  MapFileLimits left = limits_;
  size_t points = 0;
  auto note = [&](const std::wstring& text) {
    info_.notes.push_back(text);
    log->push_back(Utf8(text));
  };
  for (const std::wstring& path : paths_) {
    const std::wstring name = L"map file " + path;
    if (std::chrono::steady_clock::now() >= deadline) {
      info_.outOfTime = true;
      note(name + L" not read: out of time for the map files of this map");
      continue;
    }
    if (left.maxFeatures == 0 || left.maxPoints == 0) {
      note(name + L" not read: the map's features are at their limit");
      continue;
    }
    std::string why;
    std::unique_ptr<MapFile> file = MapFile::Open(std::filesystem::path(path), &why);
    if (!file) {
      note(name + L" not read: " + Wide(why));
      continue;
    }
    const GeoBox bounds = file->info().bounds;
    // The box over this file, in the file's longitudes, at each turn of the
    // world that brings it onto the map.
    bool reaches = false;
    GeoBox query{1e300, 1e300, -1e300, -1e300};
    const double k0 = std::ceil((whole.west - bounds.east) / 360);
    const double k1 = std::floor((whole.east - bounds.west) / 360);
    for (double k = k0; k <= k1 && k < k0 + kMostTurns; ++k) {
      const GeoBox m = Meet(GeoBox{whole.south, whole.west - k * 360, whole.north,
                                   whole.east - k * 360},
                            bounds);
      if (!Proper(m)) continue;
      reaches = true;
      query = GeoBox{std::min(query.south, m.south), std::min(query.west, m.west),
                     std::max(query.north, m.north), std::max(query.east, m.east)};
    }
    if (!reaches) continue;
    ++info_.files;
    MapFileQuery q;
    q.box = query;
    q.zoom = zoom;
    q.deadline = deadline;
    q.limits = left;
    FeatureBatch part;
    MapFileReadStats stats;
    const bool ok = file->Read(q, &part, &stats, &why);
    info_.tiles += stats.tiles;
    info_.tilesRead += stats.tilesRead;
    info_.tilesDamaged += stats.tilesDamaged;
    info_.outOfTime = info_.outOfTime || stats.outOfTime;
    if (!ok) {
      note(name + L" not read: " + Wide(why));
      continue;
    }
    const std::string problems = stats.Problems();
    if (!problems.empty()) note(name + L": " + Wide(problems));
    info_.features += static_cast<int>(part.features.size());
    left.maxFeatures -= std::min(left.maxFeatures, part.features.size());
    points += stats.points;
    left.maxPoints = limits_.maxPoints - std::min(limits_.maxPoints, points);
    for (Feature& f : part.features) out->features.push_back(std::move(f));
    for (const GeoBox& s : part.sea) out->sea.push_back(s);
    // The reader's coverage: a read cut short covers only what it read, so
    // the rest of the file's part shows what lies beneath.
    for (const GeoBox& c : part.coverage) out->coverage.push_back(c);
    comments_.push_back(file->info().comment);
  }
  info_.ms += watch.Lap();
}

MapFilesLayer::MapFilesLayer(std::vector<std::wstring> paths, std::vector<std::wstring> notes,
                             MapFilesOptions options)
    : any_(!paths.empty()),
      notes_(std::move(notes)),
      source_(std::move(paths), options.limits),
      layer_(&source_, options.budget) {}

void MapFilesLayer::Draw(MapFrame& frame) {
  if (any_) layer_.Draw(frame);
  MapFilesInfo& info = frame.info->mapFiles;
  info = source_.info();
  info.notes.insert(info.notes.begin(), notes_.begin(), notes_.end());
  info.drawn = layer_.drawn().drawn;
  // Reading is the source's time; drawing the rest of the layer's.
  info.ms = layer_.ms();
}

}  // namespace tessellor
