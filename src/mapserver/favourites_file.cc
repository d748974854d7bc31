#include "mapserver/favourites_file.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "common/error.h"
#include "logging/logging.h"

namespace zemtar {
namespace {

const wchar_t kCrLf[] = L"\r\n";

// Another program (a second session of the host, a backup or virus
// scanner) may hold the favourites file for a moment: an action that fails
// for that reason is tried again after a short pause, at most this often
// (0.8 seconds of pauses in all).
constexpr int kFileTries = 5;
constexpr uint32_t kFileRetryPauseMs = 200;

bool HeldByAnother(long systemError) {
  return systemError == kSysAccessDenied || systemError == kSysSharingViolation ||
         systemError == kSysLockViolation;
}

// Runs `action`, which raises a VbError on failure. An access error, as
// when another program holds the file, runs it again after a pause, unless
// the action set `giveUp` first (a read that had begun, a failure that
// waiting does not mend).
void TryWhileHeld(Platform& os, const std::function<void()>& action, const bool& giveUp = false) {
  for (int attempt = 1;; ++attempt) {
    try {
      action();
      return;
    } catch (const VbError& e) {
      if (e.number != kErrPathFileAccess || attempt == kFileTries || giveUp) throw;
    }
    os.Pause(kFileRetryPauseMs);
  }
}

enum class TextEncoding { kAnsi, kUtf8, kUtf16Le, kUtf16Be };

// The encoding a byte-order mark at the start of `head` names, and the
// mark's length; the system's ANSI code page without one.
TextEncoding EncodingOf(const std::string& head, size_t* markLength) {
  const struct {
    const char* mark;
    size_t length;
    TextEncoding encoding;
  } marks[] = {{"\xEF\xBB\xBF", 3, TextEncoding::kUtf8},
               {"\xFF\xFE", 2, TextEncoding::kUtf16Le},
               {"\xFE\xFF", 2, TextEncoding::kUtf16Be}};
  for (const auto& m : marks)
    if (head.compare(0, m.length, m.mark, m.length) == 0) {
      *markLength = m.length;
      return m.encoding;
    }
  *markLength = 0;
  return TextEncoding::kAnsi;
}

const wchar_t* EncodingName(TextEncoding e) {
  switch (e) {
    case TextEncoding::kUtf8: return L"UTF-8";
    case TextEncoding::kUtf16Le: return L"UTF-16 (little-endian)";
    case TextEncoding::kUtf16Be: return L"UTF-16 (big-endian)";
    default: return L"the ANSI code page";
  }
}

void AppendCodePoint(std::wstring* out, uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (sizeof(wchar_t) == 2 && c >= 0x10000) {
    c -= 0x10000;
    out->push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out->push_back(static_cast<wchar_t>(c));
  }
}

// UTF-8 as wide text; a byte that does not belong to a well-formed
// sequence becomes U+FFFD.
std::wstring FromUtf8(const std::string& bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    const int more = b < 0x80 ? 0 : b >= 0xC2 && b < 0xE0 ? 1 : b >= 0xE0 && b < 0xF0 ? 2
                   : b >= 0xF0 && b < 0xF5             ? 3 : -1;
    uint32_t c = more == 0 ? b : more == 1 ? b & 0x1F : more == 2 ? b & 0x0F : b & 0x07;
    int got = 0;
    while (more > 0 && got < more && i + 1 + got < bytes.size() &&
           (static_cast<unsigned char>(bytes[i + 1 + got]) & 0xC0) == 0x80) {
      c = (c << 6) | (static_cast<unsigned char>(bytes[i + 1 + got]) & 0x3F);
      ++got;
    }
    const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (more < 0 || got < more || c < least[more]) {
      out.push_back(L'\xFFFD');
      i += 1 + (more > 0 ? got : 0);
      continue;
    }
    AppendCodePoint(&out, c);
    i += 1 + more;
  }
  return out;
}

// The favourites file as it is read, a piece at a time: lines end at CR, LF
// or CR LF; a byte-order mark at the start selects UTF-8 or UTF-16, the
// system's ANSI code page is taken without one. A CR or LF byte is never
// part of a multi-byte character in an ANSI code page or in UTF-8.
class FavouritesReader {
 public:
  FavouritesReader(Platform& os, std::vector<std::wstring>* lines) : os_(os), lines_(*lines) {}
  // False once the list is full.
  bool Feed(const std::string& piece) {
    for (char c : piece) {
      if (!decided_) {
        head_.push_back(c);
        if (head_.size() < 3) continue;
        Decide();
      } else {
        Byte(static_cast<unsigned char>(c));
      }
      if (lines_.size() >= kMaxFavourites) return false;
    }
    return true;
  }
  // The file has ended: a last line without a line end is an entry.
  void Finish() {
    if (!decided_) Decide();
    if (lines_.size() < kMaxFavourites && (!bytes_.empty() || !wide_.empty())) EndLine();
  }
  TextEncoding encoding() const { return encoding_; }

