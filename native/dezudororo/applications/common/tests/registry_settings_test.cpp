// Registry roots and keys, versions, the lazy generator, the .NET validator over an NDP tree of its own,
// string resources and settings accessors. Machine-wide keys are made under a remapped HKLM.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/registry/registry.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/diagnostics/dot_net_version_validator.h"
#include "dezudororo/applications/include/common/error_strategy.h"
#include "dezudororo/applications/include/common/file/resources.h"
#include "dezudororo/applications/include/common/registry/registry_keys.h"
#include "dezudororo/applications/include/common/settings/settings_accessor.h"
#include "dezudororo/applications/include/common/validation.h"
#include "dezudororo/applications/include/common/value_generator.h"
#include "dezudororo/applications/include/common/version.h"
#include "dezudororo/core/workers/operational_context.h"
#include "dezudororo/installer/include/installer/common.h"
#include "testing/child_run.h"
#include "testing/registry_override.h"
#include "testing/thrown.h"

namespace AppBackup {
namespace {

using native_testing::CreateRegistryKeyForTest;
using native_testing::SetRegistryDword;
using native_testing::SetRegistryString;
using native_testing::Thrown;

std::uint32_t CodeOf(const Common::Error& error) {
  return Common::Error::GetCode(error);
}

std::wstring TextOf(const Common::Error& error) {
  return error.Record()->kind->GetText(error.Record());
}

constexpr wchar_t kNdp[] = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP";

TEST(RegistryKeys, RootsEnumeratorAndKeyOperations) {
  native_testing::RemappedLocalMachine hklm;
  ASSERT_TRUE(hklm.ok());
  const auto factory = CreateLocalRegistryRootHolderFactory();
  EXPECT_EQ(factory->CreateRootHolder(0)->GetRoot(), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(factory->CreateRootHolder(3)->GetRoot(), HKEY_USERS);
  EXPECT_EQ(CodeOf(Thrown([&] { factory->CreateRootHolder(4); })), kUnknownRegistryBranchCode);

  const std::wstring base = L"SOFTWARE\\Quenlor\\Keys";
  EXPECT_FALSE(IsRegistryKeyPresent(base, HKEY_LOCAL_MACHINE));
  EXPECT_EQ(CodeOf(Thrown([&] { CreateRegistrySubkeysEnumerator(base, HKEY_LOCAL_MACHINE); })),
            Common::kRegSubkeyNotFound);
  DeleteRegistryKeyIfExists(base, HKEY_LOCAL_MACHINE);

  CreateRegistryKey(base + L"\\Empty", HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(IsRegistryKeyPresent(base + L"\\Empty", HKEY_LOCAL_MACHINE));
  // Another process reads the key where the remapping put it.
  native_testing::Child query = native_testing::StartChild(
      "reg.exe query \"HKCU\\" + std::string(hklm.path().begin(), hklm.path().end()) + "\\SOFTWARE\\Quenlor\\Keys\"");
  const native_testing::ChildOutput listed = native_testing::FinishChild(query, "");
  EXPECT_EQ(listed.status, 0u);
  EXPECT_NE(listed.out.find("Keys\\Empty"), std::string::npos) << listed.out;

  auto none = CreateRegistrySubkeysEnumerator(base + L"\\Empty", HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(none->IsValid());
  EXPECT_EQ(CodeOf(Thrown([&] { none->GetValue(); })), kInvalidEnumeratorCode);

  CreateRegistryKey(base + L"\\Two\\first", HKEY_LOCAL_MACHINE);
  CreateRegistryKey(base + L"\\Two\\second", HKEY_LOCAL_MACHINE);
  auto two = CreateRegistrySubkeysEnumerator(base + L"\\Two", HKEY_LOCAL_MACHINE);
  std::vector<std::wstring> names;
  ASSERT_TRUE(two->IsValid());
  names.push_back(two->GetValue());
  two->MoveNext();
  ASSERT_TRUE(two->IsValid());
  names.push_back(two->GetValue());
  two->MoveNext();
  EXPECT_FALSE(two->IsValid());
  EXPECT_EQ(CodeOf(Thrown([&] { two->MoveNext(); })), kInvalidEnumeratorCode);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"first", L"second"}));

  DeleteRegistryKeyIfExists(base, HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(IsRegistryKeyPresent(base + L"\\Two", HKEY_LOCAL_MACHINE));
  EXPECT_FALSE(IsRegistryKeyPresent(base, HKEY_LOCAL_MACHINE));
}

TEST(Versions, ParsingPrintingAndComparing) {
  struct Case {
    const wchar_t* text;
    std::uint32_t code;  // 0: parses
    Version version;
  };
  for (const Case& c : {Case{L"1.2.3.4", 0, {1, 2, 3, 4}}, Case{L"7", 0, {7, 0, 0, 0}},
                        Case{L"4.10", 0, {4, 10, 0, 0}}, Case{L"65535.0.0.1", 0, {65535, 0, 0, 1}},
                        Case{L"1.2.3.4.5", kApplicationBackupFailedCode, {}},
                        Case{L"", kApplicationBackupFailedCode, {}},
                        Case{L"1.x", Core::kOptionalNullErrorCode, {}},
                        Case{L"1.70000", Core::kOptionalNullErrorCode, {}},
                        Case{L"+1.2", Core::kOptionalNullErrorCode, {}},
                        Case{L"1..2", Core::kOptionalNullErrorCode, {}}}) {
    Version parsed;
    const Common::Error error = Thrown([&] { parsed = GetVersionFromStringVersion(c.text); });
    EXPECT_EQ(CodeOf(error), c.code) << c.text;
    if (c.code == 0) EXPECT_EQ(parsed, c.version) << c.text;
  }
  EXPECT_EQ(NormalizeVersionString(L"3.5"), L"3.5.0.0");
  EXPECT_FALSE(TryParseVersion(L"3.5").IsPresent());
  EXPECT_EQ(VersionToString({3, 5, 0, 0}), L"3.5.0.0");
  EXPECT_EQ(VersionToString({15, 0, 620, 29}), L"15.0.620.29");

  EXPECT_TRUE(IsVersionStringLess(L"4.9", L"4.10"));
  EXPECT_FALSE(IsVersionStringLess(L"4.10", L"4.9"));
  EXPECT_TRUE(AreVersionStringsEqual(L"4", L"4.0.0.0"));
  EXPECT_FALSE(AreVersionStringsEqual(L"4.0.0.1", L"4"));
  EXPECT_TRUE(IsVersionStringLess(L"1.65535.65535.65535", L"2"));
  EXPECT_EQ(CodeOf(Thrown([] { AreVersionStringsEqual(L"4.x", L"4"); })), Core::kOptionalNullErrorCode);
  EXPECT_TRUE(IsVersionAtLeast({4, 0, 0, 0}, {3, 5, 0, 0}));
  EXPECT_TRUE(IsVersionAtLeast({3, 5, 0, 0}, {3, 5, 0, 0}));
  EXPECT_FALSE(IsVersionAtLeast({2, 0, 50727, 0}, {3, 5, 0, 0}));

  std::uint16_t number = 7;
  EXPECT_FALSE(TryParseUInt16(L"65536", number));
  EXPECT_FALSE(TryParseUInt16(L"99999999999999999999999", number));
  EXPECT_EQ(number, 7);
  EXPECT_TRUE(TryParseUInt16(L"65535", number));
  EXPECT_EQ(number, 65535);
  const Common::Error range = Thrown([] { NarrowToUInt16(COMMON_ERROR_SITE, 65536); });
  EXPECT_EQ(CodeOf(range), kValueOutOfRangeCode);
  EXPECT_EQ(TextOf(range), L"Value 65536 is out of range. Source type size: 8; Target type size: 2.");
}

TEST(LazyValueGenerator, ComputesOnceAndKeepsAFailure) {
  int calls = 0;
  LazyValueGenerator<int> answer([&] { return ++calls * 10; });
  EXPECT_EQ(answer.Get(), 10);
  EXPECT_EQ(answer.Get(), 10);
  EXPECT_EQ(calls, 1);

  int failures = 0;
  LazyValueGenerator<int> failing([&]() -> int {
    ++failures;
    throw Common::MakeError(COMMON_ERROR_SITE, 0x15D0099);
  });
  EXPECT_EQ(CodeOf(Thrown([&] { failing.Get(); })), 0x15D0099u);
  EXPECT_EQ(CodeOf(Thrown([&] { failing.Get(); })), 0x15D0099u);
  EXPECT_EQ(failures, 1);

  LazyValueGenerator<int> empty{std::function<int()>()};
  EXPECT_THROW(empty.Get(), std::bad_function_call);
}

// The NDP tree of the case: each release with its "Install" (negative: none) and its "Full\Install".
struct Release {
  const wchar_t* name;
  int install;
  int full_install;
};

void MakeNdp(const std::vector<Release>& releases) {
  ASSERT_TRUE(CreateRegistryKeyForTest(HKEY_LOCAL_MACHINE, kNdp));
  for (const Release& release : releases) {
    const std::wstring key = std::wstring(kNdp) + L"\\" + release.name;
    ASSERT_TRUE(CreateRegistryKeyForTest(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY));
    if (release.install >= 0) {
      ASSERT_TRUE(SetRegistryDword(HKEY_LOCAL_MACHINE, key, L"Install", release.install, KEY_WOW64_64KEY));
    }
    if (release.full_install >= 0) {
      ASSERT_TRUE(SetRegistryDword(HKEY_LOCAL_MACHINE, key + L"\\Full", L"Install", release.full_install));
    }
  }
}

TEST(DotNetVersionValidator, FindsTheFirstInstalledReleaseAtLeastTheRequiredOne) {
  native_testing::RemappedLocalMachine hklm;
  ASSERT_TRUE(hklm.ok());
  auto none = Diagnostics::CreateDotNetVersionValidator({3, 5, 0, 0});
  const Common::Error missing = none->Validate();
  EXPECT_EQ(CodeOf(missing), kUnsupportedDotNetVersionCode);
  EXPECT_TRUE(DezudororoInstaller::IsReturnCodeError(missing));

  MakeNdp({{L"CDF", 1, -1}, {L"v2.0.50727", 1, -1}, {L"v3.5", 0, -1}, {L"v4", -1, 1}});
  EXPECT_EQ(FindInstalledDotNetVersion({2, 0, 0, 0}).Value(), Version({2, 0, 50727, 0}));
  auto validator = Diagnostics::CreateDotNetVersionValidator({3, 5, 0, 0});
  EXPECT_FALSE(validator->Validate());
  // Read once: the tree gone, the kept answer still passes.
  DeleteRegistryKeyIfExists(kNdp, HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(validator->Validate());

  MakeNdp({{L"V4", -1, 1}, {L"v3.5", 1, -1}});
  const Common::Error low = Diagnostics::CreateDotNetVersionValidator({4, 5, 0, 0})->Validate();
  EXPECT_EQ(CodeOf(low), kUnsupportedDotNetVersionCode);
  EXPECT_EQ(TextOf(low), L"Unsupported .NET version. The .NET version must be 4.5.0.0 or later.");
  // The first in the registry's order (v3.5 before V4) that is enough; "V" in upper case counts.
  EXPECT_EQ(FindInstalledDotNetVersion({3, 0, 0, 0}).Value(), Version({3, 5, 0, 0}));
  EXPECT_EQ(FindInstalledDotNetVersion({3, 6, 0, 0}).Value(), Version({4, 0, 0, 0}));

  // Reaches a member strategy also where only return codes do.
  auto checks = CreateAndValidation();
  std::shared_ptr<Diagnostics::Validator> dotnet = Diagnostics::CreateDotNetVersionValidator({4, 5, 0, 0});
  checks->Add(dotnet, EHM_THROW);
  EXPECT_EQ(CodeOf(checks->Validate()), kUnsupportedDotNetVersionCode);

  DeleteRegistryKeyIfExists(kNdp, HKEY_LOCAL_MACHINE);
  MakeNdp({{L"vX", 1, -1}});
  auto broken = Diagnostics::CreateDotNetVersionValidator({3, 5, 0, 0});
  const Common::Error first = Thrown([&] { broken->Validate(); });
  EXPECT_EQ(CodeOf(first), Core::kOptionalNullErrorCode);
  DeleteRegistryKeyIfExists(kNdp, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(CodeOf(Thrown([&] { broken->Validate(); })), Core::kOptionalNullErrorCode);
}

// A root that cannot be read: a handle already closed.
struct ClosedRoot final : RegistryRootHolder {
  ClosedRoot() {
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr);
    RegCloseKey(key);
  }
  HKEY GetRoot() override {
    ++asked;
    return key;
  }
  HKEY key = nullptr;
  int asked = 0;
};

struct CountingStrategy final : ErrorHandlingStrategy {
  Common::Error OnError(const Common::Error& error) override {
    codes.push_back(CodeOf(error));
    return error;
  }
  std::vector<std::uint32_t> codes;
};

TEST(SettingsAccessors, RegistryValuesAndErrorsToTheStrategy) {
  native_testing::RemappedLocalMachine hklm;
  ASSERT_TRUE(hklm.ok());
  const std::wstring key = L"SOFTWARE\\Quenlor\\Test\\Settings";
  ASSERT_TRUE(SetRegistryDword(HKEY_LOCAL_MACHINE, key, L"Two", 2));
  ASSERT_TRUE(SetRegistryDword(HKEY_LOCAL_MACHINE, key, L"Zero", 0));
  ASSERT_TRUE(SetRegistryString(HKEY_LOCAL_MACHINE, key, L"Text", L"value"));
  HKEY opened = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &opened), ERROR_SUCCESS);
  const ULONGLONG big = 0x123456789ull;
  RegSetValueExW(opened, L"Big", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&big), sizeof big);
  RegCloseKey(opened);

