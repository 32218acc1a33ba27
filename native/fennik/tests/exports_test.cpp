// fennik.dll as the installer reaches it, by LoadLibraryW and GetProcAddress: every export of exports.table,
// the one entry point behind the managed-machine service's two preparation names, and the answers of the
// exports that need no installation (handle 0). The families' GUIDs as the registry form writes them.
#include <windows.h>

#include <msi.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dezudororo/brimwald/install/component/custom_dll/main/dml_config_preserve.h"
#include "dezudororo/migration/vm_backup/install/agent_environment_setup/agent_environment.h"
#include "fennik/families.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "products/imager/disk_zone_extension.h"
#include "products/imager/nubrett_extension.h"

namespace {

using Export = UINT(__stdcall*)(MSIHANDLE);

// Every row of exports.table: the export, its runner and its command factory or body.
struct Row {
  const char* name;
  const char* runner;
  const char* body;
};
const Row kRows[] = {
#include "fennik/export_rows.inc"
};

// What an export answers with handle 0, or -1 where it works on an installation or the machine and is run by
// the package tests: the exports with nothing to do answer 0, and so do the framework exports whose command
// does nothing.
int AnswerWithoutInstallation(const Row& row) {
  const std::string runner = row.runner;
  if (runner == "none") return 0;
  if (runner == "framework" && std::string(row.body) == "Fennik::MakeNopCommand") return 0;
  return -1;
}

class Exports : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = LoadLibraryW((frame_test::ProgramFolder() + L"\\fennik.dll").c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  static void TearDownTestSuite() { FreeLibrary(module_); }
  static Export Find(const char* name) {
    return reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

  static HMODULE module_;
};
HMODULE Exports::module_ = nullptr;

TEST_F(Exports, EveryNameResolvesAndAnswersAsItsActionIsBuilt) {
  std::set<std::string> seen;
  int answering = 0;
  for (const Row& row : kRows) {
    EXPECT_TRUE(seen.insert(row.name).second) << row.name;
    const Export action = Find(row.name);
    ASSERT_NE(action, nullptr) << row.name;
    const int result = AnswerWithoutInstallation(row);
    if (result >= 0) {
      EXPECT_EQ(action(0), static_cast<UINT>(result)) << row.name;
      ++answering;
    }
  }
  EXPECT_EQ(seen.size(), 128u);
  EXPECT_EQ(answering, 8);  // the five with nothing to do and the three preparations without a command
}

TEST_F(Exports, BothPreparationNamesOfTheManagedMachineServiceAreOneEntryPoint) {
  EXPECT_NE(Find("MsiBrimwaldPrepnInstall"), nullptr);
  EXPECT_EQ(Find("MsiBrimwaldPrepnInstall"), Find("MsiBrimwaldPrepnUninstall"));
  EXPECT_NE(Find("MsiBrimwaldPrepnInstall"), Find("MsiBrimwaldPrepnUpdate"));
}

std::string Text(const GUID& guid) {
  wchar_t buffer[40] = {};
  StringFromGUID2(guid, buffer, 40);
  return std::string(buffer, buffer + wcslen(buffer));
}

TEST(Families, GuidsInTheirRegistryForm) {
  const struct {
    const GUID& family;
    const char* text;
  } cases[] = {
      {Agent::kDiskFamily, "{B470E431-CFAD-40F5-955E-99FE581D959A}"},
      {Fennik::kRegistrationFamily, "{EF42A543-6462-409E-803E-2E580E2232DF}"},
      {Fennik::kFirewallFamily, "{BF1F6640-55E8-4D87-B12B-784908514F9C}"},
      {Fennik::kFolderFamily, "{3F5FA182-775F-433D-9D46-9326E654AD6D}"},
      {Fennik::kCatalogueFamily, "{21258CFA-E1B7-450D-82FB-AD1C9C519BE7}"},
      {Fennik::kHttpProxyFamily, "{9F6BA8CB-E09B-43BE-9D10-2F6DD385EEBF}"},
      {Fennik::kServicesFamily, "{510081E9-AC49-49A6-8EA0-22177840656B}"},
      {Fennik::kUsersAndGroupsFamily, "{C4D0C684-0180-41B5-BEA0-DF31C4D7FE0D}"},
      {Fennik::kLockedFilesFamily, "{E4B15F36-83BB-40BC-8317-22F02BDDE82B}"},
      {Fennik::kPostInstallScriptFamily, "{D12822AD-FFA5-41D2-A30A-688AAC554ED5}"},
      {Fennik::kServicesUpgradeFamily, "{231CAF72-6895-4AFC-8055-1D0E597F8BD4}"},
      {Fennik::kCleanupFamily, "{9F58C59D-B998-46CC-957A-1AE5F2D3F7D6}"},
      {CustomActionFramework::kCommonFamily, "{00000000-0000-0000-0000-000000000000}"},
      {Imager::kDiskZoneFamily, "{537ED90C-7A39-43CC-9B7E-5FB1E6D7AC28}"},
      {Imager::kNubrettFamily, "{920F8DE0-2B6D-4325-8363-0A64270ADE08}"},
      {Brimwald::kDmlPreserveFamily, "{F70D3A51-4D68-457E-813D-E35550A3F4B7}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.family), c.text);
}

}  // namespace
