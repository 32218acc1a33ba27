// SaveRegistryValues over 1,000 listed values in an opened package beside a plain RegOpenKeyExW,
// RegQueryValueExW, RegCloseKey loop over the same values, in one process: the time of each and their ratio.
// The save rewrites the list of saved pairs once per value. Run by hand under Wine from the build's bin folder:
// scripts/wine-run build/win32/bin/brovin_registry_save_bench.exe
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "inst_supp/Tavrix/source/customactions/branches.h"
#include "inst_supp/msi_supp/custom_action/impl/registry_actions.h"

namespace {

constexpr int kValues = 1000;
const wchar_t kKey[] = L"Software\\dirlink-brovin-bench";

double Seconds(LARGE_INTEGER start, LARGE_INTEGER end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::wstring Name(int i) { return L"value" + std::to_wstring(i); }

bool Run(MSIHANDLE database, const std::wstring& sql) {
  MSIHANDLE view = 0;
  bool done = MsiDatabaseOpenViewW(database, sql.c_str(), &view) == ERROR_SUCCESS && MsiViewExecute(view, 0) == 0;
  MsiViewClose(view);
  MsiCloseHandle(view);
  return done;
}

// A copy of the session package beside this program with a Registry and a SaveRegistry row per value.
bool MakePackage(const std::wstring& package) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder = self;
  folder.resize(folder.rfind(L'\\'));
  if (!CopyFileW((folder + L"\\brovin_session.msi").c_str(), package.c_str(), FALSE)) return false;
  MSIHANDLE database = 0;
  if (MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_TRANSACT, &database) != ERROR_SUCCESS) return false;
  bool done = Run(database, L"CREATE TABLE `SaveRegistry` (`Id` CHAR(72) NOT NULL PRIMARY KEY `Id`)");
  for (int i = 0; done && i < kValues; ++i) {
    const std::wstring id = L"Bench" + std::to_wstring(i);
    done = Run(database, L"INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, `Component_`) VALUES ('" +
                             id + L"', 2, '" + kKey + L"', '" + Name(i) + L"', 'x', 'Unused')") &&
           Run(database, L"INSERT INTO `SaveRegistry` (`Id`) VALUES ('" + id + L"')");
  }
  done = done && MsiDatabaseCommit(database) == ERROR_SUCCESS;
  MsiCloseHandle(database);
  return done;
}

}  // namespace

int main() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    std::printf("cannot create the values\n");
    return 1;
  }
  for (int i = 0; i < kValues; ++i) {
    const std::wstring data = L"C:\\Program Files\\Quenlor\\component" + std::to_wstring(i) + L".dll";
    RegSetValueExW(key, Name(i).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);

  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring package = std::wstring(temp) + L"brovin_registry_bench.msi";
  const std::wstring store = std::wstring(temp) + L"brovin_registry_bench_store.xml";
  std::ofstream(store.c_str(), std::ios::binary) << "<custom_action_data></custom_action_data>";
  if (!MakePackage(package)) {
    std::printf("cannot make the package\n");
    return 1;
  }
  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  MSIHANDLE install = 0;
  if (MsiOpenPackageW(package.c_str(), &install) != ERROR_SUCCESS) {
    std::printf("cannot open the package\n");
    return 1;
  }
  MsiSetPropertyW(install, L"MsiSuppCustomActionData", store.c_str());

  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  const UINT result = CustomAction::SaveRegistryValues(install, Tavrix::kRegistryValuesBranch);
  QueryPerformanceCounter(&end);
  const double save = Seconds(start, end);

  std::size_t total = 0;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < kValues; ++i) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS) continue;
    wchar_t buffer[MAX_PATH];
    DWORD size = sizeof buffer;
    if (RegQueryValueExW(opened, Name(i).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) ==
        ERROR_SUCCESS) {
      total += size;
    }
    RegCloseKey(opened);
  }
  QueryPerformanceCounter(&end);
  const double raw = Seconds(start, end);

  MsiCloseHandle(install);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY, 0);
  DeleteFileW(package.c_str());
  std::printf("SaveRegistryValues of %d values: %.3f s (result %u)\n", kValues, save, result);
  std::printf("raw registry reads of the same values: %.6f s (%zu bytes)\n", raw, total);
  std::printf("ratio: %.1f\n", raw > 0 ? save / raw : 0.0);
  return result == ERROR_SUCCESS ? 0 : 1;
}
