// A tile pack's metadata table on any rows: lines of "name=value".
#include <string>
#include <utility>
#include <vector>

#include "tiles/mbtiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessellor;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::string, std::string>> rows;
  size_t start = 0;
  // `<=` still turns empty input, or text after the last newline, into one row, so a trailing
  // newline adds an empty row.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t eq = line.find('=');
    // A line without '=' becomes a name with an empty value; only the first '=' splits, so any
    // later ones stay in the value.
    rows.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
    start = end + 1;
  }
  PackMetadata meta;
  std::string why;
  if (ParsePackMetadata(rows, &meta, &why)) {
    for (int z : {0, 5, 18, 30}) PackMayHold(meta, TileKey{z, 1, 1});
  }
  return 0;
}
