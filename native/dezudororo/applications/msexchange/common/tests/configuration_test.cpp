// The mail-server configuration, its validators, the environment checks and the Exchange Online settings
// over registry fixtures under a remapped HKLM, the in-memory configuration context and, for the writer
// question, an in-process installer session.
#include <gtest/gtest.h>

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

#include "common/registry/registry.h"
#include "core/tests/fake_machine/fake_machine.h"
#include "dezudororo/applications/common/tests/fake_pathname.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/install/custom_dll_core/installer_ui.h"
#include "dezudororo/applications/msexchange/common/codes.h"
#include "dezudororo/applications/msexchange/common/environment_check.h"
#include "dezudororo/applications/msexchange/common/exchange_configuration.h"
#include "dezudororo/applications/msexchange/common/exchange_online_settings.h"
#include "dezudororo/applications/msexchange/common/exchange_validators.h"
#include "dezudororo/applications/msexchange/common/exchange_versions.h"
#include "dezudororo/applications/msexchange/common/tests/exchange_machine.h"
#include "dezudororo/applications/msexchange/discovering/online_discoverer.h"
#include "dezudororo/applications/msexchange/discovering/tests/fake_configuration.h"
#include "dezudororo/installer/include/installer/common.h"
#include "inst_supp/msi_supp/serialized_object.h"
#include "testing/folders.h"
#include "testing/msi/installer_text.h"
#include "testing/msi/session.h"
#include "testing/override.h"
#include "testing/registry_override.h"
#include "testing/thrown.h"

