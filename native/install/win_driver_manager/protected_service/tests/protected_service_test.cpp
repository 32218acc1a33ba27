// The protection services' stop control on Wine's registry (values read back by reg.exe) and service manager,
// with the test service program installed under the protection service's name; the driver catalogue through
// Wine's wintrust, the missing functions through the lookup entry. The CustomActionData is an in-memory
// branch behind the framework's traced writer and readers; the pauses are shortened.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/pause.h"
#include "common/registry/tools.h"
#include "core/tests/winex_test_support.h"
#include "inst_supp/tests/fake_properties.h"
#include "install/win_driver_manager/protected_service/catalog_commands.h"
#include "install/win_driver_manager/protected_service/stop_control.h"
#include "testing/folders.h"
#include "testing/layer_scope.h"
#include "testing/override.h"

namespace {

using namespace CustomActionFramework;

class Lines final : public TracerImpl {
 public:
  void WriteLine(const std::wstring& line) override { lines.push_back(line); }
  std::vector<std::wstring> lines;
};

class Hidden final : public HiddenProperties {
 public:
  bool IsHidden(const std::wstring&) override { return false; }
  void Add(const std::wstring&) override {}
};

std::vector<DWORD> g_pauses;

class ProtectedService : public testing::Test {
 protected:
  void SetUp() override { g_pauses.clear(); }
  std::shared_ptr<Wendrix::CadStorage> Storage() {
    auto hidden = std::make_shared<Hidden>();
    auto writer = std::make_shared<CADataInputTraced>(
        tracer_, data_, std::make_shared<inst_supp_test::FakeProperties>(std::map<std::wstring, std::wstring>{}),
        hidden);
    auto reader = std::make_shared<CADataOutputTraced>(tracer_, data_, hidden);
    return std::make_shared<Wendrix::CadStorage>(writer, reader, reader);
  }
  void Flags(const std::map<std::wstring, std::wstring>& flags) {
    data_->values.clear();
    for (const auto& [flag, value] : flags) data_->values[std::wstring(Wendrix::kServiceName) + L"_" + flag] = value;
  }
  bool Logged(const std::wstring& text) const {
    for (const std::wstring& line : tracer_->lines) {
      if (line.find(text) != std::wstring::npos) return true;
    }
    return false;
  }
  static std::string Query(const wchar_t* key, const wchar_t* value) {
    return winex_test::RunReg("query \"HKLM\\" + winex_test::Narrow(key) + "\" /v " + winex_test::Narrow(value));
  }

  std::shared_ptr<Lines> tracer_ = std::make_shared<Lines>();
  std::shared_ptr<inst_supp_test::FakeStore> data_ = std::make_shared<inst_supp_test::FakeStore>();
  native_testing::Override<void (*)(DWORD)> pause_{Common::detail::g_pause, +[](DWORD ms) {
                                                     g_pauses.push_back(ms);
                                                     Sleep(ms / 40);
                                                   }};
};

TEST_F(ProtectedService, SkarthWritesItsValueOnlyUnderAnExistingKey) {
  Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, Skarth::kServiceKey);
  Skarth::AllowStop(tracer_).Execute();
  Skarth::PreventStop(tracer_).Execute();
  EXPECT_TRUE(Logged(L"AllowStop::Execute: The service is not installed. Skipped."));
  EXPECT_TRUE(Logged(L"PreventStop::Execute: The service is not installed. Skipped."));
  bool exists = true;
  ASSERT_FALSE(Common::IsRegKeyExists(HKEY_LOCAL_MACHINE, Skarth::kServiceKey, exists));
  EXPECT_FALSE(exists);

  ASSERT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, Skarth::kServiceKey, L"Start", Common::RegValueData(2u), false));
  Skarth::AllowStop(tracer_).Execute();
  const std::string key = "HKLM\\" + winex_test::Narrow(Skarth::kServiceKey);
  const std::string value = "\"" + winex_test::Narrow(Skarth::kStopValueName) + "\"=hex(b):";
  std::string out = winex_test::RegExport(key);
  EXPECT_NE(out.find(value + "01,00,e6,d4,c2,b0,a7,51"), std::string::npos) << out;
  Skarth::PreventStop(tracer_).Execute();
  out = winex_test::RegExport(key);
  EXPECT_NE(out.find(value + "00,00,e6,d4,c2,b0,a7,51"), std::string::npos) << out;
  EXPECT_EQ(out.find("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\QuenlorBrakmoorService\\"), std::string::npos);
  Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, Skarth::kServiceKey);
}

