// One string value kept under a fixed registry path for a later action (the name of a service user an action
// created, or its protected password): stored as REG_SZ, read back, deleted. Every step is a trace line; a
// missing key or value reads as empty text and deletes as done.
//
//   std::unique_ptr<Common::RegKey> root;
//   Common::OpenRegRoot(HKEY_LOCAL_MACHINE, false, root);
//   CustomAction::RegistryStringStorage storage(tracer, std::move(root), L"SOFTWARE\\Quenlor\\Accounts");
//   storage.Store(L"ServiceUser", L"svc");         // throws 0xDC003C
//   std::wstring user = storage.Retrieve(L"ServiceUser");
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/registry/registry.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"

namespace CustomAction {

inline constexpr std::uint32_t kRegValueNotStringErrorCode = 0xDC003A;
inline constexpr std::uint32_t kRetrieveStringErrorCode = 0xDC003B;
inline constexpr std::uint32_t kStoreStringErrorCode = 0xDC003C;
inline constexpr std::uint32_t kDeleteStringErrorCode = 0xDC003D;

class RegistryStringStorage {
 public:
  // Throws 0xDC0017 without a root key.
  RegistryStringStorage(std::shared_ptr<Tracer> tracer, std::unique_ptr<Common::RegKey> root,
                        std::wstring path);
  virtual ~RegistryStringStorage() = default;
  RegistryStringStorage(const RegistryStringStorage&) = delete;
  RegistryStringStorage& operator=(const RegistryStringStorage&) = delete;

  // Creates the path when missing. Throws 0xDC003C, its cause the registry's error.
  void Store(const std::wstring& name, const std::wstring& data);
  // Empty when the key or the value is missing; the key is never created. Throws 0xDC003B.
  std::wstring Retrieve(const std::wstring& name);
  // The key stays. Throws 0xDC003D.
  void Delete(const std::wstring& name);

 private:
  void StoreSteps(const std::wstring& name, const std::wstring& data);
  std::wstring RetrieveSteps(const std::wstring& name);
  void DeleteSteps(const std::wstring& name);
  // The key at the path; null (after the not-found line) when it is missing.
  std::unique_ptr<Common::RegKey> OpenPath(const wchar_t* operation);

  std::shared_ptr<Tracer> tracer_;
  std::unique_ptr<Common::RegKey> root_;
  std::wstring path_;
};

}  // namespace CustomAction
