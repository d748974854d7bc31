/*
 * Tests the freshness rules only through their public functions: HTTP dates are parsed in all
 * three forms and formatted back, and a tile's lifetime and storability are derived from an
 * answer's headers. They also check how a 304 keeps or replaces what was known, that the metadata
 * file round-trips, and that unclean validators are dropped both when an answer is read and when
 * metadata is written. Each table-driven loop tags a failure with the case's text or name.
 */
#include "tiles/freshness.h"

#include <gtest/gtest.h>

namespace tessellor {
namespace {

constexpr int64_t kNow = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

TEST(Freshness, HttpDatesInAllThreeForms) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
      {"Sun Nov  6 08:49:37 1994", true, 784111777},
      {"Tue, 14 Nov 2023 22:13:20 GMT", true, kNow},
      {"Thu, 29 Feb 2024 00:00:00 GMT", true, 1709164800},
      {"0", false, 0},
      {"-1", false, 0},
      {"", false, 0},
      {"Sun, 06 Nov 1994 08:49 GMT", false, 0},
      {"Sun, 06 Foo 1994 08:49:37 GMT", false, 0},
      {"Sun, 36 Nov 1994 08:49:37 GMT", false, 0},
  };
  for (const Case& c : cases) {
    // Values are compared only for cases that should parse; nothing is asserted about t after a
    // refusal.
    int64_t t = -1;
    EXPECT_EQ(ParseHttpDate(c.text, &t), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(t, c.value) << c.text;
    }
  }
  EXPECT_EQ(FormatHttpDate(kNow), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(FormatHttpDate(1709164800), "Thu, 29 Feb 2024 00:00:00 GMT");
}

TEST(Freshness, LifetimeFromTheAnswersHeaders) {
  struct Case {
    const char* name;
    CacheHeaders headers;
    int64_t lifetime;
    bool store;
  };
  const std::string date = FormatHttpDate(kNow - 100);  // server clock 100 s behind
  // CacheHeaders is filled by position: Cache-Control, Expires, Date, Age, then ETag and
  // Last-Modified. For "max-age minus age", 3600 - 600 leaves 3000 s. For "expires on server
  // clock", the server's Date is kNow - 100 and Expires is kNow + 200, so the tile has 300 s from
  // the server's now; without a Date, the same Expires gives 200 s.
  const Case cases[] = {
      {"max-age", {"max-age=3600"}, 3600, true},
      {"max-age with others", {"public, MAX-AGE=\"60\", stale-while-revalidate=5"}, 60, true},
      {"max-age minus age", {"max-age=3600", "", "", "600"}, 3000, true},
      {"max-age beats expires", {"max-age=10", FormatHttpDate(kNow + 999)}, 10, true},
      {"no-cache", {"no-cache, max-age=600"}, 0, true},
      {"no-store", {"no-store"}, kDefaultLifetime, false},
      {"bad max-age", {"max-age=soon"}, 0, true},
      {"expires on server clock", {"", FormatHttpDate(kNow + 200), date}, 300, true},
      {"expires without date", {"", FormatHttpDate(kNow + 200)}, 200, true},
      {"expires in the past", {"", "Thu, 01 Jan 1970 00:00:00 GMT"}, 0, true},
      {"unreadable expires", {"", "0"}, 0, true},
      {"nothing", {}, kDefaultLifetime, true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so the case fails unless MetaFromAnswer writes
    // it.
    bool store = !c.store;
    TileMeta m = MetaFromAnswer(c.headers, kNow, nullptr, &store);
    EXPECT_EQ(m.expires - kNow, c.lifetime) << c.name;
    EXPECT_EQ(store, c.store) << c.name;
    EXPECT_EQ(m.fetched, kNow);
  }
}

TEST(Freshness, RevalidationKeepsValidatorsAndLifetimeUnlessTheServerSendsNew) {
  TileMeta old;
  old.fetched = kNow - 5000;
  old.expires = kNow - 5000 + 3600;
  old.etag = "\"v1\"";
  old.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
  bool store;
  // Empty headers with a previous entry: its 3600 s lifetime (expires - fetched) restarts at kNow,
  // and both validators carry over.
  TileMeta m = MetaFromAnswer({}, kNow, &old, &store);
  EXPECT_EQ(m.etag, old.etag);
  EXPECT_EQ(m.lastModified, old.lastModified);
  EXPECT_EQ(m.expires, kNow + 3600);
  EXPECT_TRUE(IsFresh(m, kNow));
  EXPECT_FALSE(IsFresh(m, kNow + 3600));

  // The 304 states its own lifetime and ETag, so both replace the old ones.
  m = MetaFromAnswer({"max-age=60", "", "", "", "\"v2\""}, kNow, &old, &store);
  EXPECT_EQ(m.etag, "\"v2\"");
  EXPECT_EQ(m.expires, kNow + 60);
}

TEST(Freshness, MetaFileRoundTripsAndRefusesJunk) {
  TileMeta m;
  m.fetched = kNow;
  m.expires = kNow + 60;
  m.etag = "W/\"a b\"";
  m.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
  TileMeta back;
  ASSERT_TRUE(ParseMeta(SerializeMeta(m), &back));
  EXPECT_EQ(back.fetched, m.fetched);
  EXPECT_EQ(back.expires, m.expires);
  EXPECT_EQ(back.etag, m.etag);
  EXPECT_EQ(back.lastModified, m.lastModified);

  EXPECT_FALSE(ParseMeta("", &back));
  // Binary bytes with no expires line are refused.
  EXPECT_FALSE(ParseMeta("\x89PNG\r\n\x1a\n garbage", &back));
  EXPECT_FALSE(ParseMeta("expires soon\n", &back));
  // A CRLF line end is accepted, the 300-character etag is over kMaxValidatorLength and is
  // dropped, and the unknown zzz line is skipped.
  ASSERT_TRUE(ParseMeta("expires 5\r\netag " + std::string(300, 'x') + "\nzzz 1\n", &back));
  EXPECT_EQ(back.expires, 5);
  EXPECT_EQ(back.etag, "");
}

// A validator goes back to the server as a header and onto a line of the
// tile's metadata: one with a line break could set the tile's expiry.
TEST(Freshness, ValidatorsWithControlCharactersOrTooLongAreNotKept) {
  const std::string cases[] = {
      "\"x\"\nexpires 999999999999", "\"x\"\r\nexpires 999999999999", "\"x\"\x01",
      "\"x\x7f\"", std::string(kMaxValidatorLength + 1, 'e'),
  };
  for (const std::string& bad : cases) {
    bool store;
    // The same bad value is sent as both the ETag and the Last-Modified.
    TileMeta m = MetaFromAnswer({"max-age=60", "", "", "", bad, bad}, kNow, nullptr, &store);
    EXPECT_EQ(m.etag, "") << bad;
    EXPECT_EQ(m.lastModified, "") << bad;
    // Nor written when one gets this far.
    m.etag = m.lastModified = bad;
    TileMeta back;
    ASSERT_TRUE(ParseMeta(SerializeMeta(m), &back));
    // Had a line break in the validator reached the file, its injected expires line could have
    // replaced kNow + 60.
    EXPECT_EQ(back.expires, kNow + 60) << bad;
    EXPECT_EQ(back.etag, "");
  }
  bool store;
  const std::string longest(kMaxValidatorLength, 'e');
  // A validator of exactly kMaxValidatorLength characters is still kept: the limit is inclusive.
  EXPECT_EQ(MetaFromAnswer({"", "", "", "", longest}, kNow, nullptr, &store).etag, longest);
}

}  // namespace
}  // namespace tessellor
