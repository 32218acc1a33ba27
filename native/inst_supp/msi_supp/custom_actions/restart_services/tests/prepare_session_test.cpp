// The preparation over the real parts: a session of the service-data package (costed, so its folders and
// component states are the installer's), its database and properties, Wine's service manager.
#include <gtest/gtest.h>

#include <memory>

#include "frame/tests/support.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/prepare_services.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/tests/service_data_support.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"
#include "inst_supp/tests/session.h"

namespace {

using namespace service_data_test;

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
