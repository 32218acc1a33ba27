#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "frame/tests/support.h"

namespace {

class Registry : public testing::Test {
 protected:
  void SetUp() override {
    path_ = L"Software\\dirlink-frame\\unit-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                              nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    if (key_ != nullptr) {
      RegCloseKey(key_);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }

  std::wstring path_;
  HKEY key_ = nullptr;
};

TEST_F(Registry, ValuesAreReadBackWithTheirTypesAndSeenByRegQuery) {
  const std::wstring text = L"C:\\Program Files\\dirlink";
  ASSERT_EQ(RegSetValueExW(key_, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const DWORD number = 0x12345678;
  ASSERT_EQ(
      RegSetValueExW(key_, L"Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
      ERROR_SUCCESS);

  wchar_t read_text[MAX_PATH];
  DWORD size = sizeof read_text;
  ASSERT_EQ(
      RegGetValueW(HKEY_CURRENT_USER, path_.c_str(), L"InstallDir", RRF_RT_REG_SZ, nullptr, read_text, &size),
      ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(read_text), text);
  DWORD read_number = 0;
  size = sizeof read_number;
  ASSERT_EQ(
      RegGetValueW(HKEY_CURRENT_USER, path_.c_str(), L"Port", RRF_RT_REG_DWORD, nullptr, &read_number, &size),
      ERROR_SUCCESS);
  EXPECT_EQ(read_number, number);
  // A value asked for with the wrong type is refused, not converted.
  size = sizeof read_text;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, path_.c_str(), L"Port", RRF_RT_REG_SZ, nullptr, read_text, &size),
            ERROR_UNSUPPORTED_TYPE);

  const auto query = frame_test::Run(L"reg.exe query \"HKCU\\" + path_ + L"\"");
  EXPECT_EQ(query.exit_code, 0u) << query.output;
  EXPECT_NE(query.output.find("InstallDir"), std::string::npos) << query.output;
  EXPECT_NE(query.output.find("C:\\Program Files\\dirlink"), std::string::npos) << query.output;
  EXPECT_NE(query.output.find("0x12345678"), std::string::npos) << query.output;
}

TEST_F(Registry, DeletedKeyIsGone) {
  RegCloseKey(key_);
  key_ = nullptr;
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()), ERROR_SUCCESS);
  HKEY reopened = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ, &reopened), ERROR_FILE_NOT_FOUND);
}

// Copies of handle over a stretch of the stack below this frame, where a call made next keeps its locals.
__attribute__((noinline)) void LeaveOnTheStack(HKEY handle) {
  volatile HKEY copies[2048];
  for (auto& copy : copies) copy = handle;
}

// Wine answers the start of a Linux program with stale handles (testing/linux_run.h): a key whose handle lies
// where that start keeps its locals stays open while a link is made and removed by Linux programs.
TEST_F(Registry, LinuxProgramsLeaveTheOpenKeysAlone) {
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  const std::wstring target = frame_test::ProgramFolder() + L"link-target." + pid;
  const std::wstring link = frame_test::ProgramFolder() + L"link." + pid;
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  LeaveOnTheStack(key_);
  EXPECT_TRUE(frame_test::MakeLinuxLink(target, link));
  LeaveOnTheStack(key_);
  frame_test::RemoveLinuxLink(link);
  EXPECT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(RemoveDirectoryW(target.c_str()));
}

}  // namespace
