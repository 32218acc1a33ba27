// What earlier versions leave behind, under Wine's installer. Shortcuts: two earlier products with program-menu
// and desktop shortcuts (brovin_shortcuts_One and _Two) are installed before the cases and removed after; the
// collection runs on sessions of the upgrading package (brovin_shortcuts_New), the removal in the same session
// and in a full installation of that package. Products installed outside the installer: Uninstall entries made
// with reg.exe in the 32-bit view (one only in the 64-bit view), listed in UpgradeNonMsi of copies of the install
// package, whose removal actions are the test actions' probes.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "brovin/tests/sessions.h"
#include "inst_supp/Tavrix/source/customactions/branches.h"
#include "inst_supp/Tavrix/source/customactions/upgrade/non_msi_upgradables.h"
#include "inst_supp/Tavrix/source/customactions/upgrade/shortcuts.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "testing/msi/installer_run.h"

namespace {

using namespace brovin_test;
using Lines = std::vector<std::string>;

// Many expectations pass only part of a log line, for example one ending in "Error occured: ", so
// the lookup has to accept fragments as well as whole lines.
bool Has(const Lines& lines, const std::string& text) { return inst_supp_test::HasLine(lines, text); }
std::string U8(const std::wstring& text) { return Common::WideToUtf8(text); }
// Only the attributes are queried, so the answer is true for a folder as well as for a file; the
// cases below use it for both.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The installer's status is ignored: when the folder cannot be resolved the buffer keeps its zeros
// and the result is an empty string, which the first case asserts against.
std::wstring TargetPath(MSIHANDLE install, const wchar_t* directory) {
  wchar_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  MsiGetTargetPathW(install, directory, path, &size);
  return path;
}

// The file, with its folders, unless it is there.
void Put(const std::wstring& path) {
  // The search starts at index 3, past a drive root such as "C:\". For "C:\a\b\c.lnk" it creates
  // "C:\a" and then "C:\a\b"; the part after the last backslash is left for the file. A folder
  // that is already there makes CreateDirectoryW fail, which does no harm here.
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  // The content is no real shell link. The cases look at names and existence, so any bytes will
  // do, and a file already present keeps its own.
  if (!Exists(path)) std::ofstream(path.c_str(), std::ios::binary) << "link";
}

// Splits a stored list in which every item, the last included, is closed by ';': "a;b;" gives a
// and b, and an empty list gives no items. Duplicates are kept, since the first case counts them.
std::vector<std::wstring> Items(const std::wstring& list) {
  std::vector<std::wstring> items;
  std::size_t start = 0;
  for (std::size_t end = list.find(L';'); end != std::wstring::npos; end = list.find(L';', start)) {
    items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  // A non-fatal check: text after the last ';' is reported as a failure but is not added to the
  // items.
  EXPECT_EQ(list.substr(start), L"") << "the list ends with ';'";
  // Sorted so that comparisons do not depend on the order in which the products were visited.
  std::sort(items.begin(), items.end());
  return items;
}

// The shortcuts branch of the process's store: Shortcuts, ProgramMenuFolder, DesktopFolder ("-" when missing).
std::vector<std::wstring> Branch(MSIHANDLE install) {
  // The caller owns what Open returns, hence the unique_ptr. Callers index the result by position:
  // 0 is the list, 1 the program menu, 2 the desktop.
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, Tavrix::kShortcutsBranch));
  std::vector<std::wstring> values;
  for (const wchar_t* name : {L"Shortcuts", L"ProgramMenuFolder", L"DesktopFolder"}) {
    std::wstring value = L"-";
    // The result of GetProperty is not looked at; a missing property shows as the "-" set above,
    // which differs from a property that is present but empty. A null branch gives three "-".
    if (data != nullptr) data->GetProperty(name, value);
    values.push_back(value);
  }
  return values;
}

// A fatal assertion returns from the function it stands in, which must be void. When the branch is
// missing the failure is recorded, but the calling case goes on.
void RemoveFromBranch(MSIHANDLE install, const wchar_t* name) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, Tavrix::kShortcutsBranch));
  ASSERT_NE(data, nullptr);
  data->RemoveProperty(name);
}

