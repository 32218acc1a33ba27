// Test fixture: a mail-server machine under Wine. HKLM remapped for the PowerShell, .NET and Exchange keys, the
// fake machine named MBX1 in corp.local, the in-memory configuration context as the configuration's directory,
// no failover cluster.
//
//   class Checks : public msexchange_test::ExchangeMachine {};
//   TEST_F(Checks, ...) { AddExchange(kExchangeV15, L"15.1.2507.6", L"C:\\Exchange"); AddServerObject(); ... }
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/tests/fake_machine/fake_machine.h"
#include "dezudororo/applications/common/tests/fake_pathname.h"
#include "dezudororo/applications/msexchange/common/exchange_configuration.h"
#include "dezudororo/applications/msexchange/discovering/tests/fake_configuration.h"
#include "testing/override.h"
#include "testing/registry_override.h"

namespace msexchange_test {

inline constexpr wchar_t kExchangeV15[] = L"SOFTWARE\\Microsoft\\ExchangeServer\\v15";
inline constexpr wchar_t kExchangeV14[] = L"SOFTWARE\\Microsoft\\ExchangeServer\\v14";
inline constexpr wchar_t kPowerShellKey[] = L"SOFTWARE\\Microsoft\\PowerShell";
inline constexpr wchar_t kDotNetKey[] = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP";

// The members come up in declaration order and go down in reverse, so the HKLM remap is in place
// before the other fakes exist and outlasts them all.
class ExchangeMachine : public testing::Test {
 protected:
  // This body runs once all members are built, so directory_ already exists when its address is
  // published for Directory() to use.
  ExchangeMachine() {
    Current() = &directory_;
    machine_.computer = L"MBX1";
    machine_.dns_host = L"mbx1";
    machine_.dns_domain = L"corp.local";
  }

  // A server of the version key: its mailbox-role version text and its folder.
  void AddExchange(const wchar_t* key, const std::wstring& configured, const std::wstring& services,
                   const wchar_t* name = L"ConfiguredVersion") {
    const std::wstring version = key;
    // The 64-bit view is named explicitly, so a 32-bit test build writes there too and not under
    // Wow6432Node. With kExchangeV15 the value lands in
    // SOFTWARE\Microsoft\ExchangeServer\v15\MailboxRole. A failed ASSERT_TRUE leaves this helper
    // but not the calling test, which goes on with a half-built machine.
    ASSERT_TRUE(native_testing::SetRegistryString(HKEY_LOCAL_MACHINE, version + L"\\MailboxRole", name, configured,
                                                  KEY_WOW64_64KEY));
    if (!services.empty()) {
      ASSERT_TRUE(native_testing::SetRegistryString(HKEY_LOCAL_MACHINE, version + L"\\Setup", L"Services", services,
                                                    KEY_WOW64_64KEY));
    } else {
      // An empty services text still creates the Setup key, so a test can have the key present
      // with no Services value in it.
      ASSERT_TRUE(native_testing::CreateRegistryKeyForTest(HKEY_LOCAL_MACHINE, version + L"\\Setup"));
    }
  }
  // The Install mark sits on the key of the major number, while the version text goes one level
  // deeper, in PowerShellEngine. No registry view is passed here, unlike in AddExchange.
  void AddPowerShell(const wchar_t* major, const std::wstring& version) {
    const std::wstring key = std::wstring(kPowerShellKey) + L"\\" + major;
    ASSERT_TRUE(native_testing::SetRegistryDword(HKEY_LOCAL_MACHINE, key, L"Install", 1));
    ASSERT_TRUE(native_testing::SetRegistryString(HKEY_LOCAL_MACHINE, key + L"\\PowerShellEngine",
                                                  L"PowerShellVersion", version));
  }
  void AddDotNet(const wchar_t* release) {
    ASSERT_TRUE(native_testing::SetRegistryDword(HKEY_LOCAL_MACHINE, std::wstring(kDotNetKey) + L"\\" + release,
                                                 L"Install", 1));
  }
  // The server's directory object, GUID number 1, with the mailbox role.
  void AddServerObject() {
    // The names repeat those the constructor gives the fake machine: MBX1 is its computer name,
    // and mbx1 with corp.local gives mbx1.corp.local. Change them together, or the directory
    // object no longer describes this machine.
    auto& server = directory_.AddServer(L"CN=MBX1,CN=Servers,CN=Exchange," + std::wstring(kConfigurationDn), L"MBX1",
                                        L"mbx1.corp.local", 1);
    server.dwords[L"msExchCurrentServerRoles"] = 0x2;
  }

  native_testing::RemappedLocalMachine hklm_;
  winex_test::FakeMachine machine_;
  app_backup_test::PathnameScope pathnames_;
  FakeConfiguration directory_;
  ClusterScope clusters_;

 private:
  // Returns a reference to the pointer so that the constructor can assign through it. There is one
  // slot for the whole process, so the fixture built last is the one that answers.
  static FakeConfiguration*& Current() {
    static FakeConfiguration* current = nullptr;
    return current;
  }
  // A static member gets no fixture instance, so it finds the directory through Current(). It
  // dereferences that pointer, so it must not be called before a fixture's constructor has run.
  static std::shared_ptr<AppBackup::LdapFactory> Directory() { return Current()->Factory(); }

  // Declared after directory_, so it is destroyed before the directory that the hook hands out.
  native_testing::Override<decltype(Exchange::detail::g_directory_calls.create_directory)> directory_maker_{
      Exchange::detail::g_directory_calls.create_directory, &Directory};
};

}  // namespace msexchange_test
