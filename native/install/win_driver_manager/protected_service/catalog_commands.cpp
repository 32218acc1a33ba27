#include "install/win_driver_manager/protected_service/catalog_commands.h"

#include <string>

namespace Wendrix {

CatalogCalls detail::g_catalog_calls;

namespace detail {
ModuleLookupCalls g_module_lookup_calls = {&GetProcAddress};
}  // namespace detail

namespace {

using CustomActionFramework::Trace;

constexpr char kPrepareUnit[] = "install\\win_driver_manager\\protected_service\\lib\\impl\\prepare";
constexpr char kCatalogUnit[] = "install\\win_driver_manager\\protected_service\\lib\\impl\\catalog_commands";

// DRIVER_ACTION_VERIFY
constexpr GUID kDriverActionVerify = {0xF750E6C3, 0x38EE, 0x11D1, {0x85, 0xE5, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

[[noreturn]] void ThrowInternal(const Common::ErrorLocation& site, DWORD windows_error) {
  Common::Error error = CustomActionFramework::MakeFrameworkError(site, CustomActionFramework::kInternalErrorCode);
  Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
  throw error;
}

template <typename Function>
void Take(HMODULE module, const char* name, Function& slot) {
  FARPROC found = detail::g_module_lookup_calls.find_function(module, name);
  if (found == nullptr) {
    ThrowInternal(COMMON_ERROR_SITE_AT(kCatalogUnit, "Wendrix::InitializeCatFunctions", __LINE__),
                  GetLastError());
  }
  slot = reinterpret_cast<Function>(reinterpret_cast<void*>(found));
}

// InitializeCatFunctions; false (with the two lines traced) on a system without them.
bool CatFunctionsPresent(CustomActionFramework::Tracer& tracer) {
  try {
    InitializeCatFunctions();
    return true;
  } catch (const Common::Error& error) {
    Trace(tracer, error);
    Trace(tracer, L"CryptCAT functions are not supported in this version of the Windows. Skipped.");
    return false;
  }
}

}  // namespace

void InitializeCatFunctions() {
  const HMODULE wintrust = LoadLibraryW(L"Wintrust.dll");
  if (wintrust == nullptr) {
    ThrowInternal(COMMON_ERROR_SITE_AT(kCatalogUnit, "Wendrix::InitializeCatFunctions", __LINE__),
                  GetLastError());
  }
  Take(wintrust, "CryptCATAdminAcquireContext", detail::g_catalog_calls.AcquireContext);
  Take(wintrust, "CryptCATAdminReleaseContext", detail::g_catalog_calls.ReleaseContext);
  Take(wintrust, "CryptCATAdminAddCatalog", detail::g_catalog_calls.AddCatalog);
  Take(wintrust, "CryptCATAdminRemoveCatalog", detail::g_catalog_calls.RemoveCatalog);
  Take(wintrust, "CryptCATAdminReleaseCatalogContext", detail::g_catalog_calls.ReleaseCatalogContext);
}

bool ServiceWillBeInstalledOrUpdated(CustomActionFramework::Tracer& tracer, CadStorage& storage) {
  const bool installed = storage.WillBeInstalled();
  const bool updated = storage.WillBeUpdated();
  Trace(tracer, L"serviceWillBeInstalled = ") << installed << L", serviceWillBeUpdated = " << updated;
  return installed || updated;
}

bool ServiceWillBeUninstalledOrDeleted(CustomActionFramework::Tracer& tracer, CadStorage& storage) {
  const bool uninstalled = storage.WillBeUninstalled();
  const bool deleted = storage.WillBeDeleted();
  Trace(tracer, L"serviceWillBeUninstalled = ") << uninstalled << L", serviceWillBeDeleted = " << deleted;
  return uninstalled || deleted;
}

void Prepare::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"Wendrix::Prepare::Execute");
  std::wstring directory;
  if (!properties_->GetProperty(kServiceDirectoryProperty, directory)) {
    throw CustomActionFramework::MakeFrameworkError(
        COMMON_ERROR_SITE_AT(kPrepareUnit, "Wendrix::Prepare::Execute", __LINE__),
        CustomActionFramework::kGetPropertyErrorCode, kServiceDirectoryProperty);
  }
  storage_->SetServiceDirectory(directory);
}

void AddCatalogToDB::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"Wendrix::AddCatalogToDB::Execute");
  if (!rollback_ && !ServiceWillBeInstalledOrUpdated(*tracer_, *storage_)) {
    Trace(*tracer_, L"It is not needed to add the catalog to the Catalog DB. Skipped.");
    return;
  }
  if (rollback_ && !ServiceWillBeUninstalledOrDeleted(*tracer_, *storage_)) {
    Trace(*tracer_, L"It is not needed to add the catalog to the Catalog DB in rollback. Skipped.");
    return;
  }
  if (!CatFunctionsPresent(*tracer_)) return;
  std::wstring path = storage_->GetServiceDirectory() + kCatalogFileName;
  std::wstring member = kCatalogFileName;
  Trace(*tracer_, L"path = ") << path;
  Trace(*tracer_, L"catalog = ") << member;
  HANDLE admin = nullptr;
  if (!detail::g_catalog_calls.AcquireContext(&admin, &kDriverActionVerify, 0)) {
    ThrowInternal(COMMON_ERROR_SITE_AT(kCatalogUnit, "Wendrix::AddCatalogToDB::Execute", __LINE__),
                  GetLastError());
  }
  const HANDLE info = detail::g_catalog_calls.AddCatalog(admin, path.data(), member.data(), 0);
  if (info == nullptr) {
    const DWORD failure = GetLastError();
    detail::g_catalog_calls.ReleaseContext(admin, 0);
    ThrowInternal(COMMON_ERROR_SITE_AT(kCatalogUnit, "Wendrix::AddCatalogToDB::Execute", __LINE__), failure);
  }
  detail::g_catalog_calls.ReleaseCatalogContext(admin, info, 0);
  detail::g_catalog_calls.ReleaseContext(admin, 0);
}

void RemoveCatalogFromDB::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"Wendrix::RemoveCatalogFromDB::Execute");
  if (!rollback_ && !ServiceWillBeUninstalledOrDeleted(*tracer_, *storage_)) {
    Trace(*tracer_, L"It is not needed to remove the catalog from the Catalog DB. Skipped.");
    return;
  }
  if (rollback_ && !ServiceWillBeInstalledOrUpdated(*tracer_, *storage_)) {
    Trace(*tracer_, L"It is not needed to remove the catalog from the Catalog DB in rollback. Skipped.");
    return;
  }
  if (!CatFunctionsPresent(*tracer_)) return;
  Trace(*tracer_, L"CATALOG_FILE_NAME = ") << kCatalogFileName;
  HANDLE admin = nullptr;
  if (!detail::g_catalog_calls.AcquireContext(&admin, &kDriverActionVerify, 0)) {
    ThrowInternal(COMMON_ERROR_SITE_AT(kCatalogUnit, "Wendrix::RemoveCatalogFromDB::Execute", __LINE__),
                  GetLastError());
  }
  const BOOL removed = detail::g_catalog_calls.RemoveCatalog(admin, kCatalogFileName, 0);
  const DWORD failure = GetLastError();
  detail::g_catalog_calls.ReleaseContext(admin, 0);
  if (!removed) {
    ThrowInternal(COMMON_ERROR_SITE_AT(kCatalogUnit, "Wendrix::RemoveCatalogFromDB::Execute", __LINE__), failure);
  }
}

}  // namespace Wendrix
