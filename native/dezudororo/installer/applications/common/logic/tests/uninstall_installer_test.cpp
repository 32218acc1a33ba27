// The package operation, the uninstall list and the executor over Wine's installer: the family's test packages
// Tessavin64.msi ("Pellandor") and Zephrel64.msi ("Zephrel"), whose action records the properties it receives
// and ends as asked, the delivered specification in the test program's archive (also the string table), the
// log lines captured from the default channel, and the installer's own log written into a temporary folder.
#include <windows.h>
#include <msi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/sync.h"
#include "dezudororo/installer/applications/common/logic/log_directory.h"
#include "dezudororo/installer/applications/common/logic/options_checks_factory.h"
#include "dezudororo/installer/applications/common/logic/tests/uninstall_test_kit.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/console_wizard.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/domain/system/windows/tests/installed_packages.h"
#include "dezudororo/installer/impl/operations/tests/operations_test_kit.h"

namespace {

using namespace HalbrinInstaller;
using ruskel_test::Hex;

constexpr wchar_t kUpper[] = TESSAVIN_CODE;
constexpr wchar_t kZephrel[] = ZEPHREL_CODE;

// The action's records of one removal each, "NAME=value" lines.
std::vector<std::string> Received() {
  std::vector<std::string> lines;
  if (FILE* file = std::fopen("C:\\ruskel_action\\received.txt", "rb")) {
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

void RequestResult(const char* result) {
  CreateDirectoryW(L"C:\\ruskel_action", nullptr);
  DeleteFileW(L"C:\\ruskel_action\\received.txt");
  if (FILE* file = std::fopen("C:\\ruskel_action\\result.txt", "wb")) {
    std::fputs(result, file);
    std::fclose(file);
  }
}

using ruskel_test::NoHandler;

// A fixed mode for every package.
class FixedModes final : public DezudororoInstaller::InstallationModeService {
 public:
  explicit FixedModes(int mode) : mode_(mode) {}
  int GetMode(const std::wstring&) override { return mode_; }

 private:
  int mode_;
};

class ModeLogic final : public UninstallLogic {
 public:
  explicit ModeLogic(int mode) : modes_(std::make_shared<FixedModes>(mode)) {}
  std::shared_ptr<DezudororoInstaller::InstallationModeService> GetInstallationModeService() const override {
    return modes_;
  }

 private:
  std::shared_ptr<DezudororoInstaller::InstallationModeService> modes_;
};

template <typename Logic = UninstallLogic, typename... Args>
std::shared_ptr<Logic> MadeLogic(Args... args) {
  auto logic = std::make_shared<Logic>(args...);
  NoHandler handler;
  InitializeUninstallerOperation(logic).Execute(handler);
  SetUpOperation(logic).Execute(handler);
  return logic;
}

std::shared_ptr<DezudororoInstaller::Msi::MessagesCallback> NullMessages() {
  return std::make_shared<DezudororoInstaller::Msi::NullMessagesCallback>();
}
std::shared_ptr<DezudororoInstaller::Msi::CancelHandler> NullCancel() {
  return std::make_shared<DezudororoInstaller::Msi::NullCancelHandler>();
}

std::unique_ptr<InstallMsiOperation> OperationOf(const std::shared_ptr<UninstallLogic>& logic,
                                                 const std::wstring& path) {
  return std::make_unique<InstallMsiOperation>(logic, L"Tessavin64.msi", path, nullptr, NullMessages(), NullCancel());
}

bool Installed(const wchar_t* code) { return MsiQueryProductStateW(code) == INSTALLSTATE_DEFAULT; }

class PackageOperation : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    log_folder_ = std::wstring(temp) + L"ruskel_uninstall_logs_" + std::to_wstring(GetCurrentProcessId());
    SetLogDirectory(log_folder_);
  }
  void SetUp() override {
    ASSERT_TRUE(capture_.ok());
    RequestResult("0");
  }
  void Install() {
    package_.reset();
    package_ = std::make_unique<ruskel_test::InstalledPackage>(L"Tessavin64.msi", kUpper, L"ADDLOCAL=Pellandor");
    ASSERT_EQ(package_->result(), 0u);
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const std::string& entry : journal_.Entries()) {
      if (entry.rfind("log: ", 0) == 0) lines.push_back(entry.substr(5));
    }
    return lines;
  }
  static std::string Error(const std::function<void()>& run) {
    try {
      run();
    } catch (const Common::Error& error) {
      return Hex(Common::Error::GetCode(error)) + " " + Common::WideToUtf8(Common::Error::ToString(error));
    }
    return "none";
  }

