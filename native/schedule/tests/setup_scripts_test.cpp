// The machine's shut-down scripts in the prefix's scripts.ini, with a group-policy object that records what
// the engine is told (the system has none to run).
#include <windows.h>

#include <prsht.h>

#include <gpedit.h>

#include <gtest/gtest.h>

#include <string>

#include "schedule/lib/system_scenarios.h"
#include "schedule_test_support.h"
#include "setup_test_support.h"

namespace {

using namespace SchedulerVer3;
using setup_testing::SeamsRestored;

// Answers the three calls of the save step and records them; every other method is not there.
class FakeGroupPolicyObject final : public IGroupPolicyObject {
 public:
  HRESULT save_result = S_OK;
  int saves = 0;
  bool machine = false;
  bool add = false;
  DWORD open_flags = 0;
  GUID extension{};
  GUID tool{};

  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP New(LPOLESTR, LPOLESTR, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP OpenDSGPO(LPOLESTR, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP OpenLocalMachineGPO(DWORD flags) override {
    open_flags = flags;
    return S_OK;
  }
  STDMETHODIMP OpenRemoteMachineGPO(LPOLESTR, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Save(BOOL for_machine, BOOL for_add, GUID* client, GUID* snapin) override {
    ++saves;
    machine = for_machine != FALSE;
    add = for_add != FALSE;
    extension = *client;
    tool = *snapin;
    return save_result;
  }
  STDMETHODIMP Delete() override { return E_NOTIMPL; }
  STDMETHODIMP GetName(LPOLESTR, int) override { return E_NOTIMPL; }
  STDMETHODIMP GetDisplayName(LPOLESTR, int) override { return E_NOTIMPL; }
  STDMETHODIMP SetDisplayName(LPOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP GetPath(LPOLESTR, int) override { return E_NOTIMPL; }
  STDMETHODIMP GetDSPath(DWORD, LPOLESTR, int) override { return E_NOTIMPL; }
  STDMETHODIMP GetFileSysPath(DWORD, LPOLESTR, int) override { return E_NOTIMPL; }
  STDMETHODIMP GetRegistryKey(DWORD, HKEY*) override { return E_NOTIMPL; }
  STDMETHODIMP GetOptions(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP SetOptions(DWORD, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetType(GROUP_POLICY_OBJECT_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMachineName(LPOLESTR, int) override { return E_NOTIMPL; }
  STDMETHODIMP GetPropertySheetPages(HPROPSHEETPAGE**, UINT*) override { return E_NOTIMPL; }
};

FakeGroupPolicyObject* g_object = nullptr;
HRESULT CreateFake(void** object) {
  *object = static_cast<IGroupPolicyObject*>(g_object);
  return S_OK;
}

const GUID kScriptsClient = {0x42B5FAAE, 0x6536, 0x11D2, {0xAE, 0x5A, 0x00, 0x00, 0xF8, 0x75, 0x71, 0xE3}};
const GUID kScriptsTool = {0x40B6664F, 0x4972, 0x11D1, {0xA7, 0xCA, 0x00, 0x00, 0xF8, 0x75, 0x71, 0xE3}};

std::wstring ReadValue(const wchar_t* section, const wchar_t* key) {
  wchar_t value[2048] = {};
  GetPrivateProfileStringW(section, key, L"<none>", value, 2048, (ScriptsFolder() + L"scripts.ini").c_str());
  return value;
}

// A machine without any group-policy folder before each case, and the fake engine.
class ScheduleShutdownScripts : public testing::Test {
 protected:
  void SetUp() override {
    RemoveTree(ScriptsFolder().substr(0, ScriptsFolder().find(L"\\Machine\\")));
    g_object = &object_;
    detail::g_group_policy_calls.CreateObject = CreateFake;
  }
  void TearDown() override { RemoveTree(ScriptsFolder().substr(0, ScriptsFolder().find(L"\\Machine\\"))); }
  static void RemoveTree(const std::wstring& folder) {
    const std::wstring scripts = ScriptsFolder();
    SetFileAttributesW((scripts + L"scripts.ini").c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW((scripts + L"scripts.ini").c_str());
    RemoveDirectoryW(scripts.c_str());
    RemoveDirectoryW((folder + L"\\Machine").c_str());
    RemoveDirectoryW(folder.c_str());
  }
  static void WriteScripts(const std::wstring& text) {
    CreateDirectoryW(ScriptsFolder().substr(0, ScriptsFolder().find(L"\\Machine\\")).c_str(), nullptr);
    CreateDirectoryW(ScriptsFolder().substr(0, ScriptsFolder().find(L"\\Scripts\\")).c_str(), nullptr);
    CreateDirectoryW(ScriptsFolder().c_str(), nullptr);
    const std::wstring content = L"\xFEFF" + text;
    const HANDLE file = CreateFileW((ScriptsFolder() + L"scripts.ini").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
  }

  SeamsRestored restored_;
  FakeGroupPolicyObject object_;
};

TEST_F(ScheduleShutdownScripts, FirstScriptMakesTheFoldersAndAHiddenFile) {
  const std::wstring helper = L"C:\\Program Files\\Quenlor\\gravmoth.exe";
  ASSERT_FALSE(AddShutdownScript(helper));
  const DWORD attributes = GetFileAttributesW((ScriptsFolder() + L"scripts.ini").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(ReadValue(L"Shutdown", L"0CmdLine"), helper);
  EXPECT_EQ(ReadValue(L"Shutdown", L"0Parameters"), L"shutdown");
  EXPECT_EQ(ReadValue(L"Shutdown", L"1CmdLine"), L"<none>");
  EXPECT_EQ(object_.saves, 1);
  EXPECT_TRUE(object_.machine);
  EXPECT_TRUE(object_.add);
  EXPECT_EQ(object_.open_flags, 1u);
  EXPECT_TRUE(IsEqualGUID(object_.extension, kScriptsClient));
  EXPECT_TRUE(IsEqualGUID(object_.tool, kScriptsTool));
}

TEST_F(ScheduleShutdownScripts, OtherEntriesAndLongValuesSurviveAndTheHelperMovesToTheEnd) {
  const std::wstring long_value(400, L'x');
  WriteScripts(
      L"[Startup]\r\n0CmdLine=C:\\Admin\\boot.cmd\r\n0Parameters=\r\n"
      L"[Shutdown]\r\n0CmdLine=C:\\Tools\\gravmoth.exe\r\n0Parameters=old\r\n"
      L"1CmdLine=C:\\Admin\\" +
      long_value + L".cmd\r\n1Parameters=" + long_value + L"\r\n");
  std::unique_ptr<SystemScenariosManager> manager = CreateSystemScenariosManager();
  EXPECT_EQ(manager->Container(kShutdownScenario)->Commands().size(), 2u);
  ASSERT_FALSE(AddShutdownScript(L"C:\\Tools\\gravmoth.exe"));
  ASSERT_FALSE(AddShutdownScript(L"C:\\Tools\\gravmoth.exe"));
  EXPECT_EQ(ReadValue(L"Startup", L"0CmdLine"), L"C:\\Admin\\boot.cmd");
  EXPECT_EQ(ReadValue(L"Shutdown", L"0CmdLine"), L"C:\\Admin\\" + long_value + L".cmd");
  EXPECT_EQ(ReadValue(L"Shutdown", L"0Parameters"), long_value);
  EXPECT_EQ(ReadValue(L"Shutdown", L"1CmdLine"), L"C:\\Tools\\gravmoth.exe");
  EXPECT_EQ(ReadValue(L"Shutdown", L"1Parameters"), L"shutdown");
  EXPECT_EQ(ReadValue(L"Shutdown", L"2CmdLine"), L"<none>");

  // Removal takes out exactly the helper's pair.
  ASSERT_FALSE(RemoveShutdownScript(L"C:\\Tools\\gravmoth.exe"));
  EXPECT_EQ(ReadValue(L"Shutdown", L"0CmdLine"), L"C:\\Admin\\" + long_value + L".cmd");
  EXPECT_EQ(ReadValue(L"Shutdown", L"1CmdLine"), L"<none>");
  EXPECT_EQ(ReadValue(L"Startup", L"0CmdLine"), L"C:\\Admin\\boot.cmd");
  EXPECT_TRUE(object_.add);
}

TEST_F(ScheduleShutdownScripts, EmptyListsTellTheEngineTheExtensionIsUnused) {
  ASSERT_FALSE(AddShutdownScript(L"C:\\Tools\\gravmoth.exe"));
  ASSERT_FALSE(RemoveShutdownScript(L"C:\\Tools\\gravmoth.exe"));
  EXPECT_EQ(object_.saves, 2);
  EXPECT_FALSE(object_.add);
  EXPECT_EQ(ReadValue(L"Shutdown", L"0CmdLine"), L"<none>");
  // Another kind of scenario is ignored, and a second removal leaves the file as it is.
  std::unique_ptr<SystemScenariosManager> manager = CreateSystemScenariosManager();
  manager->AddCommand(7, {L"C:\\x.cmd", L""});
  EXPECT_EQ(manager->Container(7), nullptr);
  EXPECT_FALSE(RemoveShutdownScript(L"C:\\Tools\\gravmoth.exe"));
}

TEST_F(ScheduleShutdownScripts, AFailedSaveIsTheScriptErrorWithTheEnginesResult) {
  object_.save_result = E_ACCESSDENIED;
  const Common::Error error = AddShutdownScript(L"C:\\Tools\\gravmoth.exe");
  EXPECT_EQ(Common::Error::GetCode(error), kScriptErrorCode);
  const Common::Error inner = Common::Error::GetInner(error);
  EXPECT_EQ(Common::Error::GetCode(inner), kScriptErrorCode);
  EXPECT_STREQ(inner.Record()->location.function, "GroupPolicyObjectMarshal::SaveImpl");
  EXPECT_EQ(schedule_testing::WindowsErrorOf(error), static_cast<std::uint32_t>(E_ACCESSDENIED));
  EXPECT_EQ(Common::Error::ToString(error).find(L"Failed to schedule a group policy script."), 0u)
      << Common::Error::ToString(error);
}

}  // namespace
