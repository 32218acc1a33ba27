// fennik.dll's firewall-rule exports in an installation and a removal of their package by msiexec, with
// Wine's own firewall, read through the installer's logs.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "frame/tests/support.h"
#include "testing/msi/installer_run.h"
#include "testing/msi/session.h"

namespace {

const inst_supp_test::Package& Firewall() {
  static const inst_supp_test::Package package =
      inst_supp_test::TestPackage(L"fennik_firewall.msi", FIREWALL_PRODUCT_CODE);
  return package;
}

// msiexec with a verbose log; the product is left as the run leaves it.
struct Logged {
  DWORD result;
  std::string log;
};

Logged Msiexec(const std::wstring& mode, const std::wstring& properties) {
  const std::wstring log = Firewall().path + L"." + mode.substr(1) + L".log";
  DeleteFileW(log.c_str());
  const frame_test::Finished run = frame_test::Run(L"msiexec.exe " + mode + L" \"" + Firewall().path +
                                                   L"\" /qn /l*v \"" + log + L"\" " + properties);
  return {run.exit_code, frame_test::ReadInstallerLog(log)};
}

bool Holds(const std::string& log, const std::string& text) {
  return log.find(text) != std::string::npos;
}

TEST(FirewallPackage, InstallAddsAndRemovalRemoves) {
  inst_supp_test::RemoveIfInstalled(Firewall());
  char temp[MAX_PATH + 1];
  GetTempPathA(MAX_PATH, temp);
  const std::string store = std::string(temp) + "fennik_firewall_package_store.xml";
  auto prepare_store = [&] {
    std::ofstream(store, std::ios::binary)
        << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
           "name=\"MsiHiddenProperties\"></property></branch></custom_action_data>";
  };
  // The store as prepare_store left it.
  const auto properties = [&] {
    return L"FIREWALL_STORE=\"" + inst_supp_test::AnnouncedStore(std::wstring(store.begin(), store.end())) + L"\"";
  };

  prepare_store();
  const Logged install = Msiexec(L"/i", properties());
  ASSERT_EQ(install.result, 0u) << install.log;
  char files[MAX_PATH] = {};
  ASSERT_GT(GetEnvironmentVariableA("ProgramFiles", files, MAX_PATH), 0u);
  const std::string program = std::string(files) + "\\dirlink-firewall-tests\\agent.exe";
  EXPECT_TRUE(Holds(install.log, "Name = AgentIn, Path = " + program + ", Action = Add")) << install.log;
  EXPECT_TRUE(Holds(install.log, "AddFirewallRules: Remove rules where program is '" + program + "'..."));
  EXPECT_TRUE(Holds(install.log, "AddFirewallRules: Add rule 'AgentIn' for program '" + program + "'..."));
  EXPECT_TRUE(Holds(install.log, "AddFirewallRules: completed successfully")) << install.log;

  prepare_store();
  const Logged removal = Msiexec(L"/x", properties());
  EXPECT_EQ(removal.result, 0u) << removal.log;
  EXPECT_TRUE(Holds(removal.log, "Name = AgentIn, Path = " + program + ", Action = Remove")) << removal.log;
  EXPECT_TRUE(Holds(removal.log, "RemoveFirewallRules: Remove rules where program is '" + program + "'..."));
  EXPECT_FALSE(Holds(removal.log, "Add rule 'AgentIn'")) << removal.log;
  EXPECT_TRUE(Holds(removal.log, "RemoveFirewallRules: completed successfully")) << removal.log;
  inst_supp_test::RemoveIfInstalled(Firewall());
  DeleteFileA(store.c_str());
}

}  // namespace
