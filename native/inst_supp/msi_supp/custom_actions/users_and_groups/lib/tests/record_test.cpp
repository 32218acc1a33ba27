// The record of created service users in Wine's registry (its accounts on the scripted machine): what a save
// leaves, the lookups that drop a stale record, the removal, the collisions refused, the keys' access lists
// and an earlier version's layout read and moved.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "core/tests/fake_machine/fake_machine.h"
#include "groups_support.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action/password_utils.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/registry_created_service_user_storage.h"
#include "testing/thrown.h"

namespace {

using UsersAndGroups::ServiceUserCredentials;
using winex_test::FakeMachine;

constexpr wchar_t kRecordKey[] = L"SOFTWARE\\Quenlor\\Installer\\CreatedServiceUsers";
constexpr wchar_t kPasswordsKey[] = L"SOFTWARE\\Quenlor\\Installer\\CreatedServiceUsers\\Passwords";

class Lines final : public CustomAction::Tracer {
 public:
  void Write(const std::wstring& line) override { lines.push_back(line); }
  bool Has(const std::wstring& text) const {
    for (const std::wstring& line : lines)
      if (line.find(text) != std::wstring::npos) return true;
    return false;
  }
  std::vector<std::wstring> lines;
};

std::wstring KeySddl(const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return L"(no key)";
  std::vector<unsigned char> buffer(4096);
  DWORD size = static_cast<DWORD>(buffer.size());
  const LONG status = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, buffer.data(), &size);
  RegCloseKey(key);
  wchar_t* text = nullptr;
  if (status != ERROR_SUCCESS ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text, nullptr))
    return L"(unreadable)";
  const std::wstring sddl = text;
  LocalFree(text);
  return sddl;
}

class Record : public groups_test::ActionTest {
 protected:
  Record() : ActionTest(kRecordKey) { machine_.computer = L"PC01"; }

  FakeMachine machine_;
  std::shared_ptr<Lines> tracer_ = std::make_shared<Lines>();
  UsersAndGroups::RegistryCreatedServiceUserStorage record_{tracer_, 0};
};

std::wstring Sealed(const std::wstring& name) {
  std::wstring text = L"(absent)";
  Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kPasswordsKey, name, text, false);
  return text;
}

TEST_F(Record, SavedFoundAndRemoved) {
  machine_.AddUser(L"svc");
  machine_.AddUser(L"svc 2");
  record_.Save(L"Agent", {L"PC01\\svc", L"Pa55-w0rd!"});
  record_.Save(L"Helper", {L"PC01\\svc 2", L"other-Pa55"});
  EXPECT_EQ(Recorded(L"Agent"), L"PC01\\svc");
  EXPECT_EQ(Recorded(L"PC01\\svc"), L"(absent)");
  const std::wstring stored = Sealed(L"PC01\\svc");
  EXPECT_NE(stored, L"(absent)");
  EXPECT_EQ(stored.find(L"Pa55"), std::wstring::npos);
  // The names for the machine's users to read, the passwords for SYSTEM and Administrators only.
  EXPECT_EQ(KeySddl(kRecordKey), L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;;KR;;;BU)");
  EXPECT_EQ(KeySddl(kPasswordsKey), L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)");
  for (const std::wstring& line : tracer_->lines) EXPECT_EQ(line.find(L"Pa55"), std::wstring::npos) << line;

  const ServiceUserCredentials agent = record_.Find(L"Agent");
  EXPECT_EQ(agent.Name, L"PC01\\svc");
  EXPECT_EQ(agent.Password, L"Pa55-w0rd!");
  const ServiceUserCredentials nobody = record_.Find(L"Nobody");
  EXPECT_TRUE(nobody.Name.empty());
  EXPECT_TRUE(tracer_->Has(L"No created service user with Id = 'Nobody' found in registry"));

  // With another entry recorded the key stays; the last removal takes it along.
  record_.Remove(L"Agent");
  EXPECT_EQ(Recorded(L"Agent"), L"(absent)");
  EXPECT_EQ(Recorded(L"PC01\\svc"), L"(absent)");
  EXPECT_EQ(Recorded(L"Helper"), L"PC01\\svc 2");
  EXPECT_NE(Sealed(L"PC01\\svc 2"), L"(absent)");
  record_.Remove(L"Helper");
  EXPECT_FALSE(RecordKeyExists());

  // Two entries of an earlier record naming one account: the first removal keeps the password for the other.
  record_.Save(L"Agent", {L"PC01\\svc", L"Pa55-w0rd!"});
  ASSERT_FALSE(
      Common::WriteRegValue(HKEY_LOCAL_MACHINE, kRecordKey, L"Twin", std::wstring(L"PC01\\svc"), false));
  record_.Remove(L"Agent");
  EXPECT_EQ(record_.Find(L"Twin").Password, L"Pa55-w0rd!");
}

