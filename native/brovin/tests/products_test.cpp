// brovin's product checks against products really installed under Wine: two earlier versions sharing one
// upgrade code ("Old & One" 18.1.41198 with its folder, "Old & Two" 18.2.0.5 installed without an
// InstallLocation), installed before the cases and removed after. The actions run on sessions of copies of the
// test package whose Upgrade and RestrictedProducts rows each case writes.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "brovin/tests/sessions.h"
#include "frame/tests/support.h"
#include "inst_supp/Tavrix/source/customactions/upgrade/upgrade_actions.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "testing/folders.h"
#include "testing/msi/installer_run.h"
#include "testing/msi/session.h"

namespace {

using namespace brovin_test;
using Lines = std::vector<std::string>;

// The packages of the earlier versions are expected beside the test program; the key is the last
// part of their file names.
std::wstring Earlier(const wchar_t* key) {
  return native_testing::ProgramFolder() + L"\\brovin_earlier_" + key + L".msi";
}

// The key spans all three columns, so one upgrade code can have several version ranges. The two
// version columns may be null, the upgrade code may not.
const std::wstring kRestrictedTable =
    L"CREATE TABLE `RestrictedProducts` (`UpgradeCode` CHAR(38) NOT NULL, `VersionMin` CHAR(20), `VersionMax` "
    L"CHAR(20) PRIMARY KEY `UpgradeCode`, `VersionMin`, `VersionMax`)";

// The row is for the upgrade code shared by both earlier products. Attributes is a numeric column
// and is written without quotes: 0x300 becomes 768 in the statement.
std::wstring UpgradeRow(const std::wstring& low, const std::wstring& high, int attributes, const wchar_t* property) {
  return L"INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('" +
         std::wstring(EARLIER_UPGRADE_CODE) + L"', '" + low + L"', '" + high + L"', " + std::to_wstring(attributes) +
         L", '" + property + L"')";
}

// The code is a parameter here, unlike in UpgradeRow, because one case needs a code that no
// installed product has.
std::wstring RestrictedRow(const std::wstring& code, const std::wstring& low, const std::wstring& high) {
  return L"INSERT INTO `RestrictedProducts` (`UpgradeCode`, `VersionMin`, `VersionMax`) VALUES ('" + code + L"', '" +
         low + L"', '" + high + L"')";
}

// The nil branch's UPGRADE_MODE of the process's store; "-" when it has none.
std::wstring StoredUpgradeMode(MSIHANDLE install) {
  std::unique_ptr<CustomActionData> store(CustomActionData::Open(install, GUID{}));
  std::wstring value = L"-";
  // A missing store and a missing property both give "-", which keeps them apart from a flag that
  // is present but empty.
  if (store == nullptr || !store->GetProperty(L"UPGRADE_MODE", value)) return L"-";
  return value;
}

// The store belongs to the process and outlives a session. A flag left by one case would make the
// next one look like an upgrade, so cases that set it clear it again.
void ClearStoredUpgradeMode(MSIHANDLE install) {
  std::unique_ptr<CustomActionData> store(CustomActionData::Open(install, GUID{}));
  if (store != nullptr) store->RemoveProperty(L"UPGRADE_MODE");
}

bool Has(const Lines& lines, const std::string& text) { return inst_supp_test::HasLine(lines, text); }

// Both products stay installed for the whole suite, and the cases only read them. The one that
// moves a cached package away has to return it.
class Products : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Removes what an interrupted run may have left, so that both installations below start clean.
    TearDownTestSuite();
    RunOrFail(L"msiexec.exe /i \"" + Earlier(L"One") + L"\" /qn");
    // The second product gets no InstallLocation, which the case on the target folder needs as its
    // example of a product that cannot supply one.
    RunOrFail(L"msiexec.exe /i \"" + Earlier(L"Two") + L"\" /qn NO_LOCATION=1");
  }
  static void TearDownTestSuite() { RemoveProducts({EARLIER_ONE, EARLIER_TWO}); }
};

// Checks the premises of the other cases. If this one fails, for instance on a version string,
// failures further down are likely to follow from it.
TEST_F(Products, TheEarlierVersionsAreInstalledAsTheChecksExpect) {
  EXPECT_EQ(ProductInfo(EARLIER_ONE, L"ProductName"), L"Old & One");
  EXPECT_EQ(ProductInfo(EARLIER_ONE, L"VersionString"), L"18.1.41198");
  EXPECT_NE(ProductInfo(EARLIER_ONE, L"InstallLocation").find(L"brovin-earlier-One"), std::wstring::npos);
  EXPECT_EQ(ProductInfo(EARLIER_TWO, L"InstallLocation"), L"");
  // The cached package must be known, because a later case renames exactly this file.
  EXPECT_FALSE(ProductInfo(EARLIER_TWO, L"LocalPackage").empty());
}

