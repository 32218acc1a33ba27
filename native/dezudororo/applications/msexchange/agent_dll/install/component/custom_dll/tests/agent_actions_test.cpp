// The mail-server agent component's actions in installer sessions over the steps package: the machine's
// PowerShell, .NET and Exchange keys under a remapped HKLM, the server's directory object in the in-memory
// configuration context, the Windows version from the fake machine. The custom properties live in the
// process's store for its whole life, so the document-level case (which leaves its property set) runs last.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dezudororo/applications/include/common/registry/registry_keys.h"
#include "dezudororo/applications/include/install/custom_dll_core/property.h"
#include "dezudororo/applications/msexchange/agent_dll/install/component/custom_dll/main.h"
#include "dezudororo/applications/msexchange/common/tests/exchange_machine.h"
#include "dezudororo/applications/msexchange/managers/common/information_store_description.h"
#include "testing/folders.h"
#include "testing/msi/session.h"
#include "winex/registry.h"

namespace {

using inst_supp_test::HasLine;
using inst_supp_test::Session;
using Lines = std::vector<std::string>;

constexpr wchar_t kResources[] = L"SOFTWARE\\Quenlor\\MsExchange\\Agent\\InfostoreResource";
constexpr wchar_t kServerKey[] =
    L"SOFTWARE\\Quenlor\\MsExchange\\Agent\\InfostoreResource\\00000001-1111-2222-3344-5566778899AA";

// The process's CustomActionData store: its common branch without errors shown to the user.
const std::wstring& Store() {
  static const std::wstring store = [] {
    const std::string path =
        native_testing::TempFolderA() + "\\ferlund_store_" + std::to_string(GetCurrentProcessId()) + ".xml";
    std::ofstream(path, std::ios::binary)
        << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
           "name=\"MsiHiddenProperties\"></property><property name=\"ENABLE_COMMON_ERRORS\">0</property>"
           "<property name=\"CURRENT_LANGUAGE\">en</property></branch>"
           "</custom_action_data>";
    return std::wstring(path.begin(), path.end());
  }();
  return store;
}

// The action on a thread of its own, as the installer calls it: the custom properties are read from the store
// and written back at each call.
UINT OnThread(UINT (*action)(MSIHANDLE), MSIHANDLE install) {
  UINT result = 0;
  std::thread([&] { result = action(install); }).join();
  return result;
}

std::wstring g_mode;
void ReadMode() {
  g_mode = L"(absent)";
  AppBackupInstall::TryGetCustomProperty(Ferlund::kDocBackupModeProperty, g_mode);
}
// DOC_BACKUP_MODE_PROPERTY as the install phase finds it.
std::wstring DocBackupMode(MSIHANDLE install) {
  AppBackupInstall::Detail::MsiUserHandler<void (*)()> handler(&ReadMode);
  std::thread([&] {
    EXPECT_EQ(AppBackupInstall::RunInstallHandler(install, handler, {}, Ferlund::kComponentGuidResource), 0u);
  }).join();
  return g_mode;
}

class AgentActions : public msexchange_test::ExchangeMachine {
 protected:
  Session Open() {
    return Session(native_testing::ProgramFolder() + L"\\zentrova_steps.msi",
                   {{L"MsiSuppCustomActionData", inst_supp_test::AnnouncedStore(Store())}});
  }
  // Exchange 2016 with its mailbox role and folder, and the server's directory object.
  void AddExchangeServer() {
    AddExchange(msexchange_test::kExchangeV15, L"15.1.2507.6", L"C:\\Exchange");
    AddServerObject();
  }
  // PowerShell 5.1 (its engine key 3) and .NET 4.
  void AddRuntimes() {
    AddPowerShell(L"3", L"5.1.14393.0");
    AddDotNet(L"v4");
  }
  static bool Present(const wchar_t* key) { return AppBackup::IsRegistryKeyPresent(key, HKEY_LOCAL_MACHINE); }
};

TEST_F(AgentActions, WindowsVersionIsTestedOnlyByTheLocalPreparation) {
  ASSERT_TRUE(hklm_.ok());
  AddRuntimes();
  machine_.major = 5;
  machine_.minor = 2;
  machine_.service_pack = 1;
  {
    Session session = Open();
    EXPECT_EQ(OnThread(&Ferlund::Prepn, session.handle()), 1603u);
    const Lines lines = session.TakeLines();
    EXPECT_TRUE(HasLine(lines, "17B0007") || HasLine(lines, "17b0007"));
    EXPECT_TRUE(HasLine(lines, "Agent for Exchange requires Windows 2003 SP2 or later."));
    EXPECT_FALSE(HasLine(lines, "PowerShell"));
  }
  {
    Session session = Open();
    EXPECT_EQ(OnThread(&Ferlund::OnlinePrepn, session.handle()), 0u);
  }
  machine_.service_pack = 2;
  EXPECT_NO_THROW(Ferlund::AssertUnsupportedWindowsVersion());
  // Without PowerShell the online preparation fails with its cause.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\PowerShell");
  Session session = Open();
  EXPECT_EQ(OnThread(&Ferlund::OnlinePrepn, session.handle()), 1603u);
  const Lines lines = session.TakeLines();
  EXPECT_TRUE(HasLine(lines, "Not all of the required packages are installed on this machine."));
  EXPECT_TRUE(HasLine(lines, "Windows PowerShell is missing or corrupted on this machine."));
}

TEST_F(AgentActions, WithoutExchangeAndPowerShellThePreparationFails) {
  ASSERT_TRUE(hklm_.ok());
  Session session = Open();
  EXPECT_EQ(OnThread(&Ferlund::Prepn, session.handle()), 1603u);
  EXPECT_TRUE(HasLine(session.TakeLines(),
                      "Agent for Exchange will not be installed because Windows PowerShell is missing or corrupted "
                      "on this machine."));
  EXPECT_EQ(DocBackupMode(session.handle()), L"(absent)");
}

TEST_F(AgentActions, DatabaseLevelMachineStoresItsDescriptionUntilUninstall) {
  ASSERT_TRUE(hklm_.ok());
  AddExchangeServer();
  AddRuntimes();
  Session session = Open();
  ASSERT_EQ(OnThread(&Ferlund::Prepn, session.handle()), 0u);
  EXPECT_EQ(DocBackupMode(session.handle()), L"(absent)");
  for (UINT (*install)(MSIHANDLE) : {&Ferlund::Install, &Ferlund::Update}) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kResources);
    ASSERT_EQ(OnThread(install, session.handle()), 0u);
    const std::wstring packet = Windows::Registry(HKEY_LOCAL_MACHINE, 2).GetString(kServerKey, L"Parameters", L"");
    EXPECT_NE(packet.find(L"<PhysicalServer><optional_type><is_null>0</is_null><value version=\"11\"><Name>MBX1"),
              std::wstring::npos)
        << packet;
    EXPECT_NE(packet.find(L"<FullVersion>Version 15.1 (Build 2507.6)</FullVersion>"), std::wstring::npos);
  }
  for (UINT (*remove)(MSIHANDLE) : {&Ferlund::Uninstall, &Ferlund::InstallRollback}) {
    ASSERT_EQ(OnThread(&Ferlund::Install, session.handle()), 0u);
    EXPECT_TRUE(Present(kServerKey));
    EXPECT_EQ(OnThread(remove, session.handle()), 0u);
    EXPECT_FALSE(Present(kResources));
    EXPECT_EQ(OnThread(remove, session.handle()), 0u);  // nothing left to remove
  }
  EXPECT_EQ(OnThread(&Ferlund::OnlineInstall, session.handle()), 0u);
  EXPECT_FALSE(Present(kResources));
}