// The protection service as the test service program, accepting the stop control after delay_ms.
class InstalledService {
 public:
  explicit InstalledService(DWORD delay_ms, bool start) {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const std::wstring path =
        L"\"" + native_testing::ProgramFolder() + L"\\frame_service.exe\" " + std::to_wstring(delay_ms);
    service_ = CreateServiceW(manager_, Wendrix::kServiceName, Wendrix::kServiceName, SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(),
                              nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(service_, nullptr) << GetLastError();
    if (start) {
      EXPECT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    }
  }
  ~InstalledService() {
    SERVICE_STATUS_PROCESS status{};
    DWORD size = 0;
    if (QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                             &size) &&
        status.dwProcessId != 0) {
      const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId);
      TerminateProcess(process, 0);
      WaitForSingleObject(process, 10000);
      CloseHandle(process);
    }
    DeleteService(service_);
    CloseServiceHandle(service_);
    CloseServiceHandle(manager_);
  }

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(ProtectedService, WendrixValueFollowsTheFlagsAndTheRun) {
  const InstalledService service(0, true);
  const struct {
    bool rollback;
    std::map<std::wstring, std::wstring> flags;
    const wchar_t* line;
    const char* value;  // null: none written
  } cases[] = {
      {false, {}, L"It is not needed to stop Wendrix. Skipped.", nullptr},
      {false, {{L"Installed", L"true"}}, L"It is not needed to stop Wendrix. Skipped.", nullptr},
      {false, {{L"Installed", L"1"}, {L"WillBeUninstalled", L"1"}}, L"Allow stop to uninstall.", "0x2"},
      {false, {{L"Installed", L"1"}, {L"WillBeDeleted", L"1"}}, L"Allow stop to uninstall.", "0x2"},
      {false, {{L"Installed", L"1"}, {L"WillBeDeleted", L"01"}}, L"Allow stop to update.", "0x1"},
      {true, {{L"Installed", L"1"}, {L"WillBeDeleted", L"1"}}, L"It is not needed to stop Wendrix in rollback. Skipped.", nullptr},
      {true, {{L"Installed", L"1"}, {L"WillBeInstalled", L"1"}}, L"Allow stop to uninstall.", "0x2"},
      {true, {{L"Installed", L"1"}}, L"Allow stop to update.", "0x1"},
      {true, {}, L"It is not needed to stop Wendrix in rollback. Skipped.", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rollback << " " << testing::PrintToString(c.line));
    Wendrix::PreventStop(tracer_).Execute();
    tracer_->lines.clear();
    Flags(c.flags);
    Wendrix::AllowStop(tracer_, Storage(), c.rollback).Execute();
    EXPECT_TRUE(Logged(c.line)) << testing::PrintToString(tracer_->lines);
    const std::string out = Query(Wendrix::kServiceKey, Wendrix::kStopValueName);
    if (c.value == nullptr) {
      EXPECT_EQ(out.find("REG_DWORD"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("REG_DWORD"), std::string::npos) << out;
      EXPECT_NE(out.find(c.value), std::string::npos) << out;
      EXPECT_TRUE(Logged(L"Wendrix is able to stop."));
    }
  }
  EXPECT_TRUE(Logged(L"serviceWillBeUninstalled = 0, serviceWillBeDeleted = 0"));
  // The value goes; without it the deletion is still no failure.
  Wendrix::PreventStop(tracer_).Execute();
  Wendrix::PreventStop(tracer_).Execute();
  EXPECT_FALSE(Logged(L"Failed: "));
  bool exists = true;
  ASSERT_FALSE(Common::IsRegValueExists(HKEY_LOCAL_MACHINE, Wendrix::kServiceKey, Wendrix::kStopValueName, exists));
  EXPECT_FALSE(exists);
  EXPECT_TRUE(g_pauses.empty());
}

// Refuses every value write.
struct RefusingWrites : Windows::LayerNT {
  LONG RegSetValueExW(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD) override { return ERROR_ACCESS_DENIED; }
};

TEST_F(ProtectedService, WendrixIsStartedWhenStoppedAndWaitedForUntilItAcceptsTheStop) {
  {
    // Stopped, then accepting the stop after a while; the write refused is only traced.
    const InstalledService service(300, false);
    Flags({{L"Installed", L"1"}});
    {
      native_testing::LayerScope<RefusingWrites> refusing;
      Wendrix::AllowStop(tracer_, Storage(), false).Execute();
    }
    EXPECT_TRUE(Logged(L"Failed: ")) << testing::PrintToString(tracer_->lines);
    EXPECT_TRUE(Logged(L"Wendrix is stopped. Try to start it."));
    EXPECT_TRUE(Logged(L"Wendrix is able to stop."));
    EXPECT_FALSE(g_pauses.empty());
  }
  {
    // Never accepting it: the tries run out with a warning, the action still succeeds.
    const InstalledService service(600000, true);
    tracer_->lines.clear();
    g_pauses.clear();
    native_testing::Override<void (*)(DWORD)> quick(Common::detail::g_pause, +[](DWORD ms) { g_pauses.push_back(ms); });
    Wendrix::AllowStop(tracer_, Storage(), false).Execute();
    EXPECT_EQ(g_pauses, std::vector<DWORD>(240, 2000));
    EXPECT_TRUE(Logged(L"Wendrix did not accept the stop control in time."));
    EXPECT_FALSE(Logged(L"Wendrix is able to stop."));
  }
  Wendrix::PreventStop(tracer_).Execute();
  // Without the service the status question fails the action.
  EXPECT_THROW(Wendrix::AllowStop(tracer_, Storage(), false).Execute(), Common::Error);
  Wendrix::PreventStop(tracer_).Execute();
}

FARPROC NoAddCatalog(HMODULE module, const char* name) {
  return std::string(name) == "CryptCATAdminAddCatalog" ? nullptr : GetProcAddress(module, name);
}

TEST_F(ProtectedService, TheCatalogueFollowsTheFlagsAndTheRun) {
  const std::wstring folder = native_testing::TempFolder() + L"\\wendrix_catalog";
  CreateDirectoryW(folder.c_str(), nullptr);
  std::ofstream(native_testing::Narrow(folder + L"\\" + Wendrix::kCatalogFileName), std::ios::binary) << "not a catalogue";
  auto storage = Storage();
  const struct {
    bool add;
    bool rollback;
    std::map<std::wstring, std::wstring> flags;
    const wchar_t* skipped;  // null: done
  } cases[] = {
      {true, false, {{L"WillBeUpdated", L"1"}}, nullptr},
      {true, false, {{L"WillBeUninstalled", L"1"}}, L"It is not needed to add the catalog to the Catalog DB. Skipped."},
      {true, true, {{L"WillBeDeleted", L"1"}}, nullptr},
      {true, true, {{L"WillBeInstalled", L"1"}}, L"It is not needed to add the catalog to the Catalog DB in rollback. Skipped."},
      {false, false, {{L"WillBeUninstalled", L"1"}}, nullptr},
      {false, false, {{L"WillBeUpdated", L"1"}}, L"It is not needed to remove the catalog from the Catalog DB. Skipped."},
      {false, true, {{L"WillBeInstalled", L"1"}}, nullptr},
      {false, true, {{L"WillBeDeleted", L"1"}}, L"It is not needed to remove the catalog from the Catalog DB in rollback. Skipped."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.add << c.rollback);
    tracer_->lines.clear();
    Flags(c.flags);
    storage->SetServiceDirectory(folder + L"\\");
    if (c.add) {
      Wendrix::AddCatalogToDB(tracer_, storage, c.rollback).Execute();
    } else {
      Wendrix::RemoveCatalogFromDB(tracer_, storage, c.rollback).Execute();
    }
    if (c.skipped != nullptr) {
      EXPECT_TRUE(Logged(c.skipped)) << testing::PrintToString(tracer_->lines);
    } else if (c.add) {
      EXPECT_TRUE(Logged(L"path = " + folder + L"\\wendrix_externals.cat"));
      EXPECT_TRUE(Logged(L"catalog = wendrix_externals.cat"));
    } else {
      EXPECT_TRUE(Logged(L"CATALOG_FILE_NAME = wendrix_externals.cat"));
    }
  }

  // A directory without its closing backslash glues the name to its last folder.
  tracer_->lines.clear();
  Flags({{L"WillBeInstalled", L"1"}});
  storage->SetServiceDirectory(folder);
  try {
    Wendrix::AddCatalogToDB(tracer_, storage, false).Execute();  // no such file: the system's answer
  } catch (const Common::Error&) {
  }
  EXPECT_TRUE(Logged(L"path = " + folder + L"wendrix_externals.cat"));

  // A system without the functions: two lines, success.
  native_testing::Override missing(Wendrix::detail::g_module_lookup_calls.find_function, &NoAddCatalog);
  for (const bool add : {true, false}) {
    tracer_->lines.clear();
    Flags({{L"WillBeInstalled", L"1"}, {L"WillBeUninstalled", L"1"}});
    storage->SetServiceDirectory(folder + L"\\");
    if (add) {
      Wendrix::AddCatalogToDB(tracer_, storage, false).Execute();
    } else {
      Wendrix::RemoveCatalogFromDB(tracer_, storage, false).Execute();
    }
    EXPECT_TRUE(Logged(L"CryptCAT functions are not supported in this version of the Windows. Skipped."));
    EXPECT_TRUE(Logged(L"0x450001"));
  }
}

TEST_F(ProtectedService, PrepareStoresTheServiceDirectory) {
  auto storage = Storage();
  Wendrix::Prepare(tracer_,
                   std::make_shared<inst_supp_test::FakeProperties>(
                       std::map<std::wstring, std::wstring>{{L"DRIVERMANAGERDIR", L"C:\\Drivers\\"}}),
                   storage)
      .Execute();
  EXPECT_EQ(storage->GetServiceDirectory(), L"C:\\Drivers\\");
}

}  // namespace
