// The record of the service accounts the installation created, per entry of the package's "ServiceUsers":
// below HKEY_LOCAL_MACHINE (64-bit view), under the key that the string resource
// "created_service_user_name_reg" names, the value <entry id> = account name and the value <account name> =
// its password protected for the calling account (CustomAction::EncodePassword). The key allows SYSTEM and
// Administrators only. Identifiers and account names share the key's values, so Save refuses an identifier
// that names a recorded account and an account recorded under another identifier.
//
//   UsersAndGroups::RegistryCreatedServiceUserStorage record(CustomAction::CreateMsiTracer(install),
//   install); record.Save(L"Agent", {L"PC01\\svc", password}); UsersAndGroups::ServiceUserCredentials agent =
//   record.Find(L"Agent");   // empty Name: nothing recorded
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/noncopyable.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action/registry_string_storage.h"

namespace UsersAndGroups {

inline constexpr char kCreatedServiceUsersResource[] = "created_service_user_name_reg";
inline constexpr std::uint32_t kServiceUserStorageErrorCode = 0xFFFFFFFF;
// The record key's access list: SYSTEM and Administrators, nothing inherited.
inline constexpr wchar_t kServiceUserRecordSddl[] = L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";

struct ServiceUserCredentials {
  std::wstring Name;      // empty: no account recorded
  std::wstring Password;  // clear, in memory only
};

class CreatedServiceUserStorage : Common::NonCopyable {
 public:
  virtual ~CreatedServiceUserStorage() = default;
  virtual void Save(const std::wstring& id, const ServiceUserCredentials& credentials) = 0;
  // Empty credentials when nothing usable is recorded; a record of an account that is gone is deleted.
  virtual ServiceUserCredentials Find(const std::wstring& id) = 0;
  // Both values, a password value that another entry still names excepted, then the key once empty.
  virtual void Remove(const std::wstring& id) = 0;
};

// Every operation opens the record afresh; 0xFFFFFFFF "Failed to create service user name storage in
// registry." (the open error as cause) when HKEY_LOCAL_MACHINE cannot be opened, 0x450001 when the module
// lacks the string resource.
class RegistryCreatedServiceUserStorage final : public CreatedServiceUserStorage {
 public:
  RegistryCreatedServiceUserStorage(std::shared_ptr<CustomAction::Tracer> tracer, MSIHANDLE install)
      : tracer_(std::move(tracer)), install_(install) {}
  void Save(const std::wstring& id, const ServiceUserCredentials& credentials) override;
  ServiceUserCredentials Find(const std::wstring& id) override;
  void Remove(const std::wstring& id) override;

 private:
  std::unique_ptr<CustomAction::RegistryStringStorage> CreateServiceUserNameStorage() const;

  std::shared_ptr<CustomAction::Tracer> tracer_;
  MSIHANDLE install_;
};

// The text of "created_service_user_name_reg"; throws 0x450001 when the module lacks it.
std::wstring CreatedServiceUsersKeyPath();

}  // namespace UsersAndGroups
