// The Windows loader's entry: every notification (process and thread attach
// and detach) succeeds, and the module does nothing of its own.  It is the
// module's real entry point, so no C runtime start-up code runs either.
#include <windows.h>

extern "C" BOOL WINAPI qtv_dll_entry(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