namespace MsExchangeBackup {
namespace {

using native_testing::SetRegistryDword;
using native_testing::SetRegistryString;
using native_testing::Thrown;

std::uint32_t CodeOf(const Common::Error& error) {
  return Common::Error::GetCode(error);
}

// The codes of the chain, outermost first.
std::vector<std::uint32_t> Chain(const Common::Error& error) {
  std::vector<std::uint32_t> codes;
  // The walk stops at the first empty error, so no failure at all gives an empty vector. A
  // one-element result therefore proves that no cause is attached, which several tests below rely
  // on.
  for (Common::Error at = error; at; at = Common::Error::GetInner(at)) codes.push_back(CodeOf(at));
  return codes;
}

// Reads the outermost record alone; to check the text of a cause, pass the result of GetInner. The
// record is dereferenced directly, so the error has to be a set one.
std::wstring TopText(const Common::Error& error) {
  return error.Record()->kind->GetText(error.Record());
}

constexpr const wchar_t* kV15 = msexchange_test::kExchangeV15;
constexpr const wchar_t* kV14 = msexchange_test::kExchangeV14;
constexpr const wchar_t* kPowerShell = msexchange_test::kPowerShellKey;
constexpr wchar_t kWriterKey[] = L"SYSTEM\\CurrentControlSet\\Services\\MSExchangeIS\\ParametersSystem";

using Configuration = msexchange_test::ExchangeMachine;

TEST_F(Configuration, RegistryProbes) {
  // The tests write to and delete from HKEY_LOCAL_MACHINE by its ordinary name. Should the
  // remapping fail, those calls would reach the machine's real registry, hence an ASSERT, which
  // leaves the test before the first write.
  ASSERT_TRUE(hklm_.ok());
  struct Case {
    const wchar_t* v15;  // ConfiguredVersion (null: no v15 keys)
    const wchar_t* v15_unpacked;
    const wchar_t* v15_services;
    const wchar_t* v14;  // null: no v14 keys
    std::uint32_t version;  // 0: 0x5B0020
    const wchar_t* install_path;
  };
  for (const Case& c : {
           // The rows in order: 15.2 gives 6 and the folder loses its trailing backslash; an empty
           // ConfiguredVersion gives way to UnpackedVersion; a trailing forward slash is cut too;
           // 15.3 has no code, so the v14 key decides, and of its folder's two trailing
           // backslashes one stays; "15.1" has nothing after the minor number and so no code; a
           // version with an empty folder does not count as installed.
           Case{L"15.2.1118.7", nullptr, L"C:\\Exchange\\V15\\", nullptr, 6, L"C:\\Exchange\\V15"},
           Case{L"", L"15.1.2507.6", L"C:\\Exchange\\V15", nullptr, 5, L"C:\\Exchange\\V15"},
           Case{L"15.0.1497.2", nullptr, L"D:/Exchange/", nullptr, 4, L"D:/Exchange"},
           Case{L"15.3.1.1", nullptr, L"C:\\V15", L"14.3.123.4", 3, L"C:\\V14\\"},
           Case{L"15.1", nullptr, L"C:\\V15", nullptr, 0, nullptr},
           Case{L"15.2.1118.7", nullptr, L"", nullptr, 0, nullptr},
       }) {
    // Each row has to start without Exchange keys. The v14 key of the fourth row would otherwise
    // satisfy the probe in the fifth and sixth rows, which expect a failure.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\ExchangeServer");
    if (c.v15 != nullptr) AddExchange(kV15, c.v15, c.v15_services);
    if (c.v15_unpacked != nullptr) AddExchange(kV15, c.v15_unpacked, c.v15_services, L"UnpackedVersion");
    if (c.v14 != nullptr) AddExchange(kV14, c.v14, L"C:\\V14\\\\");
    Exchange::DiscoveryRecord config;
    const Common::Error error = Thrown([&] { config = Exchange::GetExchangeConfiguration(false, false); });
    if (c.version == 0) {
      EXPECT_EQ(CodeOf(error), kExchangeNotInstalledCode) << c.v15;
      // The probe's own failure is a plain error. The return-code form comes in with the
      // validators, as the PowerShell and registry-value tests check.
      EXPECT_FALSE(DezudororoInstaller::IsReturnCodeError(error));
      continue;
    }
    ASSERT_FALSE(error) << Common::Error::ToString(error);
    EXPECT_EQ(config.Version, c.version) << c.v15;
    EXPECT_TRUE(config.MailboxRoleInstalled.Get());
    EXPECT_EQ(config.InstallPath, c.install_path);
    EXPECT_EQ(config.BinPath, std::wstring(c.install_path) + L"\\Bin");
    EXPECT_FALSE(config.PhysicalServerInfo);
    EXPECT_FALSE(config.DiscoveryItem);
    EXPECT_EQ(config.SerialNumber, L"");
    EXPECT_EQ(config.ServerKind, Exchange::kOnPremisesServer);
  }
  // A matching probe without a folder leaves its version in the record.
  Exchange::DiscoveryRecord config;
  // This depends on the registry as the last row of the table left it: version 15.2.1118.7 with an
  // empty folder. Adding a row after that one or reordering the table changes what is tested here.
  EXPECT_FALSE(Exchange::SniffLocalExchangeServerConfiguration(nullptr, config));
  EXPECT_EQ(config.Version, 6u);
  EXPECT_TRUE(config.MailboxRoleInstalled.Get());
}

TEST_F(Configuration, DirectoryObjectOfTheServer) {
  ASSERT_TRUE(hklm_.ok());
  AddExchange(kV15, L"15.1.2507.6", L"C:\\Exchange");
  // The registry alone satisfies the probe, but with the first argument true the server's
  // directory object is looked up as well. The same call succeeds once AddServerObject has run, so
  // this check has to come before it.
  EXPECT_EQ(CodeOf(Thrown([] { Exchange::GetExchangeConfiguration(true, false); })), kMailboxRoleNotRegisteredCode);
  AddServerObject();
  const Exchange::DiscoveryRecord config = Exchange::GetExchangeConfiguration(true, false);
  ASSERT_TRUE(config.PhysicalServerInfo);
  EXPECT_EQ(config.PhysicalServerInfo->Name, L"MBX1");
  EXPECT_EQ(config.PhysicalServerInfo->State, kNodeOnline);
  EXPECT_EQ(config.DiscoveryItem->GetType(), DiscoveryItem::Server);
  EXPECT_EQ(config.SerialNumber, L"Version 15.1 (Build 2507.6)");
}

TEST_F(Configuration, InstallationAndRegistryValueValidators) {
  ASSERT_TRUE(hklm_.ok());
  Exchange::DiscoveryRecord config;
  // The record is completed one field at a time, so each step moves the failure on: no version
  // first, then a version without the mailbox role, then both present and no error.
  EXPECT_EQ(Chain(Exchange::Diagnostics::Impl::CreateInstallationValidator(config)->Validate()),
            (std::vector<std::uint32_t>{kInstallationValidationFailedCode, kExchangeNotInstalledCode}));
  config.Version = kExchange2016;
  EXPECT_EQ(Chain(Exchange::Diagnostics::Impl::CreateInstallationValidator(config)->Validate()),
            (std::vector<std::uint32_t>{kInstallationValidationFailedCode, kMailboxRoleNotInstalledCode}));
  config.MailboxRoleInstalled = Core::Optional<bool>(true);
  EXPECT_FALSE(Exchange::Diagnostics::Impl::CreateInstallationValidator(config)->Validate());  // no update test

  config.Version = kExchange2013;
  // The lambda captures config by reference and builds a new validator on each call, so every call
  // below sees the registry as it is at that moment. The mailbox role is still set from above,
  // which leaves the update test as the one part that can fail.
  const auto update = [&] { return Exchange::Diagnostics::Impl::CreateInstallationValidator(config)->Validate(); };
  EXPECT_EQ(Chain(update()), (std::vector<std::uint32_t>{kCumulativeUpdateMissingCode, 0x15D0773u}));
  const std::wstring role = std::wstring(kV15) + L"\\MailboxRole";
  // Writing UnpackedVersion creates the key but not the value the update test reads. The cause
  // changes from a missing key to a failed read with "value not found" beneath it, which shows
  // that this validator, unlike the probe, does not fall back to UnpackedVersion.
  ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, role, L"UnpackedVersion", L"15.0.516.32"));
  EXPECT_EQ(Chain(update()),
            (std::vector<std::uint32_t>{kCumulativeUpdateMissingCode, 0x15D0776u, Common::kRegValueNotFound}));
  ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, role, L"ConfiguredVersion", L"15.0.516.32"));
  const Common::Error old = update();
  EXPECT_EQ(Chain(old), (std::vector<std::uint32_t>{kCumulativeUpdateMissingCode, 0x15D0775u}));
  EXPECT_EQ(TopText(Common::Error::GetInner(old)),
            std::wstring(L"The registry value '") + role + L"/ConfiguredVersion' mismatch. Expected value: 15.0.620.29.");
  ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, role, L"ConfiguredVersion", L"15.0.620.29"));
  EXPECT_FALSE(update());
  ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, role, L"ConfiguredVersion", L"15.0.x"));
  // Code 0 here means that nothing was thrown. Text that does not parse as a version comes back
  // from Validate as an ordinary result, and the next line finds the parser's error at the end of
  // its chain.
  EXPECT_EQ(CodeOf(Thrown(update)), 0u);  // the parser's error ends the run as its result
  EXPECT_EQ(Chain(update()).back(), Core::kOptionalNullErrorCode);

  // A DWORD validator: missing key, value of another type, mismatch, match.
  using AppBackup::Diagnostics::CreateRegistryValueValidator;
  const std::wstring key = L"SOFTWARE\\Quenlor\\Values";
  const Common::Error no_key = CreateRegistryValueValidator(key, L"Install", 1ul, HKEY_LOCAL_MACHINE, 0)->Validate();
  EXPECT_EQ(CodeOf(no_key), 0x15D0773u);
  EXPECT_EQ(TopText(no_key), L"The registry key 'SOFTWARE\\Quenlor\\Values' does not exist.");
  EXPECT_TRUE(DezudororoInstaller::IsReturnCodeError(no_key));
  // The text "1" is not converted for a DWORD validator; the wrong type counts as a failed read,
  // not as a mismatch. The DWORD 2 written next under the same name is readable, and so gives the
  // mismatch.
  ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, key, L"Install", L"1"));
  EXPECT_EQ(Chain(CreateRegistryValueValidator(key, L"Install", 1ul, HKEY_LOCAL_MACHINE, 0)->Validate()),
            (std::vector<std::uint32_t>{0x15D0776u, Common::kRegTypeMismatch}));
  ASSERT_TRUE(SetRegistryDword(HKEY_LOCAL_MACHINE, key, L"Install", 2));
  EXPECT_EQ(TopText(CreateRegistryValueValidator(key, L"Install", 1ul, HKEY_LOCAL_MACHINE, 2)->Validate()),
            L"The registry value 'SOFTWARE\\Quenlor\\Values/Install' mismatch. Expected value: 1.");
  EXPECT_FALSE(CreateRegistryValueValidator(key, L"Install", 2ul, HKEY_LOCAL_MACHINE, 2)->Validate());

  AppBackup::Diagnostics::ValidatorDelegate empty{AppBackup::PtrHolder<AppBackup::Diagnostics::Validator>()};
  // A missing delegatee is thrown, not returned, so this call needs Thrown where the validators
  // above are simply called.
  const Common::Error no_delegatee = Thrown([&] { empty.Validate(); });
  EXPECT_EQ(CodeOf(no_delegatee), AppBackup::kExpressionTestCode);
  EXPECT_STREQ(no_delegatee.Record()->kind->GetTextField(no_delegatee.Record(), "Expression"), "Delegatee");
}

