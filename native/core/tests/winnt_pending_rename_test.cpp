// The deletion at the next start of the system, as the prefix's Session Manager key records it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "file/windows/winnt_dir_requests.h"
#include "winnt_dir_test_support.h"

namespace {

constexpr char kSessionManager[] = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager";

std::string RegQuery() {
  std::string output;
  const std::string command =
      std::string("reg query \"") + kSessionManager + "\" /v PendingFileRenameOperations 2>&1";
  if (FILE* pipe = _popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    _pclose(pipe);
  }
  return output;
}

// Removes the value at the end of the test.
struct PendingValueScope {
  ~PendingValueScope() {
    std::system(
        (std::string("reg delete \"") + kSessionManager + "\" /v PendingFileRenameOperations /f >NUL 2>&1")
            .c_str());
  }
};

TEST(WinntPendingRename, DeletionOfADriveFileWithoutTarget) {
  PendingValueScope scope;
  auto dir = winnt_test::OpenNtDir(L"C:\\windows");
  ASSERT_NE(dir, nullptr);
  Common::PendingRenameRequest request;
  request.source = L"C:\\a.tmp";
  dir->IOCTL(&request);
  EXPECT_EQ(winnt_test::CodeOf(*dir), 0u);
  const std::string value = RegQuery();
  EXPECT_NE(value.find("C:\\a.tmp"), std::string::npos) << value;

  Common::PendingRenameRequest rename;
  rename.source = L"b.tmp";  // against the directory
  rename.target = L"c.tmp\\";
  dir->IOCTL(&rename);
  EXPECT_EQ(winnt_test::CodeOf(*dir), 0u);
  const std::string both = RegQuery();
  EXPECT_NE(both.find("C:\\windows\\b.tmp"), std::string::npos) << both;
  EXPECT_NE(both.find("C:\\windows\\c.tmp"), std::string::npos) << both;
}

}  // namespace
