#include "renderer/progress.h"

#include <gtest/gtest.h>

namespace zemtar {
namespace {

TEST(ProgressLine, OnlyTheExactFormWithNumbersInRange) {
  const struct {
    const char* line;
    bool ok;
    int done = 0, total = 0;
  } cases[] = {
      {"tiles 0 of 40", true, 0, 40},
      {"tiles 12 of 40", true, 12, 40},
      {"tiles 40 of 40", true, 40, 40},
      {"tiles 100000 of 100000", true, 100000, 100000},
      {"tiles 41 of 40", false},       // more done than there are
      {"tiles 0 of 0", false},         // a map of no tiles waits for none
      {"tiles 1 of 100001", false},    // more than any map has
      {"tiles 1 of 9999999", false},   // too many digits
      {"tiles 01 of 40", false},       // leading zero
      {"tiles -1 of 40", false},
      {"tiles 1 of 4x", false},
      {"tiles 1 of 40 ", false},       // anything after it
      {" tiles 1 of 40", false},
      {"tiles  1 of 40", false},
      {"Tiles 1 of 40", false},
      {"tiles 1 of", false},
      {"tiles 1/40", false},
      {"", false},
      {"tiles 4294967297 of 40", false},  // wraps a 32-bit number
  };
  for (const auto& c : cases) {
    TileProgress p{-1, -1};
    EXPECT_EQ(ParseProgressLine(c.line, &p), c.ok) << c.line;
    // A refused line leaves the progress as it was.
    const TileProgress expected = c.ok ? TileProgress{c.done, c.total} : TileProgress{-1, -1};
    EXPECT_EQ(p, expected) << c.line;
  }
}

using Heard = ProgressListener::Heard;

// Output comes in pieces as the pipe hands it over: a line is taken only
// whole, the newest one counts, and anything that is not progress ends the
// listening for good.
TEST(ProgressListener, TakesWholeLinesAndStopsAtAnythingElse) {
  struct Step {
    std::string piece;
    Heard heard;
    TileProgress latest;
  };
  const std::string longLine(kMaxProgressLine + 2, '1');
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"one line a piece", {{"tiles 0 of 3\n", Heard::kProgress, {0, 3}},
                            {"tiles 1 of 3\r\n", Heard::kProgress, {1, 3}},
                            {"tiles 1 of 3\n", Heard::kNothingNew, {1, 3}}}},
      {"split lines", {{"til", Heard::kNothingNew, {}},
                       {"es 2 of 9", Heard::kNothingNew, {}},
                       {"\ntiles 3 of 9\ntiles 4", Heard::kProgress, {3, 9}},
                       {" of 9\n", Heard::kProgress, {4, 9}}}},
      {"several at once: the newest", {{"tiles 1 of 5\ntiles 2 of 5\n", Heard::kProgress, {2, 5}}}},
      {"garbage after progress", {{"tiles 1 of 5\n", Heard::kProgress, {1, 5}},
                                  {"hello\n", Heard::kStop, {1, 5}},
                                  {"tiles 2 of 5\n", Heard::kStop, {1, 5}}}},
      {"a bad line among good ones", {{"tiles 1 of 5\nbad\ntiles 2 of 5\n", Heard::kStop, {1, 5}}}},
      {"a line without end", {{longLine, Heard::kStop, {}}}},
      {"a line just short enough", {{std::string(kMaxProgressLine, 'x'), Heard::kNothingNew, {}},
                                    {"\n", Heard::kStop, {}}}},
      {"more than progress ever needs", {{std::string(kMaxProgressPiece + 1, '\n'), Heard::kStop, {}}}},
      {"an empty line", {{"\n", Heard::kStop, {}}}},
      {"a NUL in the line", {{std::string("tiles 1\0 of 5\n", 14), Heard::kStop, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgressListener l;
    for (const Step& s : c.steps) {
      EXPECT_EQ(l.Feed(s.piece), s.heard) << s.piece;
      EXPECT_EQ(l.Latest(), s.latest) << s.piece;
    }
  }
}

}  // namespace
}  // namespace zemtar