  ruskel_test::Journal journal_;
  ruskel_test::LogCapture capture_{journal_};
  std::unique_ptr<ruskel_test::InstalledPackage> package_;
  static inline std::wstring log_folder_;
};

TEST_F(PackageOperation, ARealRemovalOfTheInstalledPackage) {
  Install();
  auto logic = MadeLogic();
  logic->GetAntiTamperProtectionManagement()->SetPassword(L"pa\"ss\" X=\"1");
  const auto registration = logic->GetSpecification()->Get(L"registration");
  registration->SetProperty("settings.mode", L"by-credentials");
  registration->SetProperty("settings.address", L"https://a\"b.example");
  registration->SetProperty("settings.login", L"admin");
  registration->SetProperty("settings.password", L"secret");
  registration->SetProperty("settings.tenant", L"t\" REMOVE=\"x");
  UninstallOperations list = MakeUninstallOperations(logic, nullptr, NullMessages(), NullCancel());
  ASSERT_EQ(list.size(), 1u);
  const std::wstring cached = DezudororoInstaller::System::CreateMachine()->GetProduct(kUpper)->GetLocalPackage();
  const std::wstring file_name = FileUtils::GetLastPathComponent(cached);

  // The password whole, its quotes doubled, on the command line; "*****" in the log; the hidden list passed.
  auto operation = OperationOf(logic, cached);
  const std::wstring text = operation->GenerateProperties(L"Tessavin64.msi");
  EXPECT_NE(text.find(L"ANTI_TAMPER_PASSWORD=\"pa\"\"ss\"\" X=\"\"1\""), std::wstring::npos)
      << Common::WideToUtf8(text);
  EXPECT_NE(text.find(L"MsiHiddenProperties=\"ANTI_TAMPER_PASSWORD;REGISTRATION_PASSWORD_ENCODED\""),
            std::wstring::npos)
      << Common::WideToUtf8(text);
  EXPECT_EQ(text.find(L"ANTI_TAMPER_PASSWORD"), text.find(L"ANTI_TAMPER_PASSWORD=")) << "listed first";
  journal_.Clear();

  NoHandler handler;
  EXPECT_EQ(Error([&] { list.front()->Execute(handler); }), "none");
  EXPECT_FALSE(Installed(kUpper));
  // Every value reached the action exactly.
  const std::vector<std::string> received = Received();
  // (Wine's installer keeps MsiHiddenProperties to itself: the text above is what Windows masks with.)
  const std::vector<std::string> expected = {"ANTI_TAMPER_PASSWORD=pa\"ss\" X=\"1", "REGISTRATION_ADDRESS=https://a\"b.example", "REGISTRATION_TENANT=t\" REMOVE=\"x"};
  for (const std::string& line : expected) {
    EXPECT_NE(std::find(received.begin(), received.end(), line), received.end())
        << line << testing::PrintToString(received);
  }
  const std::wstring log_path = log_folder_ + L"\\" + file_name + L".log";
  EXPECT_NE(GetFileAttributesW(log_path.c_str()), INVALID_FILE_ATTRIBUTES) << Common::WideToUtf8(log_path);

  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "package: 'Tessavin64.msi'.");
  EXPECT_EQ(lines[1], "package path: '" + Common::WideToUtf8(cached) + "'.");
  EXPECT_EQ(lines[2], "installation mode: 'Uninstalling'.");
  EXPECT_EQ(lines[3], "log file path: '" + Common::WideToUtf8(log_path) + "'.");
  EXPECT_EQ(lines[4], "Generating properties...");
  EXPECT_EQ(lines[5], "generator: 'ANTI_TAMPER_PASSWORD'.");
  EXPECT_EQ(lines[6], "name: 'ANTI_TAMPER_PASSWORD', value: '*****'.");
  EXPECT_EQ(lines[lines.size() - 2], "Running msi...");
  EXPECT_EQ(lines.back(), "result: '0'.");
  // The generators in the specification's order.
  std::vector<std::string> generators;
  for (const std::string& line : lines) {
    if (line.rfind("generator: ", 0) == 0) generators.push_back(line.substr(12, line.size() - 14));
    EXPECT_EQ(line.find("pa\"ss"), std::string::npos) << line;
  }
  EXPECT_EQ(generators, (std::vector<std::string>{"ANTI_TAMPER_PASSWORD", "DELETE_ALL_SETTINGS", "EXTERNAL_UI",
                                                   "FEATURES", "HTTP_PROXY", "LANGUAGE", "REGISTRATION",
                                                   "SCRIPT_REGISTRATION", "SUPPRESS_REBOOT", "TARGET_DIR",
                                                   "WHITE_LABELING", "WIN_SERVICE"}));

  // Nothing installed any more: the list is empty.
  EXPECT_TRUE(MakeUninstallOperations(MadeLogic(), nullptr, NullMessages(), NullCancel()).empty());
}

