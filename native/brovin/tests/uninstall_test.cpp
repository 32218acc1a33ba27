// The removal of the folders package through the tests' installer driver: MsiRemoveFoldersPrepn lists the
// folders of its RemoveFile rows at removal, MsiRemoveFolders removes them with their trees in the deferred
// phase; an entry set to C:\ on the command line is refused.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <string>

#include "common/text.h"
#include "frame/tests/support.h"
#include "testing/folders.h"
#include "testing/msi/installer_run.h"

namespace {

inst_supp_test::Package Package() { return inst_supp_test::TestPackage(L"brovin_folders.msi", FOLDERS_PRODUCT_CODE); }

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void Fill(const std::wstring& folder) {
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW((folder + L"\\logs").c_str(), nullptr);
  for (const std::wstring& file : {folder + L"\\state.db", folder + L"\\logs\\run.log"}) {
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_READONLY, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
  }
}

std::wstring DataFolder() {
  wchar_t folder[MAX_PATH] = {};
  ExpandEnvironmentStringsW(L"%ProgramFiles%\\dirlink-brovin-folders-tests\\data", folder, MAX_PATH);
  return folder;
}

TEST(BrovinUninstall, TheRemovalTakesTheTreesAndLeavesTheDriveRootAlone) {
  inst_supp_test::RemoveIfInstalled(Package());
  const std::wstring extra = native_testing::TempFolder() + L"\\brovin_extra_tree";
  struct Case {
    std::wstring extra_tree;
    std::string line;
  };
  for (const Case& c : {Case{extra, "MsiRemoveFolders: Started."},
                        Case{L"C:\\", "MsiRemoveFolders: Refused to remove 'C:\\': the path is a drive or share root"}}) {
    ASSERT_EQ(frame_test::Run(L"msiexec.exe /i \"" + Package().path + L"\" /qn").exit_code, 0u);
    ASSERT_TRUE(Exists(DataFolder()));
    Fill(DataFolder());
    Fill(extra);
    const inst_supp_test::Installation run =
        // Unquoted: a quoted value ending in a backslash would escape its closing quote.
        inst_supp_test::Install(Package(), L"REMOVE=ALL EXTRA_TREE=" + c.extra_tree);
    EXPECT_EQ(run.result, 0u) << run.output;
    EXPECT_NE(run.output.find("MsiRemoveFoldersPrepn: Set property 'REMOVE_FOLDERS' to value: "), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Failed to remove"), std::string::npos) << run.output;
    EXPECT_FALSE(Exists(DataFolder())) << run.output;
    EXPECT_EQ(Exists(extra), c.extra_tree != extra) << run.output;
    EXPECT_TRUE(Exists(L"C:\\windows\\system32"));
    EXPECT_NE(MsiQueryProductStateW(FOLDERS_PRODUCT_CODE), INSTALLSTATE_DEFAULT);
  }
  frame_test::Run(L"cmd.exe /c rmdir /s /q \"" + extra + L"\"");
}

// The installing user edits the store at removal, before the immediate or the deferred step reads it: the step
// refuses the store and fails the removal instead of answering 0, and no folder is walked.
TEST(BrovinUninstall, AStoreEditedAtRemovalFailsItAndRemovesNothing) {
  inst_supp_test::RemoveIfInstalled(Package());
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  for (const wchar_t* phase : {L"immediate", L"deferred"}) {
    ASSERT_EQ(frame_test::Run(L"msiexec.exe /i \"" + Package().path + L"\" /qn").exit_code, 0u);
    Fill(DataFolder());
    const inst_supp_test::Installation run = inst_supp_test::Install(
        Package(), L"REMOVE=ALL EDIT_AT=" + std::wstring(phase) + L" EDIT_COMMAND=" + system + L"\\cmd.exe");
    EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << run.output;
    EXPECT_NE(run.output.find("' was changed after the installer took its value: "), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(phase == std::wstring(L"immediate") ? "MsiRemoveFoldersPrepn: Unable to open"
                                                                 : "MsiRemoveFolders: Unable to open"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Remove directory"), std::string::npos) << run.output;
    inst_supp_test::RemoveIfInstalled(Package());
    // Wine's installer may forget the product after a failed removal: what is left goes by hand.
    frame_test::Run(L"cmd.exe /c rmdir /s /q \"" + DataFolder() + L"\"");
  }
}

}  // namespace
