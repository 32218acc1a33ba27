// The identifier stores (the registry, and the agent core's registration file written by zarn.dll and read
// back by PyYAML) and the managed-machine service's port from its unit file through settings.dll.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "backend_peer.h"
#include "dezudororo/brimwald/brimwald_helpers/brimwald_helpers.h"
#include "golvane/companion_dll.h"
#include "settings/settings_api.h"
#include "golvane/identity_stores.h"
#include "golvane/ovmera_api.h"
#include "golvane/zarn_error.h"

namespace {

using ChangeMachine::RegistryUtil;

constexpr wchar_t kSettingsKey[] = L"Software\\Quenlor\\Tollvanis\\Settings";

class RegistryStore : public testing::Test {
 protected:
  void TearDown() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, RegistryUtil::EstravikKey().c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, RegistryUtil::InstallerKey().c_str());
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE, &key) == 0) {
      RegDeleteValueW(key, L"BrimwaldDmlDbProtocol");
      RegCloseKey(key);
    }
  }
};

TEST_F(RegistryStore, IdentifiersAsWritten) {
  EXPECT_EQ(RegistryUtil::EstravikKey(), L"Software\\Quenlor\\Tollvanis\\Settings\\Velmarch");
  EXPECT_EQ(RegistryUtil::InstallerKey(), L"SOFTWARE\\Quenlor\\Installer");
  RegistryUtil registry;
  try {
    registry.GetMachineId();
    ADD_FAILURE() << "no value yet";
  } catch (const Common::Error& error) {
    EXPECT_TRUE(Common::Error::Find(error, 0xBE0081) || Common::Error::Find(error, 0xBE0082));
  }
  registry.SetMachineId("ABC-D\xc3\xa9" "f");
  registry.SetInstanceId("Inst-1");
  EXPECT_EQ(RegistryUtil::ReadString(RegistryUtil::EstravikKey(), L"BrimwaldCurrentMachineID"), L"ABC-D\u00e9f");
  EXPECT_EQ(registry.GetMachineId(), "ABC-D\xc3\xa9" "f");
  EXPECT_EQ(registry.GetInstanceId(), "Inst-1");
  BackendPeer::WriteRegistryText(L"SOFTWARE\\Quenlor\\Installer", L"TargetDir", L"C:\\Program Files\\Q\\");
  BackendPeer::WriteRegistryText(kSettingsKey, L"BrimwaldDmlDbProtocol", L"sqlite://C:\\db\\dml.db#x");
  EXPECT_EQ(registry.GetTargetDir(), "C:\\Program Files\\Q\\");
  EXPECT_EQ(registry.GetDmlDbProtocol(), "sqlite://C:\\db\\dml.db#x");

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, RegistryUtil::EstravikKey().c_str(), 0, KEY_SET_VALUE, &key), 0);
  const DWORD number = 7;
  RegSetValueExW(key, L"InstanceID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
  RegCloseKey(key);
  try {
    registry.GetInstanceId();
    ADD_FAILURE() << "a number read as text";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), 0xBE0083u);
  }
}

TEST(RegistrationFile, IdentifiersInLowerCase) {
  const std::string home = BackendPeer::Folder() + "/core-home";
  HMODULE zarn = LoadLibraryA("zarn.dll");
  ASSERT_NE(zarn, nullptr);
  auto set_home = reinterpret_cast<zarn_error* (*)(const char*)>(
      reinterpret_cast<void*>(GetProcAddress(zarn, "zarn_set_home")));
  ASSERT_NE(set_home, nullptr);
  Zarn::ThrowIfZarnError(set_home(BackendPeer::WinePath(home).c_str()));
  ChangeMachine::OvmeraConfigPatcher patcher;
  patcher.SetMachineId("ABC-Def-09");
  patcher.SetInstanceId("Inst-\xc3\x89X");
  const Json::Value reg = BackendPeer::ReadYaml(home + "/var/ovmera/reg.yml");
  EXPECT_EQ(reg["id"].asString(), "abc-def-09");
  EXPECT_EQ(reg["resource"].asString(), "inst-\xc3\x89x");  // byte by byte: only ASCII letters change

  std::ofstream(BackendPeer::WinePath(home + "/var/ovmera/reg.yml"), std::ios::trunc) << "id: [unclosed\n";
  try {
    patcher.SetMachineId("X");
    ADD_FAILURE() << "written into an unreadable file";
  } catch (const Zarn::Error& error) {
    EXPECT_EQ(error.rc, 6);
    EXPECT_FALSE(error.message.empty());
  }
  FreeLibrary(zarn);
}