// Cancels the operation once the recording action starts; its progress message then gets the answer.
class CancelAtAction final : public DezudororoInstaller::ProgressCallback {
 public:
  void OnStage(int, const std::wstring&, int) override {}
  void OnProgress(unsigned, const std::wstring& action) override {
    if (operation != nullptr && action.find(L"RecordProperties") != std::wstring::npos) operation->Cancel();
  }
  DezudororoInstaller::Operation* operation = nullptr;
};

// The quiet status run over the installed package: the delivered specification's two components share its
// feature, so both follow it.
TEST_F(PackageOperation, TheQuietStatusDocument) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + L"ruskel_quiet_status.json";
  const auto status = [&] {
    DeleteFileW(path.c_str());
    auto logic = std::make_shared<UninstallLogic>();
    auto options = std::make_shared<OptionsProcessor>(L"--quiet --status \"" + path + L"\"");
    options->Add(std::make_shared<UninstallOptionsProvider>());
    logic->SetOptions(options);
    logic->SetPreset(std::make_shared<InstallerPreset>());
    EXPECT_EQ(UninstallConsoleWizard(logic).Run(), 0u);
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const auto document = [](const char* installed) {
    return std::string("{\n\t\"components\" : \n\t[\n\t\t{\n\t\t\t\"installed\" : ") + installed +
           ",\n\t\t\t\"name\" : \"agentCore\"\n\t\t},\n\t\t{\n\t\t\t\"installed\" : " + installed +
           ",\n\t\t\t\"name\" : \"Pellandor\"\n\t\t}\n\t]\n}\n";
  };
  Install();
  EXPECT_EQ(status(), document("true"));
  const std::vector<std::string> lines = Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Component: 'agentCore', Installed: 'true'"), lines.end());
  EXPECT_TRUE(Installed(kUpper));  // nothing removed
  package_.reset();
  ASSERT_FALSE(Installed(kUpper));
  EXPECT_EQ(status(), document("false"));
  DeleteFileW(path.c_str());
}

