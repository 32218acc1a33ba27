// The directory agent's preparation: Wine's NETAPI32 lacks the DsGetDc functions, so the binding fails; the
// domain roles through a scripted binding; the check skipped when the installed component is being removed.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dezudororo/applications/ad/agent/install/component/custom_dll/main.h"
#include "frame/tests/support.h"
#include "testing/folders.h"
#include "testing/msi/session.h"
#include "testing/override.h"

namespace {

using inst_supp_test::HasLine;
using inst_supp_test::Session;
using Lines = std::vector<std::string>;

std::wstring Package() {
  return native_testing::ProgramFolder() + L"\\zentrova_steps.msi";
}

DSROLE_MACHINE_ROLE g_role = DsRole_RoleStandaloneWorkstation;
int g_bindings = 0;

class ScriptedApi final : public AppBackup::AD::AdsiApi {
 public:
  DWORD GetPrimaryDomainInformation(const wchar_t* server, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL level,
                                    AppBackup::AD::DomainInfo& info) override {
    if (server != nullptr || level != DsRolePrimaryDomainInfoBasic) return ERROR_INVALID_PARAMETER;
    info = std::make_shared<DSROLE_PRIMARY_DOMAIN_INFO_BASIC>();
    info->MachineRole = g_role;
    return ERROR_SUCCESS;
  }
  DWORD EnumerateDomainControllers(const std::wstring&, std::list<std::wstring>&) override {
    return ERROR_NO_MORE_ITEMS;
  }
};

std::unique_ptr<AppBackup::AD::AdsiApi> MakeScripted() {
  ++g_bindings;
  return std::make_unique<ScriptedApi>();
}

TEST(AdAgentPrepn, WineLacksTheDomainControllerFunctions) {
  Session session(Package(), {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}});
  EXPECT_EQ(AdAgent::Prepn(session.handle()), 1603u);
  const Lines lines = session.TakeLines();
  EXPECT_TRUE(HasLine(lines, "Failed to load function 'DsGetDcOpenW'.")) << lines.size();
  EXPECT_TRUE(HasLine(lines, "22b012f") || HasLine(lines, "22B012F"));
  try {
    AppBackup::AD::WinAdsiApi api;
    FAIL() << "bound";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), AppBackup::AD::kLoadFunctionErrorCode);
  }
}

TEST(AdAgentPrepn, OnlyDomainControllersPass) {
  native_testing::Override make(AdAgent::detail::g_adsi_calls.make_api, &MakeScripted);
  const struct {
    DSROLE_MACHINE_ROLE role;
    UINT result;
  } cases[] = {{DsRole_RoleMemberServer, 1603},
               {DsRole_RoleStandaloneWorkstation, 1603},
               {DsRole_RoleBackupDomainController, 0},
               {DsRole_RolePrimaryDomainController, 0}};
  for (const auto& c : cases) {
    g_role = c.role;
    Session session(Package(), {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}});
    EXPECT_EQ(AdAgent::Prepn(session.handle()), c.result) << c.role;
    EXPECT_EQ(HasLine(session.TakeLines(), "Microsoft Active Directory is not installed on the machine."),
              c.result != 0);
  }
}

class RefusingApi final : public AppBackup::AD::AdsiApi {
 public:
  DWORD GetPrimaryDomainInformation(const wchar_t*, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL,
                                    AppBackup::AD::DomainInfo&) override {
    return ERROR_ACCESS_DENIED;
  }
  DWORD EnumerateDomainControllers(const std::wstring&, std::list<std::wstring>&) override {
    return ERROR_NO_MORE_ITEMS;
  }
};

TEST(AdAgentPrepn, ARefusedDomainQueryIsTheInterfaceError) {
  RefusingApi api;
  try {
    AdAgent::GetDomainInfo(api);
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), AppBackup::AD::kAdsiErrorCode);
    EXPECT_EQ(Common::Error::ToString(error),
              L"An error has occurred while running the Active Directory Service Interfaces API.");
    EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(error)), Common::kSystemErrorCode);
  }
}

// The installed component's removal: its will-be-installed value is false, so the check does not run.
TEST(AdAgentPrepn, AComponentThatWillNotBeInstalledIsNotChecked) {
  ASSERT_EQ(frame_test::Run(L"msiexec.exe /i \"" + Package() + L"\" /qn").exit_code, 0u);
  {
    native_testing::Override make(AdAgent::detail::g_adsi_calls.make_api, &MakeScripted);
    g_role = DsRole_RoleMemberServer;
    g_bindings = 0;
    Session session(Package(),
                    {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}, {L"REMOVE", L"ALL"}});
    EXPECT_EQ(AdAgent::Prepn(session.handle()), 0u);
    EXPECT_EQ(g_bindings, 0);
  }
  EXPECT_EQ(frame_test::Run(L"msiexec.exe /x \"" + Package() + L"\" /qn").exit_code, 0u);
}

}  // namespace
