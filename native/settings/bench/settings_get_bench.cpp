// Settings_Get of 10,000 registry-held values through Settings_Initialize beside a plain RegOpenKeyExW,
// RegQueryValueExW, RegCloseKey loop over the same values, in one process: the time of each and their ratio.
// Run by hand; with logging.dll beside settings.dll every read also writes its log line.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "settings/settings_api.h"

namespace {

// The values are spread evenly: 10000 over 100 keys puts 100 in each.
constexpr int kValues = 10000;
constexpr int kKeys = 100;

double Seconds(LARGE_INTEGER start, LARGE_INTEGER end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The remainder picks the key, so value 205 lies in group5 as value205.
std::wstring KeyPath(const std::wstring& root, int i) {
  return root + L"\\group" + std::to_wstring(i % kKeys);
}
std::wstring ValueName(int i) {
  return L"value" + std::to_wstring(i);
}

}  // namespace

int main() {
  // The process id keeps runs side by side apart. Both strings name the same key, with the
  // separator that the registry calls and the settings paths each use.
  const std::wstring root = L"SOFTWARE\\DirlinkSettingsBench" + std::to_wstring(GetCurrentProcessId());
  const std::string settings_root = "SOFTWARE/DirlinkSettingsBench" + std::to_string(GetCurrentProcessId());
  for (int i = 0; i < kValues; ++i) {
    Common::RegistryKey key;
    // Opens the key when an earlier round has created it, which happens for i of 100 and above.
    // KEY_WOW64_64KEY puts the values in the view that the library reads.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(root, i).c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr) != ERROR_SUCCESS) {
      std::printf("cannot write the values\n");
      return 1;
    }
    const std::wstring text = L"C:\\Program Files\\Quenlor\\component" + std::to_wstring(i) + L".dll";
    // A REG_SZ size is in bytes and counts the terminating null, hence the + 1.
    RegSetValueExW(key.get(), ValueName(i).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  // Built ahead of the clock, so the timed loop over Settings_Get does not pay for joining the
  // paths.
  std::vector<std::string> paths;
  for (int i = 0; i < kValues; ++i)
    paths.push_back(settings_root + "/group" + std::to_string(i % kKeys) + "/value" + std::to_string(i));

  Common::Error error;
  if (Settings_Initialize(error) != 0) {
    std::printf("Settings_Initialize failed\n");
    return 1;
  }
  LARGE_INTEGER start, end;
  std::size_t total = 0, failed = 0;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < kValues; ++i) {
    std::wstring value;
    if (Settings_Get(paths[i], value, error) == 0)
      total += value.size();
    else
      ++failed;
  }
  QueryPerformanceCounter(&end);
  const double settings = Seconds(start, end);
  Settings_Deinitialize();

  QueryPerformanceCounter(&start);
  for (int i = 0; i < kValues; ++i) {
    Common::RegistryKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(root, i).c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                      key.put()) != ERROR_SUCCESS) {
      ++failed;
      continue;
    }
    wchar_t buffer[256];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    // size comes back in bytes with the null included: the 39 characters of component0's path give
    // 80 bytes, and 80 / 2 - 1 is 39 again.
    if (RegQueryValueExW(key.get(), ValueName(i).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                         &size) == ERROR_SUCCESS)
      total += size / 2 - 1;
    else
      ++failed;
  }
  QueryPerformanceCounter(&end);
  const double plain = Seconds(start, end);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, root.c_str());

  // total and failed run on across both loops, so a run without failures shows twice the length of
  // the texts.
  std::printf(
      "Settings_Get: %d values in %.3f s; open, query, close: %.3f s; ratio %.2f (%zu chars, %zu failed)\n",
      kValues, settings, plain, plain > 0 ? settings / plain : 0.0, total, failed);
  return failed == 0 ? 0 : 1;
}
