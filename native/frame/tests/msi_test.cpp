#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "frame/tests/support.h"

namespace {

// msiexec writes its log in UTF-16 or in the ANSI code page; either way the ASCII text is kept.
std::string ReadLog(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
    }
    return text;
  }
  return bytes;
}

TEST(Installer, PackageRunsItsCustomActionsAndIsRemoved) {
  const std::wstring folder = frame_test::ProgramFolder();
  const std::wstring package = folder + L"\\frame_probe.msi";
  const std::wstring install_log = folder + L"\\frame_probe-install.log";
  const std::wstring remove_log = folder + L"\\frame_probe-remove.log";
  DeleteFileW(install_log.c_str());
  DeleteFileW(remove_log.c_str());

  const auto install = frame_test::Run(L"msiexec.exe /i \"" + package + L"\" /qn /l*v \"" + install_log +
                                       L"\" PROBE_VALUE=from-the-command-line");
  const std::string installed = ReadLog(install_log);
  ASSERT_EQ(install.exit_code, 0u) << installed;
  EXPECT_NE(installed.find("FrameProbeImmediate: PROBE_VALUE=from-the-command-line"), std::string::npos)
      << installed;
  EXPECT_NE(installed.find("FrameProbeDeferred: CustomActionData=probe=from-the-command-line"),
            std::string::npos)
      << installed;
  EXPECT_EQ(MsiQueryProductStateW(FRAME_PROBE_PRODUCT_CODE), INSTALLSTATE_DEFAULT);

  const auto remove =
      frame_test::Run(L"msiexec.exe /x \"" + package + L"\" /qn /l*v \"" + remove_log + L"\"");
  const std::string removed = ReadLog(remove_log);
  EXPECT_EQ(remove.exit_code, 0u) << removed;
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
  const std::string text = ReadLog(log);
  EXPECT_EQ(install.exit_code, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << text;
  EXPECT_NE(text.find("FrameProbeImmediate: PROBE_VALUE="), std::string::npos) << text;
  EXPECT_EQ(MsiQueryProductStateW(FRAME_PROBE_PRODUCT_CODE), INSTALLSTATE_UNKNOWN);
}

}  // namespace
