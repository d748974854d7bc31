// What the renderer tells of a map while it makes it: one line on its
// standard output each time it has more of the map's tiles,
//
//   tiles DONE of TOTAL
//
// in decimal digits, ended by LF (CR LF is taken too). The output comes from
// another program and is read as such: a line is taken only whole, in this
// exact form, with 1 <= TOTAL <= kMaxProgressTiles and DONE <= TOTAL;
// anything else, a line longer than kMaxProgressLine or more output at once
// than progress ever needs, and the listener stops listening for the rest
// of the run. A program that writes nothing is never listened to at all.
#pragma once

#include <string>

namespace zemtar {

constexpr size_t kMaxProgressLine = 40;     // characters before the line end
constexpr size_t kMaxProgressPiece = 1024;  // bytes at one look
constexpr int kMaxProgressTiles = 100000;

struct TileProgress {
  int done = 0, total = 0;
  bool operator==(const TileProgress& o) const { return done == o.done && total == o.total; }
};

// One line without its line end; false unless it is progress as above.
bool ParseProgressLine(const std::string& line, TileProgress* progress);

class ProgressListener {
 public:
  enum class Heard {
    kNothingNew,  // no whole line, or the same progress again
    kProgress,    // Latest() has changed
    kStop,        // not progress: nothing more is to be read
  };
  // The next piece of the output, as it came.
  Heard Feed(const std::string& piece);
  const TileProgress& Latest() const { return latest_; }
  bool Stopped() const { return stopped_; }

 private:
  std::string partial_;
  TileProgress latest_;
  bool heard_ = false, stopped_ = false;
};

}  // namespace zemtar
