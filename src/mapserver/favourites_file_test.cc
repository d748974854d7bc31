/*
 * Tests reading, writing and appending the favourites file against a fake platform, each test in a
 * fresh temporary folder. Each case of the table test writes the file's bytes raw and may set
 * sharing violations on the fake platform. It then runs one call and checks the entries returned,
 * the exact bytes left on disk, a line of the log and the number of pauses the retries took. The
 * second test checks that a read stops at the list's limit.
 */
#include "mapserver/favourites_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/fake/fake_platform.h"
#include "windows/panel.h"

namespace zemtar {
namespace {

namespace fs = std::filesystem;

class FavouritesFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zemtar-fav-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // mkdtemp's template is ASCII, so widening byte by byte gives the same path as a wide string.
    const std::wstring folder(dir_.begin(), dir_.end());
    ctx.AppDataFolderPath = folder;
    ctx.LogLevel = 2;
    file = folder + L"\\zemtarsvr.FAV";
    // The host names the file with a backslash; local is the path the test itself opens with
    // standard streams.
    local = LocalPath(file);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Raw() {
    std::ifstream in(local, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string LogText() { return os.ToAnsi(Panel(ctx).LogText()); }

  FakePlatform os;
  Context ctx{os};
  std::wstring file;
  std::string local;
  std::string dir_;
};

// The file's format: line ends, encodings, a last line without its line
// end, more entries than the list holds, and another program holding the
// file for a moment.
TEST_F(FavouritesFileTest, LinesEncodingsAndOtherReaders) {
  // Two entries over the limit: a write keeps the first 32768, and manyLines spells those out with
  // CR LF ends.
  std::vector<std::wstring> many(32770, L"v");
  std::string manyLines;
  for (int i = 0; i < 32768; ++i) manyLines += "v\r\n";
  struct Case {
    const char* what;
    std::string before;
    std::function<void()> fault;
    std::function<std::vector<std::wstring>()> request;  // what a read gave
    std::string after;
    std::vector<std::wstring> gave;
    std::string logged;  // a line of the log, "" for none
    // Each case expects as many pauses as sharing violations it set, one wait per refused open.
    size_t pauses;
  };
  // Writes and appends are wrapped to return an empty list, so every request has the read's type.
  auto write = [&](std::vector<std::wstring> list) {
    return [this, list] {
      WriteFavourites(ctx, file, list);
      return std::vector<std::wstring>{};
    };
  };
  auto append = [&](std::wstring entry) {
    return [this, entry] {
      AppendFavourite(ctx, file, entry);
      return std::vector<std::wstring>{};
    };
  };
  auto read = [this] {
    std::vector<std::wstring> got;
    ReadFavourites(ctx, file, &got);
    return got;
  };
  const Case cases[] = {
      {"add to a file without a last line end", "Home,52", [] {}, append(L"Work,1"),
       "Home,52\r\nWork,1\r\n", {}, "", 0},
      {"add to a file ending in a lone LF", "Home\n", [] {}, append(L"Work"), "Home\nWork\r\n", {},
       "", 0},
      {"add to no file", "", [] {}, append(L"Work"), "Work\r\n", {}, "", 0},
      {"save while another reads", "Home\r\n", [&] { os.sharingViolations[local] = 2; },
       write({L"A"}), "A\r\n", {}, "", 2},
      {"add while another holds it", "Home\r\n", [&] { os.sharingViolations[local] = 2; },
       append(L"Work"), "Home\r\nWork\r\n", {}, "", 2},
      {"load while another replaces it", "Home\r\n", [&] { os.sharingViolations[local] = 1; },
       read, "Home\r\n", {L"Home"}, "", 1},
      {"LF, CR and CR LF line ends", "a\nb\rc\r\n\nd", [] {}, read, "a\nb\rc\r\n\nd",
       {L"a", L"b", L"c", L"", L"d"}, "", 0},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" "Caf\xC3\xA9\r\nZ\xC3\xBCrich\xF0", [] {}, read,
       "\xEF\xBB\xBF" "Caf\xC3\xA9\r\nZ\xC3\xBCrich\xF0", {L"Caf\u00E9", L"Z\u00FCrich\uFFFD"},
       "Informational-The favourites file", 0},
      {"UTF-16 little-endian", std::string("\xFF\xFE" "A\0\r\0\n\0\xE9\0B\0", 12), [] {}, read,
       std::string("\xFF\xFE" "A\0\r\0\n\0\xE9\0B\0", 12), {L"A", L"\u00E9B"},
       "is read as UTF-16 (little-endian)", 0},
      {"UTF-16 big-endian", std::string("\xFE\xFF\0A\0\n\0\xE9", 8), [] {}, read,
       std::string("\xFE\xFF\0A\0\n\0\xE9", 8), {L"A", L"\u00E9"}, "", 0},
      {"add to a UTF-8 file writes it again in the ANSI code page",
       "\xEF\xBB\xBF" "Caf\xC3\xA9\r\n", [] {}, append(L"Work"), "Caf\xE9\r\nWork\r\n", {}, "", 0},
      {"more entries than the list holds", "Home\r\n", [] {}, write(many), manyLines, {},
       "Warning-32770 favourite views were given to save; the favourites file", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty before leaves no file at all, which the add-to-no-file case needs.
    fs::remove(local);
    if (!c.before.empty()) std::ofstream(local, std::ios::binary) << c.before;
    // The fake's counts from the previous case are cleared so they do not carry over.
    os.sharingViolations.clear();
    os.pauses.clear();
    Panel(ctx).SetLogText(L"");
    c.fault();
    EXPECT_EQ(c.request(), c.gave);
    EXPECT_EQ(Raw(), c.after);
    const std::string logged = LogText();
    // With no expected line, a case only requires that nothing was logged as an error.
    if (c.logged.empty())
      EXPECT_EQ(logged.find("Error-"), std::string::npos) << logged;
    else
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    EXPECT_EQ(os.pauses.size(), c.pauses);
  }
}

TEST_F(FavouritesFileTest, AreReadOnlyUpToTheListLimit) {
  {
    std::ofstream f(local, std::ios::binary);
    for (int i = 0; i < 32768 + 20000; ++i) f << "entry " << i << "\r\n";
  }
  std::vector<std::wstring> got;
  ReadFavourites(ctx, file, &got);
  ASSERT_EQ(got.size(), kMaxFavourites);
  // Numbering starts at 0, so this is the 32768th line: the lines past the limit were dropped, not
  // earlier ones.
  EXPECT_EQ(got.back(), L"entry 32767");
  // The 32768 lines kept are most of the file's bytes, so staying under two thirds of its size
  // shows the read did not go on to its end.
  EXPECT_LT(os.bytesRead, fs::file_size(local) * 2 / 3) << "read on past the limit";
}

}  // namespace
}  // namespace zemtar
