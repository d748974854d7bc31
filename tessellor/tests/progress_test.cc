// The renderer's progress on its standard output: counted tiles while it
// waits for the network, nothing for a map that does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "harness.h"

namespace tess {
namespace {

// The "tiles N of T" lines of a run's output, in order; any other line
// fails the test.
std::vector<std::pair<int, int>> ProgressLines(const std::string& out) {
  std::vector<std::pair<int, int>> lines;
  const std::regex form("tiles ([0-9]+) of ([0-9]+)\r?");
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, form))
      lines.emplace_back(std::stoi(m[1]), std::stoi(m[2]));
    else
      ADD_FAILURE() << "not a progress line: " << line;
  }
  return lines;
}

TEST(Progress, CountsTheTilesOnlyWhileTheNetworkIsAsked) {
  ResetDataFolder();
  std::filesystem::create_directories(UnixPath("C:\\") + "/tessellor-e2e");
  TileServer server;
  server.SetLatencyMs(150);
  WriteIni(IniFor(server));
  MapRequest req;
  Result cold;
  DrawMap(req, &cold);
  const auto lines = ProgressLines(cold.out);
  const TileCounts counts = LastCounts();
  ASSERT_GT(counts.fetched, 2) << LastLogLine();
  // The first line before any tile, every line a step further, at most one
  // line per tile (a pause between lines drops the steps in between).
  ASSERT_GE(lines.size(), 2u) << cold.out;
  EXPECT_EQ(lines.front().first, 0) << cold.out;
  EXPECT_LE(lines.size(), static_cast<size_t>(counts.fetched + 1)) << cold.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].second, counts.fetched) << cold.out;
    EXPECT_LE(lines[i].first, lines[i].second) << cold.out;
    if (i > 0) {
      EXPECT_GT(lines[i].first, lines[i - 1].first) << cold.out;
    }
  }

  // From the cache, and offline: no line at all.
  Result warm;
  DrawMap(req, &warm);
  EXPECT_EQ(LastCounts().cache, counts.fetched) << LastLogLine();
  EXPECT_EQ(warm.out, "");
  Ini offline = IniFor(server);
  offline["Map"]["OfflineOnly"] = "1";
  WriteIni(offline);
  req.lat1 = 10, req.lat2 = 9;  // a place not in the cache
  Result none;
  DrawMap(req, &none);
  EXPECT_EQ(none.out, "");
}

}  // namespace
}  // namespace tess