TEST_F(Products, NothingRelatedInstalledPassesBothChecks) {
  // The range from 0.0.0 to 99.0.0 covers both earlier versions, so the checks can pass only
  // because the upgrade code belongs to neither product. The same code serves as the session's own
  // for the first check.
  auto session = OpenSession(NewPackage({kRestrictedTable, RestrictedRow(L"{3D9B1F47-6A2C-4E85-9B70-2C4E6A8D1F35}",
                                                                        L"0.0.0", L"99.0.0")}),
                             {{L"UpgradeCode", L"{3D9B1F47-6A2C-4E85-9B70-2C4E6A8D1F35}"}});
  EXPECT_EQ(Tavrix::DetectMsiMajorUpgradables(session->handle()), 0u);
  EXPECT_EQ(Tavrix::DetectRestrictedProducts(session->handle()), 0u);
  const Lines lines = session->TakeLines();
  // Compared as a whole, so an additional line, such as one naming a product, would fail the case.
  EXPECT_EQ(lines, (Lines{"DetectMsiMajorUpgradables: Started.",
                          "DetectMsiMajorUpgradables: `anonymous-namespace'::CheckingOperations::Execute: Done.",
                          "DetectMsiMajorUpgradables: Done.", "DetectRestrictedProducts: Started.",
                          "DetectRestrictedProducts: `anonymous-namespace'::CheckingOperations::Execute: Done.",
                          "DetectRestrictedProducts: Done."}));
  // Called again: already done.
  EXPECT_EQ(Tavrix::DetectRestrictedProducts(session->handle()), 0u);
  EXPECT_TRUE(Has(session->TakeLines(), "OperationWrap::Execute: already done 'DETECTRESTRICTEDPRODUCTSDONE'."));
}

TEST_F(Products, ARestrictedProductAtTheMaximumStopsTheInstallation) {
  auto session = OpenSession(NewPackage({kRestrictedTable, RestrictedRow(EARLIER_UPGRADE_CODE, L"18.0.0", L"18.1.41198")}),
                             {{L"ProductsRestrictedMsg", L"Remove these first:"}});
  EXPECT_EQ(Tavrix::DetectRestrictedProducts(session->handle()), static_cast<UINT>(ERROR_INSTALL_FAILURE));
  // The "&" of the product name is doubled, since Windows controls take a single one as the mark
  // of an access key. Only the first product is listed below the given heading.
  EXPECT_EQ(Property(*session, L"FatalErrorDetails"), L"Remove these first:\n  Old && One 18.1.41198\n\n\n");
  const Lines lines = session->TakeLines();
  EXPECT_TRUE(Has(lines, "CheckingOperations::Execute: Restrictions are not met: Remove these first:")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "DetectRestrictedProducts: Error occured: ")) << Joined(lines);
  EXPECT_EQ(lines.back(), "DetectRestrictedProducts: Done.");

  // The range begins at 18.3.0, above both installed versions, so the same upgrade code now passes
  // and no error detail is set.
  auto outside = OpenSession(NewPackage({kRestrictedTable, RestrictedRow(EARLIER_UPGRADE_CODE, L"18.3.0", L"19.0.0")}));
  EXPECT_EQ(Tavrix::DetectRestrictedProducts(outside->handle()), 0u);
  EXPECT_EQ(Property(*outside, L"FatalErrorDetails"), L"");
}

TEST_F(Products, ADamagedCachedPackageStopsTheMajorUpgrade) {
  auto session = OpenSession(NewPackage({}), {{L"UpgradeCode", EARLIER_UPGRADE_CODE},
                                              {L"PreviousVersionCorruptedMsg", L"The earlier version is damaged."}});
  // With both cached packages in place the check passes, so the failure further down can be put
  // down to the moved file.
  EXPECT_EQ(Tavrix::DetectMsiMajorUpgradables(session->handle()), 0u);
  const Lines found = session->TakeLines();
  EXPECT_TRUE(Has(found, "CompositeCheckerWithExistanceCheck::GetCachedPackage: Found at ")) << Joined(found);

  const std::wstring cached = ProductInfo(EARLIER_TWO, L"LocalPackage");
  const std::wstring away = cached + L".away";
  // Fatal, because without the move the second half would be checking an undamaged product.
  ASSERT_TRUE(MoveFileW(cached.c_str(), away.c_str()));
  // A session of its own with the same properties as the first; the missing file is the only
  // difference between the two.
  auto again = OpenSession(NewPackage({}), {{L"UpgradeCode", EARLIER_UPGRADE_CODE},
                                            {L"PreviousVersionCorruptedMsg", L"The earlier version is damaged."}});
  const UINT result = Tavrix::DetectMsiMajorUpgradables(again->handle());
  // Moved back before anything is checked, so that later cases and the final uninstallation find
  // the package whatever the result was.
  MoveFileW(away.c_str(), cached.c_str());
  EXPECT_EQ(result, static_cast<UINT>(ERROR_INSTALL_FAILURE));
  EXPECT_EQ(Property(*again, L"FatalErrorDetails"), L"The earlier version is damaged.");
  const Lines lines = again->TakeLines();
  EXPECT_TRUE(Has(lines, "GetCachedPackage: Failed to open file " + Common::WideToUtf8(cached) + ". Error: "))
      << Joined(lines);
  EXPECT_TRUE(Has(lines, "GetCachedPackage: The earlier version is damaged.")) << Joined(lines);
}

