// The render request line on any text, whole and as a command line.
#include <string>

#include "fuzz_text.h"
#include "request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessellor;
  const std::wstring text = WideOf(data, size);
  Request r;
  std::wstring why;
  ParseRequest(text, &r, &why);
  ParseRequest(ArgumentsOf(L"\"C:\\tessellor.exe\" " + text, L"tessellor.exe"), &r, &why);
  return 0;
}
