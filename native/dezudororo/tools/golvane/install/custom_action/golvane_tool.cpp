#include "dezudororo/tools/golvane/install/custom_action/golvane_tool.h"

#include <windows.h>

#include <cstring>

#include "common/messages.h"
#include "common/pause.h"
#include "common/text_format.h"
#include "file/file_object.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "dezudororo/installer/include/installer/common.h"

namespace Registration {
namespace {

namespace Msg = CustomActionFramework::Msg;
using CustomActionFramework::ScopeTrace;
using CustomActionFramework::ThreadMark;
using CustomActionFramework::Trace;

constexpr wchar_t kMaskedPassword[] = L"******";
constexpr wchar_t kMaskedToken[] = L"--user [user] --password [password]";
constexpr wchar_t kToolName[] = L"golvane.exe";
constexpr wchar_t kCheckPlaceholder[] = L"{0}";

// The texts: the message, then the arguments (both wide).
Common::WideString MessageText(const Common::ErrorRecord* record) {
  const auto* text = static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 0));
  return text != nullptr ? Common::WideString(text) : Common::WideString();
}

const Common::WideChar* ArgumentsField(const Common::ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "Arguments") != 0) return nullptr;
  return static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 1));
}

const Common::ErrorKind kArgumentsKind = {Common::DestroyErrorRecord,
                                          Common::CloneSizedErrorRecord,
                                          MessageText,
                                          Common::NoNumberField,
                                          Common::ErrorRecord::GetModuleField,
                                          ArgumentsField,
                                          [](const Common::ErrorRecord*) { return "Arguments,$module"; }};

std::wstring Message(std::uint32_t key, const std::wstring& argument = {}) {
  return Common::Format(std::wstring(Common::GetMessageText(key)), {argument});
}

std::string Text(Common::MemoryFile& file) {
  const auto* data = reinterpret_cast<const char*>(file.GetData());
  return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(file.Size()));
}

void TraceRun(CustomActionFramework::Tracer& tracer, std::int32_t exit_code, const ToolOutput& output) {
  Trace(tracer, L"exitCode = ") << exit_code;
  Trace(tracer, L"The command output:\r\n") << RenderToolOutput(output);
}

}  // namespace


Common::Error MakeArgumentsError(const Common::ErrorLocation& site, std::uint32_t code,
                                 const std::wstring& text, const std::wstring& arguments) {
  const Common::ErrorText texts[] = {{text.c_str(), true}, {arguments.c_str(), true}};
  return Common::Error(Common::MakeTextsErrorRecord(site, code, &kArgumentsKind, texts));
}

std::wstring GetArgumentsField(const Common::Error& error) {
  const Common::ErrorRecord* record = error.Record();
  if (record == nullptr) return {};
  const Common::WideChar* value = record->kind->GetWideTextField(record, "Arguments");
  return value != nullptr ? std::wstring(value) : std::wstring();
}

Arguments& Arguments::Option(std::wstring text) {
  pieces_.push_back({Kind::kOption, std::move(text)});
  return *this;
}

Arguments& Arguments::Value(std::wstring text) {
  pieces_.push_back({Kind::kValue, std::move(text)});
  return *this;
}

Arguments& Arguments::Password(std::wstring text) {
  pieces_.push_back({Kind::kPassword, std::move(text)});
  return *this;
}

Arguments& Arguments::Token(std::wstring text) {
  pieces_.push_back({Kind::kTokenOption, L"--token"});
  pieces_.push_back({Kind::kTokenValue, std::move(text)});
  return *this;
}