TEST_F(Configuration, PowerShellValidators) {
  ASSERT_TRUE(hklm_.ok());
  // Creates and runs a new validator per call, because the registry changes between the calls.
  const auto version = [](AppBackup::Version required) {
    return MsExchange::CreatePowerShellVersionValidator(required)->Validate();
  };
  const Common::Error none = version({2, 0, 0, 0});
  EXPECT_EQ(Chain(none), std::vector<std::uint32_t>{kPowerShellMissingCode});
  EXPECT_TRUE(DezudororoInstaller::IsReturnCodeError(none));
  ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, std::wstring(kPowerShell) + L"\\1", L"Install", L"1"));
  EXPECT_EQ(CodeOf(version({2, 0, 0, 0})), kPowerShellMissingCode);  // "Install" as text: not installed
  AddPowerShell(L"1", L"1.0.0.0");
  const Common::Error old = version({2, 0, 0, 0});
  EXPECT_EQ(CodeOf(old), kPowerShellVersionCode);
  EXPECT_EQ(TopText(old), L"An unsupported version of Windows PowerShell is installed on this machine. The version "
                          L"must be 2.0.0.0 or later.");
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kPowerShell);
  AddPowerShell(L"3", L"5.1.14393.0");
  EXPECT_FALSE(version({2, 0, 0, 0}));
  EXPECT_EQ(CodeOf(version({5, 2, 0, 0})), kPowerShellVersionCode);

  struct Runtime {
    std::uint32_t code;
    AppBackup::Version required;
  };
  for (const Runtime& c : {Runtime{3, {3, 5, 0, 0}}, Runtime{4, {4, 0, 0, 0}}, Runtime{6, {4, 0, 0, 0}},
                           Runtime{144, {3, 5, 0, 0}}, Runtime{146, {3, 5, 0, 0}}}) {
    EXPECT_EQ(MsExchange::GetComPsAdapterRuntimeVersion(c.code), c.required) << c.code;
  }
  // Codes 2, 7 and 148 lie just outside the supported ranges 3 to 6 and 144 to 147, so they catch
  // a bound that is off by one; 0 is the code for no version.
  for (std::uint32_t code : {0u, 2u, 7u, 148u}) {
    EXPECT_EQ(CodeOf(Thrown([&] { MsExchange::GetComPsAdapterRuntimeVersion(code); })), kUnsupportedExchangeCode);
  }
  // Creation and validation both sit inside Thrown, so the check holds whichever of the two
  // rejects the code.
  EXPECT_EQ(CodeOf(Thrown([] { MsExchange::CreatePowerShellValidator(7)->Validate(); })), kUnsupportedExchangeCode);
  AddDotNet(L"v3.5");
  EXPECT_FALSE(MsExchange::CreatePowerShellValidator(3)->Validate());
  EXPECT_FALSE(MsExchange::CreatePowerShellValidator(146)->Validate());
  EXPECT_EQ(Chain(MsExchange::CreatePowerShellValidator(4)->Validate()),
            (std::vector<std::uint32_t>{kPowerShellMissingCode, AppBackup::kUnsupportedDotNetVersionCode}));
}

