#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/error.h"
#include "file/detail/file_api.h"
#include "file/windows/ntfs_struct.h"
#include "testing/override.h"
#include "winex_test_support.h"

namespace {

using Common::Error;
using Common::NtObjectName;
using Common::SecurityInfoSet;
using Common::detail::g_file_calls;

TEST(NtObjectName, NtPaths) {
  const struct {
    const wchar_t* path;
    const wchar_t* nt_path;
  } cases[] = {
      {L"C:\\dir", L"\\??\\C:\\dir"},
      {L"\\\\server\\share\\dir", L"\\??\\UNC\\server\\share\\dir"},
      {L"\\\\?\\C:\\x", L"\\??\\C:\\x"},
      {L"\\\\?\\UNC\\server\\share", L"\\??\\UNC\\server\\share"},
      {L"\\Device\\HarddiskVolume1\\x", L"\\Device\\HarddiskVolume1\\x"},
      {L"\\device\\HarddiskVolume1\\x", L"\\??\\\\device\\HarddiskVolume1\\x"},
      {L"relative", L"\\??\\relative"},
  };
  for (const auto& c : cases) {
    NtObjectName name(c.path);
    EXPECT_EQ(name.Path(), c.nt_path) << winex_test::Narrow(c.path);
    const OBJECT_ATTRIBUTES* attributes = name.Attributes();
    EXPECT_EQ(attributes->Length, sizeof(OBJECT_ATTRIBUTES));
    EXPECT_EQ(attributes->Attributes, 0x240u);
    EXPECT_EQ(attributes->RootDirectory, nullptr);
    ASSERT_NE(attributes->ObjectName, nullptr);
    EXPECT_EQ(attributes->ObjectName->Length, 2 * std::wcslen(c.nt_path));
    EXPECT_EQ(attributes->ObjectName->MaximumLength, attributes->ObjectName->Length);
    EXPECT_EQ(std::wstring(attributes->ObjectName->Buffer, attributes->ObjectName->Length / 2), c.nt_path);
  }
  EXPECT_EQ(sizeof(OBJECT_ATTRIBUTES), sizeof(void*) == 8 ? 48u : 24u);
}

// Each part's descriptor is its class byte repeated class + 1 times; the SACL cannot be read.
BOOL WINAPI FakeGetSecurity(LPCWSTR, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR buffer, DWORD size,
                            LPDWORD needed) {
  if (info == SACL_SECURITY_INFORMATION) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  *needed = info + 1;
  if (size < info + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memset(buffer, static_cast<int>(info), info + 1);
  return TRUE;
}

std::vector<DWORD> g_applied;

BOOL WINAPI FakeSetSecurity(LPCWSTR, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR) {
  g_applied.push_back(info);
  if (info == GROUP_SECURITY_INFORMATION || info == OWNER_SECURITY_INFORMATION) {
    SetLastError(info == GROUP_SECURITY_INFORMATION ? ERROR_ACCESS_DENIED : ERROR_INVALID_OWNER);
    return FALSE;
  }
  return TRUE;
}

struct SecurityScope {
  SecurityScope() {
    g_file_calls.get_file_security = FakeGetSecurity;
    g_file_calls.set_file_security = FakeSetSecurity;
    g_applied.clear();
  }
  native_testing::Override<Common::detail::FileCalls> api{g_file_calls};
};

TEST(SecurityInfoSet, CapturesWritesAndReadsTheBlob) {
  SecurityScope scope;
  SecurityInfoSet set;
  set.Capture(L"C:\\file");
  std::uint32_t size = 0;
  const auto blob = set.Write(size);
  // DACL (4) 5 bytes, group (2) 3, owner (1) 2, SACL none.
  const std::vector<std::uint8_t> expected = {5, 0, 0, 0, 4, 4, 4, 4, 4, 3, 0, 0, 0, 2, 2, 2,
                                              2, 0, 0, 0, 1, 1, 0, 0, 0, 0};
  ASSERT_EQ(size, expected.size());
  EXPECT_EQ(std::vector<std::uint8_t>(blob.get(), blob.get() + size), expected);

  SecurityInfoSet copy;
  ASSERT_TRUE(copy.Read(blob.get(), size));
  std::uint32_t copy_size = 0;
  const auto again = copy.Write(copy_size);
  EXPECT_EQ(std::vector<std::uint8_t>(again.get(), again.get() + copy_size), expected);
  EXPECT_EQ(copy.Entries()[3].descriptor, nullptr);

  SecurityInfoSet cut;
  EXPECT_FALSE(cut.Read(blob.get(), size - 1));
  for (const auto& entry : cut.Entries()) EXPECT_EQ(entry.size, 0u);
}

TEST(SecurityInfoSet, ApplyGoesOnAndReportsTheFirstFailure) {
  SecurityScope scope;
  SecurityInfoSet set;
  set.Capture(L"C:\\file");
  const Error error = set.Apply(L"C:\\file");
  EXPECT_EQ(g_applied, (std::vector<DWORD>{DACL_SECURITY_INFORMATION, GROUP_SECURITY_INFORMATION,
                                           OWNER_SECURITY_INFORMATION}));
  EXPECT_EQ(Error::GetCode(error), 0x40014u);
  EXPECT_EQ(winex_test::WindowsCause(error), 0x80070000u | ERROR_ACCESS_DENIED);
  const wchar_t* path = error.Record()->kind->GetWideTextField(error.Record(), "path");
  EXPECT_STREQ(path, L"C:\\file");
}

TEST(SecurityInfoSet, RealFileRoundTrip) {
  wchar_t folder[MAX_PATH], name[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  GetTempFileNameW(folder, L"sec", 0, name);
  SecurityInfoSet set;
  set.Capture(name);
  EXPECT_GT(set.Entries()[0].size, 0u);  // the DACL
  EXPECT_FALSE(set.Apply(name));
  DeleteFileW(name);
}

}  // namespace
