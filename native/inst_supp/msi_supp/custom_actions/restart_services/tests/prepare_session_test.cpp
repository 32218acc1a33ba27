// The service order and the preparation over the real parts: a session of the service-data package (costed,
// so its folders and component states are the installer's), its database and properties, Wine's service
// manager; the order built inside a running action, whose log gets the cycle's line once.
#include <gtest/gtest.h>

#include <memory>

#include "frame/tests/support.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/prepare_services.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/tests/service_data_support.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"
#include "testing/msi/session.h"

namespace {

using namespace service_data_test;

class Nothing final : public Command {
 public:
  void Execute() override {}
};

std::vector<std::wstring> g_enumerated;

// The services of the running installation's table, enumerated twice while the command is built.
std::unique_ptr<Command> EnumerateServices() {
  const MSIHANDLE install = CreateContextForReading()->GetHandle();
  MsiServicesEnumerator services(std::make_shared<SimpleDB::Msi::QueriesFactory>(install));
  struct Names final : NameConsumer {
    void Consume(const std::wstring& name) override { g_enumerated.push_back(name); }
  } names;
  services.Enumerate(names);
  services.Enumerate(names);
  return std::make_unique<Nothing>();
}

TEST(ServiceOrder, ACycleInTheRunningInstallationsTableIsLoggedOnce) {
  inst_supp_test::Session session(frame_test::ProgramFolder() + L"\\restart_services_data.msi", {}, false);
  EXPECT_EQ(ExecuteCustomAction(session.handle(), "PrepareServices", &EnumerateServices), 0u);
  EXPECT_EQ(g_enumerated.size(), 28u);
  int cycles = 0;
  for (const std::string& line : session.TakeLines())
    cycles += line.find("the services depend on each other in a cycle through '") != std::string::npos;
  EXPECT_EQ(cycles, 1);
}

TEST_F(ServiceStorage, ASessionsRowsStatesAndTheMachinesServices) {
  inst_supp_test::Session session(frame_test::ProgramFolder() + L"\\restart_services_data.msi", {});
  const MSIHANDLE install = session.handle();
  auto rows = std::make_shared<MsiServiceDataStorage>(
      std::make_shared<SimpleDB::Msi::QueriesFactory>(install), std::make_shared<CMDProperties>(install));
  const ServiceProperties svc = rows->GetServiceData(L"Svc");
  const std::wstring folder = L"\\dirlink-service-data\\s.exe";
  ASSERT_GT(svc.ExecutablePathWithoutOptions.size(), folder.size());
  EXPECT_EQ(svc.ExecutablePathWithoutOptions.substr(svc.ExecutablePathWithoutOptions.size() - folder.size()),
            folder);
  EXPECT_EQ(svc.BinaryPathName, L"\"" + svc.ExecutablePathWithoutOptions + L"\" --run");

  // "Svc" does not exist and its component is being installed; Wine's RPC service exists.
  auto storage = Make();
  auto services = std::make_shared<WindowsServiceManager>(tracer_);
  PrepareServices(tracer_, L"Svc", services, storage, rows, MsiApi::CreateWinApi(), install).Execute();
  EXPECT_TRUE(storage->GetFlag(L"Svc", kWillBeInstalled));
  EXPECT_TRUE(storage->GetFlag(L"Svc", kWillBeStarted));
  EXPECT_FALSE(storage->GetFlag(L"Svc", kInstalled));
  EXPECT_EQ(data_->values.at(L"Svc_ExecutablePathWithoutOptions"), svc.ExecutablePathWithoutOptions);

  auto existing = std::make_shared<FixedRow>(L"RpcSs");
  PrepareServices(tracer_, L"RpcSs", services, storage, existing, MsiApi::CreateWinApi(), install).Execute();
  EXPECT_TRUE(storage->GetFlag(L"RpcSs", kInstalled));
  EXPECT_EQ(storage->GetServices(), (std::vector<std::wstring>{L"Svc", L"RpcSs"}));
}

}  // namespace