// The unit file's folder and the setting that names the file; settings.dll initialised for the program.
class UnitFilePort : public testing::Test {
 protected:
  // The default channel goes to a file of its own from the first use of logging.dll.
  static void SetUpTestSuite() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    log_path_ = std::wstring(temp) + L"golvane-log-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    DeleteFileW(log_path_.c_str());
    const std::wstring command = L"tune <default> file file=" + log_path_ + L";level <default> debug";
    SetEnvironmentVariableW(L"LOGGING_INIT_CMD", command.c_str());
    logging_ = LoadLibraryA("logging.dll");
    ASSERT_NE(logging_, nullptr);
    cookie_ = reinterpret_cast<std::uint32_t (*)()>(
        reinterpret_cast<void*>(GetProcAddress(logging_, "Logging_Initialize")))();
    Common::Error error;
    ASSERT_EQ(Settings_Initialize(error), 0u);
  }
  static void TearDownTestSuite() {
    Settings_Deinitialize();
    reinterpret_cast<bool (*)(std::uint32_t)>(
        reinterpret_cast<void*>(GetProcAddress(logging_, "Logging_Deinitialize")))(cookie_);
    SetEnvironmentVariableW(L"LOGGING_INIT_CMD", nullptr);
    DeleteFileW(log_path_.c_str());
  }
  // The log file's text so far.
  static std::string Logged() {
    std::ifstream in(std::filesystem::path(log_path_), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static inline std::wstring log_path_;
  static inline HMODULE logging_ = nullptr;
  static inline std::uint32_t cookie_ = 0;
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"golvane-unit-" + std::to_wstring(GetCurrentProcessId()) + L".yml";
    BackendPeer::WriteRegistryText(kSettingsKey, L"BrimwaldUnitFile", path_);
  }
  void TearDown() override {
    DeleteFileW(path_.c_str());
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE, &key) == 0) {
      RegDeleteValueW(key, L"BrimwaldUnitFile");
      RegCloseKey(key);
    }
  }
  void Write(const std::string& content) {
    std::ofstream(std::filesystem::path(path_), std::ios::binary | std::ios::trunc) << content;
  }

  std::wstring path_;
};

TEST_F(UnitFilePort, FirstPortLine) {
  struct Case {
    std::string content;
    std::uint32_t port;
  } cases[] = {
      {"name: brimwald\nport: 9850\n", 9850},
      {"name: brimwald\r\nport: 9850\r\n", 9850},
      {"port:9850", 9850},
      {"  port: 9850\nPort: 9851\n", BrimwaldHelpers::kDefaultPort},
      {"  port: 1\nport: 9852\n", 9852},
      {"port: 9853\nport: 9854\n", 9853},
      {"port: abc\nport: 9855\n", BrimwaldHelpers::kDefaultPort},
      {"port: 0\n", BrimwaldHelpers::kDefaultPort},
      {"port: -80\n", BrimwaldHelpers::kDefaultPort},
      {"port: 65535\n", 65535},
      {"port: 65536\n", BrimwaldHelpers::kDefaultPort},
      {"port: 99999999999\n", BrimwaldHelpers::kDefaultPort},
      {std::string("name: x\0port: 9856\n", 19), BrimwaldHelpers::kDefaultPort},
      {"no port here\n", BrimwaldHelpers::kDefaultPort},
      {"", BrimwaldHelpers::kDefaultPort},
      {"port: 9857\n" + std::string(16384 - 11, '#'), 9857},
      {"port: 9858\n" + std::string(16385 - 11, '#'), BrimwaldHelpers::kDefaultPort},
  };
  for (const Case& c : cases) {
    Write(c.content);
    EXPECT_EQ(BrimwaldHelpers::GetHttpServerPortNumber(), c.port) << c.content.substr(0, 40);
  }
  const std::string logged = Logged();
  EXPECT_NE(logged.find("brimwald.unit is too big - 0, it is suspicious. Using default value: 43234"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("brimwald.unit is too big - 16385, it is suspicious. Using default value: 43234"),
            std::string::npos);
  EXPECT_EQ(logged.find("too big - 16384"), std::string::npos);
  // The agent-core client library's lines reach the same channel.
  RegistrationRestApi::ZarnLogCallback("zarn: a line of the client library 100%s", nullptr);
  EXPECT_NE(Logged().find("zarn: a line of the client library 100%s"), std::string::npos);
}

TEST_F(UnitFilePort, DefaultWithoutAReadableFile) {
  EXPECT_EQ(BrimwaldHelpers::GetHttpServerPortNumber(), BrimwaldHelpers::kDefaultPort) << "no file";
  EXPECT_EQ(BrimwaldHelpers::ReadUnitFilePath(), path_);

  Write("port: 9850\n");
  HANDLE writer = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(BrimwaldHelpers::GetHttpServerPortNumber(), BrimwaldHelpers::kDefaultPort) << "a writer holds it";
  CloseHandle(writer);
  EXPECT_EQ(BrimwaldHelpers::GetHttpServerPortNumber(), 9850u);

  TearDown();
  EXPECT_EQ(BrimwaldHelpers::ReadUnitFilePath(), L"");
  EXPECT_EQ(BrimwaldHelpers::GetHttpServerPortNumber(), BrimwaldHelpers::kDefaultPort) << "no setting";
}

}  // namespace