// The two earlier products are installed once and shared by the cases, so a case that disturbs
// them, such as the one moving a cached package, has to put things back. The shortcut files are
// not relied on: cases that need them create them with Put.
class Leftovers : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Products left by an interrupted run are removed first, so both installations start from the
    // same state.
    TearDownTestSuite();
    RunOrFail(L"msiexec.exe /i \"" + Built(L"brovin_shortcuts_One.msi") + L"\" /qn");
    RunOrFail(L"msiexec.exe /i \"" + Built(L"brovin_shortcuts_Two.msi") + L"\" /qn");
  }
  // The upgrading package is in the list too, because the full installation case really installs
  // it.
  static void TearDownTestSuite() { RemoveProducts({SHORTCUTS_ONE, SHORTCUTS_TWO, SHORTCUTS_NEW}); }
  static std::unique_ptr<inst_supp_test::Session> NewSession(Properties properties = {}) {
    return OpenSession(Built(L"brovin_shortcuts_New.msi"), std::move(properties), true);
  }
};

// One chain in one session: the collection fills the branch, the removal reads it, and the later
// steps repeat both on what the earlier ones left. The steps cannot be reordered or split without
// rebuilding that state.
TEST_F(Leftovers, TheEarlierShortcutsAreCollectedAndRemoved) {
  auto session = NewSession();
  const MSIHANDLE install = session->handle();
  const std::wstring menu = TargetPath(install, L"ProgramMenuFolder");
  const std::wstring desktop = TargetPath(install, L"DesktopFolder");
  ASSERT_FALSE(menu.empty());
  // Paths are joined below without a separator, as in menu + "Quenlor", so a folder without its
  // closing backslash would make every expected path wrong.
  ASSERT_EQ(menu.back(), L'\\');
  const std::wstring brand = menu + L"Quenlor";
  // Whatever Wine's installer made of the earlier shortcuts, the files stand where the list names them.
  for (const wchar_t* path : {L"\\Tools One\\Deep.lnk", L"\\Docs Two\\Manual.lnk", L"\\Shared.lnk"}) Put(brand + path);
  Put(desktop + L"Desk Both.lnk");
  // This file is not in the collected list. It keeps "Docs Two" from becoming empty, while "Tools
  // One" loses its only file, so both outcomes for a folder are seen.
  Put(brand + L"\\Docs Two\\keep.txt");

  EXPECT_EQ(Tavrix::MsiCollectShortcuts(install), 0u);
  // Taking the lines also empties the log, so the lines taken after the removal contain nothing of
  // the collection.
  const Lines collected = session->TakeLines();
  const std::vector<std::wstring> branch = Branch(install);
  // Two levels down, the desktop twice (once per product); neither the one outside both folders nor the one
  // the new package owns in another letter case.
  std::vector<std::wstring> expected = {brand + L"\\Docs Two\\Manual.lnk", brand + L"\\Tools One\\Deep.lnk",
                                        desktop + L"Desk Both.lnk", desktop + L"Desk Both.lnk"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Items(branch[0]), expected) << Joined(collected);
  EXPECT_EQ(branch[1], menu);
  EXPECT_EQ(branch[2], desktop);
  EXPECT_TRUE(Has(collected, "MsiCollectShortcuts: `anonymous-namespace'::GetPathById: done. Path is: " + U8(menu)));
  // The new package's own shortcut is logged as SHARED while the earlier product has Shared.lnk.
  // They must match regardless of case, or the upgrade would delete a shortcut the new version
  // owns.
  EXPECT_TRUE(Has(collected, "GatherSelfShortcuts: Self shortcut found SHARED")) << Joined(collected);
  EXPECT_TRUE(Has(collected, "CollectShortcutsToRemove: Shortcut resolved: " + U8(brand) + "\\Shared.lnk"));
  EXPECT_TRUE(Has(collected, "CollectShortcutsToRemove: Will not remove shortcut because it is being owened by the "
                             "new product."));
  EXPECT_FALSE(Has(collected, "Outside.lnk")) << Joined(collected);
  EXPECT_EQ(collected.back(), "MsiCollectShortcuts: Done.");

  // Nothing is passed to the removal: it works from the list and the two folders that the
  // collection left in the branch.
  EXPECT_EQ(Tavrix::MsiRemoveShortcuts(install), 0u);
  const Lines removed = session->TakeLines();
  EXPECT_FALSE(Exists(brand + L"\\Tools One\\Deep.lnk"));
  EXPECT_FALSE(Exists(brand + L"\\Tools One")) << "emptied by the removal";
  EXPECT_FALSE(Exists(brand + L"\\Docs Two\\Manual.lnk"));
  EXPECT_TRUE(Exists(brand + L"\\Docs Two\\keep.txt"));
  // Not empty (145); Wine's shell, which watches the menu folders, may hold the folder open at that moment (32).
  const std::string kept =
      "MsiRemoveShortcuts: cannot delete shortcut directory '" + U8(brand) + "\\Docs Two', error '";
  EXPECT_TRUE(Has(removed, kept + "145'") || Has(removed, kept + "32'")) << Joined(removed);
  EXPECT_FALSE(Exists(desktop + L"Desk Both.lnk"));
  EXPECT_TRUE(Exists(desktop)) << "the desktop is never removed";
  // Folder messages name the folder without its closing backslash, so the last character is cut
  // before the search. A failed attempt on the desktop would show up here even though the folder
  // survived.
  EXPECT_FALSE(Has(removed, "cannot delete shortcut directory '" + U8(desktop.substr(0, desktop.size() - 1)) + "'"))
      << Joined(removed);
  EXPECT_TRUE(Has(removed, "MsiRemoveShortcuts: Shortcut deleted: " + U8(desktop) + "Desk Both.lnk"));
  // The desktop shortcut is listed twice, once per product. The first pass deletes it and the
  // second finds nothing, error 2 (file not found); this is logged and the action still returned
  // 0.
  EXPECT_TRUE(Has(removed, "MsiRemoveShortcuts: Unable to DeleteFile " + U8(desktop) + "Desk Both.lnk due to error 2"));
  // Its survival is also what keeps the brand folder from being empty, which leads to the message
  // expected next.
  EXPECT_TRUE(Exists(brand + L"\\Shared.lnk"));
  EXPECT_TRUE(Has(removed, "RemoveProgramMenuBrandFolder: cannot delete program menu brand directory '" + U8(brand) +
                               "': "))
      << Joined(removed);

  // The brand folder emptied: removed at the next run.
  DeleteFileW((brand + L"\\Shared.lnk").c_str());
  // Files go before their folder, since RemoveDirectoryW takes only an empty one. Afterwards
  // nothing is left below the brand folder.
  DeleteFileW((brand + L"\\Docs Two\\keep.txt").c_str());
  RemoveDirectoryW((brand + L"\\Docs Two").c_str());
  // The branch is still filled after the first removal, so the same list runs again. Its files are
  // all gone by now, yet the action returns 0 and still reaches the brand folder.
  EXPECT_EQ(Tavrix::MsiRemoveShortcuts(install), 0u);
  EXPECT_FALSE(Exists(brand));
  EXPECT_TRUE(Has(session->TakeLines(), "RemoveProgramMenuBrandFolder: program menu brand directory '" + U8(brand) +
                                            "' deleted successfully."));

  // A second collection: already done, an empty list with the current folders.
  EXPECT_EQ(Tavrix::MsiCollectShortcuts(install), 0u);
  EXPECT_TRUE(Has(session->TakeLines(), "OperationWrap::Execute: already done 'MSICOLLECTSHORTCUTSDONE'."));
  // The mark skips the search but the branch is written all the same. The list is an empty string
  // and not "-", so the removal would find its property and simply have no files to delete.
  EXPECT_EQ(Branch(install), (std::vector<std::wstring>{L"", menu, desktop}));

  // Each missing branch property ends the removal with its line.
  for (const auto& [name, line] : {std::pair{L"DesktopFolder", "DesktopFolder property not found in CustomActionData"},
                                   std::pair{L"ProgramMenuFolder", "ProgramMenuFolder property not found in CustomActionData"},
                                   std::pair{L"Shortcuts", "Shortcuts to remove not found in CustomActionData"}}) {
    // The properties are not put back, so the gaps add up: in the third round all three are
    // missing. Each round still reports the property removed last, which shows that the removal
    // asks for Shortcuts first, then ProgramMenuFolder, then DesktopFolder. Removing them in
    // another order would repeat an earlier message.
    RemoveFromBranch(install, name);
    EXPECT_EQ(Tavrix::MsiRemoveShortcuts(install), 0u);
    // Compared as a whole: after the missing property there is no further line, not even a closing
    // one.
    EXPECT_EQ(session->TakeLines(), (Lines{"MsiRemoveShortcuts: Started.", std::string("MsiRemoveShortcuts: ") + line}));
  }
}

