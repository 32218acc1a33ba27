// fennik_proxy in real installations of its test package, driven by the tests' installer driver: the cache
// made, one entry forwarded by an immediate and by a deferred action, the cache removed; a deferred 1602; and
// fennik.dll itself behind the proxy.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "frame/tests/support.h"

namespace {

std::wstring Bin(const std::wstring& name) { return frame_test::ProgramFolder() + L"\\" + name; }

std::wstring CacheFolder() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + PROXY_INSTALL_PRODUCT_CODE;
}

frame_test::Finished Install(const std::wstring& package, const std::wstring& properties = L"") {
  frame_test::Finished finished =
      frame_test::Run(L"\"" + Bin(L"inst_supp_msi_driver.exe") + L"\" \"" + Bin(package) + L"\" " + properties);
  if (MsiQueryProductStateW(PROXY_INSTALL_PRODUCT_CODE) == INSTALLSTATE_DEFAULT) {
    frame_test::Run(L"msiexec.exe /x \"" + Bin(package) + L"\" /qn");
  }
  return finished;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ProxyInstall, ForwardsImmediateAndDeferredAndRemovesTheCache) {
  const frame_test::Finished run = Install(L"fennik_proxy_install.msi");
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  EXPECT_EQ(Count(run.output, "stub fennik: EsxUseInstanceUuidInstall 42"), 2u) << run.output;
  EXPECT_EQ(GetFileAttributesW(CacheFolder().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(ProxyInstall, DeferredCancelEndsTheInstallation) {
  const frame_test::Finished run = Install(L"fennik_proxy_install.msi", L"SCENARIO=cancel");
  EXPECT_EQ(run.exit_code, 1602u) << run.output;
  EXPECT_EQ(Count(run.output, "stub fennik: DisableCancel 42"), 1u) << run.output;
  EXPECT_NE(MsiQueryProductStateW(PROXY_INSTALL_PRODUCT_CODE), INSTALLSTATE_DEFAULT);
}

TEST(ProxyInstall, ForwardsToFennik) {
  const frame_test::Finished run = Install(L"fennik_proxy_install_real.msi");
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  EXPECT_EQ(GetFileAttributesW(CacheFolder().c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
