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
    // At the end of a word where one ends in the second half, so that no
    // word shows cut.
    const size_t space = out.rfind(L' ');
    if (space != std::wstring::npos && space >= out.size() / 2) out.resize(space);
    while (!out.empty() && (out.back() == L' ' || out.back() == L',' || out.back() == L';' ||
                            out.back() == L':'))
      out.pop_back();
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

void MapFilesSource::Read(const Area& area, int zoom,
                          std::chrono::steady_clock::time_point deadline, FeatureBatch* out,
                          std::vector<std::wstring>* log) {
  Stopwatch watch;
  const GeoBox whole{std::min(area.lat1, area.lat2), std::min(area.lon1, area.lon2),
                     std::max(area.lat1, area.lat2), std::max(area.lon1, area.lon2)};
  MapFileLimits left = limits_;
  size_t points = 0;
  auto note = [&](const std::wstring& text) {
    info_.notes.push_back(text);
    log->push_back(text);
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
    ForEachTurn(whole, bounds, [&](const GeoBox& m) {
      reaches = true;
      query = GeoBox{std::min(query.south, m.south), std::min(query.west, m.west),
                     std::max(query.north, m.north), std::max(query.east, m.east)};
    });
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
    if (out->features.empty())
      out->features.swap(part.features);
    else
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
      layer_(&source_, options.budget, options.topmost) {}

void MapFilesLayer::Prepare(MapFrame& frame) {
  if (any_) layer_.Prepare(frame);
}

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