// The branch is written by hand here, so the removal meets entries that the collection would not
// normally produce and has to judge each path itself.
TEST_F(Leftovers, OnlyShortcutFilesBelowTheStoredFoldersAreDeleted) {
  auto session = NewSession();
  const MSIHANDLE install = session->handle();
  const std::wstring menu = TargetPath(install, L"ProgramMenuFolder");
  const std::wstring desktop = TargetPath(install, L"DesktopFolder");
  const std::wstring outside = native_testing::TempFolder() + L"\\brovin_outside";
  // Four files that must stay: one without the .lnk extension; one outside both folders; one whose
  // path begins with the menu folder but leaves it, as the first ".." cancels Quenlor and the
  // other two climb above the menu folder; and a text file inside a desktop folder named like a
  // shortcut.
  const std::wstring kept[] = {menu + L"Quenlor\\notes.txt", outside + L"\\Elsewhere.lnk",
                               menu + L"Quenlor\\..\\..\\..\\brovin_escape.lnk", desktop + L"Folder.lnk\\inner.txt"};
  for (const std::wstring& path : kept) Put(path);
  // The one entry that qualifies. Without it a removal that deleted nothing would pass the checks
  // on the kept files.
  Put(menu + L"Quenlor\\Gone.lnk");
  std::wstring list = menu + L"Quenlor\\Gone.lnk;";
  for (const std::wstring& path : kept) list += path + L";";
  // The folder itself is listed too. It exists because Put created it as the parent of inner.txt,
  // and its name ends in .lnk although it is no file.
  list += desktop + L"Folder.lnk;";
  {
    // The inner block destroys this object before the action opens the branch for itself.
    std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, Tavrix::kShortcutsBranch));
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->SetProperty(L"Shortcuts", list) && data->SetProperty(L"ProgramMenuFolder", menu) &&
                data->SetProperty(L"DesktopFolder", desktop));
  }
  EXPECT_EQ(Tavrix::MsiRemoveShortcuts(install), 0u);
  const Lines lines = session->TakeLines();
  EXPECT_FALSE(Exists(menu + L"Quenlor\\Gone.lnk"));
  EXPECT_TRUE(Has(lines, "MsiRemoveShortcuts: Shortcut deleted: " + U8(menu) + "Quenlor\\Gone.lnk")) << Joined(lines);
  // Existence alone would not be enough, since a deletion that was tried and failed also leaves
  // the path. The line shows that the entry was refused beforehand.
  for (const std::wstring& path : {kept[0], kept[1], kept[2], kept[3], desktop + L"Folder.lnk"}) {
    EXPECT_TRUE(Exists(path)) << U8(path);
    EXPECT_TRUE(Has(lines, "MsiRemoveShortcuts: Skipped '" + U8(path) +
                               "': not a shortcut below the program menu or the desktop"))
        << U8(path) << "\n" << Joined(lines);
  }
  // Files first, then the folders they were in, because RemoveDirectoryW fails on a folder that
  // still has content.
  for (const std::wstring& path : kept) DeleteFileW(path.c_str());
  for (const std::wstring& folder : {desktop + L"Folder.lnk", outside, menu + L"Quenlor"}) RemoveDirectoryW(folder.c_str());
}

