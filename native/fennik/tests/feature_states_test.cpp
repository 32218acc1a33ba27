// The feature walk in installer sessions over the support library's queries package: during an install, a
// full removal, and with its feature of level 0 that stays absent.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include "fennik/feature_states.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "testing/msi/session.h"

namespace {

using inst_supp_test::Session;

std::wstring Package() { return frame_test::ProgramFolder() + L"\\inst_supp_queries.msi"; }

INSTALLSTATE Installed(MSIHANDLE install, const wchar_t* feature, INSTALLSTATE& action) {
  INSTALLSTATE installed = INSTALLSTATE_DEFAULT;
  EXPECT_EQ(MsiGetFeatureStateW(install, feature, &installed, &action), 0u);
  return installed;
}

TEST(FeatureStates, InstallRemovalAndAFeatureThatStaysAbsent) {
  if (MsiQueryProductStateW(INST_SUPP_QUERIES_MSI_PRODUCT_CODE) == INSTALLSTATE_DEFAULT) {
    frame_test::Run(L"msiexec.exe /x \"" + Package() + L"\" /qn");
  }
  {
    Session install(Package(), {});
    INSTALLSTATE action = INSTALLSTATE_DEFAULT;
    EXPECT_EQ(Installed(install.handle(), L"Optional", action), INSTALLSTATE_ABSENT);
    EXPECT_EQ(action, INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(Installed(install.handle(), L"Main", action), INSTALLSTATE_ABSENT);
    EXPECT_EQ(action, INSTALLSTATE_LOCAL);
    EXPECT_FALSE(AreAllFeaturesAbsent(install.handle()));
  }
  {
    // Nothing to install: Main turned off as well, both absent and staying so.
    Session nothing(Package(), {{L"REMOVE", L"ALL"}});
    EXPECT_TRUE(AreAllFeaturesAbsent(nothing.handle()));
  }
  const auto installed = frame_test::Run(L"msiexec.exe /i \"" + Package() + L"\" /qn");
  ASSERT_EQ(installed.exit_code, 0u) << installed.output;
  {
    Session repair(Package(), {});
    EXPECT_FALSE(AreAllFeaturesAbsent(repair.handle()));  // Main local, staying
  }
  {
    Session removal(Package(), {{L"REMOVE", L"ALL"}});
    INSTALLSTATE action = INSTALLSTATE_DEFAULT;
    EXPECT_EQ(Installed(removal.handle(), L"Main", action), INSTALLSTATE_LOCAL);
    EXPECT_EQ(action, INSTALLSTATE_ABSENT);
    EXPECT_TRUE(AreAllFeaturesAbsent(removal.handle()));
  }
  frame_test::Run(L"msiexec.exe /x \"" + Package() + L"\" /qn");
  EXPECT_NE(MsiQueryProductStateW(INST_SUPP_QUERIES_MSI_PRODUCT_CODE), INSTALLSTATE_DEFAULT);
  // Without a database the query fails and its exception goes on.
  EXPECT_THROW(AreAllFeaturesAbsent(0), msier::query_openview);
}

}  // namespace