TEST_F(Record, AStaleRecordGoesAndAnUndecodablePasswordReadsEmpty) {
  machine_.AddUser(L"svc");
  machine_.AddUser(L"gone");
  record_.Save(L"Agent", {L"PC01\\svc", L"Pa55-w0rd!"});
  record_.Save(L"Old", {L"PC01\\gone", L"Pa55-w0rd!"});
  machine_.RemoveAccount(L"gone");
  // The lookup of the immediate step writes nothing.
  EXPECT_TRUE(record_.FindName(L"Old").empty());
  EXPECT_EQ(Recorded(L"Old"), L"PC01\\gone");
  EXPECT_TRUE(record_.Find(L"Old").Name.empty());
  EXPECT_TRUE(tracer_->Has(L"Failed to find user 'pc01\\gone' on the system"));
  EXPECT_EQ(Recorded(L"Old"), L"(absent)");
  EXPECT_EQ(Sealed(L"PC01\\gone"), L"(absent)");

  // Protected data of another account does not decode: the name with an empty password, the error traced.
  ASSERT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, kPasswordsKey, L"PC01\\svc",
                                     std::wstring(L"AQIDBAUGBwg="), false));
  const ServiceUserCredentials agent = record_.Find(L"Agent");
  EXPECT_EQ(agent.Name, L"PC01\\svc");
  EXPECT_TRUE(agent.Password.empty());
  EXPECT_TRUE(tracer_->Has(L"Failed to decode")) << testing::PrintToString(tracer_->lines);
}

TEST_F(Record, IdentifiersAndNamesOfAnotherEntryAreRefused) {
  machine_.AddUser(L"svc");
  record_.Save(L"Agent", {L"PC01\\svc", L"Pa55-w0rd!"});
  for (const auto& [id, name] : {std::pair{L"PC01\\svc", L"PC01\\other"}, std::pair{L"Helper", L"PC01\\svc"},
                                 std::pair{L"Helper", L"Agent"}}) {
    const Common::Error error = native_testing::Thrown([&] { record_.Save(id, {name, L"x"}); });
    EXPECT_EQ(Common::Error::GetCode(error), 0x450001u) << Common::WideToUtf8(Common::Error::ToString(error));
  }
  EXPECT_EQ(Recorded(L"Agent"), L"PC01\\svc");
  EXPECT_EQ(record_.Find(L"Agent").Password, L"Pa55-w0rd!");
  // The entry saved again as it was is no collision.
  record_.Save(L"Agent", {L"PC01\\svc", L"N3w-Pa55"});
  EXPECT_EQ(record_.Find(L"Agent").Password, L"N3w-Pa55");
}

TEST_F(Record, AnEarlierLayoutIsReadAndMovedByTheNextWrite) {
  machine_.AddUser(L"svc");
  machine_.AddUser(L"other");
  // Both values in the record key, which allows SYSTEM and Administrators only.
  ASSERT_FALSE(
      Common::WriteRegValue(HKEY_LOCAL_MACHINE, kRecordKey, L"Agent", std::wstring(L"PC01\\svc"), false));
  ASSERT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, kRecordKey, L"PC01\\svc",
                                     CustomAction::EncodePassword(L"Pa55-w0rd!"), false));
  EXPECT_EQ(record_.FindName(L"Agent"), L"PC01\\svc");
  EXPECT_EQ(record_.Find(L"Agent").Password, L"Pa55-w0rd!");

  record_.Save(L"Helper", {L"PC01\\other", L"other-Pa55"});
  EXPECT_EQ(Recorded(L"PC01\\svc"), L"(absent)");
  EXPECT_NE(Sealed(L"PC01\\svc"), L"(absent)");
  EXPECT_EQ(KeySddl(kRecordKey), L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;;KR;;;BU)");
  EXPECT_EQ(record_.Find(L"Agent").Password, L"Pa55-w0rd!");
  EXPECT_EQ(record_.Find(L"Helper").Password, L"other-Pa55");
}

}  // namespace
