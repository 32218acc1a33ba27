#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "common/registry/helpers.h"
#include "core/tests/winex_test_support.h"
#include "dezudororo/applications/msexchange/managers/common/common_utils.h"
#include "testing/thrown.h"

namespace {

using native_testing::Thrown;
using winex_test::Narrow;
using winex_test::RunReg;

// A key of its own below HKCU, made and read by reg.exe, deleted afterwards.
class RegistryText : public ::testing::Test {
 protected:
  void SetUp() override {
    path = L"Software\\DirlinkManagersCommonTest\\" + std::to_wstring(GetCurrentProcessId());
    const std::string key = "\"HKCU\\" + Narrow(path) + "\"";
    ASSERT_NE(RunReg("add " + key + " /v Text /t REG_SZ /d \"C:\\Exchange Server\" /f").find("success"),
              std::string::npos);
    ASSERT_NE(RunReg("add " + key + " /v Number /t REG_DWORD /d 7 /f").find("success"), std::string::npos);
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\DirlinkManagersCommonTest"); }

  std::wstring path;
};

TEST_F(RegistryText, ReadsTextOnly) {
  std::wstring text = L"untouched";
  const Common::Error mismatch = Common::RegistryReadValue(HKEY_CURRENT_USER, path, L"Number", text, false);
  EXPECT_EQ(Common::Error::GetCode(mismatch), 0xBE0083u);
  EXPECT_EQ(Common::Error::ToString(mismatch), L"The specified registry value type is mismatched.");
  EXPECT_EQ(text, L"untouched");
  ASSERT_FALSE(Common::RegistryReadValue(HKEY_CURRENT_USER, path, L"Text", text, false));
  EXPECT_EQ(text, L"C:\\Exchange Server");

  const Core::Optional<std::wstring> present = ReadOptionalRegistryString(HKEY_CURRENT_USER, path, L"Text");
  ASSERT_TRUE(present.IsPresent());
  EXPECT_EQ(present.Get(), L"C:\\Exchange Server");
  const Core::Optional<std::wstring> absent = ReadOptionalRegistryString(HKEY_CURRENT_USER, path, L"Missing");
  EXPECT_FALSE(absent.IsPresent());
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { absent.Get(); })), 0xAC0001u);
  EXPECT_EQ(
      Common::Error::GetCode(Thrown([&] { ReadOptionalRegistryString(HKEY_CURRENT_USER, path, L"Number"); })),
      0xBE0083u);
  EXPECT_EQ(Common::Error::GetCode(Thrown(
                [&] { ReadOptionalRegistryString(HKEY_CURRENT_USER, path + L"\\NoSuchKey", L"Text"); })),
            0xBE0081u);
}

TEST_F(RegistryText, WritesAKeyPathAndAText) {
  const std::wstring deep = path + L"\\Store\\Group";
  WriteRegistryString(HKEY_CURRENT_USER, deep, L"Description", L"First Storage Group");
  const std::string listing = RunReg("query \"HKCU\\" + Narrow(deep) + "\" /v Description");
  EXPECT_NE(listing.find("REG_SZ"), std::string::npos) << listing;
  EXPECT_NE(listing.find("First Storage Group"), std::string::npos) << listing;
  EXPECT_EQ(ReadOptionalRegistryString(HKEY_CURRENT_USER, deep, L"Description").Get(),
            L"First Storage Group");
}

TEST(ErrorTexts, DiagnosticLines) {
  const Common::ErrorLocation site{0x1234ABCDull, "dezudororo/applications/msexchange/discovering/server",
                                   "MsExchangeBackup::Discover", 42};
  const Common::Error error = Common::MakeErrorWithMessage(site, 0x5B01F6, L"No server.");
  EXPECT_EQ(
      Common::Error::ToDiagnosticText(error),
      L"CommonError: code:5964278, message:No server., linetag:0000000001234ABCDh, "
      L"file:dezudororo/applications/msexchange/discovering/server, function:MsExchangeBackup::Discover, "
      L"line:42");
  EXPECT_EQ(Common::Error::ToDiagnosticText(Common::Error()),
            L"CommonError: code:0, message:, linetag:00000000000000000h, file:, function:, line:0");

  const Common::Error number = MakeErrorWithNumber(site, 0x15D03EA, L"Branch '{0}', not {1}.", -1);
  EXPECT_EQ(Common::Error::ToString(number), L"Branch '-1', not {1}.");
  EXPECT_EQ(Common::Error::GetCode(number), 0x15D03EAu);
}

TEST(ErrorTexts, GuidTexts) {
  EXPECT_EQ(GuidToWideString(Common::Guid{}), L"00000000-0000-0000-0000-000000000000");
  Common::Guid guid{0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
  EXPECT_EQ(GuidToWideString(guid), L"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
}

TEST(PrellService, Description) {
  const std::unique_ptr<CustomAction::ServiceImpl> service = MakePrellService(17);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->Description().install, 17u);
  EXPECT_EQ(service->Description().name, L"Prell");
  EXPECT_TRUE(service->Description().unused_text.empty());
  const GUID zero{};
  EXPECT_EQ(std::memcmp(&service->Description().unused_id, &zero, sizeof zero), 0);
}

}  // namespace