// The common branch of the informer's settings: questions reach the installer only while enabled.
struct InformerSettings {
  bool enabled;
  bool GetProperty(const std::wstring& name, std::wstring& value) const {
    // The condition is the whole of "name matches and enabled"; the assignment comes last. Any
    // other property reads as present but empty, since the method returns true in every case.
    value = name == L"ENABLE_COMMON_ERRORS" && enabled ? L"1" : L"";
    return true;
  }
};

// Answers every message with Cancel and keeps the texts, log lines aside.
std::vector<std::wstring> g_asked;
int WINAPI AnswerCancel(void*, UINT type, MSIHANDLE record) {
  // The top byte of type holds the message class and the lower bits hold button and icon flags, so
  // the flags are masked off before comparing. Returning 0 tells the installer that the message
  // was not handled here.
  if ((type & 0xFF000000u) != INSTALLMESSAGE_INFO || record == 0) return 0;
  wchar_t text[8192] = {};
  DWORD size = 8192;
  MsiRecordGetStringW(record, 0, text, &size);
  // The template's escapes read as the installer reads them.
  const std::wstring shown = inst_supp_test::InstallerText(text);
  // Log lines come through the same message class as questions. Dropping them, and empty texts,
  // lets the test count the entries of g_asked as questions asked.
  if (!shown.empty() && shown.find(L"TAVRIX:") == std::wstring::npos) g_asked.push_back(shown);
  return IDCANCEL;
}

