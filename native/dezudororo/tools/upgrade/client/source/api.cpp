// Finding, starting and following the upgrade tool.
#include <mutex>

#include "dezudororo/common/child_process/child_process.h"
#include "common/exit_details_error.h"
#include "common/format.h"
#include "common/messages.h"
#include "common/module_resources.h"
#include "common/registry/helpers.h"
#include "common/text_format.h"
#include "common/utilities.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "dezudororo/tools/upgrade/client/upgrade_client.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace DezudororoUpgrade {
namespace {

constexpr char kUnit[] = "dezudororo\\tools\\upgrade\\client\\source\\api";

std::wstring Wide(const std::string& utf8) {
  return Common::Utf8ToWide(utf8.c_str());
}

// The error with cause as the cause of its innermost record; shared records are copied, not changed.
Common::Error AttachInnermost(const Common::Error& error, const Common::Error& cause) {
  std::vector<Common::Error> chain;
  for (Common::Error record = error; record.Record() != nullptr; record = Common::Error::GetInner(record)) {
    chain.push_back(record);
  }
  Common::Error tail = cause;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Common::Error head = *it;
    Common::Error::SetCause(head, tail);
    tail = std::move(head);
  }
  return tail;
}

// The bytes up to the first zero from the system code page, without trailing line breaks unless that is all
// there is; "<none>" for nothing.
std::wstring StderrText(Common::MemoryFile& file) {
  const auto* bytes = reinterpret_cast<const char*>(file.GetData());
  std::wstring text;
  if (bytes != nullptr) Common::AnsiToWide(text, bytes, static_cast<std::size_t>(file.Size()));
  const std::size_t last = text.find_last_not_of(L"\r\n");
  if (last != std::wstring::npos) text.erase(last + 1);
  return text.empty() ? L"<none>" : text;
}

class UpgradeControlImpl final : public UpgradeToolControl, public IpcCompletionTrap {
 public:
  explicit UpgradeControlImpl(std::shared_ptr<IpcControl> receiver)
      : result_(Common::MakeErrorWithMessage(
            COMMON_ERROR_SITE_AT(kUnit, "DezudororoUpgrade::UpgradeControlImpl::UpgradeControlImpl", __LINE__),
            kUnknownStatusErrorCode, Common::GetMessageText(CustomActionFramework::Msg::UpgradeUnknownStatus))),
        bridge_(std::make_shared<IpcBridge>(std::move(receiver), *this)),
        stream_(std::make_shared<JsonStream>(bridge_)),
        stderr_(Common::CreateMemoryFile()) {}

  ~UpgradeControlImpl() override {
    input_.reset();
    process_.reset();  // waits for the tool and its output threads
  }

  void Start(ChildProcess::Parameters& parameters) {
    parameters.standardInput = ChildProcess::Redirection::Pipe();
    parameters.standardOutput = ChildProcess::Redirection::ToStream(stream_);
    parameters.standardError = ChildProcess::Redirection::ToStream(stderr_);
    process_ = ChildProcess::Create(parameters);
    input_ = process_->TakeInput();
  }

  Common::Error Wait() override {
    if (waited_) return result_;
    const std::uint32_t exit_code = process_ != nullptr ? process_->Wait() : 0xFFFFFFFF;
    waited_ = true;
    if (result_ || exit_code != 0) ProcessResult(exit_code);
    return result_;
  }

  void Cancel() override { WriteInput('1'); }

  void OnCompletion(const Common::Error& result) override {
    result_ = result;
    WriteInput('0');
  }

 private:
  void ProcessResult(std::uint32_t exit_code) {
    const std::wstring text = StderrText(*stderr_);
    Common::Error details = Common::MakeExitDetailsError(
        COMMON_ERROR_SITE_AT(kUnit, "DezudororoUpgrade::UpgradeControlImpl::ProcessResult", __LINE__),
        kExitDetailsErrorCode, Common::GetMessageText(CustomActionFramework::Msg::UpgradeExitDetails), exit_code,
        text.c_str());
    result_ = result_.Record() != nullptr ? AttachInnermost(result_, details) : details;
  }

  // The completion's answer (output thread) and an interrupt request (console thread) never interleave.
  void WriteInput(char byte) {
    const std::lock_guard<std::mutex> lock(input_lock_);
    if (input_ == nullptr) return;
    std::uint32_t written = 0;
    input_->Write(&byte, 1, written);
    input_->TakeError();  // a tool that has closed its input no longer listens
  }

  Common::Error result_;
  std::shared_ptr<IpcBridge> bridge_;
  std::shared_ptr<JsonStream> stream_;
  std::shared_ptr<Common::MemoryFile> stderr_;
  std::shared_ptr<ChildProcess::Control> process_;
  std::mutex input_lock_;
  std::unique_ptr<ChildProcess::InputCommunicationLogic> input_;
  bool waited_ = false;
};

}  // namespace

std::vector<std::wstring> LaunchParameters::BuildCommandLine(const std::wstring& tool_path) const {
  std::vector<std::wstring> arguments{tool_path};
  for (const std::string& workflow : workflows) arguments.push_back(L"--workflow=" + Wide(workflow));
  if (!stage.empty()) arguments.push_back(L"--stage=" + Wide(stage));
  if (logging_gate != 0) {
    arguments.push_back(L"--logging-gate=" + std::to_wstring(static_cast<std::uint32_t>(logging_gate)));
  }
  if (!previous_version.empty()) arguments.push_back(L"--previous-version=" + Wide(previous_version));
  for (const auto& [key, value] : argv) arguments.push_back(L"--argv=" + Wide(key) + L":" + Wide(value));
  return arguments;
}

std::wstring GetUpgradeToolFullPath() {
  try {
    const std::wstring key = Common::GetStringResource("upgrade_root_regkey");
    const std::wstring name = Common::GetStringResource("upgrade_executable_regvalue");
    std::wstring path;
    if (Common::Error error = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, name, path, false)) throw error;
    return FileUtils::StatFile(path).full_path;
  } catch (const Common::Error& cause) {
    Common::Error error = Common::MakeErrorWithMessage(
        COMMON_ERROR_SITE_AT(kUnit, "DezudororoUpgrade::GetUpgradeToolFullPath", __LINE__),
        kToolLocationErrorCode, Common::GetMessageText(CustomActionFramework::Msg::UpgradeToolNotFound));
    Common::Error::SetCause(error, cause);
    throw error;
  }
}

std::shared_ptr<UpgradeToolControl> LaunchUpgradeTool(const LaunchParameters& parameters,
                                                       std::shared_ptr<IpcControl> receiver) {
  auto control = std::make_shared<UpgradeControlImpl>(std::move(receiver));
  ChildProcess::Parameters child;
  child.arguments = parameters.BuildCommandLine(GetUpgradeToolFullPath());
  std::wstring joined;
  for (const std::wstring& argument : child.arguments) joined += argument + L" ";
  Common::TraceMessage(2, 0, 0, ("[UpgrateTool Launch]: cmd args: " + Core::ConvertToUtf8(joined)).c_str());
  control->Start(child);
  return control;
}

}  // namespace DezudororoUpgrade
