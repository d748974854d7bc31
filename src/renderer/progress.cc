#include "renderer/progress.h"

namespace zemtar {

namespace {

// Decimal digits from *at up to the next non-digit, at most kMaxDigits of
// them and no leading zero; false when there are none or too many.
bool ReadNumber(const std::string& s, size_t* at, int* value) {
  constexpr size_t kMaxDigits = 6;
  const size_t from = *at;
  long v = 0;
  while (*at < s.size() && s[*at] >= '0' && s[*at] <= '9') {
    if (*at - from == kMaxDigits) return false;
    v = v * 10 + (s[*at] - '0');
    ++*at;
  }
  const size_t digits = *at - from;
  if (digits == 0 || (digits > 1 && s[from] == '0')) return false;
  *value = static_cast<int>(v);
  return true;
}

bool Expect(const std::string& s, size_t* at, const char* word) {
  const std::string w(word);
  if (s.compare(*at, w.size(), w) != 0) return false;
  *at += w.size();
  return true;
}

}  // namespace

bool ParseProgressLine(const std::string& line, TileProgress* progress) {
  if (line.size() > kMaxProgressLine) return false;
  size_t at = 0;
  TileProgress p;
  if (!Expect(line, &at, "tiles ") || !ReadNumber(line, &at, &p.done) ||
      !Expect(line, &at, " of ") || !ReadNumber(line, &at, &p.total) || at != line.size())
    return false;
  if (p.total < 1 || p.total > kMaxProgressTiles || p.done > p.total) return false;
  *progress = p;
  return true;
}

ProgressListener::Heard ProgressListener::Feed(const std::string& piece) {
  if (stopped_) return Heard::kStop;
  auto stop = [this] {
    stopped_ = true;
    partial_.clear();
    return Heard::kStop;
  };
  // A renderer that reports as it should writes a line now and then; this
  // much at one look is something else.
  if (piece.size() > kMaxProgressPiece) return stop();
  const TileProgress before = latest_;
  size_t from = 0;
  for (size_t end; (end = piece.find('\n', from)) != std::string::npos; from = end + 1) {
    partial_.append(piece, from, end - from);
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    TileProgress p;
    if (!ParseProgressLine(partial_, &p)) return stop();
    latest_ = p;
    heard_ = true;
    partial_.clear();
  }
  partial_.append(piece, from, std::string::npos);
  // The line end may still come, but not after this many characters ("\r"
  // before it included).
  if (partial_.size() > kMaxProgressLine + 1) return stop();
  return heard_ && !(latest_ == before) ? Heard::kProgress : Heard::kNothingNew;
}

}  // namespace zemtar
