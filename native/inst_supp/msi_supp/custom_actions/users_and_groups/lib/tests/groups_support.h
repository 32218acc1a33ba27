// What the users-and-groups tests share: sessions of the test package with the family's store in a file,
// rows added to the session's tables, the family's stored values, and the installer's rollback mode answered.
#pragma once

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "fennik/families.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "testing/msi/forwarding_win_api.h"
#include "testing/msi/session.h"

namespace groups_test {

using Texts = std::vector<std::string>;

inline std::wstring Package(bool with_tables = true) {
  return frame_test::ProgramFolder() +
         (with_tables ? L"\\users_and_groups.msi" : L"\\users_and_groups_bare.msi");
}

// A new store file with the common settings as the package's first action leaves them.
inline std::wstring Store() {
  static int count = 0;
  char temp[MAX_PATH + 1];
  GetTempPathA(MAX_PATH, temp);
  const std::string path = std::string(temp) + "users_and_groups_store." +
                           std::to_string(GetCurrentProcessId()) + "." + std::to_string(++count) + ".xml";
  std::ofstream(path, std::ios::binary)
      << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
         "name=\"MsiHiddenProperties\"></property></branch></custom_action_data>";
  return std::wstring(path.begin(), path.end());
}

// A session with a store of its own, which the framework forgets (and deletes) when the session ends: it
// keeps one store for the process.
class StoredSession {
 public:
  explicit StoredSession(std::vector<std::pair<std::wstring, std::wstring>> properties,
                         bool with_tables = true)
      : store_(Store()), session_(Package(with_tables), WithStore(std::move(properties), store_)) {}
  ~StoredSession() { CustomActionData::Close(session_.handle()); }
  StoredSession(const StoredSession&) = delete;
  StoredSession& operator=(const StoredSession&) = delete;

  MSIHANDLE handle() const { return session_.handle(); }
  std::vector<std::string> TakeLines() { return session_.TakeLines(); }
  const std::wstring& store() const { return store_; }

 private:
  static std::vector<std::pair<std::wstring, std::wstring>> WithStore(
      std::vector<std::pair<std::wstring, std::wstring>> properties, const std::wstring& store) {
    properties.push_back({L"MsiSuppCustomActionData", inst_supp_test::AnnouncedStore(store)});
    return properties;
  }

  std::wstring store_;
  inst_supp_test::Session session_;
};

inline std::string ReadAll(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Execute(MSIHANDLE install, const std::string& sql) {
  const MSIHANDLE database = MsiGetActiveDatabase(install);
  MSIHANDLE view = 0;
  ASSERT_EQ(MsiDatabaseOpenViewA(database, sql.c_str(), &view), 0u) << sql;
  EXPECT_EQ(MsiViewExecute(view, 0), 0u) << sql;
  MsiCloseHandle(view);
  MsiCloseHandle(database);
}

inline void AddGroupRow(MSIHANDLE install, const std::string& name, const std::string& component,
                        const std::string& description, const std::string& privileges) {
  Execute(install, "INSERT INTO `UserGroups` (`Name`, `Component_`, `Description`, `Privileges`) VALUES ('" +
                       name + "', '" + component + "', '" + description + "', '" + privileges +
                       "') TEMPORARY");
}

// values: the ten columns as SQL literals.
inline void AddUserRow(MSIHANDLE install, const std::string& values) {
  Execute(
      install,
      "INSERT INTO `ServiceUsers` (`Id`, `Component_`, `UserName`, `NewUserProperties`, `BuiltinAccount`, "
      "`BuiltinAccountProperties`, `Privileges`, `Groups`, `UserNameProperty`, `PasswordProperty`) VALUES (" +
          values + ") TEMPORARY");
}

// The family's value, "(absent)" when it has none.
inline std::wstring Stored(MSIHANDLE install, const std::wstring& name) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, Fennik::kUsersAndGroupsFamily));
  std::wstring value = L"(absent)";
  if (data) data->GetProperty(name, value);
  return value;
}

inline bool Has(const Texts& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// A hidden-property list that only remembers the names added.
class NamesHidden final : public CustomActionFramework::HiddenProperties {
 public:
  bool IsHidden(const std::wstring& name) override { return added.count(name) != 0; }
  void Add(const std::wstring& name) override { added.insert(name); }
  std::set<std::wstring> added;
};

class NullTracer final : public CustomAction::Tracer {
 public:
  void Write(const std::wstring&) override {}
};

// The real installer functions with the rollback mode answered.
class RollbackApi final : public inst_supp_test::ForwardingWinApi {
 public:
  explicit RollbackApi(bool rollback) : rollback_(rollback) {}
  bool GetMode(MSIHANDLE install, MSIRUNMODE mode) override {
    if (mode == MSIRUNMODE_ROLLBACK) return rollback_;
    return ForwardingWinApi::GetMode(install, mode);
  }

 private:
  bool rollback_;
};

}  // namespace groups_test

namespace groups_test {

// The rollback mode the deferred actions' installer functions answer.
inline bool rollback = false;

template <auto Make>
std::unique_ptr<CustomActionFramework::Command> Prepared() {
  return Make(Fennik::kUsersAndGroupsFamily);
}

template <auto Make>
std::unique_ptr<CustomActionFramework::Command> Deferred() {
  return Make(Fennik::kUsersAndGroupsFamily, std::make_shared<RollbackApi>(rollback));
}

// The export that the action's name begins with: Prepare..., Install... or Uninstall....
template <auto MakePrepare, auto MakeInstall, auto MakeUninstall>
UINT RunAction(MSIHANDLE install, const std::string& action) {
  const CustomActionFramework::CommandFactory factory =
      action.rfind("Prepare", 0) == 0   ? &Prepared<MakePrepare>
      : action.rfind("Install", 0) == 0 ? &Deferred<MakeInstall>
                                        : &Deferred<MakeUninstall>;
  return CustomActionFramework::ExecuteCustomAction(install, action, factory);
}

// Sessions of the test package with KeptFiles installed and kept, RemovedFiles installed and being removed
// and NewFiles being installed, and the registry record of created accounts, which no test leaves behind.
class ActionTest : public testing::Test {
 protected:
  explicit ActionTest(const wchar_t* record_key) : record_key_(record_key) {}
  void SetUp() override {
    Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, record_key_);
    rollback = false;
  }
  void TearDown() override { Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, record_key_); }

  std::unique_ptr<StoredSession> Open(std::vector<std::pair<std::wstring, std::wstring>> properties = {}) {
    properties.push_back({L"KeptFiles_State", L"local"});
    properties.push_back({L"RemovedFiles_State", L"local"});
    auto session = std::make_unique<StoredSession>(properties);
    EXPECT_EQ(MsiSetComponentStateW(session->handle(), L"RemovedFiles", INSTALLSTATE_ABSENT), 0u);
    return session;
  }
  // The record's value, "(absent)" without one.
  std::wstring Recorded(const std::wstring& name) const {
    std::wstring text = L"(absent)";
    Common::RegistryReadValue(HKEY_LOCAL_MACHINE, record_key_, name, text, false);
    return text;
  }
  // The record's key, or its subkey when given ("\\<name>").
  bool RecordKeyExists(const std::wstring& subkey = L"") const {
    bool exists = false;
    Common::IsRegKeyExists(HKEY_LOCAL_MACHINE, record_key_ + subkey, exists);
    return exists;
  }

  const wchar_t* record_key_;
};

}  // namespace groups_test
