// The firewall-rule exports' commands in installer sessions of their package (component states from costing,
// MsiSetComponentState and "<C>_State"; rows added to the session's tables), with the firewall scripted:
// Wine's own keeps no rule it could give back.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/com_fakes.h"
#include "fennik/factories.h"
#include "fennik/families.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "testing/msi/session.h"

namespace {

using Texts = std::vector<std::string>;

std::wstring PackagePath(const wchar_t* name) {
  return frame_test::ProgramFolder() + L"\\" + name;
}

// The process's one store (it stays loaded), with the common settings as the package's first action leaves
// them.
std::wstring Store() {
  static const std::wstring store = [] {
    char temp[MAX_PATH + 1];
    GetTempPathA(MAX_PATH, temp);
    const std::string path = std::string(temp) + "fennik_firewall_store.xml";
    std::ofstream(path, std::ios::binary)
        << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
           "name=\"MsiHiddenProperties\"></property></branch></custom_action_data>";
    return std::wstring(path.begin(), path.end());
  }();
  return store;
}

void Execute(MSIHANDLE install, const std::string& sql) {
  const MSIHANDLE database = MsiGetActiveDatabase(install);
  MSIHANDLE view = 0;
  ASSERT_EQ(MsiDatabaseOpenViewA(database, sql.c_str(), &view), 0u) << sql;
  EXPECT_EQ(MsiViewExecute(view, 0), 0u) << sql;
  MsiCloseHandle(view);
  MsiCloseHandle(database);
}

void AddRule(MSIHANDLE install, const std::string& name, const std::string& component,
             const std::string& addresses) {
  Execute(install, "INSERT INTO `FirewallRules` (`Name`, `Component`, `RemoteAddresses`) VALUES ('" + name +
                       "', '" + component + "', '" + addresses + "') TEMPORARY");
}

std::wstring Stored(MSIHANDLE install, const std::wstring& name) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, Fennik::kFirewallFamily));
  std::wstring value = L"(absent)";
  if (data) data->GetProperty(name, value);
  return value;
}

