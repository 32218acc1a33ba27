// Test DLL: nothing but its version resource (version.rc, numbers from the build), or none at all.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
