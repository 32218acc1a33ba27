// The services of a package's table "Services": the visiting order, one row read into its record with the
// property references, the executable's path and the value words resolved, and the errors of missing rows
// and properties. The package is opened read-only; the installer properties are the test's.
#include "inst_supp/msi_supp/custom_actions/restart_services/msi_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame/tests/support.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"
#include "inst_supp/tests/fake_properties.h"
#include "testing/thrown.h"

namespace {

using namespace RestartServices;

std::shared_ptr<SimpleDB::QueriesFactory> Package() {
  return std::make_shared<SimpleDB::Msi::QueriesFactory>(
      frame_test::ProgramFolder() + L"\\restart_services_data.msi", true);
}

using Properties = inst_supp_test::FakeProperties;

struct Collect final : NameConsumer {
  std::vector<std::wstring> names;
  void Consume(const std::wstring& name) override { names.push_back(name); }
};

std::size_t Position(const std::vector<std::wstring>& names, const std::wstring& name) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST(MsiServices, EveryServiceComesOnceAfterTheServicesItDependsOn) {
  MsiServicesEnumerator services(Package());
  Collect first;
  services.Enumerate(first);
  // Drivers first, by name; then each type's roots by name, dependencies before them.
  ASSERT_EQ(first.names.size(), 14u);
  EXPECT_EQ(std::vector<std::wstring>(first.names.begin(), first.names.begin() + 3),
            (std::vector<std::wstring>{L"Boot", L"K1", L"K2"}));
  EXPECT_LT(Position(first.names, L"C"), Position(first.names, L"B"));
  EXPECT_LT(Position(first.names, L"B"), Position(first.names, L"A"));
  EXPECT_LT(Position(first.names, L"A"), Position(first.names, L"Svc"));
  EXPECT_EQ(Position(first.names, L"X"), first.names.size());
  for (const std::wstring& name : first.names)
    EXPECT_EQ(std::count(first.names.begin(), first.names.end(), name), 1);
  // The cycle P <-> Q ends; the order is kept for the next call.
  EXPECT_LT(Position(first.names, L"P"), first.names.size());
  EXPECT_LT(Position(first.names, L"Q"), first.names.size());
  Collect second;
  services.Enumerate(second);
  EXPECT_EQ(second.names, first.names);
}

TEST(MsiServices, ARowBecomesItsRecord) {
  MsiServiceDataStorage storage(Package(), std::make_shared<Properties>(std::map<std::wstring, std::wstring>{
                                               {L"SVC_ACCOUNT", L".\\svc"},
                                               {L"SVC_PASSWORD", L"pw"},
                                               {L"SvcDir", L"C:\\Program Files\\P\\"},
                                               {L"PORT", L"8080"},
                                               {L"DriverDir", L"C:\\Windows\\SYSTEM32\\drivers\\"}}));
  ServiceProperties svc = storage.GetServiceData(L"Svc");
  EXPECT_EQ(svc.ServiceName, L"Svc");
  EXPECT_EQ(svc.DisplayName, L"Service");
  EXPECT_EQ(svc.Description, L"A service");
  EXPECT_EQ(svc.Dependencies, (std::vector<std::wstring>{L"RpcSs", L"A"}));
  EXPECT_EQ(svc.LoadOrderGroup, L"grp");
  EXPECT_EQ(svc.StartType, 2u);
  EXPECT_FALSE(svc.DelayedAutoStart);
  EXPECT_EQ(svc.ServiceStartName, L".\\svc");
  EXPECT_EQ(svc.Password, L"pw");
  EXPECT_EQ(svc.Actions, (std::set<std::wstring>{L"install", L"start"}));
  EXPECT_EQ(svc.FailureCommand, L"C:\\Program Files\\P\\bin");
  EXPECT_EQ(svc.RestartsCount, 0);
  EXPECT_EQ(svc.ResetPeriod, 86400);
  EXPECT_EQ(svc.HealthCheck, L"http://[8080]/h");
  EXPECT_EQ(svc.ServiceType, 16u);
  EXPECT_EQ(svc.ErrorControl, 2u);
  EXPECT_EQ(svc.Attributes, (std::set<std::wstring>{L"b", L"protected"}));
  EXPECT_EQ(svc.Component, L"SvcFiles");
  EXPECT_EQ(svc.ExecutablePathWithoutOptions, L"C:\\Program Files\\P\\s.exe");
  EXPECT_EQ(svc.BinaryPathName, L"\"C:\\Program Files\\P\\s.exe\" --run");

  // Delayed start, no component (its arguments unused), kept brackets, a count of its own.
  const ServiceProperties delayed = storage.GetServiceData(L"Delayed");
  EXPECT_EQ(delayed.StartType, 2u);
  EXPECT_TRUE(delayed.DelayedAutoStart);
  EXPECT_EQ(delayed.BinaryPathName, L"");
  EXPECT_EQ(delayed.ExecutablePathWithoutOptions, L"");
  EXPECT_EQ(delayed.FailureCommand, L"[]x[");
  EXPECT_EQ(delayed.RestartsCount, 2);
  EXPECT_EQ(delayed.ResetPeriod, 7);
  EXPECT_EQ(delayed.ServiceType, 32u);
  EXPECT_EQ(delayed.ErrorControl, 3u);
  EXPECT_EQ(delayed.Actions, (std::set<std::wstring>{L""}));
  // Words in another case are not known.
  const ServiceProperties wrong = storage.GetServiceData(L"Wrong");
  EXPECT_EQ(wrong.StartType, 5u);
  EXPECT_EQ(wrong.ServiceType, 257u);
  EXPECT_EQ(wrong.ErrorControl, 4u);
  // A boot-start driver counts from System32 on, unquoted; a long file name; an unset property reads empty.
  const ServiceProperties boot = storage.GetServiceData(L"Boot");
  EXPECT_EQ(boot.StartType, 0u);
  EXPECT_EQ(boot.BinaryPathName, L"SYSTEM32\\drivers\\d.sys");
  EXPECT_EQ(boot.ExecutablePathWithoutOptions, L"C:\\Windows\\SYSTEM32\\drivers\\d.sys");
  EXPECT_EQ(storage.GetServiceData(L"Long").BinaryPathName, L"\"C:\\Program Files\\P\\LongService.exe\"");
  EXPECT_EQ(storage.GetServiceData(L"Unset").ServiceStartName, L"");

  MsiServiceDataStorage outside(
      Package(),
      std::make_shared<Properties>(std::map<std::wstring, std::wstring>{{L"DriverDir", L"D:\\drivers\\"}}));
  EXPECT_EQ(outside.GetServiceData(L"Boot").BinaryPathName, L"D:\\drivers\\d.sys");
}

TEST(MsiServices, MissingRowsAndPropertiesFail) {
  MsiServiceDataStorage storage(Package(),
                                std::make_shared<Properties>(std::map<std::wstring, std::wstring>{},
                                                             std::set<std::wstring>{L"UNREADABLE"}));
  Common::Error error = native_testing::Thrown([&] { storage.GetServiceData(L"None"); });
  EXPECT_EQ(Common::Error::GetCode(error), kReadDataErrorCode);
  EXPECT_EQ(
      Common::Error::ToString(error),
      L"Failed to read data from the MSI database. Request: 'SELECT * FROM Services WHERE Name = 'None''.");
  error = native_testing::Thrown([&] { storage.GetServiceData(L"NoFile"); });
  EXPECT_EQ(Common::Error::GetCode(error), kReadDataErrorCode);
  EXPECT_NE(Common::Error::ToString(error).find(L"Component"), std::wstring::npos);
  error = native_testing::Thrown([&] { storage.ResolveValueWithProperty(L"a[UNREADABLE]b"); });
  EXPECT_EQ(Common::Error::GetCode(error), 0x450005u);
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to get property '[UNREADABLE]'.");
  EXPECT_EQ(storage.ResolveValueWithProperty(L"[[]x]"), L"[[]x]");
  // The executable's folder cannot be read.
  auto properties =
      std::make_shared<Properties>(std::map<std::wstring, std::wstring>{}, std::set<std::wstring>{L"SvcDir"});
  error =
      native_testing::Thrown([&] { MsiServiceDataStorage(Package(), properties).GetServiceData(L"Long"); });
  EXPECT_EQ(Common::Error::GetCode(error), 0x450005u);
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to get property 'SvcDir'.");
  EXPECT_EQ(storage.ResolveValueWithProperty(L"[a[PORT]]"), L"[a]");
}

TEST(ServiceWords, BothDirections) {
  EXPECT_EQ(ServiceTypeFromWord(L"kernel"), 1u);
  EXPECT_EQ(ServiceTypeFromWord(L"interact"), 256u);
  // A package gives words: a number there is a word the table does not know. Stored data keeps numbers.
  EXPECT_EQ(ServiceTypeFromWord(L"16"), 257u);
  EXPECT_EQ(StartTypeFromWord(L"3"), 5u);
  EXPECT_EQ(ErrorControlFromWord(L"1"), 4u);
  EXPECT_EQ(ServiceTypeFromWord(L"288", WordSource::kStored), 288u);
  for (std::uint32_t type : {16u, 257u}) EXPECT_EQ(ServiceTypeToWord(type), L"own");
  EXPECT_EQ(ServiceTypeToWord(8), L"rec");
  EXPECT_EQ(ServiceTypeToWord(0x120), L"288");
  EXPECT_EQ(ServiceTypeFromWord(ServiceTypeToWord(0x120), WordSource::kStored), 0x120u);
  for (std::uint32_t start : {2u, 5u}) EXPECT_EQ(StartTypeToWord(start), L"auto");
  EXPECT_EQ(StartTypeToWord(3), L"demand");
  for (std::uint32_t control : {1u, 4u}) EXPECT_EQ(ErrorControlToWord(control), L"normal");
  EXPECT_EQ(ErrorControlToWord(0), L"ignore");
  EXPECT_EQ(DelayedAutoStartToWord(false), L"not delayed");
  EXPECT_EQ(CountFromText(L"", 2), 2u);
  EXPECT_EQ(CountFromText(L"12x", 2), 12u);
  EXPECT_EQ(CountFromText(L"x", 2), 0u);
  EXPECT_EQ(CountToText(86400, 86400), L"");
  EXPECT_EQ(CountToText(60, 86400), L"60");
  EXPECT_EQ(SplitAtEvery(L"a//b/", L'/'), (std::vector<std::wstring>{L"a", L"", L"b", L""}));
  EXPECT_EQ(SplitAtEvery(L"", L'/'), (std::vector<std::wstring>{L""}));
}

}  // namespace
