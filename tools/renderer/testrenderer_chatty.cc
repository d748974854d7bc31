// A renderer that talks on its standard output: one progress line, then
// text that is no progress, then 8 MB more, then a tiny picture at
// "filename", each step a moment apart. Its writes stop at the first that
// fails. Over a pipe that nobody empties it would stay in its writes until
// it is ended.
#include <windows.h>

#include <string>

#include "request.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  tessellor::Request r;
  if (!OwnRequest(&r)) return 2;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  auto say = [out](const std::string& text) {
    DWORD written = 0;
    return out && out != INVALID_HANDLE_VALUE &&
           WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
  };
  bool ok = say("tiles 1 of 4\n");
  Sleep(300);  // the server sees the count before the rest comes
  ok = ok && say("Loading the map...\n");
  const std::string block(64 * 1024, 'x');
  for (int i = 0; ok && i < 128; ++i) ok = say(block);
  Sleep(300);  // the server's status after the text, seen before the map ends
  return WriteTinyGif(r.filename) ? 0 : 3;
}