std::wstring Arguments::Render(Form form) const {
  bool base64_dropped = false;
  bool raw_dropped = false;
  std::wstring out;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const Piece& piece = pieces_[i];
    std::wstring shown;
    bool dropped = false;
    switch (piece.kind) {
      case Kind::kOption:
        shown = piece.text;
        if (form == Form::kSanitized && piece.text == L"--base64" && !base64_dropped) {
          dropped = base64_dropped = true;
        } else if (form == Form::kSanitized && piece.text == L"--raw" && !raw_dropped) {
          dropped = raw_dropped = true;
        }
        break;
      case Kind::kValue:
        shown = ChildProcess::QuoteArgument(piece.text);
        break;
      case Kind::kPassword:
        shown = form == Form::kFull ? ChildProcess::QuoteArgument(piece.text) : kMaskedPassword;
        break;
      case Kind::kTokenOption:
        shown = form == Form::kFull ? piece.text : kMaskedToken;
        break;
      case Kind::kTokenValue:
        shown = ChildProcess::QuoteArgument(piece.text);
        dropped = form != Form::kFull;
        break;
    }
    // A dropped piece takes the blank after it along; the last one leaves the blank in front of it.
    if (dropped) continue;
    out += shown;
    if (i + 1 < pieces_.size()) out += L' ';
  }
  return out;
}

std::wstring Arguments::Full() const {
  return Render(Form::kFull);
}
std::wstring Arguments::Masked() const {
  return Render(Form::kMasked);
}
std::wstring Arguments::Sanitized() const {
  return Render(Form::kSanitized);
}

bool Arguments::IsValid() const {
  for (const Piece& piece : pieces_) {
    if (piece.text.find_first_of(std::wstring(L"\r\n\0", 3)) != std::wstring::npos) return false;
  }
  return true;
}

std::uint32_t ExecuteProgram(const std::wstring& command_line, const std::wstring& working_directory,
                             const std::wstring& shown, std::string& output) {
  const std::shared_ptr<Common::MemoryFile> captured = Common::CreateMemoryFile();
  std::uint32_t exit_code = 0;
  try {
    ChildProcess::Parameters parameters;
    parameters.commandLine = command_line;
    parameters.workingDirectory = working_directory;
    parameters.standardInput = ChildProcess::Redirection::Discard();
    parameters.standardOutput = ChildProcess::Redirection::ToStream(captured);
    parameters.mergeStandardError = true;
    exit_code = ChildProcess::Create(parameters)->Wait();
  } catch (const Common::Error& error) {
    Common::Error failure = MakeArgumentsError(
        COMMON_ERROR_SITE_AT("dezudororo\\tools\\golvane\\install\\custom_action\\golvane_tool",
                             "`anonymous-namespace'::ExecuteProgram", __LINE__),
        kExecuteErrorCode, Common::Error::ToString(error), shown);
    throw Common::Error::SetCause(failure, error);
  }
  output = Text(*captured);
  return exit_code;
}

GolvaneTool::GolvaneTool(CustomActionFramework::TracerPtr tracer, CadStorage& storage,
                         ProgressFactory progress, ProgramRunner runner)
    : tracer_(std::move(tracer)),
      tool_dir_(storage.GetToolDir()),
      tool_path_(DezudororoInstaller::JoinPath(tool_dir_, kToolName)),
      ca_system_(storage.TransportTypeIsCASystem()),
      ca_bundle_(storage.TransportTypeIsCABundle()),
      pinned_public_key_(storage.GetPinnedPublicKey()),
      deployment_tag_(storage.GetDeploymentTag()),
      progress_(std::move(progress)),
      runner_(std::move(runner)) {
  if (!progress_)
    progress_ = [](std::int32_t ticks) { return CustomActionFramework::CreateProgressReporter(ticks); };
  if (!runner_) runner_ = ExecuteProgram;
}

namespace {

// A token wins; otherwise a complete user-password pair; otherwise the tool decides.
void AddCredentials(Arguments& arguments, const Common::Credentials& credentials, const std::wstring& token) {
  if (!token.empty()) {
    arguments.Token(token);
  } else if (!credentials.user.empty() && !credentials.password.empty()) {
    arguments.Option(L"-u")
        .Value(credentials.user)
        .Option(L"-p")
        .Password(credentials.password)
        .Option(L"--base64");
  }
}

}  // namespace

