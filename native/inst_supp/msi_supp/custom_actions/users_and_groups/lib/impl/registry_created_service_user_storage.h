// The record of the service accounts the installation created, per entry of the package's "ServiceUsers",
// below HKEY_LOCAL_MACHINE (64-bit view) under the key that the string resource
// "created_service_user_name_reg" names: there the value <entry id> = account name, which the machine's users
// may read (an installation's immediate steps find their accounts with a filtered token); in its subkey
// "Passwords" the value <account name> = its password protected for the calling account
// (CustomAction::EncodePassword), and in "Replaced" the password that the last renewal replaced, for its
// rollback. Both subkeys allow SYSTEM and Administrators only. Earlier versions kept the password values
// beside the identifiers in a key that allowed SYSTEM and Administrators only: that layout is read as well,
// and every write first moves its passwords into "Passwords" and then opens the key to the users. Save
// refuses an identifier that names a recorded account and an account recorded under another identifier.
//
//   UsersAndGroups::RegistryCreatedServiceUserStorage record(CustomAction::CreateMsiTracer(install),
//   install); record.Save(L"Agent", {L"PC01\\svc", password}); UsersAndGroups::ServiceUserCredentials agent =
//   record.Find(L"Agent");   // empty Name: nothing recorded
//   std::wstring name = record.FindName(L"Agent");   // reads the names only, writes nothing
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
// The access lists, nothing inherited: the password subkeys' (SYSTEM and Administrators) and the record key's
// (those two, and reading for the machine's users, not passed on to the subkeys).
inline constexpr wchar_t kServiceUserRecordSddl[] = L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
inline constexpr wchar_t kServiceUserNamesSddl[] = L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;;KR;;;BU)";
inline constexpr wchar_t kServiceUserPasswordsKey[] = L"Passwords";
inline constexpr wchar_t kServiceUserReplacedKey[] = L"Replaced";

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
  // Both values (and a kept replaced password), a password value that another entry still names excepted,
  // then the subkeys and the key once empty.
  virtual void Remove(const std::wstring& id) = 0;
  // The recorded account's name when the account exists, else empty; reads neither a password nor with more
  // than read access, and writes nothing (a record of an account that is gone stays for the next write).
  virtual std::wstring FindName(const std::wstring& id) = 0;
  // Save that keeps the account's recorded password (as stored) for Restore.
  virtual void Renew(const std::wstring& id, const ServiceUserCredentials& credentials) = 0;
  // The password that the last Renew replaced, empty when none is kept or it does not decode.
  virtual std::wstring FindReplaced(const std::wstring& id) = 0;
  // Records the replaced password again and drops the kept one.
  virtual void Restore(const std::wstring& id) = 0;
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
  std::wstring FindName(const std::wstring& id) override;
  void Renew(const std::wstring& id, const ServiceUserCredentials& credentials) override;
  std::wstring FindReplaced(const std::wstring& id) override;
  void Restore(const std::wstring& id) override;

 private:
  // The string values of the record key (or of its subkey), opened for reading only when asked.
  std::unique_ptr<CustomAction::RegistryStringStorage> CreateServiceUserNameStorage(
      const wchar_t* subkey = nullptr, bool read_only = false) const;
  // The account's protected password as stored, from "Passwords" or else the earlier layout's value.
  std::wstring StoredPassword(const std::wstring& name) const;

  std::shared_ptr<CustomAction::Tracer> tracer_;
  MSIHANDLE install_;
};

// The text of "created_service_user_name_reg"; throws 0x450001 when the module lacks it.
std::wstring CreatedServiceUsersKeyPath();

}  // namespace UsersAndGroups
