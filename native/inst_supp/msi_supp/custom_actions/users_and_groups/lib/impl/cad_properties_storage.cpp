#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/cad_properties_storage.h"

#include "inst_supp/msi_supp/custom_action/password_utils.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"

namespace UsersAndGroups {
namespace {

constexpr wchar_t kGroupsKey[] = L"UserGroups";
constexpr wchar_t kUsersKey[] = L"Users";
constexpr wchar_t kDescription[] = L"Description";
constexpr wchar_t kPrivileges[] = L"Privileges";
constexpr wchar_t kUserName[] = L"UserName";
constexpr wchar_t kPassword[] = L"Password";
constexpr wchar_t kGroups[] = L"Groups";
constexpr wchar_t kWillBeInstalled[] = L"WillBeInstalled";
constexpr wchar_t kWillBeRemoved[] = L"WillBeRemoved";
constexpr wchar_t kWillBeRenewed[] = L"WillBeRenewed";

std::wstring Key(const std::wstring& id, const wchar_t* word) {
  return id + L"_" + word;
}

// The list as far as it can be read; a missing key gives none.
std::set<std::wstring> ReadList(CustomActionFramework::CADataOutput& output, const wchar_t* key) {
  try {
    return CustomActionFramework::SplitList(output.GetProperty(key), L",");
  } catch (const Common::Error&) {
    return {};
  }
}

void AddToList(CustomActionFramework::CADataInput& input, CustomActionFramework::CADataOutput& output,
               const wchar_t* key, const std::wstring& id) {
  std::set<std::wstring> items = ReadList(output, key);
  items.insert(id);
  input.SetProperty(key, CustomActionFramework::JoinList(items, L",", L""));
}

bool ReadFlag(CustomActionFramework::CADataOutput& output, const std::wstring& key) {
  try {
    return output.GetProperty(key) == L"1";
  } catch (const Common::Error& error) {
    if (Common::Error::GetCode(error) != CustomActionFramework::kGetPropertyErrorCode) throw;
    return false;
  }
}

}  // namespace

void CADGroupPropertiesStorage::AddGroup(const std::wstring& name) {
  AddToList(*input_, *output_, kGroupsKey, name);
}

std::set<std::wstring> CADGroupPropertiesStorage::GetGroups() {
  return ReadList(*output_, kGroupsKey);
}

void CADGroupPropertiesStorage::SetDescription(const std::wstring& name, const std::wstring& description) {
  input_->SetProperty(Key(name, kDescription), description);
}

std::wstring CADGroupPropertiesStorage::GetDescription(const std::wstring& name) {
  return output_->GetProperty(Key(name, kDescription));
}

void CADGroupPropertiesStorage::SetPrivileges(const std::wstring& name, const std::wstring& privileges) {
  input_->SetProperty(Key(name, kPrivileges), privileges);
}

std::wstring CADGroupPropertiesStorage::GetPrivileges(const std::wstring& name) {
  return output_->GetProperty(Key(name, kPrivileges));
}

void CADGroupPropertiesStorage::SetWillBeInstalled(const std::wstring& name) {
  input_->SetProperty(Key(name, kWillBeInstalled), L"1");
}

bool CADGroupPropertiesStorage::WillBeInstalled(const std::wstring& name) {
  return ReadFlag(*output_, Key(name, kWillBeInstalled));
}

void CADGroupPropertiesStorage::SetWillBeRemoved(const std::wstring& name) {
  input_->SetProperty(Key(name, kWillBeRemoved), L"1");
}

bool CADGroupPropertiesStorage::WillBeRemoved(const std::wstring& name) {
  return ReadFlag(*output_, Key(name, kWillBeRemoved));
}

void CADUserPropertiesStorage::AddUser(const std::wstring& id) {
  AddToList(*input_, *output_, kUsersKey, id);
}

std::set<std::wstring> CADUserPropertiesStorage::GetUsers() {
  return ReadList(*output_, kUsersKey);
}

void CADUserPropertiesStorage::SetUserName(const std::wstring& id, const std::wstring& name) {
  input_->SetProperty(Key(id, kUserName), name);
}

std::wstring CADUserPropertiesStorage::GetUserName(const std::wstring& id) {
  return output_->GetProperty(Key(id, kUserName));
}

void CADUserPropertiesStorage::SetPassword(const std::wstring& id, const std::wstring& password) {
  const std::wstring key = Key(id, kPassword);
  hidden_->Add(key);
  input_->SetProperty(key, CustomAction::EncodePassword(password, CustomAction::ProtectionScope::kMachine));
}

std::wstring CADUserPropertiesStorage::GetPassword(const std::wstring& id) {
  const std::wstring key = Key(id, kPassword);
  hidden_->Add(key);
  return CustomAction::DecodePassword(output_->GetProperty(key));
}

void CADUserPropertiesStorage::SetPrivileges(const std::wstring& id, const std::wstring& privileges) {
  input_->SetProperty(Key(id, kPrivileges), privileges);
}

std::wstring CADUserPropertiesStorage::GetPrivileges(const std::wstring& id) {
  return output_->GetProperty(Key(id, kPrivileges));
}

void CADUserPropertiesStorage::SetGroups(const std::wstring& id, const std::wstring& groups) {
  input_->SetProperty(Key(id, kGroups), groups);
}

std::wstring CADUserPropertiesStorage::GetGroups(const std::wstring& id) {
  return output_->GetProperty(Key(id, kGroups));
}

void CADUserPropertiesStorage::SetWillBeInstalled(const std::wstring& id) {
  input_->SetProperty(Key(id, kWillBeInstalled), L"1");
}

bool CADUserPropertiesStorage::WillBeInstalled(const std::wstring& id) {
  return ReadFlag(*output_, Key(id, kWillBeInstalled));
}

void CADUserPropertiesStorage::SetWillBeRemoved(const std::wstring& id) {
  input_->SetProperty(Key(id, kWillBeRemoved), L"1");
}

bool CADUserPropertiesStorage::WillBeRemoved(const std::wstring& id) {
  return ReadFlag(*output_, Key(id, kWillBeRemoved));
}

void CADUserPropertiesStorage::SetWillBeRenewed(const std::wstring& id) {
  input_->SetProperty(Key(id, kWillBeRenewed), L"1");
}

bool CADUserPropertiesStorage::WillBeRenewed(const std::wstring& id) {
  return ReadFlag(*output_, Key(id, kWillBeRenewed));
}

void CADGroupsEnumerator::Enumerate(NameConsumer& consumer) {
  for (const std::wstring& name : storage_->GetGroups()) consumer.OnData(name);
}

void CADUsersEnumerator::Enumerate(NameConsumer& consumer) {
  for (const std::wstring& id : storage_->GetUsers()) consumer.OnData(id);
}

}  // namespace UsersAndGroups