  std::shared_ptr<SettingsAccessor> settings = CreateSettingsAccessorOverRegistryKey(
      CreateLocalRegistryRootHolderFactory()->CreateRootHolder(0), GetStringResource("app_backup_test_settings"));
  EXPECT_TRUE(settings->GetBool(L"Two").Get());
  EXPECT_FALSE(settings->GetBool(L"Zero").Get());
  EXPECT_FALSE(settings->GetBool(L"Missing").IsPresent());
  EXPECT_EQ(settings->GetDword(L"Two").Get(), 2u);
  EXPECT_EQ(settings->GetQword(L"Big").Get(), 0x123456789ull);
  EXPECT_EQ(settings->GetString(L"Text").Get(), L"value");
  EXPECT_FALSE(settings->GetString(L"Missing").IsPresent());
  EXPECT_EQ(CodeOf(Thrown([&] { settings->GetString(L"Two"); })), Common::kRegTypeMismatch);

  auto strategy = std::make_shared<CountingStrategy>();
  auto unreadable = std::make_shared<ClosedRoot>();
  auto guarded = CreateSettingsAccessorWithErrorsHandling(
      CreateSettingsAccessorOverRegistryKey(unreadable, key), strategy);
  EXPECT_FALSE(guarded->GetDword(L"Two").IsPresent());
  ASSERT_EQ(strategy->codes.size(), 1u);
  EXPECT_NE(strategy->codes[0], 0u);
  EXPECT_NE(strategy->codes[0], Common::kRegValueNotFound);
  EXPECT_FALSE(guarded->GetString(L"Text").IsPresent());
  EXPECT_EQ(unreadable->asked, 2);  // the root asked at every read
  EXPECT_EQ(strategy->codes.size(), 2u);

