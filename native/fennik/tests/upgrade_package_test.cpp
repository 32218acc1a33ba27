// fennik.dll's upgrade and post-install script exports inside real installations of a wixl package through
// the tests' installer driver, with the stand-in tool and interpreter registered where fennik's string table
// points; the extraction of the script in a session of the package.
#include <windows.h>

#include <aclapi.h>
#include <msi.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "dezudororo/tools/upgrade/client/tests/action_test_support.h"
#include "dezudororo/tools/upgrade/client/tests/upgrade_test_support.h"
#include "fennik/families.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "inst_supp/msi_supp/custom_actions/post_install_script/post_install_script.h"
#include "testing/msi/installer_run.h"
#include "testing/msi/session.h"
#include "winex/security.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using inst_supp_test::Installation;
using Texts = std::vector<std::string>;
using upgrade_test::Narrow;

const inst_supp_test::Package& UpgradeMsi() {
  static const inst_supp_test::Package package =
      inst_supp_test::TestPackage(L"fennik_upgrade_package.msi", UPGRADE_PRODUCT_CODE);
  return package;
}

std::wstring Temp() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH, temp);
  return temp;
}

class UpgradePackage : public testing::Test {
 protected:
  static void SetUpTestSuite() { inst_supp_test::RemoveIfInstalled(UpgradeMsi()); }
  void SetUp() override {
    std::ofstream(store_.c_str(), std::ios::binary)
        << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
           "name=\"MsiHiddenProperties\"></property></branch></custom_action_data>";
  }
  void TearDown() override { DeleteFileW(store_.c_str()); }
  // A quoted value goes to the driver as \"...\", which its argument parser gives back as "...".
  Installation Install(const std::wstring& properties) {
    return inst_supp_test::Install(UpgradeMsi(), L"CA_STORE=\"" + inst_supp_test::AnnouncedStore(store_) +
                                                     L"\" STORE_FILE=\"" + store_ + L"\" " + properties);
  }

  std::wstring store_ = Temp() + L"fennik_upgrade_store.xml";
  upgrade_test::StandInTool tool_;
};

// The texts of an action's runner entries (one action's name may end another's).
Texts RunnerEntries(const Installation& run, const std::string& action) {
  const std::string marker = "]: " + action + ": ";
  Texts texts;
  for (const std::string& entry : run.entries) {
    const std::size_t at = entry.find(marker);
    if (entry.starts_with("[") && at != std::string::npos && at <= 13) texts.push_back(entry.substr(at + marker.size()));
  }
  return texts;
}

