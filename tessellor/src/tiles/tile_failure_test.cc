/*
 * Checks the failure helpers: which statuses count as refusals, which reasons stop the network,
 * the tally's counts and its fixed text order, the cut-short test on built PNG and JPEG bodies,
 * and that every reason has a text of its own.
 */
#include "tiles/tile_failure.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessellor {
namespace {

TEST(TileFailure, ErrorAnswersNameTheirStatusAndTheRefusalsSaySo) {
  struct Case {
    int status;
    TileFailure failure;
    const wchar_t* text;
  } cases[] = {
      {404, TileFailure::kHttpStatus, L"HTTP 404"},
      {500, TileFailure::kHttpStatus, L"HTTP 500"},
      {403, TileFailure::kRefused, L"refused by the tile server (HTTP 403)"},
      {429, TileFailure::kRefused, L"refused by the tile server (HTTP 429)"},
  };
  for (const Case& c : cases) {
    // Streaming the status makes a failure name the case that broke.
    EXPECT_EQ(FailureOfStatus(c.status), c.failure) << c.status;
    EXPECT_EQ(FailureText(c.failure, c.status), c.text);
  }
}

// The second list holds failures of a single tile, which must leave the network in use.
TEST(TileFailure, OnlyFailuresOfTheServerAsAWholeStopTheNetwork) {
  for (TileFailure f : {TileFailure::kTimeout, TileFailure::kBudget, TileFailure::kCertUntrusted,
                        TileFailure::kCertHostName, TileFailure::kCertExpired,
                        TileFailure::kConnectionRefused, TileFailure::kHostNotFound,
                        TileFailure::kRedirect, TileFailure::kBackOff})
    EXPECT_TRUE(FailureStopsNetwork(f)) << FailureText(f).c_str();
  // One bad tile says nothing about the next.
  for (TileFailure f : {TileFailure::kHttpStatus, TileFailure::kRefused, TileFailure::kCutShort,
                        TileFailure::kTooLarge, TileFailure::kNotATile, TileFailure::kOverCap})
    EXPECT_FALSE(FailureStopsNetwork(f)) << FailureText(f).c_str();
}

TEST(TileFailure, TheTallyCountsByReasonAndStatusInAFixedOrder) {
  FailureTally tally;
  EXPECT_EQ(tally.Text(), L"");
  tally.Add(TileFailure::kTimeout);
  tally.Add(TileFailure::kHttpStatus, 404);
  tally.Add(TileFailure::kHttpStatus, 500);
  tally.Add(TileFailure::kHttpStatus, 404);
  tally.Add(TileFailure::kRefused, 429);
  tally.Add(TileFailure::kBudget);
  tally.Add(TileFailure::kBudget);
  // A status means nothing to reasons without one.
  tally.Add(TileFailure::kTooLarge, 200);
  // Eight calls to Add, so the total also counts the kTooLarge one whose status was dropped.
  EXPECT_EQ(tally.Total(), 8);
  EXPECT_EQ(tally.Count(TileFailure::kHttpStatus), 3);
  EXPECT_EQ(tally.Count(TileFailure::kBudget), 2);
  EXPECT_EQ(tally.Count(TileFailure::kCertExpired), 0);
  // The expected order follows the enum (HTTP status, refusal, time-out, budget, too large) and
  // ascending status within kHttpStatus, not the order of the Add calls.
  EXPECT_EQ(tally.Text(),
            L"2 HTTP 404, 1 HTTP 500, 1 refused by the tile server (HTTP 429), 1 time-out, "
            L"2 network time for the map spent, 1 too large");
  // Tiles not asked for again say what the server answered then.
  FailureTally lately;
  lately.Add(TileFailure::kHttpStatus, 404);
  lately.Add(TileFailure::kNotATile);
  lately.Add(TileFailure::kHttpStatus, 404);
  lately.Add(TileFailure::kHttpStatus, 503);
  // 503 is kept under kHttpStatus, so it reads "answered 503 lately". kNotATile comes last because
  // it follows kHttpStatus in the enum.
  EXPECT_EQ(lately.Text(true), L"2 answered 404 lately, 1 answered 503 lately, 1 answered no tile lately");
}

// Builds minimal bodies that pass: a signature, 40 filler bytes, then the end that IsCutShort
// looks for.
TEST(TileFailure, APictureWithoutItsEndWasCutShort) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'd') +
                          std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  const std::string jpeg = std::string("\xff\xd8\xff\xe0", 4) + std::string(40, 'd') + "\xff\xd9";
  EXPECT_FALSE(IsCutShort(png));
  EXPECT_FALSE(IsCutShort(jpeg));
  for (size_t cut : {1u, 5u, 12u, 30u}) {
    EXPECT_TRUE(IsCutShort(png.substr(0, png.size() - cut))) << cut;
    // JPEG cuts stop at 20 bytes, so each kept part still starts with the JPEG signature and
    // reaches the end-marker check.
    EXPECT_TRUE(IsCutShort(jpeg.substr(0, jpeg.size() - std::min<size_t>(cut, 20)))) << cut;
  }
  EXPECT_TRUE(IsCutShort(png.substr(0, 8)));
  // Stopped inside the signature: nothing else begins so.
  for (size_t kept : {1u, 4u, 7u}) EXPECT_TRUE(IsCutShort(png.substr(0, kept))) << kept;
  for (size_t kept : {1u, 2u}) EXPECT_TRUE(IsCutShort(jpeg.substr(0, kept))) << kept;
  // Anything else is for the decoder to judge.
  EXPECT_FALSE(IsCutShort("not a picture"));
  // A single byte that begins neither signature is not cut short.
  EXPECT_FALSE(IsCutShort("<"));
  EXPECT_FALSE(IsCutShort(""));
}

// Walks the enumerators by integer from kNone to kOffline, which assumes they are contiguous.
// emplace fails on a repeated text, and the message then names both reasons.
TEST(TileFailure, EveryReasonHasItsOwnText) {
  std::map<std::wstring, int> seen;
  for (int i = static_cast<int>(TileFailure::kNone); i <= static_cast<int>(TileFailure::kOffline);
       ++i) {
    std::wstring text = FailureText(static_cast<TileFailure>(i), 404);
    EXPECT_NE(text, L"unknown") << i;
    EXPECT_TRUE(seen.emplace(text, i).second) << "reasons " << seen[text] << " and " << i;
  }
}

}  // namespace
}  // namespace tessellor