Arguments GolvaneTool::CloudArguments(const std::wstring& name, const std::wstring& address,
                                      const Common::Credentials& credentials, const std::wstring& token,
                                      bool update) const {
  Arguments arguments;
  arguments.Option(L"-s").Value(name).Option(L"-o").Option(L"register").Option(L"-t").Option(L"cloud");
  if (!address.empty()) arguments.Option(L"-a").Value(address);
  AddCredentials(arguments, credentials, token);
  if (update) arguments.Option(L"--update");
  if (!deployment_tag_.empty()) arguments.Option(L"--deployment-tag").Value(deployment_tag_);
  arguments.Option(L"--raw");
  return arguments;
}

Arguments GolvaneTool::OnPremiseArguments(const std::wstring& name, const std::wstring& address,
                                          const Common::Credentials& credentials, const std::wstring& tenant,
                                          const std::wstring& token, bool update) const {
  Arguments arguments;
  arguments.Option(L"-s").Value(name).Option(L"-o").Option(L"register");
  if (update) arguments.Option(L"--update");
  if (!address.empty()) arguments.Option(L"-a").Value(address);
  if (!tenant.empty()) arguments.Option(L"--tenant").Value(tenant);
  AddCredentials(arguments, credentials, token);
  if (ca_system_) {
    arguments.Option(L"--ca-sys");
  } else if (ca_bundle_) {
    arguments.Option(L"--ca-bundle");
  } else if (!pinned_public_key_.empty()) {
    arguments.Option(L"--pinnedpubkey").Value(pinned_public_key_);
  }
  if (!deployment_tag_.empty()) arguments.Option(L"--deployment-tag").Value(deployment_tag_);
  arguments.Option(L"--raw");
  return arguments;
}

Arguments GolvaneTool::UnregisterArguments(const std::wstring& name) {
  Arguments arguments;
  arguments.Option(L"-s").Value(name).Option(L"-o").Option(L"unregister").Option(L"--raw");
  return arguments;
}

Arguments GolvaneTool::CheckArguments(const std::wstring& address) {
  Arguments arguments;
  arguments.Option(L"-s").Option(L"vexmor").Option(L"-o").Option(L"check").Option(L"-a");
  // The placeholder of the error's pattern stands as written.
  if (address == kCheckPlaceholder) {
    arguments.Option(address);
  } else {
    arguments.Value(address);
  }
  arguments.Option(L"--raw");
  return arguments;
}

std::wstring GolvaneTool::CommandLine(const std::wstring& text) const {
  return L"\"" + tool_path_ + L"\" " + text;
}

Common::Error GolvaneTool::MakeError(const Common::ErrorLocation& site, std::uint32_t code,
                                     const std::wstring& text, const Arguments& arguments) const {
  return MakeArgumentsError(site, code, text, CommandLine(arguments.Sanitized()));
}

void GolvaneTool::CheckValid(const Arguments& arguments) const {
  if (arguments.IsValid()) return;
  throw MakeError(COMMON_ERROR_SITE, kInvalidCommandLineErrorCode,
                  Message(Msg::RegistrationInvalidCommandLine, arguments.Sanitized()), arguments);
}

std::int32_t GolvaneTool::RunOnce(const Arguments& arguments, ToolOutput& output) const {
  std::string text;
  const auto exit_code = static_cast<std::int32_t>(
      runner_(CommandLine(arguments.Full()), tool_dir_, CommandLine(arguments.Sanitized()), text));
  output = ParseToolOutput(text);
  TraceRun(*tracer_, exit_code, output);
  return exit_code;
}

std::int32_t GolvaneTool::RunWithAttempts(const Arguments& arguments,
                                          std::unique_ptr<CustomActionFramework::ProgressReporter> progress,
                                          AttemptPolicy policy, ToolOutput& output) const {
  Trace(*tracer_, L"commandWithoutPassword") << L" = " << CommandLine(arguments.Masked());
  CheckValid(arguments);
  const std::int32_t attempts = policy.attempts < 1 ? 1 : policy.attempts;
  const std::int32_t step = progress->GetTotal() / attempts * 2;
  std::int32_t exit_code = 0;
  for (std::int32_t attempt = 1;;) {
    Trace(*tracer_, L"attempt = ") << attempt;
    exit_code = RunOnce(arguments, output);
    progress->Update(step);
    const bool retryable =
        exit_code == 2 || exit_code == 5 || (policy.retryOnNotFound && output.status == 404);
    if (!retryable) break;
    ++attempt;
    Common::Pause(kAttemptPauseMs);
    if (attempt > attempts) break;
  }
  return exit_code;
}