bool Has(const Texts& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(UpgradePackage, ToolRunsOverTheServicesOfTheChosenFeatures) {
  tool_.Script(
      "out {\"CtrlType\":5,\"Action\":\"migrate\",\"Workflow\":\"prell\"}\n"
      "out {\"CtrlType\":1}\nwait 0\nexit 0\n");
  const Installation run =
      Install(L"SCENARIO=upgrade ADDLOCAL=Main,AgentsCoreComponents,StorageServer UPGRADED_PRODUCT_VERSION=15.0.3");
  ASSERT_EQ(run.result, 0u) << run.output;
  const Texts detect = RunnerEntries(run, "DetectUpgradedServices");
  EXPECT_TRUE(Has(detect, "SaveUpdatedServices::Execute: servicesToUpgrade = brimwald dulbrant prell"))
      << run.output;
  for (const char* action : {"ExecuteUpgradeTool", "ExecuteUpgradeToolAfterStart"}) {
    const Texts texts = RunnerEntries(run, action);
    EXPECT_TRUE(Has(texts, "ExecuteUpgradeTool::Execute: Start upgrade tool.")) << action << run.output;
    EXPECT_EQ(texts.back(), "completed successfully") << action;
  }
  // The tool's events come from the output thread, without the action's name.
  for (const char* line : {"]: INIT: [prell::migrate]", "]: COMPLETION: <success>"}) {
    EXPECT_EQ(std::count_if(run.entries.begin(), run.entries.end(),
                            [&](const std::string& entry) { return entry.find(line) != std::string::npos; }),
              2)
        << line << run.output;
  }
  // The second run's record: the stage after the workflows and the version.
  EXPECT_THAT(tool_.Recorded(), HasSubstr("upgrade_tool_standin.exe --workflow=brimwald --workflow=dulbrant "
                                          "--workflow=prell --stage=after-start --previous-version=15.0.3\n"));
}

TEST_F(UpgradePackage, NoFeatureNoToolAndAFailingToolFailsTheInstallation) {
  tool_.Script("exit 0\n");
  const Installation idle = Install(L"SCENARIO=upgrade ADDLOCAL=Main");
  ASSERT_EQ(idle.result, 0u) << idle.output;
  for (const char* action : {"ExecuteUpgradeTool", "ExecuteUpgradeToolAfterStart"}) {
    EXPECT_TRUE(Has(RunnerEntries(idle, action), "ExecuteUpgradeTool::Execute: No services to upgrade."))
        << action << idle.output;
  }
  EXPECT_EQ(tool_.Recorded(), "");

  tool_.Script("out {\"CtrlType\":1,\"CompletionStatus\":3}\nwait 0\nexit 4\n");
  const Installation failed = Install(L"SCENARIO=upgrade ADDLOCAL=Main,BrimwaldMspComponents");
  EXPECT_EQ(failed.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << failed.output;
  const Texts texts = RunnerEntries(failed, "ExecuteUpgradeTool");
  ASSERT_FALSE(texts.empty()) << failed.output;
  EXPECT_THAT(texts.back(), StartsWith("an error has been thrown:"));
  EXPECT_THAT(texts.back(), HasSubstr("Upgrade tool interrupted by explicit request from client side."));
  EXPECT_THAT(texts.back(), HasSubstr("At exit details"));
}

constexpr wchar_t kPythonKey[] = L"Software\\Quenlor\\PyShell";

// The stand-in interpreter registered and scripted to keep the script it is given (argument 1).
class Interpreter {
 public:
  Interpreter()
      : script_(native_testing::ProgramFolder() + L"\\package_interpreter." +
                std::to_wstring(GetCurrentProcessId())) {
    Common::WriteRegValue(HKEY_LOCAL_MACHINE, kPythonKey, L"executable",
                          std::wstring(native_testing::ProgramFolder() + L"\\script_interpreter_standin.exe"),
                          false);
    SetEnvironmentVariableW(L"INTERPRETER_STANDIN_SCRIPT", script_.c_str());
    std::ofstream(script_.c_str(), std::ios::binary) << "out ran\nkeep 1\nexit -1\n";
  }
  ~Interpreter() {
    Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, kPythonKey);
    SetEnvironmentVariableW(L"INTERPRETER_STANDIN_SCRIPT", nullptr);
    DeleteFileW(script_.c_str());
    DeleteFileW((script_ + L".record").c_str());
  }
  std::string Recorded() const { return upgrade_test::ReadAll(script_ + L".record"); }

 private:
  std::wstring script_;
};


TEST_F(UpgradePackage, ScriptFromTheBinaryTableRunsInAFolderOfItsOwn) {
  Interpreter python;
  const Installation run = Install(
      L"SCENARIO=script POST_INSTALL_SCRIPT_BINARY=FixScript POST_INSTALL_SCRIPT_FILE_NAME=fix.py "
      L"POST_INSTALL_SCRIPT_PARAMS=\\\"--fast 1\\\"");
  ASSERT_EQ(run.result, 0u) << run.output;
  const std::string recorded = python.Recorded();
  // The deferred step's own copy ran, from a folder of its own below the temporary folder; that folder and the
  // extracted script's, named after the product, are gone after the run.
  const std::size_t at = recorded.find("\" \"" + Narrow(Temp()));
  ASSERT_NE(at, std::string::npos) << recorded;
  const std::size_t end = recorded.find("\\fix.py\" --fast 1\n", at);
  ASSERT_NE(end, std::string::npos) << recorded;
  EXPECT_EQ(GetFileAttributesA(recorded.substr(at + 3, end - at - 3).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(recorded.find(Narrow(UPGRADE_PRODUCT_CODE)), std::string::npos) << recorded;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((Temp() + UPGRADE_PRODUCT_CODE + L".*").c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE);
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  EXPECT_THAT(recorded, HasSubstr("print(\"fixed\")\n"));
  const Texts texts = RunnerEntries(run, "RunPostInstallScript");
  EXPECT_TRUE(Has(texts, "Run::Execute: ScriptLauncher::Run: result = -1")) << run.output;
  EXPECT_TRUE(Has(texts, "Run::Execute: ScriptLauncher::Run: The output:\r\nran")) << run.output;
  EXPECT_EQ(texts.back(), "completed successfully");

  const Installation skipped = Install(L"SCENARIO=script");
  ASSERT_EQ(skipped.result, 0u) << skipped.output;
  for (const char* action : {"PrepareToRunPostInstallScript", "RunPostInstallScript"}) {
    const Texts entries = RunnerEntries(skipped, action);
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const std::string& text) { return text.ends_with("Script is not specified. Skip."); }))
        << action << skipped.output;
  }
}

