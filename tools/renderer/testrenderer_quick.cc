// A renderer that ends at once, before it even reads its request, with a
// failure code the server must not rely on.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { ExitProcess(1); }
