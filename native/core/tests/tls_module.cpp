// A DLL with the core linked in, for the cleanup slot at process detach: the system runs a DLL's TLS
// callbacks when the process ends.
#include <windows.h>

#include <cstring>

#include "common/tls.h"

namespace {

char g_value[] = "main thread value";
char g_file[MAX_PATH];

void WriteFileAtDetach(void* value) {
  HANDLE file = CreateFileA(g_file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, value, static_cast<DWORD>(std::strlen(static_cast<char*>(value))), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

// The calling thread's value of a new cleanup slot goes to the named file when the thread or process ends.
extern "C" BOOL __cdecl CoreTlsWriteAtDetach(const char* file) {
  std::strncpy(g_file, file, MAX_PATH - 1);
  const DWORD slot = Common::Tls::Alloc(WriteFileAtDetach);
  return slot != Common::Tls::OUT_OF_INDEXES && Common::Tls::SetValue(slot, g_value);
}