 private:
  void Decide() {
    decided_ = true;
    size_t mark = 0;
    encoding_ = EncodingOf(head_, &mark);
    for (size_t i = mark; i < head_.size() && lines_.size() < kMaxFavourites; ++i)
      Byte(static_cast<unsigned char>(head_[i]));
  }
  void Byte(unsigned char b) {
    const bool le = encoding_ == TextEncoding::kUtf16Le;
    if (!le && encoding_ != TextEncoding::kUtf16Be) return Unit(b);
    if (!haveHalf_) {
      half_ = b;
      haveHalf_ = true;
      return;
    }
    haveHalf_ = false;
    Unit(le ? (b << 8 | half_) : (half_ << 8 | b));
  }
  void Unit(uint32_t u) {
    if (afterCr_) {
      afterCr_ = false;
      if (u == '\n') return;
    }
    if (u == '\r' || u == '\n') {
      EndLine();
      afterCr_ = u == '\r';
    } else if (encoding_ == TextEncoding::kUtf16Le || encoding_ == TextEncoding::kUtf16Be) {
      wide_.push_back(static_cast<wchar_t>(u));
    } else {
      bytes_.push_back(static_cast<char>(u));
    }
  }
  void EndLine() {
    if (encoding_ == TextEncoding::kAnsi)
      lines_.push_back(os_.FromAnsi(bytes_));
    else if (encoding_ == TextEncoding::kUtf8)
      lines_.push_back(FromUtf8(bytes_));
    else
      lines_.push_back(wide_);
    bytes_.clear();
    wide_.clear();
  }

  Platform& os_;
  std::vector<std::wstring>& lines_;
  TextEncoding encoding_ = TextEncoding::kAnsi;
  bool decided_ = false;
  std::string head_;   // the first bytes, until the mark is known
  std::string bytes_;  // the line so far (ANSI or UTF-8)
  std::wstring wide_;  // the line so far (UTF-16)
  bool afterCr_ = false;
  bool haveHalf_ = false;
  uint32_t half_ = 0;  // first byte of a UTF-16 unit
};

}  // namespace

void ReadFavourites(Context& ctx, const std::wstring& file, std::vector<std::wstring>* lines) {
  // Read piece by piece up to the list's limit: a huge file is never held
  // whole. A read that fails part-way keeps the lines read until then.
  FavouritesReader reader(ctx.os, lines);
  bool begun = false;
  TryWhileHeld(
      ctx.os,
      [&] {
        ctx.os.ReadFilePieces(file, [&](const std::string& piece) {
          begun = true;
          return reader.Feed(piece);
        });
      },
      begun);
  reader.Finish();
  if (reader.encoding() != TextEncoding::kAnsi)
    LogMessage(ctx, L"I",
               L"The favourites file " + file + L" is read as " +
                   EncodingName(reader.encoding()) +
                   L" (it starts with a byte-order mark); it is saved in the ANSI code page");
}

void WriteFavourites(Context& ctx, const std::wstring& file,
                     const std::vector<std::wstring>& entries) {
  const size_t n = std::min(entries.size(), kMaxFavourites);
  if (entries.size() > n)
    LogMessage(ctx, L"W",
               std::to_wstring(entries.size()) + L" favourite views were given to save; the "
               L"favourites file " + file + L" keeps the first " + std::to_wstring(n) +
               L", the list's limit");
  std::wstring all;
  for (size_t i = 0; i < n; ++i) all += entries[i] + kCrLf;
  const std::string bytes = ctx.os.ToAnsi(all);
  // Written beside and swapped in: a failure never leaves the user's
  // favourites emptied or cut short.
  TryWhileHeld(ctx.os, [&] {
    ctx.os.ReplaceFileContents(file, bytes, Platform::Durability::kOnDisk);
  });
}

void AppendFavourite(Context& ctx, const std::wstring& file, const std::wstring& entry) {
  // A file with a byte-order mark cannot take ANSI bytes at its end: it is
  // read in its encoding and written again whole, with the new entry.
  std::string head;
  bool begun = false;
  try {
    TryWhileHeld(
        ctx.os,
        [&] {
          ctx.os.ReadFilePieces(file, [&](const std::string& piece) {
            begun = true;
            head += piece;
            return head.size() < 3;
          });
        },
        begun);
  } catch (const VbError& e) {
    // A missing file is made by the append below.
    if (e.number != kErrFileNotFound && e.number != kErrPathNotFound) throw;
  }
  size_t mark = 0;
  if (EncodingOf(head, &mark) != TextEncoding::kAnsi) {
    std::vector<std::wstring> entries;
    ReadFavourites(ctx, file, &entries);
    entries.push_back(entry);
    WriteFavourites(ctx, file, entries);
    return;
  }
  // The entry starts on a line of its own: a file whose last line has no
  // line end (written by hand, or cut short) gets one first.
  const std::string line = ctx.os.ToAnsi(entry + kCrLf);
  auto bytesFor = [&line](int last) {
    return last < 0 || last == '\r' || last == '\n' ? line : "\r\n" + line;
  };
  bool giveUp = false;
  TryWhileHeld(
      ctx.os,
      [&] {
        bool undone = true;
        long number = 0;
        std::wstring text;
        if (ctx.os.AppendToFileEnd(file, bytesFor, &undone, &number, &text)) return;
        const std::wstring reason = text + L" (system error " + std::to_wstring(number) + L")";
        giveUp = !undone || !HeldByAnother(number);
        if (!undone)
          Raise(kErrPathFileAccess, reason +
                                        L"; the part of the entry that was written could "
                                        L"not be removed, so the file may end in a cut entry");
        Raise(kErrPathFileAccess, reason);
      },
      giveUp);
}

}  // namespace zemtar
