// The simple database over a running installation's database: the package's actions run by msiexec, their
// lines read back from its log.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <string>

#include "frame/tests/support.h"

namespace {

TEST(SimpleDbSession, ActionReadsAndChangesTheSessionDatabase) {
  const std::wstring folder = frame_test::ProgramFolder();
  const std::wstring package = folder + L"\\simple_database_session.msi";
  const std::wstring log = folder + L"\\simple_database_session.log";
  DeleteFileW(log.c_str());
  const auto install = frame_test::Run(L"msiexec.exe /i \"" + package + L"\" /qn /l*v \"" + log + L"\"");
  const std::string text = frame_test::ReadInstallerLog(log);
  EXPECT_EQ(install.exit_code, 0u) << text;
  EXPECT_NE(text.find("simple-database: components SessionFile"), std::string::npos) << text;
  EXPECT_NE(text.find("simple-database: added row reads added"), std::string::npos) << text;
  const auto remove = frame_test::Run(L"msiexec.exe /x \"" + package + L"\" /qn");
  EXPECT_EQ(remove.exit_code, 0u) << remove.output;
  EXPECT_NE(MsiQueryProductStateW(SIMPLE_DATABASE_SESSION_PRODUCT), INSTALLSTATE_DEFAULT);
}

}  // namespace
