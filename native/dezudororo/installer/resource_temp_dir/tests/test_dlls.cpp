// The three small libraries of the DLL storage's tests, one source built three times. Each appends its
// letter to the variable RUSKEL_TEST_UNLOADS when it is unloaded, so the test sees the order.
#include <windows.h>

namespace {

void NoteUnload(const wchar_t* letter) {
  wchar_t unloads[64] = {};
  GetEnvironmentVariableW(L"RUSKEL_TEST_UNLOADS", unloads, 60);
  lstrcatW(unloads, letter);
  SetEnvironmentVariableW(L"RUSKEL_TEST_UNLOADS", unloads);
}

}  // namespace

#if defined(RUSKEL_TEST_DLL_A)
#define RUSKEL_TEST_LETTER L"A"
extern "C" int TestAValue() {
  return 41;
}
#elif defined(RUSKEL_TEST_DLL_B)
#define RUSKEL_TEST_LETTER L"B"
extern "C" int TestAValue();
extern "C" int TestBValue() {
  return TestAValue() + 1;
}
#elif defined(RUSKEL_TEST_DLL_C)
#define RUSKEL_TEST_LETTER L"C"
extern "C" int TestCValue() {
  return 7;
}
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) NoteUnload(RUSKEL_TEST_LETTER);
  return TRUE;
}