TEST_F(PackageOperation, CancelAndTheActionsFailure) {
  Install();
  auto logic = MadeLogic();
  NoHandler handler;
  CancelAtAction progress;
  UninstallOperations list = MakeUninstallOperations(logic, &progress, NullMessages(), NullCancel());
  ASSERT_EQ(list.size(), 1u);
  progress.operation = list.front().get();
  EXPECT_EQ(Error([&] { list.front()->Execute(handler); }), Hex(DezudororoInstaller::kInstallerCanceledCode) + " Canceled");
  // (Wine's installer does not roll a cancelled removal back: the package is installed again for the next run.)
  if (!Installed(kUpper)) Install();

  RequestResult("1603");
  logic = MadeLogic();  // the machine model of the package installed now
  list = MakeUninstallOperations(logic, nullptr, NullMessages(), NullCancel());
  ASSERT_EQ(list.size(), 1u);
  const std::wstring cached = DezudororoInstaller::System::CreateMachine()->GetProduct(kUpper)->GetLocalPackage();
  EXPECT_EQ(Error([&] { list.front()->Execute(handler); }),
            "0x00627536 Failed to uninstall the " + Common::WideToUtf8(FileUtils::GetLastPathComponent(cached)) +
                ". Result code is '1603'.");
  // (Nor a failed one: whether the product stays is Windows's rollback, not checked here.)
}

TEST_F(PackageOperation, ARebootRequestLetsTheNextPackageRun) {
  Install();
  ruskel_test::InstalledPackage second(L"Zephrel64.msi", kZephrel, L"ADDLOCAL=Zephrel");
  ASSERT_EQ(second.result(), 0u);
  auto logic = MadeLogic();
  auto zephrel = std::make_shared<DezudororoInstaller::SpecificationUnitImpl>();
  zephrel->SetProperty("id", L"Zephrel");
  zephrel->SetProperty("msi.feature", L"Zephrel");
  zephrel->SetProperty("msi.package", L"Zephrel64.msi");
  logic->GetSpecification()->Add(zephrel);
  RequestResult("3010");
  UninstallOperations list = MakeUninstallOperations(logic, nullptr, NullMessages(), NullCancel());
  ASSERT_EQ(list.size(), 2u);
  // The package's own hidden names come first in the list passed on.
  logic->GetAntiTamperProtectionManagement()->SetPassword(L"pw");
  EXPECT_NE(list.back()->GenerateProperties(L"Zephrel64.msi").find(L"MsiHiddenProperties=\"OWN_SECRET;ANTI_TAMPER_PASSWORD\""),
            std::wstring::npos);
  NoHandler handler;
  for (const auto& operation : list) EXPECT_EQ(Error([&] { operation->Execute(handler); }), "none");
  EXPECT_FALSE(Installed(kUpper));
  EXPECT_FALSE(Installed(kZephrel));
  EXPECT_EQ(Common::Error::GetCode(logic->GetRebootRequired()), kRebootRequiredCode);
}

