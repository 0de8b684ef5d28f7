// Windows entry routine.  Loading and unloading run nothing of the library's
// own: the routine only reports success.
#ifdef _WIN32
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