class WriterQuestion : public Configuration {
 protected:
  WriterQuestion()
      : session_(native_testing::ProgramFolder() + L"\\zentrova_steps.msi",
                 {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}}) {}
  // The returned object works on the handle of session_, so it must not outlive the fixture. The
  // tests keep it in a local variable, which is destroyed before the fixture's members.
  std::unique_ptr<DezudororoInstallerUI> Ui(bool enabled) {
    const InformerSettings settings{enabled};
    return std::make_unique<DezudororoInstallerUI>(
        session_.handle(), std::make_unique<CustomActionFramework::InformerImpl>(session_.handle(), settings));
  }
  inst_supp_test::Session session_;
};

TEST_F(WriterQuestion, AskedOnlyWhenTheWriterIsOff) {
  ASSERT_TRUE(hklm_.ok());
  g_asked.clear();
  // The handler is registered for the whole process, not for this session. The last line of the
  // test removes it again; otherwise it would go on answering installer messages of later tests
  // with Cancel.
  MsiSetExternalUIRecord(&AnswerCancel, INSTALLLOGMODE_INFO, nullptr, nullptr);
  const auto cancel = Ui(true);
  const auto silent = Ui(false);
  EXPECT_TRUE(CheckExchangeWriterEnabled(*cancel));  // absent
  ASSERT_TRUE(SetRegistryDword(HKEY_LOCAL_MACHINE, kWriterKey, L"Disable Exchange Writer", 0));
  EXPECT_TRUE(CheckExchangeWriterEnabled(*cancel));
  // The text "1" with its terminator takes 2 × 2 = 4 bytes, the size of a DWORD. A check by size
  // alone would read it as a non-zero number and report the writer as disabled, so the type has to
  // count too.
  ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, kWriterKey, L"Disable Exchange Writer", L"1"));  // 4 bytes
  EXPECT_TRUE(CheckExchangeWriterEnabled(*cancel));
  EXPECT_TRUE(g_asked.empty());
  ASSERT_TRUE(SetRegistryDword(HKEY_LOCAL_MACHINE, kWriterKey, L"Disable Exchange Writer", 1));
  // The writer is disabled now, but with the questions switched off nothing is shown and the check
  // passes. Silence counts as consent to go on, not as Cancel.
  EXPECT_TRUE(CheckExchangeWriterEnabled(*silent));
  EXPECT_TRUE(g_asked.empty());
  EXPECT_FALSE(CheckExchangeWriterEnabled(*cancel));
  ASSERT_EQ(g_asked.size(), 1u);
  // The question's three lines, kind 4, without a caption.
  EXPECT_EQ(g_asked[0],
            msi_supp::MakeInteractionMarker(
                {L"",
                 L"Exchange VSS Writer is required in order to be able to back up the Microsoft Exchange Server data. "
                 L"You may continue the installation but Exchange VSS Writer should be enabled before you start "
                 L"using the product.\n"
                 L"See Microsoft Knowledge Base article 838183, \"How to turn on the Exchange writer for the Volume "
                 L"Shadow Copy service in Windows Small Business Server 2003\": https://support.microsoft.com/kb/838183\n"
                 L"Click OK to continue or Cancel to abort installation.",
                 4}));

  // The whole chain: installation and configuration pass, the question is cancelled, the mailbox check
  // (which would fail without .NET) does not run.
  AddExchange(kV15, L"15.1.2507.6", L"C:\\Exchange");
  AddServerObject();
  AddPowerShell(L"3", L"5.1.14393.0");
  const Common::Error cancelled = Thrown([&] { CheckEnvironmentForDbBackup(*cancel); });
  EXPECT_EQ(Chain(cancelled), std::vector<std::uint32_t>{kPackagesMissingCode});
  EXPECT_EQ(TopText(cancelled), L"Not all of the required packages are installed on this machine.");
  // The writer value is still 1. The silent object passes the question that stopped the other one,
  // so the run reaches the mailbox check and fails there for want of .NET.
  EXPECT_EQ(CodeOf(Thrown([&] { CheckEnvironmentForDbBackup(*silent); })), AppBackup::kUnsupportedDotNetVersionCode);
  AddDotNet(L"v4");
  EXPECT_TRUE(CheckEnvironmentForDbBackup(*silent));
  MsiSetExternalUIRecord(nullptr, 0, nullptr, nullptr);
}