TEST_F(AgentActions, InstallPhaseFailures) {
  ASSERT_TRUE(hklm_.ok());
  Session session = Open();
  // No mail server: logged, nothing stored, success.
  EXPECT_EQ(OnThread(&Ferlund::Install, session.handle()), 0u);
  EXPECT_TRUE(HasLine(session.TakeLines(), "No information-store description is stored:"));
  EXPECT_FALSE(Present(kResources));

  // A description that cannot be stored (a volatile parent refuses the store's key) fails the action with
  // the registry's chain in the log.
  AddExchangeServer();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kResources, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            0);
  RegCloseKey(key);
  EXPECT_EQ(OnThread(&Ferlund::Install, session.handle()), 1603u);
  const Lines lines = session.TakeLines();
  EXPECT_TRUE(HasLine(lines, "MsiHandlerWrapperImpl Error 0xbe0010: An error has occurred while creating the "
                            "registry subkey.")) << lines.size();
  EXPECT_TRUE(HasLine(lines, "Subkey must be volatile"));
  EXPECT_FALSE(Present(kServerKey));
  EXPECT_EQ(OnThread(&Ferlund::Uninstall, session.handle()), 0u);
  EXPECT_FALSE(Present(kResources));
}

// Last: the property stays in the process's store.
TEST_F(AgentActions, DocumentLevelFallbackStoresNothing) {
  ASSERT_TRUE(hklm_.ok());
  AddRuntimes();  // the database-level check fails: no Exchange installed
  Session session = Open();
  ASSERT_EQ(OnThread(&Ferlund::Prepn, session.handle()), 0u);
  EXPECT_EQ(DocBackupMode(session.handle()), L"1");
  AddExchangeServer();
  EXPECT_EQ(OnThread(&Ferlund::Install, session.handle()), 0u);
  EXPECT_FALSE(Present(kResources));
}

}  // namespace
