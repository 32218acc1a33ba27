// The services' CustomActionData through the framework's traced writer and reader over an in-memory branch:
// the list, both property sets in their text forms, the flags, the masked password and the enumeration.
#include "inst_supp/msi_supp/custom_actions/restart_services/service_properties_storage.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/custom_actions/restart_services/tests/service_data_support.h"
#include "testing/thrown.h"

namespace {

using namespace RestartServices;
using namespace CustomActionFramework;
using namespace service_data_test;

struct Collect final : NameConsumer {
  std::vector<std::wstring> names;
  void Consume(const std::wstring& name) override { names.push_back(name); }
};

ServiceProperties Record() {
  ServiceProperties record;
  record.ServiceName = L"Svc";
  record.ServiceType = 0x120;
  record.StartType = 2;
  record.ErrorControl = 2;
  record.BinaryPathName = L"\"C:\\P\\s.exe\" --run";
  record.LoadOrderGroup = L"grp";
  record.Dependencies = {L"RpcSs", L"A"};
  record.ServiceStartName = L"NT AUTHORITY\\NetworkService";
  record.Password = L"S3cret";
  record.DisplayName = L"Service";
  record.Description = L"A service";
  record.FailureCommand = L"cmd";
  record.RestartsCount = 3;
  record.ResetPeriod = 86400;
  record.Attributes = {L"protected", L"b"};
  record.Actions = {L"install", L"start"};
  record.DelayedAutoStart = true;
  record.HealthCheck = L"http://h";
  record.Component = L"SvcFiles";
  record.ExecutablePathWithoutOptions = L"C:\\P\\s.exe";
  return record;
}

TEST_F(ServiceStorage, TheListKeepsItsFirstOrderAndEnumeratesBothWays) {
  auto storage = Make();
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { storage->GetServices(); })), 0x450005u);
  for (const wchar_t* name : {L"C", L"A", L"B", L"A"}) storage->AddService(name);
  EXPECT_EQ(data_->values.at(L"Services"), L"C,A,B");
  EXPECT_EQ(data_->writes, 3);
  Collect forward, backward;
  CADServicesEnumerator(storage, false).Enumerate(forward);
  CADServicesEnumerator(storage, true).Enumerate(backward);
  EXPECT_EQ(forward.names, (std::vector<std::wstring>{L"C", L"A", L"B"}));
  EXPECT_EQ(backward.names, (std::vector<std::wstring>{L"B", L"A", L"C"}));
}