  auto through = CreateSettingsAccessorWithErrorsHandling(settings, strategy);
  EXPECT_EQ(through->GetString(L"Text").Get(), L"value");
  EXPECT_FALSE(through->GetBool(L"Missing").IsPresent());
  EXPECT_EQ(strategy->codes.size(), 2u);  // an absent value is no error

  auto throwing = CreateSettingsAccessorWithErrorsHandling(settings, CreateThrowingErrorStrategy());
  EXPECT_EQ(CodeOf(Thrown([&] { throwing->GetString(L"Two"); })), Common::kRegTypeMismatch);
}

TEST(StringResources, KnownAndMissingNames) {
  EXPECT_EQ(TryGetStringResource("app_backup_test_settings").Get(), L"SOFTWARE\\Quenlor\\Test\\Settings");
  EXPECT_FALSE(TryGetStringResource("app_backup_missing").IsPresent());
  const Common::Error missing = Thrown([] { GetStringResource("app_backup_missing"); });
  EXPECT_EQ(CodeOf(missing), kResourceLoadFailedCode);
  EXPECT_EQ(TextOf(missing), L"Failed to load resource 'app_backup_missing'.");
}

TEST(OperationalContextSlot, KindOneOnly) {
  int marker = 0;
  Core::SetOperationalContext(reinterpret_cast<Core::OperationalContext*>(&marker));
  void* out = nullptr;
  EXPECT_TRUE(GetOperationalContextSlot(&out, 1));
  EXPECT_EQ(out, &marker);
  void* untouched = &out;
  EXPECT_FALSE(GetOperationalContextSlot(&untouched, 0));
  EXPECT_EQ(untouched, &out);
  EXPECT_FALSE(GetOperationalContextSlot(nullptr, 1));
  Core::SetOperationalContext(nullptr);
}

}  // namespace
}  // namespace AppBackup
