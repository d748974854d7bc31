// A renderer that crashes before it writes its picture. The system's crash
// handling (a debugger under Wine, the crash dialog on Windows) may hold it
// alive for a long time.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return 0;
}
