// fennik.dll's folder-permission exports in an installation of their package by msiexec: a chosen folder
// that already holds a file gets the maker's subfolder, and every action of the five completes; a store
// edited between the two phases grants nothing.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fennik/families.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "testing/msi/installer_run.h"
#include "testing/msi/session.h"

namespace {

const inst_supp_test::Package& Folders() {
  static const inst_supp_test::Package package =
      inst_supp_test::TestPackage(L"fennik_folders.msi", FOLDERS_PRODUCT_CODE);
  return package;
}

bool Holds(const std::string& log, const std::string& text) {
  return log.find(text) != std::string::npos;
}

constexpr char kCommonBranch[] =
    "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
    "name=\"MsiHiddenProperties\"></property></branch>";

// A folder of the test's own with the chosen folder, the maker's folder and a store holding the common branch;
// each run installs the package over them with msiexec and gives its log.
class FoldersPackage : public testing::Test {
 protected:
  void SetUp() override {
    inst_supp_test::RemoveIfInstalled(Folders());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / L"chosen");
    std::filesystem::create_directories(root_ / L"Maker" / L"InstallationLogs");
    std::ofstream(std::filesystem::path(store_), std::ios::binary) << kCommonBranch << "</custom_action_data>";
  }
  void TearDown() override {
    inst_supp_test::RemoveIfInstalled(Folders());
    std::filesystem::remove_all(root_);
  }
  std::string Install(const std::wstring& properties, DWORD& exit_code) const {
    const std::wstring log = (root_ / L"install.log").wstring();
    exit_code = frame_test::Run(L"msiexec.exe /i \"" + Folders().path + L"\" /qn /l*v \"" + log + L"\" TARGETDIR=\"" +
                                (root_ / L"chosen").wstring() + L"\" MANUFACTURER_APPDATA=\"" +
                                (root_ / L"Maker").wstring() + L"\" FOLDER_STORE=\"" +
                                inst_supp_test::AnnouncedStore(store_) + L"\" STORE_FILE=\"" + store_ + L"\" " +
                                properties)
                    .exit_code;
    return frame_test::ReadInstallerLog(log);
  }

  const std::filesystem::path root_ = native_testing::TempFolder() + L"\\fennik_folders_package";
  const std::wstring store_ = (root_ / L"store.xml").wstring();
};

TEST_F(FoldersPackage, FilesLandInTheMakersSubfolderOfAChosenFolderHoldingFiles) {
  std::ofstream(root_ / L"chosen" / L"existing.txt") << "kept";
  DWORD exit_code = 0;
  const std::string text = Install(L"", exit_code);
  ASSERT_EQ(exit_code, 0u) << text;
  EXPECT_TRUE(std::filesystem::exists(root_ / L"chosen" / L"Quenlor" / L"payload.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ / L"chosen" / L"payload.txt"));
  EXPECT_TRUE(std::filesystem::exists(root_ / L"chosen" / L"existing.txt"));
  for (const char* action : {"ChangeTargetDirToSetPermissions", "SetAppDataPermissionsPrepn",
                             "SetCustomTargetDirPermissionsPrepn", "SetAppDataPermissions",
                             "SetCustomTargetDirPermissions"}) {
    EXPECT_TRUE(Holds(text, std::string(action) + ": completed successfully")) << action << text;
  }
  const std::string chosen = (root_ / L"chosen" / L"Quenlor").string();
  EXPECT_TRUE(Holds(text, "propertyName = IsAlreadyProtected, value = 0")) << text;
  EXPECT_TRUE(Holds(text, "propertyName = TARGETDIR, value = " + chosen)) << text;
}

// The installing user names an account of its own for Full Control between the two phases. Wine keeps no
// access lists to read back, so what the deferred steps read shows in their traced values: nothing.
TEST_F(FoldersPackage, AStoreEditedBetweenThePhasesGrantsNothing) {
  std::wstring branch;
  ASSERT_TRUE(ca_data::BranchIdentifier(Fennik::kFolderFamily, branch));
  const std::string own = "S-1-5-21-1004336348-1177238915-682003330-4242";
  const std::string maker = (root_ / L"Maker").string();
  const std::wstring edited = (root_ / L"edited.xml").wstring();
  std::ofstream(std::filesystem::path(edited), std::ios::binary)
      << kCommonBranch << "<branch id=\"" << std::string(branch.begin(), branch.end())
      << "\"><property name=\"ServiceUserSids\">" << own << "</property><property name=\"MANUFACTURER_APPDATA\">"
      << maker << "</property><property name=\"CurrentUserSid\">" << own
      << "</property><property name=\"InstallationLogsPath\">" << maker
      << "\\InstallationLogs</property><property name=\"IsAlreadyProtected\">0</property><property "
         "name=\"TARGETDIR\">"
      << (root_ / L"chosen").string() << "</property></branch></custom_action_data>";
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  DWORD exit_code = 0;
  const std::string text =
      Install(L"EDIT_COMMAND=\"" + std::wstring(system) + L"\\cmd.exe\" EDIT_STORE=\"" + edited + L"\"", exit_code);
  EXPECT_EQ(exit_code, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << text;
  EXPECT_TRUE(Holds(text, "TAVRIX:ERROR: The custom action data store '" + std::filesystem::path(store_).string() +
                              "' was changed after the installer took its value: branch " +
                              std::string(branch.begin(), branch.end()) + " is refused."))
      << text;
  EXPECT_FALSE(Holds(text, "value = " + own)) << text;
  EXPECT_FALSE(Holds(text, "SetAppDataPermissions: completed successfully")) << text;
}

}  // namespace