TEST_F(Leftovers, ShortcutFoldersFollowTheDirectoryChain) {
  // Rows for a chain of two folders below the program menu and for two that never reach a root:
  // Loop is its own parent and InLoop hangs below it. Alpha has the short|long form of DefaultDir,
  // of which the long name is expected.
  const std::wstring package = NewPackage(
      {L"INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('ProgramMenuFolder', "
       L"'TARGETDIR', '.')",
       L"INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('Alpha', 'ProgramMenuFolder', "
       L"'ALPHA~1|Alpha Tools')",
       L"INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('Beta', 'Alpha', 'Beta')",
       L"INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('Loop', 'Loop', 'Loop')",
       L"INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('InLoop', 'Loop', 'In')"});
  msidb database;
  database.Open(package, true);
  // Beta is followed upwards through Alpha to ProgramMenuFolder, which gives
  // "ProgramMenuFolder\Alpha Tools\Beta"; the chain ends at the folder's key, not at a path on
  // disk. A key that leads to neither shortcut folder, runs in a circle or has no row gives an
  // empty string, and a circle must not keep the function running.
  for (const auto& [key, folder] : {std::pair{L"Beta", L"ProgramMenuFolder\\Alpha Tools\\Beta"},
                                    std::pair{L"Alpha", L"ProgramMenuFolder\\Alpha Tools"},
                                    std::pair{L"DesktopFolder", L"DesktopFolder"}, std::pair{L"INSTALLDIR", L""},
                                    std::pair{L"Loop", L""}, std::pair{L"InLoop", L""}, std::pair{L"Missing", L""}}) {
    EXPECT_EQ(Tavrix::Upgrade::GetShortcutFolderPath(key, database), folder) << U8(key);
  }
}