TEST_F(Products, UpgradeModeFromTheUpgradeTable) {
  // 0x300 is 0x100 plus 0x200: the minimum and the maximum both belong to the range. Both earlier
  // versions lie between 18.0.0 and 19.0.0.
  const std::wstring in_range = NewPackage({UpgradeRow(L"18.0.0", L"19.0.0", 0x300, L"OLDER")});
  auto session = OpenSession(in_range);
  EXPECT_EQ(Tavrix::DetectUpgradeMode(session->handle()), 0u);
  EXPECT_EQ(Property(*session, L"UPGRADE_MODE"), L"1");
  const std::wstring version = Property(*session, L"UPGRADED_PRODUCT_VERSION");
  // Either version is right, because both products match the row and the case does not depend on
  // which the installer lists first.
  EXPECT_TRUE(version == L"18.1.41198" || version == L"18.2.0.5") << Common::WideToUtf8(version);
  // The flag must be in two places: as a property of the session, and in the store, from which
  // actions of other sessions in this process can read it.
  EXPECT_EQ(StoredUpgradeMode(session->handle()), L"1");
  const Lines lines = session->TakeLines();
  EXPECT_TRUE(Has(lines, "DetectUpgradeMode: `anonymous-namespace'::IsUpgradeMode: Version of upgrading product is '" +
                             Common::WideToUtf8(version) + "'."))
      << Joined(lines);
  // A second call: the mark holds the search, UPGRADE_MODE answers, and the version stays.
  EXPECT_EQ(Tavrix::DetectUpgradeMode(session->handle()), 0u);
  EXPECT_EQ(Property(*session, L"UPGRADED_PRODUCT_VERSION"), version);
  EXPECT_TRUE(Has(session->TakeLines(), "IsUpgradeMode: UpgradeMode detected."));

  // Only detect: no upgrade, and the flag goes.
  auto detect = OpenSession(NewPackage({UpgradeRow(L"18.0.0", L"19.0.0", 0x302, L"OLDER")}));
  // 0x302 adds the bit 0x002 to the range bits, which marks a row that only detects. The products
  // are found as before but must not count as being upgraded.
  EXPECT_EQ(Tavrix::DetectUpgradeMode(detect->handle()), 0u);
  EXPECT_EQ(Property(*detect, L"UPGRADE_MODE"), L"");
  // The first session left "1" in the same store, so "-" shows that the action took the flag out
  // and not merely that it set none.
  EXPECT_EQ(StoredUpgradeMode(detect->handle()), L"-");
  EXPECT_TRUE(Has(detect->TakeLines(), "DetectUpgradeMode: Disabling upgrade-mode."));

  // Given on the command line: the flag is set, a given version kept.
  auto given = OpenSession(NewPackage({}), {{L"UPGRADE_MODE", L"1"}, {L"UPGRADED_PRODUCT_VERSION", L"17.0.1"}});
  EXPECT_EQ(Tavrix::DetectUpgradeMode(given->handle()), 0u);
  // No installed product has version 17.0.1, so the value can only be the given one, not a search
  // result.
  EXPECT_EQ(Property(*given, L"UPGRADED_PRODUCT_VERSION"), L"17.0.1");
  EXPECT_EQ(StoredUpgradeMode(given->handle()), L"1");
  ClearStoredUpgradeMode(given->handle());
}

