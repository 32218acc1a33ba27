// What the protection service's actions keep between the immediate and the deferred actions: the service
// directory in their own CustomActionData family, and the flags that the service actions' preparation stored
// for the protection service.
//
//   Wendrix::CadStorage storage(writer, reader, services);
//   storage.SetServiceDirectory(L"C:\\Program Files\\Driver Manager\\");
//   if (storage.WillBeUpdated()) ...;
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"

namespace Wendrix {

// {21258CFA-E1B7-450D-82FB-AD1C9C519BE7}
inline constexpr GUID kCatalogueFamily = {
    0x21258CFA, 0xE1B7, 0x450D, {0x82, 0xFB, 0xAD, 0x1C, 0x9C, 0x51, 0x9B, 0xE7}};
inline constexpr wchar_t kServiceName[] = L"QuenlorKelvoraProtectionService";
inline constexpr wchar_t kServiceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\QuenlorKelvoraProtectionService";

// A flag is set only when its text is exactly "1"; a missing one is clear; other reader errors are thrown.
class CadStorage {
 public:
  CadStorage(std::shared_ptr<CustomActionFramework::CADataInput> writer,
             std::shared_ptr<CustomActionFramework::CADataOutput> reader,
             std::shared_ptr<CustomActionFramework::CADataOutput> services)
      : writer_(std::move(writer)), reader_(std::move(reader)), services_(std::move(services)) {}

  void SetServiceDirectory(const std::wstring& directory);
  std::wstring GetServiceDirectory();
  bool IsInstalled() { return Flag(L"Installed"); }
  bool WillBeInstalled() { return Flag(L"WillBeInstalled"); }
  bool WillBeUpdated() { return Flag(L"WillBeUpdated"); }
  bool WillBeUninstalled() { return Flag(L"WillBeUninstalled"); }
  bool WillBeDeleted() { return Flag(L"WillBeDeleted"); }

 private:
  bool Flag(const std::wstring& flag);

  std::shared_ptr<CustomActionFramework::CADataInput> writer_;
  std::shared_ptr<CustomActionFramework::CADataOutput> reader_;
  std::shared_ptr<CustomActionFramework::CADataOutput> services_;
};

}  // namespace Wendrix
