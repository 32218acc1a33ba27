// Registry roots and keys of the application library: a root holder stands for one predefined key, so code
// that reads "the registry" can be handed another root source; a factory makes holders from branch numbers;
// the subkey names of a key as an enumerator; and the key tests, creations and deletions. Key paths are
// relative to the root; every core registry failure is thrown unchanged.
//
//   auto root = AppBackup::CreateLocalRegistryRootHolderFactory()->CreateRootHolder(0)->GetRoot();  // HKLM
//   for (auto names = AppBackup::CreateRegistrySubkeysEnumerator(path, root); names->IsValid();
//        names->MoveNext()) ...
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "dezudororo/applications/include/common/enumerator/data_enumerator.h"

namespace AppBackup {

class RegistryRootHolder {
 public:
  virtual ~RegistryRootHolder() = default;
  virtual HKEY GetRoot() = 0;
};

class RegistryRootHolderFactory {
 public:
  virtual ~RegistryRootHolderFactory() = default;
  // The holder of the branch's predefined key (0 HKLM, 1 HKCR, 2 HKCU, 3 HKU); any other branch throws
  // 0x15D03EA naming it.
  virtual std::shared_ptr<RegistryRootHolder> CreateRootHolder(std::int32_t branch) = 0;
};

std::shared_ptr<RegistryRootHolderFactory> CreateLocalRegistryRootHolderFactory();

// The names of root\path's subkeys in the registry's order; a key that cannot be opened throws here.
// GetValue and MoveNext past the end throw 0x15D000A.
std::unique_ptr<DataEnumerator<std::wstring>> CreateRegistrySubkeysEnumerator(const std::wstring& path,
                                                                              HKEY root);

// A missing key is false.
bool IsRegistryKeyPresent(const std::wstring& path, HKEY root);
// Creates root\path unless it exists.
void CreateRegistryKey(const std::wstring& path, HKEY root);
// Deletes root\path with everything below it; a missing key is success.
void DeleteRegistryKeyIfExists(const std::wstring& path, HKEY root);

}  // namespace AppBackup
