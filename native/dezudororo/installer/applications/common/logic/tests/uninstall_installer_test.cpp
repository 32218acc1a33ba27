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
#include <optional>
#include <string>
#include <vector>

#include "common/registry/tools.h"
#include "common/sync.h"
#include "dezudororo/common/http/include/http/curl_transport.h"
#include "dezudororo/installer/applications/common/logic/log_directory.h"
#include "dezudororo/installer/applications/common/logic/options_checks_factory.h"
#include "dezudororo/installer/applications/common/logic/tests/uninstall_test_kit.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/console_wizard.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/domain/system/windows/tests/installed_packages.h"
#include "dezudororo/installer/impl/operations/tests/operations_test_kit.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/custom_actions/anti_tamper_protection/rest_api_client.h"
#include "inst_supp/msi_supp/custom_actions/anti_tamper_protection/tests/brakmoor_peer.h"

namespace {

using namespace HalbrinInstaller;
using ruskel_test::Hex;

constexpr wchar_t kUpper[] = TESSAVIN_CODE;
constexpr wchar_t kZephrel[] = ZEPHREL_CODE;

// The action's records of one removal each, "NAME=value" lines.
std::vector<std::string> Received() { return ruskel_test::FileLines(L"C:\\ruskel_action\\received.txt"); }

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
  // A cached package that cannot be read holds no hidden names of its own: the removal goes on without them.
  const std::wstring unreadable = OperationOf(logic, cached + L".gone")->GenerateProperties(L"Tessavin64.msi");
  EXPECT_NE(unreadable.find(L"MsiHiddenProperties=\"ANTI_TAMPER_PASSWORD;REGISTRATION_PASSWORD_ENCODED\""),
            std::wstring::npos)
      << Common::WideToUtf8(unreadable);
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

// The second package's record: "Zephrel" of Zephrel64.msi.
std::shared_ptr<DezudororoInstaller::SpecificationUnit> ZephrelRecord() {
  auto zephrel = std::make_shared<DezudororoInstaller::SpecificationUnitImpl>();
  zephrel->SetProperty("id", L"Zephrel");
  zephrel->SetProperty("msi.feature", L"Zephrel");
  zephrel->SetProperty("msi.package", L"Zephrel64.msi");
  return zephrel;
}

TEST_F(PackageOperation, ARebootRequestLetsTheNextPackageRun) {
  Install();
  ruskel_test::InstalledPackage second(L"Zephrel64.msi", kZephrel, L"ADDLOCAL=Zephrel");
  ASSERT_EQ(second.result(), 0u);
  auto logic = MadeLogic();
  logic->GetSpecification()->Add(ZephrelRecord());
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

// The model of the quiet run with the second package's record too, added once the specification is read.
class TwoPackagesLogic final : public UninstallLogic {
 public:
  void Initialize(std::shared_ptr<DezudororoInstaller::InstallationFiles> files,
                  std::shared_ptr<void> unused) override {
    UninstallLogic::Initialize(std::move(files), std::move(unused));
    GetSpecification()->Add(ZephrelRecord());
  }
};

// The product codes the recording action ran for, in order.
std::vector<std::wstring> ActionRuns() {
  std::vector<std::wstring> codes;
  for (const std::string& line : Received()) {
    if (line.rfind("ProductCode=", 0) == 0) codes.push_back(Common::Utf8ToWide(line.substr(12)));
  }
  return codes;
}

// Each expected line found after the one before it.
void ExpectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  auto at = lines.begin();
  for (const std::string& line : expected) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) {
      std::string all;
      for (const std::string& l : lines) all += l + "\n";
      FAIL() << "missing in order: " << line << "\n" << all;
    }
    ++at;
  }
}

