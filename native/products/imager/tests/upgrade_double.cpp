// The test's disk-zone upgrade program, packed as "tesslorn_upgrade.exe": runs for TESSLORN_TEST_RUN_MS
// milliseconds (none when absent) and exits with 5.
#include <windows.h>

#include <cstdlib>

int main() {
  if (const char* run = std::getenv("TESSLORN_TEST_RUN_MS")) Sleep(static_cast<DWORD>(std::atoi(run)));
  return 5;
}
