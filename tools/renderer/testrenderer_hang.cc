// A renderer that never ends and never writes its picture, as one stuck on
// the network or held by the system's crash handling would.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  for (;;) Sleep(INFINITE);
}