TEST_F(Leftovers, CollectionFailures) {
  // An ALLUSERS value the action does not accept. The error is turned into a log line and
  // ERROR_INSTALL_FAILURE, and the closing "Done." line is still written.
  auto unsupported = NewSession({{L"ALLUSERS", L"5"}});
  EXPECT_EQ(Tavrix::MsiCollectShortcuts(unsupported->handle()), static_cast<UINT>(ERROR_INSTALL_FAILURE));
  const Lines lines = unsupported->TakeLines();
  EXPECT_TRUE(Has(lines, "CreateCheckingContext: property 'ALLUSERS' contains unsupported value.")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "MsiCollectShortcuts: Error occured: ")) << Joined(lines);
  EXPECT_EQ(lines.back(), "MsiCollectShortcuts: Done.");

  // LocalPackage is the installer's cached copy of the product's package. The collection has to
  // open it to read the earlier shortcuts, and so does the uninstallation at the end of the suite.
  const std::wstring cached = ProductInfo(SHORTCUTS_TWO, L"LocalPackage");
  const std::wstring away = cached + L".away";
  // Fatal for a reason: if the move failed and the case went on, the write below would overwrite
  // the real cached package and the clean-up would delete it.
  ASSERT_TRUE(MoveFileW(cached.c_str(), away.c_str()));
  auto missing = NewSession({{L"PreviousVersionCorruptedMsg", L"Damaged."}});
  // Both results are only stored at first. They are checked once the cached package is back in
  // place, so nothing in between can end the case with the product damaged.
  const UINT missing_result = Tavrix::MsiCollectShortcuts(missing->handle());
  // A cached file that is no installer database.
  std::ofstream(cached.c_str(), std::ios::binary) << "not a database";
  // A fresh session, because the mark of a finished collection belongs to its session and would
  // make a second call skip the search.
  auto damaged = NewSession();
  const UINT damaged_result = Tavrix::MsiCollectShortcuts(damaged->handle());
  // The false file has to go first: MoveFileW does not replace an existing file, and the real
  // package would stay under its ".away" name.
  DeleteFileW(cached.c_str());
  MoveFileW(away.c_str(), cached.c_str());
  EXPECT_EQ(missing_result, static_cast<UINT>(ERROR_INSTALL_FAILURE));
  // The text given in PreviousVersionCorruptedMsg is what ends up as the detail of the fatal
  // error.
  EXPECT_EQ(Property(*missing, L"FatalErrorDetails"), L"Damaged.");
  EXPECT_EQ(damaged_result, static_cast<UINT>(ERROR_INSTALL_FAILURE));
  const Lines damaged_lines = damaged->TakeLines();
  EXPECT_TRUE(Has(damaged_lines, "MsiCollectShortcuts: Error occured: ")) << Joined(damaged_lines);
  EXPECT_EQ(damaged_lines.back(), "MsiCollectShortcuts: Done.");
}

