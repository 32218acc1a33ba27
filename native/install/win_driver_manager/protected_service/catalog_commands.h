// The protection service's driver catalogue: PrepareWendrix records the service directory, the catalogue
// commands add "wendrix_externals.cat" from it to the system's catalogue database while the service is
// installed or updated and remove it when the service goes (the rollback twins undo the other way round).
// The catalogue functions are looked up in wintrust at every command; a system without them skips the step.
//
//   Wendrix::AddCatalogToDB(tracer, storage, /*rollback=*/false).Execute();
#pragma once

#include <windows.h>

#include <memory>

#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "install/win_driver_manager/protected_service/cad_storage.h"

namespace Wendrix {

inline constexpr wchar_t kCatalogFileName[] = L"wendrix_externals.cat";
inline constexpr wchar_t kServiceDirectoryProperty[] = L"DRIVERMANAGERDIR";

// The catalogue functions of wintrust, set by InitializeCatFunctions.
struct CatalogCalls {
  BOOL(WINAPI* AcquireContext)(HANDLE* admin, const GUID* subsystem, DWORD flags) = nullptr;
  BOOL(WINAPI* ReleaseContext)(HANDLE admin, DWORD flags) = nullptr;
  HANDLE(WINAPI* AddCatalog)(HANDLE admin, PWSTR file, PWSTR member, DWORD flags) = nullptr;
  BOOL(WINAPI* RemoveCatalog)(HANDLE admin, LPCWSTR member, DWORD flags) = nullptr;
  BOOL(WINAPI* ReleaseCatalogContext)(HANDLE admin, HANDLE info, DWORD flags) = nullptr;
};
namespace detail {
extern CatalogCalls g_catalog_calls;
}  // namespace detail

namespace detail {
// GetProcAddress; replaceable by tests.
struct ModuleLookupCalls {
  FARPROC (*find_function)(HMODULE module, const char* name);
};
extern ModuleLookupCalls g_module_lookup_calls;
}  // namespace detail

// Loads wintrust (it stays loaded) and takes the five functions; 0x450001 with the Windows error when the
// library or a function is missing.
void InitializeCatFunctions();

// Each writes its pair line first.
bool ServiceWillBeInstalledOrUpdated(CustomActionFramework::Tracer& tracer, CadStorage& storage);
bool ServiceWillBeUninstalledOrDeleted(CustomActionFramework::Tracer& tracer, CadStorage& storage);

// Stores DRIVERMANAGERDIR as the service directory; 0x450005 when the property cannot be read.
class Prepare final : public CustomActionFramework::Command {
 public:
  Prepare(CustomActionFramework::TracerPtr tracer, std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties,
          std::shared_ptr<CadStorage> storage)
      : tracer_(std::move(tracer)), properties_(std::move(properties)), storage_(std::move(storage)) {}
  void Execute() override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
  std::shared_ptr<CadStorage> storage_;
};

class AddCatalogToDB final : public CustomActionFramework::Command {
 public:
  AddCatalogToDB(CustomActionFramework::TracerPtr tracer, std::shared_ptr<CadStorage> storage, bool rollback)
      : tracer_(std::move(tracer)), storage_(std::move(storage)), rollback_(rollback) {}
  void Execute() override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CadStorage> storage_;
  bool rollback_;
};

class RemoveCatalogFromDB final : public CustomActionFramework::Command {
 public:
  RemoveCatalogFromDB(CustomActionFramework::TracerPtr tracer, std::shared_ptr<CadStorage> storage, bool rollback)
      : tracer_(std::move(tracer)), storage_(std::move(storage)), rollback_(rollback) {}
  void Execute() override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CadStorage> storage_;
  bool rollback_;
};

}  // namespace Wendrix
