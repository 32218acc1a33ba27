// fennik.dll's folder-permission exports in an installation of their package by msiexec: a chosen folder
// that already holds a file gets the maker's subfolder, and every action of the five completes.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frame/tests/support.h"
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

TEST(FoldersPackage, FilesLandInTheMakersSubfolderOfAChosenFolderHoldingFiles) {
  inst_supp_test::RemoveIfInstalled(Folders());
  const std::filesystem::path root = native_testing::TempFolder() + L"\\fennik_folders_package";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / L"chosen");
  std::filesystem::create_directories(root / L"Maker" / L"InstallationLogs");
  std::ofstream(root / L"chosen" / L"existing.txt") << "kept";
  const std::wstring store = (root / L"store.xml").wstring();
  std::ofstream(std::filesystem::path(store), std::ios::binary)
      << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
         "name=\"MsiHiddenProperties\"></property></branch></custom_action_data>";
  const std::wstring log = (root / L"install.log").wstring();
  const frame_test::Finished run = frame_test::Run(
      L"msiexec.exe /i \"" + Folders().path + L"\" /qn /l*v \"" + log + L"\" TARGETDIR=\"" +
      (root / L"chosen").wstring() + L"\" MANUFACTURER_APPDATA=\"" + (root / L"Maker").wstring() +
      L"\" FOLDER_STORE=\"" + store + L"\"");
  const std::string text = frame_test::ReadInstallerLog(log);
  ASSERT_EQ(run.exit_code, 0u) << text;
  EXPECT_TRUE(std::filesystem::exists(root / L"chosen" / L"Quenlor" / L"payload.txt"));
  EXPECT_FALSE(std::filesystem::exists(root / L"chosen" / L"payload.txt"));
  EXPECT_TRUE(std::filesystem::exists(root / L"chosen" / L"existing.txt"));
  for (const char* action : {"ChangeTargetDirToSetPermissions", "SetAppDataPermissionsPrepn",
                             "SetCustomTargetDirPermissionsPrepn", "SetAppDataPermissions",
                             "SetCustomTargetDirPermissions"}) {
    EXPECT_TRUE(Holds(text, std::string(action) + ": completed successfully")) << action << text;
  }
  const std::string chosen = (root / L"chosen" / L"Quenlor").string();
  EXPECT_TRUE(Holds(text, "propertyName = IsAlreadyProtected, value = 0")) << text;
  EXPECT_TRUE(Holds(text, "propertyName = TARGETDIR, value = " + chosen)) << text;
  inst_supp_test::RemoveIfInstalled(Folders());
  std::filesystem::remove_all(root);
}

}  // namespace