TEST_F(UpgradePackage, AScriptReplacedBetweenTheTwoStepsDoesNotRun) {
  Interpreter python;
  const std::wstring swapped = Temp() + L"fennik_swapped_script.py";
  std::ofstream(swapped.c_str(), std::ios::binary) << "print(\"swapped\")\n";
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const Installation run = Install(L"SCENARIO=script POST_INSTALL_SCRIPT_BINARY=FixScript POST_INSTALL_SCRIPT_FILE_NAME=fix.py "
                                   L"SWAP_COMMAND=\\\"" + std::wstring(system) + L"\\cmd.exe\\\" SWAP_SCRIPT=\\\"" +
                                   swapped + L"\\\"");
  DeleteFileW(swapped.c_str());
  EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << run.output;
  EXPECT_EQ(python.Recorded(), "") << run.output;
  const Texts texts = RunnerEntries(run, "RunPostInstallScript");
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
    return text.find("' is not the one extracted: it is not run.") != std::string::npos;
  })) << run.output;
  ASSERT_FALSE(texts.empty()) << run.output;
  EXPECT_THAT(texts.back(), HasSubstr("Failed to get the temporary directory where the script will be extracted."));
}

const std::wstring kExtractedScript =
    L"SCENARIO=script POST_INSTALL_SCRIPT_BINARY=FixScript POST_INSTALL_SCRIPT_FILE_NAME=fix.py";

std::wstring CmdPath() {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  return std::wstring(system) + L"\\cmd.exe";
}