TEST_F(Configuration, ChecksAndTheirMessages) {
  ASSERT_TRUE(hklm_.ok());
  // Exchange 2013 without its update: the fresh message, no cause.
  AddExchange(kV15, L"15.0.516.32", L"C:\\Exchange");
  std::uint32_t version = 0;
  const Common::Error update = Thrown([&] { CheckExchangeInstallation(version); });
  EXPECT_EQ(Chain(update), std::vector<std::uint32_t>{kCumulativeUpdateMissingCode});
  EXPECT_EQ(TopText(update), L"Cumulative Update 1 for Microsoft Exchange Server 2013 is not installed.");
  // A failed check leaves the caller's variable as it was; the code is delivered on success, as
  // the second call shows with 4.
  EXPECT_EQ(version, 0u);
  ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, std::wstring(kV15) + L"\\MailboxRole", L"ConfiguredVersion",
                                L"15.0.847.32"));
  EXPECT_TRUE(CheckExchangeInstallation(version));
  EXPECT_EQ(version, 4u);

  const Common::Error no_powershell = Thrown([] { CheckDocBackupRequirements(); });
  EXPECT_EQ(Chain(no_powershell), std::vector<std::uint32_t>{kPowerShellMissingCode});
  EXPECT_EQ(TopText(no_powershell),
            L"Agent for Exchange will not be installed because Windows PowerShell is missing or corrupted on this "
            L"machine. This could happen as a result of Microsoft Exchange upgrade. Please repair or re-install "
            L"Windows PowerShell.\nInstallation will abort now.");
  AddPowerShell(L"1", L"1.0.0.0");
  const Common::Error old = Thrown([] { CheckDocBackupRequirements(); });
  EXPECT_EQ(CodeOf(old), kPowerShellVersionCode);
  EXPECT_NE(TopText(old).find(L"2.0.0.0 or later"), std::wstring::npos);
  AddPowerShell(L"3", L"5.1.14393.0");
  AddDotNet(L"v3.5");
  // This passes with v3.5 as the one runtime present, although the installed server has code 4,
  // for which CreatePowerShellValidator asks for 4.0.0.0. The call takes no version and so does
  // not follow the server's.
  EXPECT_TRUE(CheckDocBackupRequirements());

  for (std::uint32_t code : {2u, 7u, 148u}) {
    EXPECT_EQ(CodeOf(Thrown([&] { GetPreferredMailboxAccessMethod(code); })), kUnsupportedExchangeCode) << code;
  }
  EXPECT_EQ(GetPreferredMailboxAccessMethod(146), kMailboxAccessThroughPowerShell);
  EXPECT_EQ(GetPreferredMailboxAccessMethod(3), kMailboxAccessThroughPowerShell);

  Exchange::DiscoveryRecord config;
  // Code 2 made GetPreferredMailboxAccessMethod throw above, yet here it yields a validator that
  // passes. Success from this validator therefore does not prove that the version is supported.
  config.Version = 2;
  EXPECT_FALSE(CreateExchangeConfigurationValidator(config)->Validate());  // the dummy
  std::wostringstream stream;
  stream << update;
  EXPECT_EQ(stream.str(), Common::FormatErrorChain(update));
}

