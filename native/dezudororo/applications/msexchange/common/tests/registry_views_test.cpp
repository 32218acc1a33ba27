// The any-platform validators find a value that only the 32-bit registry view holds (the real HKLM's
// Wow6432Node), which the single-view validator of the 64-bit view does not.
#include <gtest/gtest.h>

#include <windows.h>

#include "dezudororo/applications/msexchange/common/exchange_validators.h"
#include "testing/registry_override.h"

namespace {

TEST(AnyPlatformRegistryValueValidator, FindsTheThirtyTwoBitView) {
  const std::wstring key = L"SOFTWARE\\dirlink-test-any-platform";
  ASSERT_TRUE(native_testing::SetRegistryDword(HKEY_LOCAL_MACHINE, key, L"Install", 1, KEY_WOW64_32KEY));
  ASSERT_TRUE(native_testing::SetRegistryString(HKEY_LOCAL_MACHINE, key, L"Version", L"5.1.0.0", KEY_WOW64_32KEY));
  using namespace AppBackup::Diagnostics;
  EXPECT_FALSE(CreateAnyPlatformRegistryValueValidator(key, L"Install", 1ul, HKEY_LOCAL_MACHINE)->Validate());
  EXPECT_FALSE(CreateAnyPlatformRegistryValueValidator(key, L"Version", L"2.0", &IsVersionTextAtLeast,
                                                       HKEY_LOCAL_MACHINE)
                   ->Validate());
  EXPECT_EQ(Common::Error::GetCode(
                CreateAnyPlatformRegistryValueValidator(key, L"Install", 2ul, HKEY_LOCAL_MACHINE)->Validate()),
            0x15D0775u);
  EXPECT_EQ(Common::Error::GetCode(CreateRegistryValueValidator(key, L"Install", 1ul, HKEY_LOCAL_MACHINE, 2)->Validate()),
            0x15D0773u);
  EXPECT_FALSE(CreateRegistryValueValidator(key, L"Install", 1ul, HKEY_LOCAL_MACHINE, 3)->Validate());
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
}

}  // namespace