// The quiet removal over Wine's installer, the protection service's peer and key as each case needs them.
TEST_F(PackageOperation, TheQuietRemoval) {
  Http::Curl::GlobalInitializer curl;
  const std::wstring tessavin = kUpper, zephrel = kZephrel;
  const struct {
    const char* name;
    std::vector<std::wstring> installed;  // before the run
    const char* result;                   // the action's answer
    bool protection;                      // the service installed, asking for a password
    std::uint32_t code;
    std::vector<std::wstring> ran;   // the packages whose removal ran, in order
    std::vector<std::wstring> kept;  // still installed afterwards
    const char* last;                // in the last line: the error's text
  } cases[] = {
      {"removed", {tessavin}, "0", false, 0, {tessavin}, {}, "Operation 'InstallMsiOperation' has been successfully"},
      {"nothing installed", {}, "0", false, 0, {}, {}, "UninstallConsoleWizard::Uninstall"},
      {"a failing package stops the rest", {tessavin, zephrel}, "1603", false, kInstallationFailedCode, {tessavin},
       {zephrel}, "Result code is '1603'."},
      {"a reboot request after the last package", {tessavin, zephrel}, "3010", false, kRebootRequiredCode,
       {tessavin, zephrel}, {}, "Reboot required"},
      {"protection on without a password", {tessavin}, "0", true, kPasswordEmptyCode, {}, {tessavin},
       "Password is empty."},
  };
  std::optional<brakmoor_test::Peer> peer;  // started for the first case that needs it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<ruskel_test::InstalledPackage>> packages;
    for (const std::wstring& code : c.installed) {
      const bool first = code == tessavin;
      packages.push_back(std::make_unique<ruskel_test::InstalledPackage>(
          first ? L"Tessavin64.msi" : L"Zephrel64.msi", code, first ? L"ADDLOCAL=Pellandor" : L"ADDLOCAL=Zephrel"));
      ASSERT_EQ(packages.back()->result(), 0u);
    }
    if (c.protection) {
      if (!peer) peer.emplace();
      peer->Script(200, "{\"passwordProtectionEnabled\":true}", "s3cret");
      ASSERT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, AntiTamperProtection::kProtectionServiceKey, L"Start",
                                         Common::RegValueData(2u), false));
    }
    RequestResult(c.result);
    journal_.Clear();
    auto logic = std::make_shared<TwoPackagesLogic>();
    auto options = std::make_shared<OptionsProcessor>(L"--quiet");
    options->Add(std::make_shared<UninstallOptionsProvider>());
    logic->SetOptions(options);
    logic->SetPreset(std::make_shared<InstallerPreset>());
    EXPECT_EQ(Hex(UninstallConsoleWizard(logic).Run()), Hex(c.code));
    Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, AntiTamperProtection::kProtectionServiceKey);

    EXPECT_EQ(ActionRuns(), c.ran);
    RequestResult("0");  // the packages left are removed at the end of the case
    for (const std::wstring& code : c.kept) EXPECT_TRUE(Installed(code.c_str())) << Common::WideToUtf8(code);
    if (c.code == 0 || c.code == kRebootRequiredCode) {
      for (const std::wstring& code : c.ran) EXPECT_FALSE(Installed(code.c_str())) << Common::WideToUtf8(code);
    }
    const std::vector<std::string> lines = journal_.Entries();
    std::vector<std::string> packages_run;
    for (const std::string& line : lines) {
      if (line.rfind("log: package: ", 0) == 0) packages_run.push_back(line);
    }
    EXPECT_EQ(packages_run.size(), c.ran.size()) << testing::PrintToString(packages_run);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(c.last), std::string::npos) << lines.back();
    if (std::string(c.name) != "removed") continue;

    // Peer down without the service key: two lines, then the removal.
    const auto down = std::find(lines.begin(), lines.end(), "log: Failed to connect to Brakmoor service.");
    ASSERT_NE(down, lines.end());
    ASSERT_NE(down + 1, lines.end());
    EXPECT_NE((down + 1)->find("api/brakmoor/"), std::string::npos) << "the error's text: " << *(down + 1);
    const auto operation = [](const char* name) -> std::vector<std::string> {
      return {std::string("log: Operation '") + name + "' has started.",
              std::string("log: Operation '") + name + "' has been successfully completed."};
    };
    std::vector<std::string> expected = {"log1: UninstallConsoleWizard::Run", "log1: UninstallConsoleWizard::Initialize"};
    const auto add = [&](std::vector<std::string> more) { expected.insert(expected.end(), more.begin(), more.end()); };
    add(operation("InitializeUninstallerOperation"));
    add(operation("InitializeCmdOperation"));
    add({"log1: UninstallConsoleWizard::Prepare"});
    add(operation("SetUpOperation"));
    add(operation("VerifyCmdOperation"));
    add({"log1: UninstallConsoleWizard::Tune"});
    add(operation("ApplyCmdOperation"));
    add(operation("ResolveWhiteLabelingOperation"));
    add({"log: Operation 'CheckAntiTamperProtectionOperation' has started.", "log: Failed to connect to Brakmoor service.",
         "log: Operation 'CheckAntiTamperProtectionOperation' has been successfully completed.",
         "log1: UninstallConsoleWizard::Uninstall", "log: Operation 'InstallMsiOperation' has started.",
         "log: package: 'Tessavin64.msi'.", "log: installation mode: 'Uninstalling'.",
         "log: Progress stage: '3', title: 'Uninstalling', traits: '0'", "log: Running msi...", "log: result: '0'.",
         "log: Operation 'InstallMsiOperation' has been successfully completed."});
    ExpectInOrder(lines, expected);
    // The progress lines: the first report always, then none repeating the one before.
    std::vector<std::string> progress;
    for (const std::string& line : lines) {
      if (line.rfind("log: Progress: ", 0) == 0) progress.push_back(line);
    }
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_NE(progress[i], progress[i - 1]) << i;
  }
}

// The driver's own program (ruskel_quiet_driver.exe), started as the uninstaller is, with Zephrel64.msi alone
// installed, which its specification gives the component agentCore. Run by quiet_driver_peers.py, which names
// the folder for what the program leaves (RUSKEL_DRIVER_FOLDER) and reads it on the Linux side.
TEST_F(PackageOperation, TheDriverProgram) {
  wchar_t named[MAX_PATH];
  if (GetEnvironmentVariableW(L"RUSKEL_DRIVER_FOLDER", named, MAX_PATH) == 0) {
    GTEST_SKIP() << "run by quiet_driver_peers.py";
  }
  const std::wstring folder = named;
  const auto run = [&](const std::wstring& arguments) {
    const frame_test::Finished finished = frame_test::Run(L"\"" + native_testing::ProgramFolder() +
                                                          L"\\ruskel_quiet_driver.exe\" --log-dir \"" + folder +
                                                          L"\\logs\" " + arguments);
    // The code in full, as printed and as the exit status.
    EXPECT_EQ(finished.output.substr(0, 16), "code: " + Hex(finished.exit_code)) << finished.output;
    return Hex(finished.exit_code);
  };
  ruskel_test::InstalledPackage zephrel(L"Zephrel64.msi", kZephrel, L"ADDLOCAL=Zephrel");
  ASSERT_EQ(zephrel.result(), 0u);
  EXPECT_EQ(run(L"--quiet --status \"" + folder + L"\\installed.json\""), Hex(0));
  EXPECT_TRUE(Installed(kZephrel));
  EXPECT_EQ(run(L"--quiet --bogus"), Hex(kInvalidCommandLineCode));
  EXPECT_EQ(run(L"--quiet"), Hex(0));
  EXPECT_FALSE(Installed(kZephrel));
  EXPECT_EQ(run(L"--quiet --status \"" + folder + L"\\removed.json\""), Hex(0));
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