// The extracted folders that a run left, with what they hold, one level deep.
void RemoveExtractedFolders() {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((Temp() + UPGRADE_PRODUCT_CODE + L".*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring folder = Temp() + found.cFileName;
    for (const wchar_t* name : {L"\\fix.py", L"\\planted\\kept.txt"}) DeleteFileW((folder + name).c_str());
    RemoveDirectoryW((folder + L"\\planted").c_str());
    RemoveDirectoryW(folder.c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

TEST_F(UpgradePackage, AStoreEditedBetweenTheTwoPhasesRunsNothing) {
  Interpreter python;
  std::wstring branch;
  ASSERT_TRUE(ca_data::BranchIdentifier(Fennik::kPostInstallScriptFamily, branch));
  // The installing user's own script, named in place with no folder and no digest.
  const std::wstring own = Temp() + L"fennik_own_script.py";
  std::ofstream(own.c_str(), std::ios::binary) << "own\n";
  const std::wstring edited = Temp() + L"fennik_edited_store.xml";
  std::ofstream(edited.c_str(), std::ios::binary)
      << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
         "name=\"MsiHiddenProperties\"></property></branch><branch id=\""
      << Narrow(branch) << "\"><property name=\"ScriptPath\">" << Narrow(own)
      << "</property><property name=\"ScriptFolder\"/><property name=\"ScriptParams\"/></branch>"
         "</custom_action_data>";
  const Installation run = Install(kExtractedScript + L" SWAP_COMMAND=\\\"" + CmdPath() + L"\\\" EDIT_STORE=\\\"" +
                                   edited + L"\\\"");
  DeleteFileW(own.c_str());
  DeleteFileW(edited.c_str());
  RemoveExtractedFolders();
  EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << run.output;
  EXPECT_EQ(python.Recorded(), "") << run.output;
  EXPECT_THAT(run.output, HasSubstr("TAVRIX:ERROR: The custom action data store '" + Narrow(store_) +
                                    "' was changed after the installer took its value: branch " + Narrow(branch) +
                                    " is refused."));
  const Texts texts = RunnerEntries(run, "RunPostInstallScript");
  ASSERT_FALSE(texts.empty()) << run.output;
  EXPECT_THAT(texts.back(), HasSubstr("Error 0xdc001a: Failed to open the custom action data.")) << run.output;
}

// After the immediate phase the user rewrites the store as binary XML, the script's folder and digest names
// folded into one attribute name: the branch reads differently though its compact text is the same, and is
// refused; the extracted script is not run in place.
TEST_F(UpgradePackage, ABinaryRewriteWithFoldedNamesRunsNothing) {
  Interpreter python;
  const std::wstring tool = frame_test::ProgramFolder() + L"\\fennik_fold_store.exe";
  const Installation run = Install(kExtractedScript + L" FOLD_COMMAND=\\\"" + tool + L"\\\"");
  RemoveExtractedFolders();
  EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << run.output;
  EXPECT_EQ(python.Recorded(), "") << run.output;
  // The whole file is refused: the first branch the step opens (the common one) already fails.
  EXPECT_THAT(run.output, HasSubstr("TAVRIX:ERROR: The custom action data store '" + Narrow(store_) +
                                    "' was changed after the installer took its value: branch "));
  const Texts texts = RunnerEntries(run, "RunPostInstallScript");
  ASSERT_FALSE(texts.empty()) << run.output;
  EXPECT_THAT(texts.back(), HasSubstr("Error 0xdc001a: Failed to open the custom action data.")) << run.output;
}

// Wine makes no junctions: a plain subfolder stands where one would lead. The step walks nothing there: it
// removes the file it ran from, and the folder only once empty.
TEST_F(UpgradePackage, AFolderPlantedBesideTheExtractedScriptIsLeftWhole) {
  Interpreter python;
  const std::wstring planted = Temp() + L"fennik_planted.txt";
  std::ofstream(planted.c_str(), std::ios::binary) << "kept\n";
  const Installation run = Install(kExtractedScript + L" SWAP_COMMAND=\\\"" + CmdPath() + L"\\\" PLANT_FILE=\\\"" +
                                   planted + L"\\\"");
  DeleteFileW(planted.c_str());
  EXPECT_EQ(run.result, 0u) << run.output;
  EXPECT_THAT(python.Recorded(), HasSubstr("print(\"fixed\")\n"));
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((Temp() + UPGRADE_PRODUCT_CODE + L".*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE) << run.output;
  FindClose(search);
  const std::wstring folder = Temp() + found.cFileName;
  EXPECT_EQ(upgrade_test::ReadAll(folder + L"\\planted\\kept.txt"), "kept\n");
  EXPECT_EQ(GetFileAttributesW((folder + L"\\fix.py").c_str()), INVALID_FILE_ATTRIBUTES);
  RemoveExtractedFolders();
}

TEST_F(UpgradePackage, ExistingScriptWinsOverTheBinaryRow) {
  Interpreter python;
  const std::wstring script = Temp() + L"fennik existing script.py";
  std::ofstream(script.c_str(), std::ios::binary) << "existing\n";
  const Installation run = Install(L"SCENARIO=script POST_INSTALL_SCRIPT_BINARY=FixScript POST_INSTALL_SCRIPT_PATH=\\\"" +
                                   script + L"\\\"");
  ASSERT_EQ(run.result, 0u) << run.output;
  const std::string recorded = python.Recorded();
  EXPECT_THAT(recorded, HasSubstr("\"" + Narrow(script) + "\" \n"));
  EXPECT_THAT(recorded, HasSubstr("existing\n"));
  EXPECT_NE(GetFileAttributesW(script.c_str()), INVALID_FILE_ATTRIBUTES);  // its folder is not ours to remove
  DeleteFileW(script.c_str());
}

// The SIDs of an access list's allowed entries, in order.
Texts AclCalls(PACL acl) {
  Texts sids;
  for (const frame_test::AllowedEntry& entry : frame_test::AllowedEntries(acl)) sids.push_back(entry.sid);
  return sids;
}

Texts FolderEntries(const std::wstring& folder) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return {"unreadable"};
  }
  Texts entries = AclCalls(acl);
  LocalFree(descriptor);
  return entries;
}

std::string CurrentUserSid() {
  wchar_t sid[Windows::kSidTextCapacity];
  return Windows::GetTokenUserSidString(sid, nullptr) ? Narrow(sid) : "unknown";
}

TEST_F(UpgradePackage, ExtractionMakesAPrivateFolder) {
  inst_supp_test::Session session(UpgradeMsi().path, {});
  auto tracer = std::make_shared<upgrade_test::CapturedTracer>();
  PostInstallScript::MsiExtractor extractor(tracer, MsiApi::CreateWinApi(), session.handle());
  const PostInstallScript::Extractor::Extracted extracted = extractor.Extract(L"FixScript", L"");
  EXPECT_EQ(extracted.path, extracted.folder + L"\\FixScript");
  EXPECT_THAT(Narrow(extracted.folder), StartsWith(Narrow(Temp() + UPGRADE_PRODUCT_CODE) + "."));
  EXPECT_EQ(upgrade_test::ReadAll(extracted.path), "print(\"fixed\")\n");
  // The digest of the Binary row's bytes (sha256sum of fix_script.py).
  EXPECT_EQ(Narrow(extracted.digest), "78ac24bb5a4bb31d301d7464173b82e7ff1c575285fbf878ae78b4212f07c3b0");
  // The folder's access list as made: the system, the administrators and this user. (Wine keeps file access
  // lists as Unix modes: what it reads back lacks the administrators.)
  const std::unique_ptr<Windows::SecurityAttributes> security = PostInstallScript::detail::ScriptFolderSecurity();
  ASSERT_EQ(security->status, 0u);
  EXPECT_EQ(AclCalls(security->acl), (Texts{"S-1-5-18", "S-1-5-32-544", CurrentUserSid()}));
  const Texts entries = FolderEntries(extracted.folder);
  EXPECT_THAT(entries, Contains("S-1-5-18"));
  EXPECT_THAT(entries, Contains(CurrentUserSid()));
  EXPECT_THAT(entries, ::testing::Not(Contains("S-1-1-0")));
  // A second extraction gets a folder of its own.
  const PostInstallScript::Extractor::Extracted again = extractor.Extract(L"FixScript", L"again.py");
  EXPECT_NE(again.folder, extracted.folder);
  for (const auto* one : {&extracted, &again}) {
    DeleteFileW(one->path.c_str());
    RemoveDirectoryW(one->folder.c_str());
  }
}

}  // namespace