TEST_F(Products, TheTargetFolderOfTheEarlierVersion) {
  auto clean = OpenSession(NewPackage({}), {{L"UpgradeCode", EARLIER_UPGRADE_CODE}});
  // Clears a flag that an earlier case may have left in the store; with it the session would not
  // count as a clean installation.
  ClearStoredUpgradeMode(clean->handle());
  clean->TakeLines();
  EXPECT_EQ(Tavrix::DetectTargetDir(clean->handle()), 0u);
  EXPECT_TRUE(Has(clean->TakeLines(), "DetectTargetDir: It's a clean installation. Exiting."));

  // Upgrade mode given: the one with a folder gives TARGETDIR, whichever comes first; the empty folder is
  // refused and passes the resolver on.
  auto upgrade = OpenSession(NewPackage({}), {{L"UpgradeCode", EARLIER_UPGRADE_CODE}, {L"UPGRADE_MODE", L"1"}});
  // Has to run before DetectTargetDir: it puts the given mode into the store. The assertion is
  // fatal because the rest makes no sense without it.
  ASSERT_EQ(Tavrix::DetectUpgradeMode(upgrade->handle()), 0u);
  upgrade->TakeLines();
  // A target folder that is already set is kept, as the last part of this case shows, so it is
  // emptied to make the resolver look for one.
  MsiSetPropertyW(upgrade->handle(), L"TARGETDIR", L"");
  EXPECT_EQ(Tavrix::DetectTargetDir(upgrade->handle()), 0u);
  const std::wstring folder = ProductInfo(EARLIER_ONE, L"InstallLocation");
  EXPECT_EQ(Property(*upgrade, L"TARGETDIR"), folder);
  const Lines lines = upgrade->TakeLines();
  EXPECT_TRUE(Has(lines, "TargetDirResolver::OnData: Target dir for product 'Old & One' with product code '" +
                             Common::WideToUtf8(EARLIER_ONE) + " at version '18.1.41198' is '" +
                             Common::WideToUtf8(folder)))
      << Joined(lines);
  // The order in which the products are visited is not fixed. The positions of the lines on each
  // product tell which came first, and the expectation is chosen from that.
  const auto one = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Old & One") != l.npos; });
  const auto two = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Failed to set TARGETDIR.") != l.npos || l.find("Old & Two") != l.npos; });
  ASSERT_NE(two, lines.end()) << Joined(lines);
  // With the second product first, the resolver tries its empty folder, fails to set TARGETDIR and
  // goes on to the first. The other way round, the resolver has finished with the first product,
  // and the second is handed to the consumer for invalid product data.
  if (two < one) {
    EXPECT_TRUE(Has(lines, "TargetDirResolver::OnData: Failed to set TARGETDIR.")) << Joined(lines);
  } else {
    EXPECT_TRUE(Has(lines, "InvalidProductInfoConsumer::OnData: started for 'product 'Old & Two'")) << Joined(lines);
  }
  EXPECT_EQ(lines.back(), "DetectTargetDir: Done.");

  // Already set: kept.
  auto set = OpenSession(NewPackage({}), {{L"UpgradeCode", EARLIER_UPGRADE_CODE}, {L"TARGETDIR", L"C:\\kept\\"}});
  EXPECT_EQ(Tavrix::DetectTargetDir(set->handle()), 0u);
  EXPECT_EQ(Property(*set, L"TARGETDIR"), L"C:\\kept\\");
  EXPECT_TRUE(Has(set->TakeLines(), "DetectTargetDir: Target dir is set."));
  // The mode stored for the upgrade session above is still there and is taken out for the cases
  // that follow.
  ClearStoredUpgradeMode(set->handle());
}

// The install package with DetectRestrictedProducts early in its sequence, installed through the driver.
TEST_F(Products, ARestrictedProductStopsAFullInstallation) {
  // The range holds both earlier versions. The action is added with its own row in the execute
  // sequence, so here the installer calls it, not the test.
  const std::wstring package = NewPackage(
      {kRestrictedTable, RestrictedRow(EARLIER_UPGRADE_CODE, L"18.0.0", L"19.0.0"),
       L"INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('DetectRestrictedProducts', 1, "
       L"'BrovinDll', 'DetectRestrictedProducts')",
       L"INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('DetectRestrictedProducts', 1000)"},
      L"brovin_install.msi");
  const inst_supp_test::Installation run =
      inst_supp_test::Install({package, INSTALL_PRODUCT_CODE}, L"SCENARIO=alone ProductsRestrictedMsg=Restricted:");
  EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << run.output;
  EXPECT_TRUE(Has(run.entries, "DetectRestrictedProducts: Error occured: ")) << run.output;
  // The failure must come before anything is registered: a product left in the default state would
  // count as installed.
  EXPECT_NE(MsiQueryProductStateW(INSTALL_PRODUCT_CODE), INSTALLSTATE_DEFAULT);
}

}  // namespace