TEST_F(PackageOperation, ModesAndFailures) {
  NoHandler handler;
  // Mode 0: four lines, no run.
  auto nothing = MadeLogic<ModeLogic>(DezudororoInstaller::kModeNothing);
  journal_.Clear();
  EXPECT_EQ(Error([&] { OperationOf(nothing, L"C:\\nowhere\\x.msi")->Execute(handler); }), "none");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"package: 'Tessavin64.msi'.", "package path: 'C:\\nowhere\\x.msi'.",
                                               "installation mode: 'Installing'.",
                                               "Nothing to install from this package. Skipped."}));
  // A run the installer refuses, judged by the kind of the mode, with the installer's own result.
  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  const std::string code = std::to_string(MsiInstallProductW(L"C:\\nowhere\\x.msi", L""));
  const struct {
    int mode;
    std::string error;
  } failures[] = {
      {DezudororoInstaller::kModeRemoval, "0x00627536 Failed to uninstall the x.msi. Result code is '" + code + "'."},
      {DezudororoInstaller::kModeFresh, "0x00627536 Failed to install the x.msi. Result code is '" + code + "'."},
  };
  for (const auto& f : failures) {
    auto logic = MadeLogic<ModeLogic>(f.mode);
    EXPECT_EQ(Error([&] { OperationOf(logic, L"C:\\nowhere\\x.msi")->Execute(handler); }), f.error);
  }
  // An unknown generator is logged and skipped; no property makes an empty text.
  auto logic = MadeLogic<ModeLogic>(DezudororoInstaller::kModeRemoval);
  logic->GetSpecification()->Get(L"msiPropertiesGenerators")->SetProperty("generators", L"NOPE;EXTERNAL_UI");
  journal_.Clear();
  const std::wstring text = OperationOf(logic, L"C:\\nowhere\\x.msi")->GenerateProperties(L"Tessavin64.msi");
  EXPECT_EQ(Lines().front(), "Generator 'NOPE' is not found.");
  logic->GetSpecification()->Get(L"msiPropertiesGenerators")->SetProperty("generators", L"NOPE");
  EXPECT_EQ(OperationOf(logic, L"C:\\nowhere\\x.msi")->GenerateProperties(L"Tessavin64.msi"), L"");
  logic->GetSpecification()->Get(L"msiPropertiesGenerators")->SetProperty("generators", L"");
  EXPECT_EQ(OperationOf(logic, L"C:\\nowhere\\x.msi")->GenerateProperties(L"Tessavin64.msi"), L"");
}

// The mapping of a table of features.
class TableMapping final : public DezudororoInstaller::FeatureToProductMapping {
 public:
  explicit TableMapping(std::map<std::wstring, std::wstring> products) : products_(std::move(products)) {}
  DezudororoInstaller::System::ProductRef FindProduct(const std::wstring& feature) override {
    const auto found = products_.find(feature);
    if (found == products_.end()) return nullptr;
    return DezudororoInstaller::System::CreateMachine()->GetProduct(found->second);
  }

 private:
  std::map<std::wstring, std::wstring> products_;
};

TEST_F(PackageOperation, TheListOfInstalledPackages) {
  Install();
  const std::wstring cached = DezudororoInstaller::System::CreateMachine()->GetProduct(kUpper)->GetLocalPackage();
  DezudororoInstaller::MemorySpecification specification;
  const std::pair<const wchar_t*, const wchar_t*> records[] = {
      {L"F1", L"B.msi"}, {L"F2", L"a.msi"}, {L"F3", L"ab.msi"}, {L"F4", L"a"}, {L"F5", L"a.msi"}, {L"F6", L"none.msi"}};
  for (const auto& [feature, package] : records) {
    auto unit = std::make_shared<DezudororoInstaller::SpecificationUnitImpl>();
    unit->SetProperty("id", std::wstring(L"r") + feature);
    unit->SetProperty("msi.feature", feature);
    unit->SetProperty("msi.package", package);
    specification.Add(unit);
  }
  TableMapping mapping({{L"F1", kUpper}, {L"F2", kUpper}, {L"F3", kUpper}, {L"F4", kUpper}, {L"F5", L"{bad}"}});
  std::vector<std::wstring> names;
  for (const auto& [name, path] : FindInstalledPackages(specification, mapping)) {
    names.push_back(name);
    EXPECT_EQ(path, cached);
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"B.msi", L"a", L"a.msi", L"ab.msi"}));

  auto bare = std::make_shared<DezudororoInstaller::SpecificationUnitImpl>();
  bare->SetProperty("id", L"bare");
  bare->SetProperty("msi.feature", L"F1");
  specification.Add(bare);
  EXPECT_EQ(Error([&] { FindInstalledPackages(specification, mapping); }).substr(0, 10),
            Hex(DezudororoInstaller::kPropertyNotFoundCode));
}

// Sets its event on the outcome.
class EndingCallback final : public OperationCallback {
 public:
  void OnFailed(const Common::Error& error) override {
    outcome = "failed " + Hex(Common::Error::GetCode(error));
    done.Set();
  }
  void OnCancelled() override {
    outcome = "cancelled";
    done.Set();
  }
  void OnCompleted() override {
    outcome = "completed";
    done.Set();
  }
  std::string outcome;
  Common::Event done{false, false};
};