// The upgrading package installed: collection in the immediate phase, removal in the deferred phase.
TEST_F(Leftovers, AFullInstallationRemovesTheEarlierShortcuts) {
  std::wstring menu;
  std::wstring desktop;
  {
    // This session serves only to resolve the two folders; the block closes it before the
    // installation starts.
    auto session = NewSession();
    menu = TargetPath(session->handle(), L"ProgramMenuFolder");
    desktop = TargetPath(session->handle(), L"DesktopFolder");
  }
  const std::wstring brand = menu + L"Quenlor";
  // The files are made sure of beforehand. Otherwise the checks for absence at the end could pass
  // because the shortcuts had never been there.
  for (const std::wstring& path : {brand + L"\\Tools One\\Deep.lnk", brand + L"\\Docs Two\\Manual.lnk",
                                   desktop + L"Desk Both.lnk"}) {
    Put(path);
  }
  const inst_supp_test::Installation run =
      inst_supp_test::Install({Built(L"brovin_shortcuts_New.msi"), SHORTCUTS_NEW}, L"");
  EXPECT_EQ(run.result, 0u) << run.output;
  EXPECT_TRUE(Has(run.entries, "MsiRemoveShortcuts: Shortcut deleted: " + U8(brand) + "\\Tools One\\Deep.lnk"))
      << run.output;
  // "Docs Two" has no extra file this time, so both folders become empty and must go. Their
  // absence also covers the shortcuts that were in them.
  for (const std::wstring& path : {brand + L"\\Tools One", brand + L"\\Docs Two", desktop + L"Desk Both.lnk"}) {
    EXPECT_FALSE(Exists(path)) << U8(path);
  }
  EXPECT_TRUE(Exists(desktop));
}

// Products installed outside the installer.
const wchar_t kUninstall[] = L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// The key spans both columns, so the same product may be listed with two different actions; the
// case with a product listed twice depends on this.
const std::wstring kNonMsiTable =
    L"CREATE TABLE `UpgradeNonMsi` (`Product` CHAR(72) NOT NULL, `Action` CHAR(72) NOT NULL PRIMARY KEY `Product`, "
    L"`Action`)";

// The values are put between single quotes as they are, so they must not contain one.
std::wstring NonMsiRow(const wchar_t* product, const wchar_t* action) {
  return L"INSERT INTO `UpgradeNonMsi` (`Product`, `Action`) VALUES ('" + std::wstring(product) + L"', '" + action + L"')";
}

// Type 1 is an action in a DLL stored in the package: Source names its row in the Binary table and
// Target the exported function to call.
std::wstring RemovalAction(const wchar_t* action, const wchar_t* entry) {
  return L"INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('" + std::wstring(action) +
         L"', 1, 'ProbeDll', '" + entry + L"')";
}

// A copy of the install package (its Main feature gains the child feature Child) with these rows of
// UpgradeNonMsi and the removal actions RemoveA and RemoveB.
std::wstring NonMsiPackage(const std::vector<std::wstring>& rows) {
  std::vector<std::wstring> statements = {
      kNonMsiTable, RemovalAction(L"RemoveA", L"RemovalA"), RemovalAction(L"RemoveB", L"RemovalB"),
      L"INSERT INTO `Feature` (`Feature`, `Feature_Parent`, `Title`, `Display`, `Level`, `Attributes`) VALUES "
      L"('Child', 'Main', 'Child', 2, 1, 0)"};
  // The rows come last because the statements run in order and the table has to exist before
  // anything is inserted.
  statements.insert(statements.end(), rows.begin(), rows.end());
  return NewPackage(statements, L"brovin_install.msi");
}

