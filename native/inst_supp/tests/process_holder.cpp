// Test child: process_holder <milliseconds> [dll...]: loads each DLL, then sleeps, then exits with 7.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  for (int i = 2; i < argc; ++i) {
    if (LoadLibraryW(argv[i]) == nullptr) return 3;
  }
  Sleep(static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10)));
  return 7;
}
