// Installations of brovin's install package through the tests' installer driver (Wine's installer, 32-bit
// custom actions): the custom-action data store made by CADataInit, read in the deferred phase through
// "[MsiSuppCustomActionData]" and deleted by CADataDone as the commit action, or as the rollback action after a
// failing deferred step; CADataDone alone deletes nothing. The related-product query against the installed
// package.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/installed_products.h"
#include "testing/folders.h"
#include "testing/msi/installer_run.h"
#include "testing/msi/session.h"

namespace {

inst_supp_test::Package Package() { return inst_supp_test::TestPackage(L"brovin_install.msi", INSTALL_PRODUCT_CODE); }

// The path the probe reported for the store, and whether the file existed then.
struct ProbeSeen {
  std::string path;
  bool exists = false;
};

ProbeSeen Probe(const inst_supp_test::Installation& run) {
  for (const std::string& entry : run.entries) {
    if (!entry.starts_with("probe: store [")) continue;
    const std::size_t end = entry.find("] exists=");
    return {entry.substr(14, end - 14), entry.ends_with("exists=1")};
  }
  return {};
}

std::string ReadBytes(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool Ran(const inst_supp_test::Installation& run, const std::string& action) {
  return run.output.find("Action start [Time]: " + action + ".") != std::string::npos;
}

// BROVIN_STORE_COPY (set by store_peers.py): where the probe copies the store for the Linux readers, kept.
std::wstring CopyPath() {
  wchar_t given[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"BROVIN_STORE_COPY", given, MAX_PATH) != 0) return given;
  return native_testing::TempFolder() + L"\\brovin_store_copy.xml";
}

class BrovinInstall : public testing::Test {
 protected:
  static void SetUpTestSuite() { inst_supp_test::RemoveIfInstalled(Package()); }
  void TearDown() override {
    if (GetEnvironmentVariableW(L"BROVIN_STORE_COPY", nullptr, 0) == 0) DeleteFileW(copy_.c_str());
  }
  std::wstring copy_ = CopyPath();
};

TEST_F(BrovinInstall, TheStoreLivesThroughTheDeferredPhaseAndCommitDeletesIt) {
  const inst_supp_test::Installation run = inst_supp_test::Install(Package(), L"PROBE_COPY=\"" + copy_ + L"\"");
  ASSERT_EQ(run.result, 0u) << run.output;
  const ProbeSeen seen = Probe(run);
  ASSERT_FALSE(seen.path.empty()) << run.output;
  EXPECT_TRUE(seen.exists) << run.output;
  EXPECT_TRUE(Ran(run, "CADataDoneCommitCA")) << run.output;
  EXPECT_FALSE(Ran(run, "CADataDoneRollbackCA")) << run.output;
  EXPECT_FALSE(Exists(seen.path)) << run.output;
  const std::string copied = ReadBytes(copy_);
  EXPECT_NE(copied.find("<property name=\"ProductShortName\">brovin-install-tests</property>"), std::string::npos)
      << copied;
}

TEST_F(BrovinInstall, AFailingDeferredStepEndsWithTheStoreDeletedByTheRollbackAction) {
  const inst_supp_test::Installation run = inst_supp_test::Install(Package(), L"PROBE_CODE=1603");
  EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << run.output;
  const ProbeSeen seen = Probe(run);
  ASSERT_FALSE(seen.path.empty()) << run.output;
  EXPECT_TRUE(Ran(run, "CADataDoneRollbackCA")) << run.output;
  EXPECT_FALSE(Ran(run, "CADataDoneCommitCA")) << run.output;
  EXPECT_FALSE(Exists(seen.path)) << run.output;
}

TEST_F(BrovinInstall, CADataDoneWithoutAStoreSucceedsAndLeavesNothing) {
  const inst_supp_test::Installation run = inst_supp_test::Install(Package(), L"SCENARIO=alone");
  EXPECT_EQ(run.result, 0u) << run.output;
  EXPECT_TRUE(Ran(run, "CADataDoneCommitCA")) << run.output;
  EXPECT_TRUE(Probe(run).path.empty()) << run.output;
  EXPECT_TRUE(inst_supp_test::SupportLines(run).empty()) << run.output;
}

// Run as a deferred action its mode check reports, and the action goes on to the store (which refuses the
// properties there, so 1603, which the package ignores).
TEST_F(BrovinInstall, CADataInitDeferredReportsItsModeAndGoesOn) {
  const std::wstring log = native_testing::TempFolder() + L"\\brovin_assert.log";
  DeleteFileW(log.c_str());
  SetEnvironmentVariableW(L"QUENLOR_SAFE_ASSERT", L"log");
  SetEnvironmentVariableW(L"QUENLOR_SAFE_ASSERT_LOGFILE", log.c_str());
  const inst_supp_test::Installation run = inst_supp_test::Install(Package(), L"SCENARIO=deferred");
  SetEnvironmentVariableW(L"QUENLOR_SAFE_ASSERT", nullptr);
  SetEnvironmentVariableW(L"QUENLOR_SAFE_ASSERT_LOGFILE", nullptr);
  EXPECT_EQ(run.result, 0u) << run.output;
  const std::string reported = ReadBytes(log);
  DeleteFileW(log.c_str());
  EXPECT_NE(reported.find("MsiGetMode(Install, MSIRUNMODE_SCHEDULED)==0"), std::string::npos) << reported;
  EXPECT_EQ(reported.find("MsiGetMode(Install, MSIRUNMODE_COMMIT)==0"), std::string::npos) << reported;
  EXPECT_NE(reported.find("cadata_supp"), std::string::npos) << reported;
}

// The related-product query against the installed package, then without it.
TEST_F(BrovinInstall, DetectInstalledProductFindsTheInstalledRelatedProduct) {
  const inst_supp_test::Package package = Package();
  ASSERT_EQ(frame_test::Run(L"msiexec.exe /i \"" + package.path + L"\" /qn SCENARIO=alone").exit_code, 0u);
  std::wstring product = L"unset";
  {
    inst_supp_test::Session session(native_testing::ProgramFolder() + L"\\brovin_session.msi", {}, false);
    DetectInstalledProduct(session.handle(), INSTALL_UPGRADE_CODE, product);
    EXPECT_EQ(product, INSTALL_PRODUCT_CODE);
    const std::vector<std::string> lines = session.TakeLines();
    EXPECT_TRUE(inst_supp_test::HasLine(lines, "TAVRIX:DetectInstalledProduct: completed with product code '" +
                                                   Common::WideToUtf8(INSTALL_PRODUCT_CODE) + "'"));
  }
  inst_supp_test::RemoveIfInstalled(package);
}

}  // namespace
