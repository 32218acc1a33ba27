#include "dezudororo/installer/applications/common/logic/uninstaller/console_wizard.h"

#include <string>

#include "common/text.h"
#include "common/translate.h"
#include "dezudororo/installer/applications/common/logic/launch_conditions.h"
#include "dezudororo/installer/applications/common/logic/sequential_operations.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/anti_tamper_protection.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/cmd_operations.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/preparing_operations.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/status_operation.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "logging/logging_api.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {
namespace {

using DezudororoInstaller::LogText;

// The entry line of a driver step at level 1, tagged with the step's full name.
#define CONSOLE_WIZARD_ENTRY(step)                                                                   \
  do {                                                                                               \
    static const _log_line_tag tag{__FILE__, "HalbrinInstaller::UninstallConsoleWizard::" step, __LINE__}; \
    DezudororoInstaller::LogTaggedText(nullptr, 1, &tag, "UninstallConsoleWizard::" step);          \
  } while (false)

class LogIssuesConsumer final : public DezudororoInstaller::MessageConsumer {
 public:
  void Consume(const DezudororoInstaller::Message& message) override {
    LogInspectionIssue(message);
    if (message.kind == DezudororoInstaller::kMessageError) ++critical_count_;
  }
  std::int32_t GetCriticalCount() const { return critical_count_; }

 private:
  std::int32_t critical_count_ = 0;
};

class LogOptionsIssuesConsumer final : public DezudororoInstaller::IssueConsumer {
 public:
  void Consume(const DezudororoInstaller::Issue& issue) override {
    ++issue_count_;
    LogText(nullptr, Common::FormatA("The command-line parameters issue: {0}", Common::WideToUtf8(issue.text)));
  }
  std::uint32_t GetIssueCount() const { return issue_count_; }

 private:
  std::uint32_t issue_count_ = 0;
};

// Logs each stage, and each report that differs from the last in its percent or its text.
class LogProgressCallback final : public DezudororoInstaller::ProgressCallback {
 public:
  void OnStage(int stage, const std::wstring& title, int traits) override {
    LogText(nullptr, Common::Format(std::string("Progress stage: '{0}', title: '{1}', traits: '{2}'"),
                                    {std::to_string(static_cast<unsigned>(stage)), Common::WideToUtf8(title),
                                     std::to_string(static_cast<unsigned>(traits))}));
  }
  void OnProgress(unsigned percent, const std::wstring& text) override {
    if (percent == last_percent_ && text == last_text_) return;
    LogText(nullptr, Common::Format(std::string("Progress: {0}%, '{1}'"),
                                    {std::to_string(percent), Common::WideToUtf8(text)}));
    last_percent_ = percent;
    last_text_ = text;
  }

 private:
  std::uint32_t last_percent_ = 101;
  std::wstring last_text_;
};

// The operations one after another with a callback that hears nothing; the first failure passes on.
void RunInOrder(std::initializer_list<std::shared_ptr<DezudororoInstaller::Operation>> operations) {
  NullOperationCallback callback;
  SequentialOperations run(&callback);
  for (const auto& operation : operations) run.Add(operation);
  run.Run();
}

[[noreturn]] void Raise(std::uint32_t code, std::uint32_t message) {
  throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, code, Common::TranslateText(message));
}

}  // namespace

std::uint32_t UninstallConsoleWizard::Run() {
  CONSOLE_WIZARD_ENTRY("Run");
  try {
    Initialize();
    const auto options = logic_->GetOptions();
    if (options->HasOption("help")) {
      LogText(nullptr, Common::WideToUtf8(options->GetHelpText()));
      return 0;
    }
    Prepare();
    VerifyOptions();
    if (options->HasOption("status")) {
      Status();
    } else {
      Tune();
      Uninstall();
    }
    return 0;
  } catch (const Common::Error& error) {
    LogText(nullptr, DezudororoInstaller::FullText(error));
    return Common::Error::GetCode(error);
  }
}

void UninstallConsoleWizard::Initialize() {
  CONSOLE_WIZARD_ENTRY("Initialize");
  RunInOrder({std::make_shared<InitializeUninstallerOperation>(logic_), std::make_shared<InitializeCmdOperation>(logic_)});
}

void UninstallConsoleWizard::Prepare() {
  CONSOLE_WIZARD_ENTRY("Prepare");
  RunInOrder({std::make_shared<SetUpOperation>(logic_)});
}

void UninstallConsoleWizard::CheckLaunchConditions() {
  CONSOLE_WIZARD_ENTRY("CheckLaunchConditions");
  auto issues = std::make_shared<LogIssuesConsumer>();
  RunInOrder({std::make_shared<CheckLaunchConditionsOperation>(issues)});
  if (issues->GetCriticalCount() != 0) Raise(kCriticalIssuesCode, Ruskel::Msg::CriticalIssuesFound);
}

void UninstallConsoleWizard::VerifyOptions() {
  auto issues = std::make_shared<LogOptionsIssuesConsumer>();
  RunInOrder({std::make_shared<VerifyCmdOperation>(logic_, issues)});
  if (issues->GetIssueCount() != 0) Raise(kInvalidCommandLineCode, Ruskel::Msg::InvalidCommandLine);
}

void UninstallConsoleWizard::Tune() {
  CONSOLE_WIZARD_ENTRY("Tune");
  RunInOrder({std::make_shared<ApplyCmdOperation>(logic_), std::make_shared<ResolveWhiteLabelingOperation>(logic_),
              std::make_shared<CheckAntiTamperProtectionOperation>(logic_, true)});
}

void UninstallConsoleWizard::Uninstall() {
  CONSOLE_WIZARD_ENTRY("Uninstall");
  LogProgressCallback progress;
  NullOperationCallback callback;
  SequentialOperations run(&callback);
  for (auto& operation :
       MakeUninstallOperations(logic_, &progress, std::make_shared<DezudororoInstaller::Msi::NullMessagesCallback>(),
                               std::make_shared<DezudororoInstaller::Msi::NullCancelHandler>())) {
    run.Add(std::move(operation));
  }
  run.Run();
  // A restart asked for by a package ends the quiet run once every package has run.
  if (const Common::Error reboot = logic_->GetRebootRequired()) throw reboot;
}

void UninstallConsoleWizard::Status() {
  CONSOLE_WIZARD_ENTRY("Status");
  RunInOrder({std::make_shared<StatusOperation>(logic_)});
}

}  // namespace HalbrinInstaller
