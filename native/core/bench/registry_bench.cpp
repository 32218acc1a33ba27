// One string value read 10,000 times through the registry accessor (open, read twice, close per call) beside
// RegQueryValueExW on a key held open, in one process: the time of each and their ratio. Run by hand.
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/unique_handle.h"
#include "winex/registry.h"

namespace {

constexpr int kReads = 10000;

double Seconds(LARGE_INTEGER start, LARGE_INTEGER end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main() {
  const std::wstring path = L"Software\\DirlinkRegistryBench" + std::to_wstring(GetCurrentProcessId());
  Windows::Registry reg(HKEY_CURRENT_USER, 0);
  if (!reg.SetString(path, L"value", L"C:\\Program Files\\Quenlor\\settings.xml")) {
    std::printf("cannot write the value\n");
    return 1;
  }

  LARGE_INTEGER start, end;
  std::size_t total = 0;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < kReads; ++i) total += reg.GetString(path, L"value", L"").size();
  QueryPerformanceCounter(&end);
  const double accessor = Seconds(start, end);

  Common::RegistryKey key;
  RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put());
  QueryPerformanceCounter(&start);
  for (int i = 0; i < kReads; ++i) {
    wchar_t buffer[256];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), L"value", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
        ERROR_SUCCESS)
      total += size / 2 - 1;
  }
  QueryPerformanceCounter(&end);
  const double held = Seconds(start, end);
  key.reset();  // closed before the key is deleted
  reg.DeleteKey(path);

  std::printf(
      "GetString: %d reads in %.3f s; RegQueryValueExW on an open key: %.3f s; ratio %.1f (%zu chars)\n",
      kReads, accessor, held, held > 0 ? accessor / held : 0.0, total);
  return 0;
}
