#include "layers/mapfiles_layer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <memory>
#include <utility>

#include "layers/stopwatch.h"
#include "raster/text.h"
#include "vector/draw_features.h"

namespace tessellor {
namespace {

// The style draws nothing new beyond this zoom.
constexpr int kMostZoom = 21;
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

int MapFilesZoom(const Area& area, int width, int height, int magnify) {
  return ChooseZoom(area, width, height, magnify, kMostZoom, INT_MAX);
}

MapFilesLayer::MapFilesLayer(std::vector<std::wstring> paths, std::vector<std::wstring> notes,
                             MapFilesOptions options)
    : paths_(std::move(paths)), notes_(std::move(notes)), options_(options) {}

void MapFilesLayer::Draw(MapFrame& frame) {
  MapFilesInfo& info = frame.info->mapFiles;
  for (std::wstring& n : notes_) info.notes.push_back(std::move(n));
  notes_.clear();
  if (paths_.empty() || frame.coveredByTiles) return;
  Stopwatch watch;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + options_.budget;
  Image* image = frame.image;
  const int w = image->width, h = image->height;
  const Area& area = frame.area;

  // Where the files may show, in degrees of the map (longitudes as the map
  // has them, possibly beyond ±180).
  std::vector<Rect> pixels =
      frame.tilesPlanned ? frame.withoutTiles : std::vector<Rect>{Rect{0, 0, w, h}};
  std::vector<GeoBox> region;
  GeoBox whole{1e300, 1e300, -1e300, -1e300};
  for (const Rect& r : pixels) {
    if (r.Empty()) continue;
    const double lonA = area.lon1 + r.x0 * (area.lon2 - area.lon1) / w;
    const double lonB = area.lon1 + r.x1 * (area.lon2 - area.lon1) / w;
    const double latA = area.lat1 + r.y0 * (area.lat2 - area.lat1) / h;
    const double latB = area.lat1 + r.y1 * (area.lat2 - area.lat1) / h;
    GeoBox g{std::min(latA, latB), std::min(lonA, lonB), std::max(latA, latB),
             std::max(lonA, lonB)};
    if (!(std::isfinite(g.west) && std::isfinite(g.east) && std::isfinite(g.south) &&
          std::isfinite(g.north)))
      continue;
    region.push_back(g);
    whole = GeoBox{std::min(whole.south, g.south), std::min(whole.west, g.west),
                   std::max(whole.north, g.north), std::max(whole.east, g.east)};
  }
  if (region.empty()) return;

  const int zoom = MapFilesZoom(area, w, h, frame.magnify);
  if (!frame.tilesPlanned) frame.info->zoom = zoom;

  FeatureBatch batch;
  std::vector<std::string> comments;
  MapFileLimits left = options_.limits;
  size_t points = 0;
  for (const std::wstring& path : paths_) {
    const std::wstring name = L"map file " + path;
    if (std::chrono::steady_clock::now() >= deadline) {
      info.outOfTime = true;
      info.notes.push_back(name + L" not read: out of time (" +
                           std::to_wstring(options_.budget.count() / 1000) +
                           L" s for the map files of a map)");
      continue;
    }
    if (left.maxFeatures == 0 || left.maxPoints == 0) {
      info.notes.push_back(name + L" not read: the map's features are at their limit");
      continue;
    }
    std::string why;
    std::unique_ptr<MapFile> file = MapFile::Open(std::filesystem::path(path), &why);
    if (!file) {
      info.notes.push_back(name + L" not read: " + Wide(why));
      continue;
    }
    const GeoBox bounds = file->info().bounds;
    // The parts of the region over this file, in the file's longitudes,
    // at each turn of the world that brings it onto the map.
    std::vector<GeoBox> cover;
    GeoBox query{1e300, 1e300, -1e300, -1e300};
    const double k0 = std::ceil((whole.west - bounds.east) / 360);
    const double k1 = std::floor((whole.east - bounds.west) / 360);
    for (double k = k0; k <= k1 && k < k0 + kMostTurns; ++k)
      for (const GeoBox& g : region) {
        GeoBox shifted{g.south, g.west - k * 360, g.north, g.east - k * 360};
        GeoBox m = Meet(shifted, bounds);
        if (!Proper(m)) continue;
        cover.push_back(m);
        query = GeoBox{std::min(query.south, m.south), std::min(query.west, m.west),
                       std::max(query.north, m.north), std::max(query.east, m.east)};
      }
    if (cover.empty()) continue;  // the file does not reach the map
    ++info.files;
    MapFileQuery q;
    q.box = query;
    q.zoom = zoom;
    q.deadline = deadline;
    q.limits = left;
    FeatureBatch part;
    MapFileReadStats stats;
    const bool ok = file->Read(q, &part, &stats, &why);
    info.tiles += stats.tiles;
    info.tilesRead += stats.tilesRead;
    info.tilesDamaged += stats.tilesDamaged;
    info.outOfTime = info.outOfTime || stats.outOfTime;
    if (!ok) {
      info.notes.push_back(name + L" not read: " + Wide(why));
      continue;
    }
    const std::string problems = stats.Problems();
    if (!problems.empty()) info.notes.push_back(name + L": " + Wide(problems));
    info.features += static_cast<int>(part.features.size());
    left.maxFeatures -= std::min(left.maxFeatures, part.features.size());
    points += stats.points;
    left.maxPoints = options_.limits.maxPoints - std::min(options_.limits.maxPoints, points);
    for (Feature& f : part.features) batch.features.push_back(std::move(f));
    for (const GeoBox& s : part.sea) batch.sea.push_back(s);
    for (const GeoBox& c : cover) batch.coverage.push_back(c);
    comments.push_back(file->info().comment);
  }
  if (batch.coverage.empty()) {
    info.ms += watch.Lap();
    return;
  }

  // One drawing for every file, so that one file's ground never covers
  // another's streets where their bounds overlap.
  const size_t before = frame.labels.size();
  std::vector<LabelCandidate> names;
  const FeatureDrawInfo drawn = DrawFeatures(batch, area, frame.magnify, image, &names);
  info.drawn += drawn.drawn;
  const std::vector<uint8_t> mask = CoverageMask(batch, area, w, h);
  // The places the geography named beneath the files: the files name them.
  for (size_t i = 0; i < before; ++i) {
    LabelCandidate& c = frame.labels[i];
    if (!(c.x >= 0 && c.y >= 0 && c.x < w && c.y < h)) continue;
    if (mask[static_cast<size_t>(c.y) * w + static_cast<size_t>(c.x)] >= 128) c.withdrawn = true;
  }
  for (LabelCandidate& c : names) {
    c.beneathTiles = frame.tilesPlanned;
    frame.labels.push_back(std::move(c));
  }
  // A map the files cover whole shows nothing of the geography beneath: its
  // credit (the only one before this layer's without tiles) goes.
  const bool whole_map = std::all_of(mask.begin(), mask.end(), [](uint8_t m) { return m == 255; });
  if (whole_map && !frame.tilesPlanned) frame.attributions.clear();
  frame.attributions.push_back(MapFilesCredit(comments));
  info.ms += watch.Lap();
}

}  // namespace tessellor
