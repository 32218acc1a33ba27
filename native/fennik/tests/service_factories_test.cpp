// The service exports' factories in an installer session of the service-data package (its table Services,
// Wine's service manager): the commands each builds, in which order, and the deferred exports without a
// prepared list. The health check's pauses are skipped; InstallServices is left out, since it would create the
// package's one service to install on the prefix's machine.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/pause.h"
#include "fennik/service_factories.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "testing/msi/session.h"
#include "testing/override.h"

namespace {

using CustomActionFramework::ExecuteCustomAction;

// A store holding only the common settings, as the package's first action leaves them.
std::wstring FreshStore() {
  char temp[MAX_PATH + 1];
  GetTempPathA(MAX_PATH, temp);
  const std::string path = std::string(temp) + "fennik_service_factories_store.xml";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
         "name=\"MsiHiddenProperties\"></property></branch></custom_action_data>";
  return std::wstring(path.begin(), path.end());
}

// The services in the order the commands of that kind ran: "Name = X" lines of its scope.
std::vector<std::string> Ran(const std::vector<std::string>& lines, const std::string& command) {
  std::vector<std::string> names;
  const std::string marker = command + "::Execute: Name = ";
  for (const std::string& line : lines) {
    const std::size_t at = line.find(marker);
    if (at != std::string::npos) names.push_back(line.substr(at + marker.size()));
  }
  return names;
}

std::vector<std::string> Reversed(std::vector<std::string> names) {
  return {names.rbegin(), names.rend()};
}

TEST(ServiceFactories, EachExportBuildsOneCommandPerStoredServiceInItsOrder) {
  native_testing::Override<void (*)(DWORD)> pause(Common::detail::g_pause, +[](DWORD) {});
  inst_supp_test::Session session(frame_test::ProgramFolder() + L"\\restart_services_data.msi",
                                  {{L"MsiSuppCustomActionData", inst_supp_test::AnnouncedStore(FreshStore())},
                                   {L"PORT", L"1"}});
  const MSIHANDLE install = session.handle();

  // Nothing prepared yet: no list of services.
  EXPECT_EQ(ExecuteCustomAction(install, "StopServices", &Fennik::MakeStopServices), 1603u);
  EXPECT_EQ(ExecuteCustomAction(install, "InstallServices", &Fennik::MakeInstallServices), 1603u);
  session.TakeLines();

  ASSERT_EQ(ExecuteCustomAction(install, "PrepareServices", &Fennik::MakePrepareServices), 0u);
  std::vector<std::string> prepared = Ran(session.TakeLines(), "PrepareServices");
  // The one row whose component has no file ends its own preparation only and is not stored.
  ASSERT_EQ(std::erase(prepared, "NoFile"), 1u);
  ASSERT_GE(prepared.size(), 3u);
  // Dependencies first: C before B before A.
  const auto at = [&](const char* name) { return std::find(prepared.begin(), prepared.end(), name); };
  EXPECT_LT(at("C"), at("B"));
  EXPECT_LT(at("B"), at("A"));

  ASSERT_EQ(ExecuteCustomAction(install, "StopServices", &Fennik::MakeStopServices), 0u);
  EXPECT_EQ(Ran(session.TakeLines(), "StopService"), Reversed(prepared));

  // Every start, then every health check; both start exports alike.
  std::vector<std::vector<std::string>> runs;
  for (const char* name : {"StartServices", "StartServicesAfterOldProductUninstall"}) {
    ASSERT_EQ(ExecuteCustomAction(install, name, &Fennik::MakeStartServices), 0u);
    std::vector<std::string> order;
    for (const std::string& line : session.TakeLines()) {
      for (const char* command : {"StartServiceA::Execute: Name = ", "CheckServiceHealth::Execute: Name = "}) {
        const std::size_t found = line.find(command);
        if (found != std::string::npos) order.push_back(std::string(command).substr(0, 5) + line.substr(found + std::strlen(command)));
      }
    }
    runs.push_back(order);
  }
  std::vector<std::string> expected;
  for (const std::string& name : prepared) expected.push_back("Start" + name);
  for (const std::string& name : prepared) expected.push_back("Check" + name);
  EXPECT_EQ(runs[0], expected);
  EXPECT_EQ(runs[1], expected);

  for (const auto& [name, factory, command] :
       {std::tuple{"UninstallServices", &Fennik::MakeUninstallServices, "UninstallService"},
        std::tuple{"ProtectServices", &Fennik::MakeProtectServices, "ProtectService"},
        std::tuple{"RestoreServicesAfterOldProductUninstall", &Fennik::MakeRestoreServicesAfterOldProductUninstall,
                   "RestoreService"},
        std::tuple{"DeleteServicesOfOldProduct", &Fennik::MakeDeleteServicesOfOldProduct, "DeleteService"}}) {
    EXPECT_EQ(ExecuteCustomAction(install, name, factory), 0u) << name;
    EXPECT_EQ(Ran(session.TakeLines(), command), prepared) << name;
  }

  // The console's copies: none running, the action succeeds.
  EXPECT_EQ(ExecuteCustomAction(install, "StopApplications", &Fennik::MakeStopApplications), 0u);
  const std::vector<std::string> lines = session.TakeLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("KillApplication::Execute: AppName = TollvanisConsole.exe") != std::string::npos;
  }));
}

}  // namespace