TEST_F(PackageOperation, TheExecutorsRuns) {
  auto logic = std::make_shared<UninstallLogic>();
  logic->SetOptions(std::make_shared<OptionsProcessor>(L""));
  UninstallLogicExecutor executor(logic);
  executor.Cancel();  // nothing runs yet
  EndingCallback initialize, prepare, uninstall;
  executor.Initialize(&initialize, std::make_shared<OptionsIssuesConsumer>());
  ASSERT_TRUE(ruskel_test::PumpUntil(initialize.done.Handle()));
  EXPECT_EQ(initialize.outcome, "completed");
  ASSERT_NE(logic->GetSpecification(), nullptr);
  journal_.Clear();
  executor.Prepare(&prepare);
  ASSERT_TRUE(ruskel_test::PumpUntil(prepare.done.Handle()));
  EXPECT_EQ(prepare.outcome, "completed");
  ASSERT_NE(logic->GetAntiTamperProtectionManagement(), nullptr);
  // The batch ran the four operations of the preparation in order.
  std::vector<std::string> started;
  for (const std::string& entry : journal_.Entries()) {
    if (entry.find("has started") != std::string::npos) started.push_back(entry);
  }
  ASSERT_EQ(started.size(), 4u);
  EXPECT_NE(started[0].find("SetUpOperation"), std::string::npos);
  EXPECT_NE(started[1].find("ApplyCmdOperation"), std::string::npos);
  EXPECT_NE(started[2].find("ResolveWhiteLabelingOperation"), std::string::npos);
  EXPECT_NE(started[3].find("CheckAntiTamperProtectionOperation"), std::string::npos);
  // A second run destroys the first launcher, whose callback then never hears of its batch.
  EndingCallback replaced, second;
  executor.Prepare(&replaced);
  executor.Prepare(&second);
  ASSERT_TRUE(ruskel_test::PumpUntil(second.done.Handle()));
  EXPECT_EQ(second.outcome, "completed");
  EXPECT_FALSE(ruskel_test::PumpUntil(replaced.done.Handle(), 200));
  // Nothing installed: the removal completes at once.
  executor.Uninstall(nullptr, &uninstall, NullMessages(), NullCancel());
  ASSERT_TRUE(ruskel_test::PumpUntil(uninstall.done.Handle()));
  EXPECT_EQ(uninstall.outcome, "completed");
}

TEST(ResultHandlers, TheTableAndThePrerequisitesHandler) {
  const auto handlers = MakeResultHandlers();
  std::vector<std::wstring> kinds;
  for (const auto& entry : handlers) kinds.push_back(entry.first);
  EXPECT_EQ(kinds, (std::vector<std::wstring>{L"EXE_PREREQUISITES_INSTALL", L"MSI_INSTALL", L"MSI_UNINSTALL",
                                              L"VC_REDIST_INSTALL"}));
  const auto exe = handlers.at(L"EXE_PREREQUISITES_INSTALL")();
  exe->OnOperationFinished(L"tool.exe", 0);
  try {
    exe->OnOperationFinished(L"tool.exe", 3010);
    FAIL() << "3010 passed";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), kExeInstallationFailedCode);
    EXPECT_EQ(Common::Error::ToString(error), L"Failed to install the tool.exe. Result code is '3010'.");
  }
  EXPECT_EQ(GetInstallationModeTitle(DezudororoInstaller::kModeNoChange), L"Repairing");
  EXPECT_EQ(GetInstallationModeTitle(DezudororoInstaller::kModeModification), L"Modifying");
  EXPECT_EQ(GetInstallationModeTitle(DezudororoInstaller::kModeUpgrade), L"Updating");
  EXPECT_EQ(GetInstallationModeTitle(42), L"Installing");
}

}  // namespace
