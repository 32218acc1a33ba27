// The scheduler component in installer sessions over its package: the component pair chosen by the
// components' conditions, the paths recorded for the deferred steps, and the service set up and removed for
// real through schedule.dll, with the scheduler's test peer copied to the recorded paths as the service
// program and its helper. Whether the tasks go is read from the scheduler's key, which only an erasing
// removal deletes.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "install/schedule/ver2/msi/custom_dll/telbrik2.h"
#include "testing/folders.h"
#include "testing/msi/session.h"

namespace {

using inst_supp_test::Session;
using Lines = std::vector<std::string>;

const wchar_t kService[] = L"QnlTbk2Svc";
const wchar_t kSchedulerKey[] = L"Software\\Quenlor\\Scheduler";

std::wstring Package() {
  return native_testing::ProgramFolder() + L"\\schedule_custom_dll_telbrik2.msi";
}

bool Contains(const Lines& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != line.npos; });
}

std::wstring Stored(MSIHANDLE install, const wchar_t* name) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, Telbrik2::kFamily));
  std::wstring value = L"<none>";
  if (data) data->GetProperty(name, value);
  return value;
}

bool ServiceExists() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenServiceW(manager, kService, SERVICE_QUERY_STATUS);
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

bool SchedulerKeyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSchedulerKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

void MakeSchedulerKey() {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSchedulerKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The test peer at the recorded program and helper paths.
void PlacePeer(MSIHANDLE install) {
  const std::wstring peer = native_testing::ProgramFolder() + L"\\schedule_peer.exe";
  for (const wchar_t* key : {Telbrik2::kServicePathKey, Telbrik2::kHelperPathKey}) {
    const std::wstring path = Stored(install, key);
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(peer.c_str(), path.c_str(), FALSE)) << native_testing::Narrow(path);
  }
}

class Telbrik2Test : public ::testing::Test {
 protected:
  void TearDown() override {
    // Nothing of one case reaches the next: the service goes with an erasing removal.
    if (ServiceExists()) {
      Session session(Package(), {{L"PAIR1", L"on"}, {L"DELETE_ALL_SETTINGS", L"1"}});
      Telbrik2::Prepn(session.handle());
      Telbrik2::Uninstall(session.handle());
    }
  }
};

TEST_F(Telbrik2Test, ThePairBeingInstalledGivesThePathsTheFirstWinning) {
  struct Case {
    const wchar_t* pair1;
    const wchar_t* pair2;
    const wchar_t* folder;  // empty: no pair
  };
  for (const Case& c : {Case{L"on", L"", L"\\first\\"}, Case{L"", L"on", L"\\second\\"},
                        Case{L"on", L"on", L"\\first\\"}, Case{L"", L"", L""}}) {
    SCOPED_TRACE(native_testing::Narrow(std::wstring(c.pair1) + L"/" + c.pair2));
    Session session(Package(), {{L"PAIR1", c.pair1}, {L"PAIR2", c.pair2}, {L"DELETE_ALL_SETTINGS", L"0"}});
    const UINT result = Telbrik2::Prepn(session.handle());
    const Lines lines = session.TakeLines();
    if (*c.folder == 0) {
      EXPECT_EQ(result, 1603u);
      EXPECT_TRUE(Contains(lines, "926a5") || Contains(lines, "926A5"));
      continue;
    }
    EXPECT_EQ(result, 0u);
    const std::wstring service = Stored(session.handle(), Telbrik2::kServicePathKey);
    const std::wstring helper = Stored(session.handle(), Telbrik2::kHelperPathKey);
    EXPECT_NE(service.find(std::wstring(L"dirlink-telbrik2") + c.folder + L"telbrik2.exe"),
              std::wstring::npos)
        << native_testing::Narrow(service);
    EXPECT_NE(helper.find(std::wstring(L"dirlink-telbrik2") + c.folder + L"gravmoth.exe"), std::wstring::npos)
        << native_testing::Narrow(helper);
    EXPECT_EQ(Stored(session.handle(), Telbrik2::kDeleteAllSettings), L"0");
    EXPECT_EQ(Stored(session.handle(), L"QnlTbk2SvcProcessFound"), L"");
  }
}

