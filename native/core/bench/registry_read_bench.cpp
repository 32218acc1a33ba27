// 10,000 reads of string values through Common::ReadRegValue beside a plain RegOpenKeyExW, RegQueryValueExW,
// RegCloseKey loop over the same values, in one process: the time of each and their ratio. Run by hand.
#include <windows.h>

#include <cstdio>
#include <string>
#include <variant>

#include "common/registry/helpers.h"
#include "common/unique_handle.h"

namespace {

constexpr int kReads = 10000;
constexpr int kValues = 16;

double Seconds(LARGE_INTEGER start, LARGE_INTEGER end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::wstring ValueName(int i) {
  return L"value" + std::to_wstring(i % kValues);
}

}  // namespace

int main() {
  const std::wstring path = L"Software\\DirlinkRegistryReadBench" + std::to_wstring(GetCurrentProcessId());
  for (int i = 0; i < kValues; ++i) {
    const Common::RegValueData text = L"C:\\Program Files\\Quenlor\\component" + std::to_wstring(i) + L".dll";
    if (Common::WriteRegValue(HKEY_CURRENT_USER, path, ValueName(i), text, false)) {
      std::printf("cannot write the values\n");
      return 1;
    }
  }

  LARGE_INTEGER start, end;
  std::size_t total = 0;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < kReads; ++i) {
    Common::RegValueData data;
    if (!Common::ReadRegValue(HKEY_CURRENT_USER, path, ValueName(i), data, false))
      total += std::get<0>(data).size();
  }
  QueryPerformanceCounter(&end);
  const double helper = Seconds(start, end);

  QueryPerformanceCounter(&start);
  for (int i = 0; i < kReads; ++i) {
    Common::RegistryKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) !=
        ERROR_SUCCESS)
      continue;
    wchar_t buffer[256];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), ValueName(i).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                         &size) == ERROR_SUCCESS)
      total += size / 2 - 1;
  }
  QueryPerformanceCounter(&end);
  const double plain = Seconds(start, end);
  RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());

  std::printf("ReadRegValue: %d reads in %.3f s; open, query, close: %.3f s; ratio %.2f (%zu chars)\n",
              kReads, helper, plain, plain > 0 ? helper / plain : 0.0, total);
  return 0;
}