// The products recorded in the temporary table, or the installer error of the query.
std::vector<std::wstring> Recorded(MSIHANDLE install, UINT& error) {
  // The table is temporary and lives in the session's view of the database, so it is read through
  // the session handle and not from the package file.
  msiread reader(install);
  TQueryVec rows;
  // Reset on entry, so a caller that reuses its variable does not see the error of an earlier
  // call.
  error = 0;
  try {
    reader.Query(L"SELECT `Product` FROM `NonMsiUpgradables`", {}, rows);
  } catch (const msier::query& failure) {
    // A missing table arrives as an exception. It becomes an error code with an empty list, which
    // lets the cases use this function to check that the table is gone.
    error = static_cast<UINT>(failure.code());
  }
  std::vector<std::wstring> products;
  for (const TRecVec& row : rows) products.push_back(row.at(0));
  std::sort(products.begin(), products.end());
  return products;
}

// The status is not checked; for a feature the session does not know, the result stays
// INSTALLSTATE_UNKNOWN.
INSTALLSTATE Requested(MSIHANDLE install, const wchar_t* feature) {
  INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
  INSTALLSTATE requested = INSTALLSTATE_UNKNOWN;
  MsiGetFeatureStateW(install, feature, &installed, &requested);
  return requested;
}

// The registry entries are made once and must outlast every session: the first case detects the
// same two products four times over, so no removal action may really delete them.
class NonMsi : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    TearDownTestSuite();
    for (const wchar_t* product : {L"dirlink-nonmsi-a", L"dirlink-nonmsi-b"}) {
      RunOrFail(std::wstring(L"reg.exe add \"") + kUninstall + product + L"\" /v DisplayName /d " + product +
                L" /f /reg:32");
    }
    // Written to the 64-bit view only, where the detection is expected not to see it.
    RunOrFail(std::wstring(L"reg.exe add \"") + kUninstall + L"dirlink-nonmsi-64\" /v DisplayName /d x /f /reg:64");
  }
  static void TearDownTestSuite() {
    for (const wchar_t* product : {L"dirlink-nonmsi-a", L"dirlink-nonmsi-b"}) {
      // Run and not RunOrFail, because this also runs before the set-up, when there is usually
      // nothing to delete and reg.exe reports an error.
      frame_test::Run(std::wstring(L"reg.exe delete \"") + kUninstall + product + L"\" /f /reg:32");
    }
    frame_test::Run(std::wstring(L"reg.exe delete \"") + kUninstall + L"dirlink-nonmsi-64\" /f /reg:64");
  }
};