TEST_F(Telbrik2Test, InstallsOnceAndRemovesTheServiceForReal) {
  Session session(Package(), {{L"PAIR1", L"on"}, {L"DELETE_ALL_SETTINGS", L""}});
  ASSERT_EQ(Telbrik2::Prepn(session.handle()), 0u);
  PlacePeer(session.handle());
  session.TakeLines();

  EXPECT_EQ(Telbrik2::Install(session.handle()), 0u);
  Lines lines = session.TakeLines();
  EXPECT_TRUE(Contains(lines, "TAVRIX:SchedulerVer3::ScheduleSetupInstall: res=1, err=")) << lines.size();
  EXPECT_TRUE(ServiceExists());

  EXPECT_EQ(Telbrik2::Install(session.handle()), 0u);
  EXPECT_TRUE(Contains(session.TakeLines(), "TAVRIX:SchedulerServiceInstall: telbrik2 already installed."));

  MakeSchedulerKey();
  EXPECT_EQ(Telbrik2::Uninstall(session.handle()), 0u);
  lines = session.TakeLines();
  EXPECT_TRUE(Contains(lines, "TAVRIX:SchedulerVer3::ScheduleSetupUninstall: res=1, err="));
  EXPECT_FALSE(ServiceExists());
  EXPECT_TRUE(SchedulerKeyExists());  // "" keeps the tasks

  EXPECT_EQ(Telbrik2::Uninstall(session.handle()), 0u);
  EXPECT_TRUE(
      Contains(session.TakeLines(), "TAVRIX:SchedulerServiceUninstall: telbrik2 wasnt be installed."));
}

TEST_F(Telbrik2Test, TasksAreErasedOnlyOnAnExplicitOne) {
  struct Case {
    const wchar_t* value;  // null: DELETE_ALL_SETTINGS missing from the data
    bool erased;
  };
  for (const Case& c : {Case{L"1", true}, Case{L"0", false}, Case{L"true", false}, Case{L" 1", false},
                        Case{nullptr, false}}) {
    SCOPED_TRACE(c.value != nullptr ? native_testing::Narrow(c.value) : "missing");
    Session session(Package(),
                    {{L"PAIR1", L"on"}, {L"DELETE_ALL_SETTINGS", c.value != nullptr ? c.value : L""}});
    ASSERT_EQ(Telbrik2::Prepn(session.handle()), 0u);
    if (c.value == nullptr) {
      std::unique_ptr<CustomActionData> data(CustomActionData::Open(session.handle(), Telbrik2::kFamily));
      ASSERT_TRUE(data && data->RemoveProperty(Telbrik2::kDeleteAllSettings));
    }
    PlacePeer(session.handle());
    ASSERT_EQ(Telbrik2::Install(session.handle()), 0u);
    MakeSchedulerKey();
    EXPECT_EQ(Telbrik2::Uninstall(session.handle()), 0u);
    EXPECT_FALSE(ServiceExists());
    EXPECT_EQ(SchedulerKeyExists(), !c.erased);
  }
}

TEST_F(Telbrik2Test, AFailedInstallIsReportedAndStillAsksForTheDelayedStart) {
  Session session(Package(), {{L"PAIR1", L"on"}});
  ASSERT_EQ(Telbrik2::Prepn(session.handle()), 0u);
  {
    std::unique_ptr<CustomActionData> data(CustomActionData::Open(session.handle(), Telbrik2::kFamily));
    ASSERT_TRUE(data && data->RemoveProperty(Telbrik2::kServicePathKey));
  }
  session.TakeLines();
  EXPECT_EQ(Telbrik2::Install(session.handle()), 1603u);
  const Lines lines = session.TakeLines();
  EXPECT_TRUE(Contains(lines, "986a6") || Contains(lines, "986A6"));
  EXPECT_TRUE(Contains(lines, "QnlTbk2Svc"));  // the delayed-start step names the service
  EXPECT_FALSE(ServiceExists());
}

TEST(Telbrik2Rollback, AnUpdateRollbackOnlySaysItSkips) {
  Session session(Package(), {});
  EXPECT_EQ(MsiTelbrik2Rollback(session.handle()), 0u);
  EXPECT_EQ(session.TakeLines(), Lines{"TAVRIX:MsiTelbrik2Rollback: skip on upgrade"});
}

}  // namespace
