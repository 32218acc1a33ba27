// The installer support functions that need no installation: the line formatter and the last-error text.
#include "inst_supp/msi_supp/msi_api.h"

#include <msiquery.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/override.h"

namespace {

TEST(FormatLine, PlaceholdersAndTheBufferBound) {
  std::wstring line;
  ASSERT_TRUE(msi_api::format_line(line, L"TAVRIX:%s: %d %u", L"getprop", -3, 4000000000u));
  EXPECT_EQ(line, L"TAVRIX:getprop: -3 4000000000");
  const std::wstring longest(msi_api::kLineCapacity - 1, L'x');
  ASSERT_TRUE(msi_api::format_line(line, L"%s", longest.c_str()));
  EXPECT_EQ(line, longest);
  line = L"untouched";
  EXPECT_FALSE(msi_api::format_line(line, L"%s!", longest.c_str()));
  EXPECT_EQ(line, L"untouched");
  ASSERT_TRUE(msi_api::format_line(line, L"%p", reinterpret_cast<void*>(0xABCD)));
  EXPECT_NE(line.find(L"ABCD"), std::wstring::npos) << std::string(line.begin(), line.end());
}

// The last error record as the installer would keep it.
MSIHANDLE g_last_record = 0;
// A result in place of the installer's for the first and the second formatting call; 0: the installer's own.
UINT g_format_results[2] = {};
int g_format_call = 0;

MSIHANDLE WINAPI FakeLastErrorRecord() { return g_last_record; }

UINT WINAPI FakeFormatRecord(MSIHANDLE install, MSIHANDLE record, LPWSTR buffer, LPDWORD size) {
  const UINT forced = g_format_results[g_format_call++ % 2];
  return forced != 0 ? forced : MsiFormatRecordW(install, record, buffer, size);
}

class MsiAPIErrorTest : public testing::Test {
 protected:
  void SetUp() override {
    msi_api::detail::g_installer_calls.get_last_error_record = &FakeLastErrorRecord;
    msi_api::detail::g_installer_calls.format_record = &FakeFormatRecord;
  }

  static std::wstring WithRecord(const wchar_t* text, UINT first_result = 0, UINT second_result = 0) {
    g_last_record = 0;
    if (text != nullptr) {
      g_last_record = MsiCreateRecord(2);
      MsiRecordSetStringW(g_last_record, 0, text);
      MsiRecordSetStringW(g_last_record, 1, L"2203");
    }
    g_format_results[0] = first_result;
    g_format_results[1] = second_result;
    g_format_call = 0;
    return MsiAPIError();
  }

 private:
  native_testing::Override<msi_api::detail::InstallerCalls> saved_{msi_api::detail::g_installer_calls};
};

TEST_F(MsiAPIErrorTest, TextOfTheLastRecord) {
  EXPECT_EQ(WithRecord(nullptr), L"");
  EXPECT_EQ(WithRecord(L"Database error [1]."), L"MsiAPIError: Database error 2203.");
  EXPECT_EQ(WithRecord(L"Database error [1].", 0, ERROR_INVALID_PARAMETER),
            L"MsiAPIError: MsiFormatMessage failed with err = 87");
  EXPECT_EQ(WithRecord(L"Database error [1].", ERROR_INVALID_HANDLE), L"");
}

}  // namespace