TEST_F(NonMsi, PresentProductsAreRecordedAndRemovedWithEveryFeatureAbsent) {
  // Four listed products, two of them present in the 32-bit view. The one in the 64-bit view and
  // the one that exists nowhere must be left out of the record.
  const std::wstring package =
      NonMsiPackage({NonMsiRow(L"dirlink-nonmsi-a", L"RemoveA"), NonMsiRow(L"dirlink-nonmsi-b", L"RemoveB"),
                     NonMsiRow(L"dirlink-nonmsi-64", L"RemoveA"), NonMsiRow(L"dirlink-nonmsi-none", L"RemoveB")});
  // The first two members are the results the removal actions are told to return, as text because
  // they travel as properties: 1602 is a cancelled installation, 1603 a failed one.
  struct Case {
    const wchar_t* a_result;
    const wchar_t* b_result;
    UINT expected;
    bool b_runs;
  };
  // A cancelled removal ends the others; another failure lets them run and is the result.
  for (const Case& c : {Case{L"0", L"0", 0, true}, Case{L"1603", L"0", ERROR_INSTALL_FAILURE, true},
                        Case{L"0", L"1602", ERROR_INSTALL_USEREXIT, true},
                        Case{L"1602", L"0", ERROR_INSTALL_USEREXIT, false}}) {
    SCOPED_TRACE(U8(std::wstring(c.a_result) + L"/" + c.b_result));
    auto session = OpenSession(package, {{L"PROBE_FEATURES", L"Main;Child"}, {L"REMOVAL_A_RESULT", c.a_result},
                                         {L"REMOVAL_B_RESULT", c.b_result}},
                               true);
    const MSIHANDLE install = session->handle();
    // Parent before child, since setting Main can also change Child. The two requested states
    // differ, so a restoration that gave both features the same state would be noticed below.
    ASSERT_EQ(MsiSetFeatureStateW(install, L"Main", INSTALLSTATE_LOCAL), 0u);
    ASSERT_EQ(MsiSetFeatureStateW(install, L"Child", INSTALLSTATE_ABSENT), 0u);

    EXPECT_EQ(Tavrix::DetectNonMsiUpgradables(install), 0u);
    EXPECT_EQ(Property(*session, L"NonMsiUpgradables"), L"1");
    UINT error = 0;
    EXPECT_EQ(Recorded(install, error), (std::vector<std::wstring>{L"dirlink-nonmsi-a", L"dirlink-nonmsi-b"}));
    EXPECT_EQ(error, 0u);
    // Drops the lines of the detection, so what is taken next comes from the removal alone.
    session->TakeLines();

    EXPECT_EQ(Tavrix::UninstallNonMsiUpgradables(install), c.expected);
    const Lines lines = session->TakeLines();
    // State 2 is INSTALLSTATE_ABSENT. The action sees both features absent although Main was
    // requested as local, so the states were changed before it was started.
    EXPECT_TRUE(Has(lines, "probe: removal A Main=2 Child=2")) << Joined(lines);
    // An equality and not a plain expectation: with A returning 1602 the line of B must be
    // missing, in the other three cases it must be there.
    EXPECT_EQ(Has(lines, "probe: removal B Main=2 Child=2"), c.b_runs) << Joined(lines);
    // Back to their requested states, the parent first (its state would reach the child after it).
    EXPECT_EQ(Requested(install, L"Main"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(Requested(install, L"Child"), INSTALLSTATE_ABSENT);
    EXPECT_EQ(Property(*session, L"NonMsiUpgradables"), L"");
    // Called for its error alone; the query has to fail now that the removal has dropped the
    // table.
    Recorded(install, error);
    EXPECT_NE(error, 0u) << "the table is freed";
  }
}

TEST_F(NonMsi, DetectionEdges) {
  // Nothing present (one only in the 64-bit view): no table, no property; the removal answers the join's error.
  auto none = OpenSession(NonMsiPackage({NonMsiRow(L"dirlink-nonmsi-64", L"RemoveA")}), {}, true);
  EXPECT_EQ(Tavrix::DetectNonMsiUpgradables(none->handle()), 0u);
  EXPECT_EQ(Property(*none, L"NonMsiUpgradables"), L"");
  UINT error = 0;
  Recorded(none->handle(), error);
  EXPECT_NE(error, 0u);
  // Compared with the error that reading the missing table has just given, not with a fixed
  // number.
  EXPECT_EQ(Tavrix::UninstallNonMsiUpgradables(none->handle()), error);

  // Listed twice: the second insertion is ignored.
  auto twice = OpenSession(
      NonMsiPackage({NonMsiRow(L"dirlink-nonmsi-a", L"RemoveA"), NonMsiRow(L"dirlink-nonmsi-a", L"RemoveB")}), {},
      true);
  EXPECT_EQ(Tavrix::DetectNonMsiUpgradables(twice->handle()), 0u);
  // The package holds two valid rows, as their actions differ, but the record has the product once
  // and the detection still returns 0.
  EXPECT_EQ(Recorded(twice->handle(), error), std::vector<std::wstring>{L"dirlink-nonmsi-a"});
  EXPECT_EQ(Property(*twice, L"NonMsiUpgradables"), L"1");

  // No UpgradeNonMsi table: the installer's error of the query.
  auto no_table = OpenSession(NewPackage({}, L"brovin_install.msi"), {}, true);
  MSIHANDLE database = MsiGetActiveDatabase(no_table->handle());
  MSIHANDLE view = 0;
  // The installer is asked directly for the code it gives on a missing table, so the case needs no
  // fixed number. The view is not closed because opening it is expected to fail.
  const UINT expected = MsiDatabaseOpenViewW(database, L"SELECT * FROM `UpgradeNonMsi`", &view);
  MsiCloseHandle(database);
  EXPECT_NE(expected, 0u);
  EXPECT_EQ(Tavrix::DetectNonMsiUpgradables(no_table->handle()), expected);
}

}  // namespace
