// The settings file on any text: each line "Key=value" set as the file's
// reader sets it, every setting given the whole text too, and the extra
// tile source's list.
#include <string>

#include "config_values.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessellor;
  const std::wstring text = WideOf(data, size);
  Config config;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    size_t eq = line.find(L'=');
    if (eq != std::wstring::npos) SetSetting(&config, line.substr(0, eq), line.substr(eq + 1));
    start = end + 1;
  }
  // Every key holds the whole text; a text past a key's limit reads as too
  // long, as the file's reader says of it.
  LoadSettings(&config, [&text](const SettingKey& key, std::wstring* out) {
    if (text.size() > key.limit) return SettingRead::kTooLong;
    *out = text;
    return SettingRead::kRead;
  });
  for (const SettingKey& k : AllSettings()) GetSetting(config, k.key);
  ExtraSource extra;
  ParseExtraSource(text, &extra);
  WithExtraFolder(text, L"C:\\Tiles");
  return 0;
}
