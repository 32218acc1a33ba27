/*
 * Installs and removes the probe package through msiexec, and checks each run by its exit code,
 * its installer log and the product state Windows Installer reports. The log is where the custom
 * actions leave what they saw. The first test needs its own removal to succeed, since both tests
 * use the same product code and the second expects it to end up absent.
 */
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <string>

#include "frame/tests/support.h"

namespace {

TEST(Installer, PackageRunsItsCustomActionsAndIsRemoved) {
  const std::wstring folder = frame_test::ProgramFolder();
  const std::wstring package = folder + L"\\frame_probe.msi";
  const std::wstring install_log = folder + L"\\frame_probe-install.log";
  const std::wstring remove_log = folder + L"\\frame_probe-remove.log";
  // Old logs go first, so a line from an earlier run cannot satisfy the searches below.
  DeleteFileW(install_log.c_str());
  DeleteFileW(remove_log.c_str());

  const auto install = frame_test::Run(L"msiexec.exe /i \"" + package + L"\" /qn /l*v \"" + install_log +
                                       L"\" PROBE_VALUE=from-the-command-line");
  const std::string installed = frame_test::ReadInstallerLog(install_log);
  ASSERT_EQ(install.exit_code, 0u) << installed;
  EXPECT_NE(installed.find("FrameProbeImmediate: PROBE_VALUE=from-the-command-line"), std::string::npos)
      << installed;
  // The immediate action put "probe=" before the value and stored it in the property named after
  // the deferred action, which receives it as CustomActionData.
  EXPECT_NE(installed.find("FrameProbeDeferred: CustomActionData=probe=from-the-command-line"),
            std::string::npos)
      << installed;
  EXPECT_EQ(MsiQueryProductStateW(FRAME_PROBE_PRODUCT_CODE), INSTALLSTATE_DEFAULT);

  const auto remove =
      frame_test::Run(L"msiexec.exe /x \"" + package + L"\" /qn /l*v \"" + remove_log + L"\"");
  const std::string removed = frame_test::ReadInstallerLog(remove_log);
  EXPECT_EQ(remove.exit_code, 0u) << removed;
  // The immediate action must not run on removal, where no PROBE_VALUE is passed and it would
  // return a failure.
  EXPECT_EQ(removed.find("FrameProbeImmediate:"), std::string::npos) << removed;
  EXPECT_EQ(MsiQueryProductStateW(FRAME_PROBE_PRODUCT_CODE), INSTALLSTATE_UNKNOWN);
}

TEST(Installer, FailingCustomActionFailsTheInstallWith1603) {
  // Without PROBE_VALUE the immediate action fails, and the package is not left installed.
  const std::wstring folder = frame_test::ProgramFolder();
  const std::wstring log = folder + L"\\frame_probe-fail.log";
  DeleteFileW(log.c_str());
  const auto install =
      frame_test::Run(L"msiexec.exe /i \"" + folder + L"\\frame_probe.msi\" /qn /l*v \"" + log + L"\"");
  const std::string text = frame_test::ReadInstallerLog(log);
  EXPECT_EQ(install.exit_code, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << text;
  // The action logs before it tests for an empty value, so this line shows that it ran and was
  // what failed.
  EXPECT_NE(text.find("FrameProbeImmediate: PROBE_VALUE="), std::string::npos) << text;
  EXPECT_EQ(MsiQueryProductStateW(FRAME_PROBE_PRODUCT_CODE), INSTALLSTATE_UNKNOWN);
}

}  // namespace