TEST_F(ServiceStorage, PropertiesInTheirTextFormsAndBack) {
  auto storage = Make();
  storage->SetProperties(L"Svc", Record());
  const std::map<std::wstring, std::wstring> expected = {
      {L"Svc_ServiceName", L"Svc"},
      {L"Svc_Type", L"288"},
      {L"Svc_StartType", L"auto"},
      {L"Svc_ErrorControl", L"severe"},
      {L"Svc_BinaryPathName", L"\"C:\\P\\s.exe\" --run"},
      {L"Svc_LoadOrderGroup", L"grp"},
      {L"Svc_Dependencies", L"RpcSs/A"},
      {L"Svc_ServiceStartName", L"NT AUTHORITY\\NetworkService"},
      {L"Svc_Password", L"S3cret"},
      {L"Svc_DisplayName", L"Service"},
      {L"Svc_Description", L"A service"},
      {L"Svc_FailureCommand", L"cmd"},
      {L"Svc_RestartsCount", L"3"},
      {L"Svc_ResetPeriod", L""},
      {L"Svc_Attributes", L"b,protected"},
      {L"Svc_Actions", L"install,start"},
      {L"Svc_DelayedAutoStart", L"delayed"},
      {L"Svc_HealthCheck", L"http://h"},
      {L"Svc_Component", L"SvcFiles"},
      {L"Svc_ExecutablePathWithoutOptions", L"C:\\P\\s.exe"}};
  EXPECT_EQ(data_->values, expected);
  const ServiceProperties read = storage->GetProperties(L"Svc");
  const ServiceProperties record = Record();
  EXPECT_FALSE(read != record);
  EXPECT_EQ(read.ServiceType, 0x120u);
  EXPECT_EQ(read.RestartsCount, 3);
  EXPECT_EQ(read.ResetPeriod, 86400);
  EXPECT_EQ(read.Attributes, record.Attributes);
  EXPECT_EQ(read.Actions, record.Actions);
  EXPECT_TRUE(read.DelayedAutoStart);
  EXPECT_EQ(read.ExecutablePathWithoutOptions, record.ExecutablePathWithoutOptions);
  // The password is traced masked, written and read.
  int masked = 0;
  for (const std::wstring& line : tracer_->lines) {
    EXPECT_EQ(line.find(L"S3cret"), std::wstring::npos);
    masked += line.find(L"Svc_Password") != std::wstring::npos && line.find(L"******") != std::wstring::npos;
  }
  EXPECT_EQ(masked, 2);

  // The "not given" words: 257 is stored as "own" and read as 16, 2 restarts as empty text.
  ServiceProperties plain;
  plain.ServiceStartName = L".\\svc";
  storage->SetProperties(L"Plain", plain);
  EXPECT_EQ(data_->values.at(L"Plain_Type"), L"own");
  EXPECT_EQ(data_->values.at(L"Plain_RestartsCount"), L"");
  EXPECT_EQ(data_->values.at(L"Plain_ErrorControl"), L"normal");
  EXPECT_EQ(data_->values.at(L"Plain_ServiceStartName").rfind(L".\\", 0), std::wstring::npos);
  EXPECT_EQ(data_->values.at(L"Plain_ServiceStartName")
                .substr(data_->values.at(L"Plain_ServiceStartName").find(L'\\')),
            L"\\svc");
  const ServiceProperties back = storage->GetProperties(L"Plain");
  EXPECT_EQ(back.ServiceType, 16u);
  EXPECT_EQ(back.RestartsCount, 2);
  EXPECT_EQ(back.ErrorControl, 1u);
  EXPECT_TRUE(back.Dependencies.empty());
  // A missing key ends the read.
  data_->values.erase(L"Plain_HealthCheck");
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { storage->GetProperties(L"Plain"); })),
            0x450005u);
}

TEST_F(ServiceStorage, ExistingPropertiesHoldFifteenKeysAndNoPassword) {
  auto storage = Make();
  ServiceProperties record = Record();
  record.ServiceStartName = L".\\svc";
  storage->SetExistingProperties(L"Svc", record);
  EXPECT_EQ(data_->values.size(), 15u);
  EXPECT_EQ(data_->values.count(L"Svc_Existing_Password"), 0u);
  EXPECT_EQ(data_->values.count(L"Svc_Existing_Attributes"), 0u);
  EXPECT_EQ(data_->values.at(L"Svc_Existing_ServiceStartName"), L".\\svc");
  const ServiceProperties read = storage->GetExistingProperties(L"Svc");
  EXPECT_EQ(read.ServiceStartName, L".\\svc");
  EXPECT_EQ(read.Password, L"");
  EXPECT_EQ(read.Dependencies, record.Dependencies);
  EXPECT_EQ(read.RestartsCount, 3);
  EXPECT_TRUE(read.DelayedAutoStart);
  EXPECT_TRUE(read.Attributes.empty());
}

TEST_F(ServiceStorage, FlagsAreOnlyAStoredOne) {
  auto storage = Make();
  storage->SetFlag(L"Svc", kWillBeStarted);
  EXPECT_EQ(data_->values.at(L"Svc_WillBeStarted"), L"1");
  EXPECT_TRUE(storage->GetFlag(L"Svc", kWillBeStarted));
  EXPECT_FALSE(storage->GetFlag(L"Svc", kWillBeStopped));
  data_->values[L"Svc_Installed"] = L"0";
  data_->values[L"Svc_WillBeDeleted"] = L"";
  EXPECT_FALSE(storage->GetFlag(L"Svc", kInstalled));
  EXPECT_FALSE(storage->GetFlag(L"Svc", kWillBeDeleted));
}

}  // namespace