TEST_F(Configuration, ExchangeOnline) {
  ASSERT_TRUE(hklm_.ok());
  auto defaults = CreateExchangeOnlineSettings(DC_WORLDWIDE);
  EXPECT_EQ(defaults->GetServerUri(), L"https://outlook.office365.com");
  EXPECT_EQ(defaults->GetPowerShellUri(), L"https://outlook.office365.com/powershell-liveid/");
  EXPECT_EQ(defaults->GetEwsUri(), L"https://outlook.office365.com/EWS/Exchange.asmx");
  EXPECT_FALSE(defaults->SkipCertificateCheck());
  EXPECT_EQ(defaults->GetAuthenticationMechanism(), 1);
  EXPECT_EQ(CreateExchangeOnlineSettings(DC_CHINA)->GetServerUri(), L"https://outlook.office.de");
  EXPECT_EQ(CreateExchangeOnlineSettings(DC_GERMANY)->GetServerUri(), L"https://outlook.office.de");

  const std::wstring settings = L"SOFTWARE\\Quenlor\\MsExchange\\Settings";
  ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, settings, L"exchange_online_authentication", L"basic"));
  ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, settings, L"exchange_online_skip_certificate", L"1"));
  ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, settings, L"exchange_online_protocol", L"http://"));
  ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, settings, L"exchange_online_uri", L"mail.example"));
  // A new settings object is created after each change to the registry, so the expectations do not
  // depend on when an object reads its values.
  auto custom = CreateExchangeOnlineSettings(DC_WORLDWIDE);
  EXPECT_EQ(custom->GetAuthenticationMechanism(), 0);
  EXPECT_TRUE(custom->SkipCertificateCheck());
  EXPECT_EQ(custom->GetServerUri(), L"http://mail.example");
  EXPECT_EQ(custom->GetPowerShellUri(), L"http://mail.example/powershell-liveid/");
  // The protocol setting changes the server and PowerShell addresses but not this one, which takes
  // the host from the setting and keeps https.
  EXPECT_EQ(custom->GetEwsUri(), L"https://mail.example/EWS/Exchange.asmx");
  // "1" switched the certificate check off above; "yes" is not taken as true, so the check stays
  // on.
  ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, settings, L"exchange_online_skip_certificate", L"yes"));
  ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, settings, L"exchange_online_authentication", L"Kerberos"));
  // A value of another type falls back to its default through the tracing strategy.
  ASSERT_TRUE(SetRegistryDword(HKEY_LOCAL_MACHINE, settings, L"exchange_online_uri", 7));
  auto second = CreateExchangeOnlineSettings(DC_WORLDWIDE);
  EXPECT_FALSE(second->SkipCertificateCheck());
  EXPECT_EQ(second->GetAuthenticationMechanism(), 6);
  EXPECT_EQ(second->GetServerUri(), L"http://outlook.office365.com");

  struct Case {
    const wchar_t* user;
    std::int32_t type;
    std::int32_t data_center;
  };
  // Three parts separated by slashes make an application login. An unknown first part such as
  // DC_MARS keeps that type and falls back to the worldwide data center. With two parts the name
  // is an ordinary user, and even a valid DC_GERMANY prefix is ignored.
  for (const Case& c : {Case{L"DC_GERMANY/tenant/app", AT_APPLICATION_AUTH, DC_GERMANY},
                        Case{L"DC_CHINA/t/a", AT_APPLICATION_AUTH, DC_CHINA},
                        Case{L"DC_MARS/t/a", AT_APPLICATION_AUTH, DC_WORLDWIDE},
                        Case{L"DC_GERMANY/tenant", 0, DC_WORLDWIDE}, Case{L"admin@corp.example", 0, DC_WORLDWIDE}}) {
    const Credentials credentials{c.user, L"secret"};
    EXPECT_EQ(GetAuthorizationType(credentials), c.type) << c.user;
    EXPECT_EQ(GetDataCenterOfCredentials(&credentials), c.data_center) << c.user;
  }
  EXPECT_EQ(GetDataCenterOfCredentials(nullptr), DC_WORLDWIDE);
  const AppParameters parameters = ConvertToAppParameters({L"DC_GERMANY/tenant/app", L"s\u00e9cret"});
  EXPECT_EQ(parameters.SecondPart, "tenant");
  EXPECT_EQ(parameters.ThirdPart, "app");
  // The parameters are UTF-8, so U+00E9 becomes the bytes C3 A9. The literal is split because "c"
  // is a hexadecimal digit: written in one piece, the second escape would run on into "cret".
  EXPECT_EQ(parameters.Secret, "s\xc3\xa9" "cret");
  // An empty last part still counts as a part, so this is accepted as an application login; the
  // type depends on the slashes and not on the content between them.
  EXPECT_EQ(ConvertToAppParameters({L"DC_GERMANY/tenant/", L""}).ThirdPart, "");
  const Common::Error user = Thrown([] { ConvertToAppParameters({L"admin", L"x"}); });
  EXPECT_STREQ(user.Record()->kind->GetTextField(user.Record(), "Expression"),
               "GetAuthorizationType(credentials) == AT_APPLICATION_AUTH");

  auto current = std::make_shared<ServerInfo>();
  auto discoverer = CreateExchangeOnlineServerDiscoverer({L"admin@corp.example", L"x"});
  const auto item = discoverer->Discover(current);
  // The discoverer fills the object it is given and the item refers to that same object, which is
  // why the checks below read current.
  EXPECT_EQ(item->GetServerInfo(), current);
  EXPECT_EQ(item->GetName(), L"EXCHANGE_ONLINE");
  EXPECT_EQ(current->Dn, L"Microsoft Exchange Online");
  EXPECT_EQ(current->ExchangeVersion, 146u);
  EXPECT_EQ(current->Roles, kClientAccessRole);
  EXPECT_FALSE(current->IsCurrentNode.IsPresent());
  EXPECT_EQ(current->NetworkAddress, L"http://outlook.office365.com");
  // Taken as a copy, because the second Discover writes a new identifier into the same object.
  const GUID first = current->Guid;
  discoverer->Discover(current);
  EXPECT_FALSE(IsEqualGUID(first, current->Guid));
  EXPECT_EQ(CodeOf(Thrown([&] { item->GetDagInfo(); })), kInvalidItemTypeCode);

  // The fallback of the configuration, which no caller asks for.
  const Exchange::DiscoveryRecord online = Exchange::GetExchangeConfiguration(false, true);
  // This test adds no Exchange keys, so the local probe finds nothing. With the second argument
  // true the call returns the online record instead of throwing kExchangeNotInstalledCode.
  EXPECT_EQ(online.ServerKind, Exchange::kExchangeOnlineServer);
  EXPECT_EQ(online.Version, 146u);
  EXPECT_EQ(online.UsesApplicationAuthorization, 0);
  EXPECT_EQ(online.DiscoveryItem->GetServerInfo(), online.PhysicalServerInfo);
}

}  // namespace
}  // namespace MsExchangeBackup
