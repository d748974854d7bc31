/*
 * Checks the tile address helpers against fixed inputs: a table of templates that CheckTileUrl
 * must accept or refuse, expected expansions with sub-domain letters, and tile keys on and off
 * their zoom level.
 */
#include "tiles/url_template.h"

#include <gtest/gtest.h>

#include "config.h"

namespace tessellor {
namespace {

TEST(TileUrl, CheckAcceptsOnlyWebAddressesWithAllPlaceholders) {
  struct Case {
    const wchar_t* url;
    const wchar_t* subdomains;
    bool ok;
  };
  // The default configuration's address stands in the table, so a change to it that breaks the
  // template rules fails this test.
  const Config defaults;
  const Case cases[] = {
      {defaults.tileUrl.c_str(), L"", true},  // only checked, never asked
      {L"HTTP://127.0.0.1:8080/tiles/{z}/{x}/{y}.png?key=1", L"", true},
      {L"https://{s}.tile.example.org/{z}/{x}/{y}.png", L"abc", true},
      {L"https://{s}.tile.example.org/{z}/{x}/{y}.png", L"", false},
      {L"https://{s}.tile.example.org/{z}/{x}/{y}.png", L"a.b", false},
      {L"ftp://tiles.example.org/{z}/{x}/{y}.png", L"", false},
      {L"file:///C:/tiles/{z}/{x}/{y}.png", L"", false},
      {L"https:///{z}/{x}/{y}.png", L"", false},
      {L"https://tiles.example.org", L"", false},
      {L"https://tiles.example.org/{z}/{x}.png", L"", false},
      {L"https://tiles.example.org/{z}/{x}/{y}/{r}.png", L"", false},
      {L"https://tiles.example.org/{z}/{x}/{y.png", L"", false},
      {L"https://tiles.example.org/{z}/{x}/y}.png", L"", false},
      {L"https://user:pw@tiles.example.org/{z}/{x}/{y}.png", L"", false},
      {L"https://tiles.example.org/{z}/{x}/{y} .png", L"", false},
      {L"https://tiles.example.org/{z}\\{x}/{y}.png", L"", false},
      {L"https://{z}.example.org/a/{x}/{y}.png", L"", false},
      {L"http://[::1]:8080/{z}/{x}/{y}.png", L"", true},
      {L"http://127.0.0.1:/{z}/{x}/{y}.png", L"", false},
      {L"http://127.0.0.1:80a/{z}/{x}/{y}.png", L"", false},
      {L"http://[::1/{z}/{x}/{y}.png", L"", false},
      {L"http://:80/{z}/{x}/{y}.png", L"", false},
      {L"", L"", false},
  };
  for (const Case& c : cases) {
    // Streaming the address names the failing row in the report.
    EXPECT_EQ(CheckTileUrl(c.url, c.subdomains).empty(), c.ok) << c.url;
  }
}

TEST(TileUrl, ExpandFillsNumbersAndTheSubdomainAsked) {
  const std::wstring url = L"https://{s}.tile.example.org/{z}/{x}/{y}.png";
  // Sub-domain 1 of "abc" is 'b'.
  EXPECT_EQ(ExpandTileUrl(url, L"abc", {3, 5, 2}, 1), L"https://b.tile.example.org/3/5/2.png");
  EXPECT_EQ(ExpandTileUrl(url, L"abc", {3, 6, 2}, 1), L"https://b.tile.example.org/3/6/2.png");
  // 5 % 3 = 2 picks 'c', and large column numbers are written out in full.
  EXPECT_EQ(ExpandTileUrl(url, L"abc", {18, 262143, 1}, 5), L"https://c.tile.example.org/18/262143/1.png");
  // A placeholder may repeat, a template without {s} needs no sub-domains, and placeholders need
  // not follow the z, x, y order.
  EXPECT_EQ(ExpandTileUrl(L"http://127.0.0.1/{z}/{z}-{y}/{x}", L"", {1, 0, 1}, 0), L"http://127.0.0.1/1/1-1/0");
}

TEST(TileUrl, ValidTilesLieOnTheirZoomLevel) {
  EXPECT_TRUE(IsValidTile({0, 0, 0}, 19));
  EXPECT_TRUE(IsValidTile({2, 3, 3}, 19));
  // At zoom 2 columns run 0..3, so column 4 is off the grid.
  EXPECT_FALSE(IsValidTile({2, 4, 0}, 19));
  EXPECT_FALSE(IsValidTile({2, 0, -1}, 19));
  // Zoom 20 lies above maxZoom 19 and is refused even with x and y at 0.
  EXPECT_FALSE(IsValidTile({20, 0, 0}, 19));
  EXPECT_FALSE(IsValidTile({5, 0, 0}, 4));
}

}  // namespace
}  // namespace tessellor
