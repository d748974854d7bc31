// The cache's own small records on any text: a tile's metadata, the failed
// tiles, the server's wait, and the HTTP dates and headers they come from.
#include <string>

#include "tiles/failed_tiles.h"
#include "tiles/freshness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessellor;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int64_t now = 1700000000;
  TileMeta meta;
  if (ParseMeta(text, &meta)) SerializeMeta(meta);
  // The records begin with lines naming their source (a fingerprint no
  // fuzzer guesses): the input follows a sound beginning, and is read alone.
  const std::wstring source = L"https://tile.example.org/{z}/{x}/{y}.png";
  FailedTiles failed(source);
  const std::string failedHead = failed.Serialize(now);
  failed.Parse(failedHead + text, now);
  failed.Parse(text, now);
  failed.Serialize(now);
  std::string waitHead = SerializeServerWait(ServerWait{429, now, now + 60}, source);
  waitHead.resize(waitHead.rfind('\n', waitHead.size() - 2) + 1);
  ServerWait wait;
  for (const std::string& record : {waitHead + text, text})
    if (ParseServerWait(record, source, now, &wait)) SerializeServerWait(wait, source);
  int64_t t = 0;
  ParseHttpDate(text, &t);
  // The text as each header of an answer.
  CacheHeaders h;
  h.cacheControl = h.expires = h.date = h.age = h.etag = h.lastModified = h.retryAfter = text;
  bool store = false;
  MetaFromAnswer(h, now, &meta, &store);
  FailureUntil(h, now, 404);
  FailureUntil(h, now, 503);
  WaitUntil(h, now);
  return 0;
}