std::wstring Folder(MSIHANDLE install) {
  wchar_t folder[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  MsiGetPropertyW(install, L"INSTALLDIR", folder, &size);
  return folder;
}

bool Has(const Texts& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::vector<std::wstring> RuleNames(const winex_test::FakeFirewall& firewall) {
  std::vector<std::wstring> names;
  for (const auto& rule : firewall.rules) names.push_back(rule.name);
  return names;
}

TEST(FirewallActions, RulesFollowTheComponentStates) {
  const std::wstring store = Store();
  inst_supp_test::Session session(PackagePath(L"fennik_firewall.msi"),
                                  {{L"MsiSuppCustomActionData", inst_supp_test::AnnouncedStore(store)},
                                   {L"KeptFiles_State", L"local"}});
  const MSIHANDLE install = session.handle();
  AddRule(install, "KeptIn", "KeptFiles", "");
  AddRule(install, "RemovedIn", "RemovedFiles", "");
  AddRule(install, "NeverIn", "NeverFiles", "");
  AddRule(install, "LongIn", "LongFiles", "");
  ASSERT_EQ(MsiSetComponentStateW(install, L"RemovedFiles", INSTALLSTATE_ABSENT), 0u);
  const std::wstring folder = Folder(install);
  const std::string dir = Common::WideToUtf8(folder);

  ASSERT_EQ(CustomActionFramework::ExecuteCustomAction(install, "PrepareFirewallRules",
                                                       Fennik::MakePrepareFirewallRules),
            0u);
  Texts lines = session.TakeLines();
  // Installed, kept, removed and never installed.
  for (const std::string& line : {"Name = AgentIn, Path = " + dir + "agent.exe, Action = Add",
                                  "Name = KeptIn, Path = " + dir + "keeper.exe, Action = Add",
                                  "Name = RemovedIn, Path = " + dir + "removed.exe, Action = Remove",
                                  "Name = NeverIn, Path = " + dir + "never.exe, Action = None",
                                  "Name = LongIn, Path = " + dir + "LongAgent.exe, Action = Add"}) {
    EXPECT_TRUE(Has(lines, "MsiRulesEnumerator::Enumerate: " + line))
        << line << testing::PrintToString(lines);
  }
  EXPECT_TRUE(Has(lines, "PrepareFirewallRules: MsiRulesEnumerator::Enumerate: started."));
  EXPECT_EQ(Stored(install, L"Names"), L"AgentIn,KeptIn,LongIn,NeverIn,RemovedIn");
  EXPECT_EQ(Stored(install, L"AgentIn_RemoteAddresses"), L"10.0.0.0/8");
  EXPECT_EQ(Stored(install, L"LongIn_Path"), folder + L"LongAgent.exe");
  EXPECT_EQ(Stored(install, L"RemovedIn_Action"), L"Remove");
  EXPECT_EQ(Stored(install, L"NeverIn_Action"), L"None");

  // Twice: each program's rules go first, so one rule per program to be added is left.
  winex_test::FakeFirewall firewall;
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(CustomActionFramework::ExecuteCustomAction(install, "AddFirewallRules",
                                                         Fennik::MakeAddRemoveFirewallRules),
              0u);
  }
  EXPECT_EQ(RuleNames(firewall), (std::vector<std::wstring>{L"AgentIn", L"KeptIn", L"LongIn"}));
  for (const auto& rule : firewall.rules) {
    EXPECT_EQ(rule.direction, NET_FW_RULE_DIR_IN);
    EXPECT_EQ(rule.remote_addresses, rule.name == L"AgentIn" ? L"10.0.0.0/8" : L"*");  // an empty cell: any
  }
  EXPECT_EQ(firewall.rules[0].application, folder + L"agent.exe");
  lines = session.TakeLines();
  for (const char* file : {"agent.exe", "keeper.exe", "removed.exe", "never.exe", "LongAgent.exe"}) {
    EXPECT_TRUE(Has(lines, "Remove rules where program is '" + dir + file + "'...")) << file;
  }
  EXPECT_TRUE(Has(lines, "Add rule 'AgentIn' for program '" + dir + "agent.exe'..."));
  EXPECT_FALSE(Has(lines, "Add rule 'RemovedIn'"));
  EXPECT_FALSE(Has(lines, "Add rule 'NeverIn'"));

  // A failing remove is traced and the rule goes on; a failing add is traced, the other rules are done, and
  // the action fails at the end.
  firewall.rules.clear();
  firewall.Answer(L"Remove", E_ACCESSDENIED);
  firewall.Answer(L"Add", E_ACCESSDENIED);
  EXPECT_EQ(CustomActionFramework::ExecuteCustomAction(install, "RemoveFirewallRules",
                                                       Fennik::MakeAddRemoveFirewallRules),
            1603u);
  EXPECT_EQ(RuleNames(firewall), (std::vector<std::wstring>{L"KeptIn", L"LongIn"}));
  lines = session.TakeLines();
  EXPECT_TRUE(Has(
      lines, "Failed to remove the firewall rules of program '" + dir + "agent.exe': HRESULT 0x80070005."));
  EXPECT_TRUE(Has(lines, "Failed to add firewall rule 'AgentIn' for program '" + dir +
                             "agent.exe': HRESULT 0x80070005."));
  EXPECT_TRUE(Has(lines, "The firewall rules the package asks for could not be added: 'AgentIn'."))
      << testing::PrintToString(lines);
}

TEST(FirewallActions, TableRowsThatNeedCare) {
  const std::wstring store = Store();
  inst_supp_test::Session session(PackagePath(L"fennik_firewall.msi"),
                                  {{L"MsiSuppCustomActionData", inst_supp_test::AnnouncedStore(store)}});
  const MSIHANDLE install = session.handle();
  // A second row named AgentIn, and a name holding the list separator.
  AddRule(install, "AgentIn", "KeptFiles", "10.9.9.9");
  AddRule(install, "Bad,Name", "AgentFiles", "");
  ASSERT_EQ(CustomActionFramework::ExecuteCustomAction(install, "PrepareFirewallRules",
                                                       Fennik::MakePrepareFirewallRules),
            0u);
  Texts lines = session.TakeLines();
  EXPECT_TRUE(
      Has(lines, "The firewall rule name 'Bad,Name' holds the list separator ',': the rule is not stored."))
      << testing::PrintToString(lines);
  EXPECT_EQ(Stored(install, L"Names"), L"AgentIn");
  EXPECT_EQ(Stored(install, L"Bad,Name_Path"), L"(absent)");
  // The later row's values.
  std::string last;
  for (const std::string& line : lines) {
    const std::size_t at = line.find("Name = AgentIn, Path = ");
    if (at != std::string::npos) last = line.substr(at + 23, line.find(", Action") - at - 23);
  }
  EXPECT_EQ(Common::WideToUtf8(Stored(install, L"AgentIn_Path")), last);
  EXPECT_EQ(Stored(install, L"AgentIn_RemoteAddresses"),
            last.ends_with("keeper.exe") ? L"10.9.9.9" : L"10.0.0.0/8");

  // A component without a file fails the action with the query's text.
  Execute(install,
          "INSERT INTO `Component` (`Component`, `Directory_`, `Attributes`) VALUES ('NoFileComp', "
          "'INSTALLDIR', 0) TEMPORARY");
  AddRule(install, "NoFile", "NoFileComp", "");
  EXPECT_EQ(CustomActionFramework::ExecuteCustomAction(install, "PrepareFirewallRules",
                                                       Fennik::MakePrepareFirewallRules),
            1603u);
  lines = session.TakeLines();
  EXPECT_TRUE(Has(lines,
                  "Failed to read data from the MSI database. Request: 'SELECT FileName FROM File WHERE "
                  "Component_ = 'NoFileComp''."))
      << testing::PrintToString(lines);
}

TEST(FirewallActions, EmptyTableLeavesNothingToDo) {
  const std::wstring store = Store();
  inst_supp_test::Session session(PackagePath(L"fennik_firewall_empty.msi"),
                                  {{L"MsiSuppCustomActionData", inst_supp_test::AnnouncedStore(store)}});
  ASSERT_EQ(CustomActionFramework::ExecuteCustomAction(session.handle(), "PrepareFirewallRules",
                                                       Fennik::MakePrepareFirewallRules),
            0u);
  EXPECT_EQ(Stored(session.handle(), L"Names"), L"");
  winex_test::FakeFirewall firewall;
  EXPECT_EQ(CustomActionFramework::ExecuteCustomAction(session.handle(), "AddFirewallRules",
                                                       Fennik::MakeAddRemoveFirewallRules),
            0u);
  EXPECT_TRUE(firewall.calls.empty());
}

}  // namespace
