// fennik_proxy in real installations of its test package, driven by the tests' installer driver: the cache
// made, one entry forwarded by an immediate and by a deferred action, the cache removed; a deferred 1602; and
// fennik.dll itself behind the proxy.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "frame/tests/support.h"
#include "inst_supp/msi_api/product.h"

namespace {

std::wstring Bin(const std::wstring& name) {
  return frame_test::ProgramFolder() + L"\\" + name;
}

std::wstring CacheFolder() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + PROXY_INSTALL_PRODUCT_CODE;
}

void Uninstall(const std::wstring& package) {
  if (MsiQueryProductStateW(PROXY_INSTALL_PRODUCT_CODE) == INSTALLSTATE_DEFAULT) {
    frame_test::Run(L"msiexec.exe /x \"" + Bin(package) + L"\" /qn");
  }
}

frame_test::Finished Install(const std::wstring& package, const std::wstring& properties = L"",
                             bool keep = false) {
  frame_test::Finished finished = frame_test::Run(L"\"" + Bin(L"native_testing_msi_driver.exe") + L"\" \"" +
                                                  Bin(package) + L"\" " + properties);
  if (!keep) Uninstall(package);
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

// The product wrapper over the installed package.
TEST(ProxyInstall, InstalledProductAnswers) {
  ASSERT_EQ(Install(L"fennik_proxy_install.msi", L"", true).exit_code, 0u);
  auto product = MsiApi::CreateProduct();
  EXPECT_EQ(product->GetProductState(PROXY_INSTALL_PRODUCT_CODE), INSTALLSTATE_DEFAULT);
  EXPECT_EQ(product->GetInfo(PROXY_INSTALL_PRODUCT_CODE, L"VersionString"), L"1.0.0");
  const std::wstring local = product->GetInfo(PROXY_INSTALL_PRODUCT_CODE, L"LocalPackage");
  EXPECT_NE(GetFileAttributesW(local.c_str()), INVALID_FILE_ATTRIBUTES);
  std::wstring path;
  EXPECT_EQ(
      product->GetComponentPath(PROXY_INSTALL_PRODUCT_CODE, L"{2E8B4D17-6F3A-4C59-9D0E-7A1B3C5F8E42}", path),
      INSTALLSTATE_LOCAL);
  EXPECT_TRUE(path.ends_with(L"\\dirlink-proxy-installs\\cache_libssl10.bin")) << path.size();
  EXPECT_EQ(
      product->GetComponentPath(PROXY_INSTALL_PRODUCT_CODE, L"{00000000-0000-0000-0000-0000000000AA}", path),
      INSTALLSTATE_UNKNOWN);
  EXPECT_EQ(path, L"");
  Uninstall(L"fennik_proxy_install.msi");
}

}  // namespace