void GolvaneTool::ThrowErrorIfFailed(std::int32_t exit_code, const ToolOutput& output,
                                     const Arguments& arguments, const std::wstring& display_name) const {
  std::uint32_t code = 0;
  std::wstring text;
  switch (exit_code) {
    case 0:
      return;
    case 1:
      code = kInvalidCommandLineErrorCode;
      text = Message(Msg::RegistrationInvalidCommandLine, arguments.Sanitized());
      break;
    case 2:
      code = kConnectErrorCode;
      text = Message(Msg::RegistrationConnectFailed, display_name);
      break;
    case 3:
      code = kServerErrorCode;
      text = Message(Msg::RegistrationServerError, ServerErrorText(output));
      break;
    case 4:
      code = kAccessDeniedErrorCode;
      text = Message(Msg::RegistrationAccessDenied);
      break;
    case 5:
      code = kServerUnreachableErrorCode;
      text = Message(Msg::RegistrationServerUnreachable);
      break;
    default:
      code = kUnknownResultErrorCode;
      text = Message(Msg::RegistrationUnknownResult, std::to_wstring(exit_code));
      break;
  }
  throw MakeError(COMMON_ERROR_SITE, code, text, arguments);
}

void GolvaneTool::Register(const wchar_t* scope_name, const std::wstring& name,
                           const std::wstring& display_name, const Arguments& arguments, AttemptPolicy policy,
                           std::int32_t ticks) const {
  ThreadMark mark(tracer_, name);
  ScopeTrace scope(tracer_, scope_name);
  ToolOutput output;
  const std::int32_t exit_code = RunWithAttempts(arguments, progress_(ticks), policy, output);
  ThrowErrorIfFailed(exit_code, output, arguments, display_name);
}

void GolvaneTool::RegisterCloud(const std::wstring& name, const std::wstring& display_name,
                                const std::wstring& address, const Common::Credentials& credentials,
                                const std::wstring& token, bool update) const {
  Register(L"Registration::GolvaneTool::RegisterCloud", name, display_name,
           CloudArguments(name, address, credentials, token, update), {kRegistrationAttempts, false},
           kRegistrationTicks);
}

void GolvaneTool::RegisterOnPremise(const std::wstring& name, const std::wstring& display_name,
                                    const std::wstring& address, const Common::Credentials& credentials,
                                    const std::wstring& tenant, const std::wstring& token,
                                    bool update) const {
  Register(L"Registration::GolvaneTool::RegisterOnPremise", name, display_name,
           OnPremiseArguments(name, address, credentials, tenant, token, update),
           {kRegistrationAttempts, true}, kRegistrationTicks);
}

void GolvaneTool::Unregister(const std::wstring& name, const std::wstring& display_name) const {
  Register(L"Registration::GolvaneTool::Unregister", name, display_name, UnregisterArguments(name),
           {kUnregistrationAttempts, false}, kUnregistrationTicks);
}

std::wstring GolvaneTool::CheckAddresses(const std::vector<std::wstring>& addresses,
                                         const std::wstring& display_name) const {
  for (const std::wstring& address : addresses) CheckValid(CheckArguments(address));
  std::int32_t exit_code = 0;
  ToolOutput output;
  for (std::int32_t pass = 1; pass <= kCheckPasses; ++pass) {
    Trace(*tracer_, L"attempt = ") << pass;
    for (const std::wstring& address : addresses) {
      Trace(*tracer_, L"address = ") << address;
      exit_code = RunOnce(CheckArguments(address), output);
      if (exit_code == 0) return address;
    }
    Common::Pause(kAttemptPauseMs);
  }
  ThrowErrorIfFailed(exit_code, output, CheckArguments(kCheckPlaceholder), display_name);
  return {};
}

}  // namespace Registration
