// The users-and-groups decisions in CustomActionData, written by the prepare actions and read by the
// deferred ones: the lists "UserGroups" and "Users" (sorted identifiers joined with ","), and per item
// "<id>_Description", "<id>_Privileges", "<id>_UserName", "<id>_Password", "<id>_Groups",
// "<id>_WillBeInstalled", "<id>_WillBeRemoved" and, for a recorded service user whose password the
// installation renews, "<id>_WillBeRenewed" ("1"). Groups and users share one family, so a group and a
// service user must not share an identifier.
//
//   UsersAndGroups::CADGroupPropertiesStorage groups(input, output);
//   groups.AddGroup(L"Admins");
//   groups.SetWillBeInstalled(L"Admins");                      // Admins_WillBeInstalled = 1
//   if (groups.WillBeInstalled(L"Admins")) ...                 // false for a flag never written
//
// The password is sealed with the machine's data protection before it is written (the data file lies in the
// temporary folder, perhaps beyond the installation) and its key is hidden in every trace.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "common/noncopyable.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/names_enumerator.h"

namespace UsersAndGroups {

class GroupPropertiesStorage : Common::NonCopyable {
 public:
  virtual ~GroupPropertiesStorage() = default;
  virtual void AddGroup(const std::wstring& name) = 0;
  // Empty when the list cannot be read.
  virtual std::set<std::wstring> GetGroups() = 0;
  virtual void SetDescription(const std::wstring& name, const std::wstring& description) = 0;
  // Throws 0x450005 for a key never written.
  virtual std::wstring GetDescription(const std::wstring& name) = 0;
  virtual void SetPrivileges(const std::wstring& name, const std::wstring& privileges) = 0;
  virtual std::wstring GetPrivileges(const std::wstring& name) = 0;
  virtual void SetWillBeInstalled(const std::wstring& name) = 0;
  // Exactly "1"; false for a flag never written.
  virtual bool WillBeInstalled(const std::wstring& name) = 0;
  virtual void SetWillBeRemoved(const std::wstring& name) = 0;
  virtual bool WillBeRemoved(const std::wstring& name) = 0;
};

class CADGroupPropertiesStorage final : public GroupPropertiesStorage {
 public:
  CADGroupPropertiesStorage(std::shared_ptr<CustomActionFramework::CADataInput> input,
                            std::shared_ptr<CustomActionFramework::CADataOutput> output)
      : input_(std::move(input)), output_(std::move(output)) {}
  void AddGroup(const std::wstring& name) override;
  std::set<std::wstring> GetGroups() override;
  void SetDescription(const std::wstring& name, const std::wstring& description) override;
  std::wstring GetDescription(const std::wstring& name) override;
  void SetPrivileges(const std::wstring& name, const std::wstring& privileges) override;
  std::wstring GetPrivileges(const std::wstring& name) override;
  void SetWillBeInstalled(const std::wstring& name) override;
  bool WillBeInstalled(const std::wstring& name) override;
  void SetWillBeRemoved(const std::wstring& name) override;
  bool WillBeRemoved(const std::wstring& name) override;

 private:
  std::shared_ptr<CustomActionFramework::CADataInput> input_;
  std::shared_ptr<CustomActionFramework::CADataOutput> output_;
};

class UserPropertiesStorage : Common::NonCopyable {
 public:
  virtual ~UserPropertiesStorage() = default;
  virtual void AddUser(const std::wstring& id) = 0;
  // Empty when the list cannot be read.
  virtual std::set<std::wstring> GetUsers() = 0;
  virtual void SetUserName(const std::wstring& id, const std::wstring& name) = 0;
  // The value readers throw 0x450005 for a key never written.
  virtual std::wstring GetUserName(const std::wstring& id) = 0;
  virtual void SetPassword(const std::wstring& id, const std::wstring& password) = 0;
  virtual std::wstring GetPassword(const std::wstring& id) = 0;
  virtual void SetPrivileges(const std::wstring& id, const std::wstring& privileges) = 0;
  virtual std::wstring GetPrivileges(const std::wstring& id) = 0;
  virtual void SetGroups(const std::wstring& id, const std::wstring& groups) = 0;
  virtual std::wstring GetGroups(const std::wstring& id) = 0;
  virtual void SetWillBeInstalled(const std::wstring& id) = 0;
  virtual bool WillBeInstalled(const std::wstring& id) = 0;
  virtual void SetWillBeRemoved(const std::wstring& id) = 0;
  virtual bool WillBeRemoved(const std::wstring& id) = 0;
  virtual void SetWillBeRenewed(const std::wstring& id) = 0;
  virtual bool WillBeRenewed(const std::wstring& id) = 0;
};

// The password key joins the hidden list before each write and read; the password is stored sealed for the
// machine (0xDC004C/0xDC004D when sealing or unsealing fails).
class CADUserPropertiesStorage final : public UserPropertiesStorage {
 public:
  CADUserPropertiesStorage(std::shared_ptr<CustomActionFramework::CADataInput> input,
                           std::shared_ptr<CustomActionFramework::CADataOutput> output,
                           std::shared_ptr<CustomActionFramework::HiddenProperties> hidden)
      : input_(std::move(input)), output_(std::move(output)), hidden_(std::move(hidden)) {}
  void AddUser(const std::wstring& id) override;
  std::set<std::wstring> GetUsers() override;
  void SetUserName(const std::wstring& id, const std::wstring& name) override;
  std::wstring GetUserName(const std::wstring& id) override;
  void SetPassword(const std::wstring& id, const std::wstring& password) override;
  std::wstring GetPassword(const std::wstring& id) override;
  void SetPrivileges(const std::wstring& id, const std::wstring& privileges) override;
  std::wstring GetPrivileges(const std::wstring& id) override;
  void SetGroups(const std::wstring& id, const std::wstring& groups) override;
  std::wstring GetGroups(const std::wstring& id) override;
  void SetWillBeInstalled(const std::wstring& id) override;
  bool WillBeInstalled(const std::wstring& id) override;
  void SetWillBeRemoved(const std::wstring& id) override;
  bool WillBeRemoved(const std::wstring& id) override;
  void SetWillBeRenewed(const std::wstring& id) override;
  bool WillBeRenewed(const std::wstring& id) override;

 private:
  std::shared_ptr<CustomActionFramework::CADataInput> input_;
  std::shared_ptr<CustomActionFramework::CADataOutput> output_;
  std::shared_ptr<CustomActionFramework::HiddenProperties> hidden_;
};

// The storage's list in set order.
class CADGroupsEnumerator final : public NamesEnumerator {
 public:
  explicit CADGroupsEnumerator(std::shared_ptr<GroupPropertiesStorage> storage)
      : storage_(std::move(storage)) {}
  void Enumerate(NameConsumer& consumer) override;

 private:
  std::shared_ptr<GroupPropertiesStorage> storage_;
};

class CADUsersEnumerator final : public NamesEnumerator {
 public:
  explicit CADUsersEnumerator(std::shared_ptr<UserPropertiesStorage> storage)
      : storage_(std::move(storage)) {}
  void Enumerate(NameConsumer& consumer) override;

 private:
  std::shared_ptr<UserPropertiesStorage> storage_;
};

}  // namespace UsersAndGroups
