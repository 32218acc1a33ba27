#include "helper.h"

#include <shellapi.h>

#include <vector>

#include "common/messages.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/serialized_object.h"
#include "dezudororo/installer/include/installer/temporary_directory.h"

namespace CustomAction {
namespace {

namespace Msg = CustomActionFramework::Msg;

constexpr std::uint32_t kReadChunk = 1024;

Common::Error HelperError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message) {
  return Common::MakeErrorWithMessage(site, code, Common::GetMessageText(message));
}

Common::Error WithWindowsError(Common::Error error, DWORD code) {
  Common::Error::AddWindowsError(error, static_cast<std::int32_t>(code));
  return error;
}

}  // namespace

HandleHolder::~HandleHolder() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
}

PipeListener<Common::Error>::PipeListener() = default;

PipeListener<Common::Error>::~PipeListener() {
  // A connection waiting for the process to be known gives up now.
  process_known_.Set();
  WaitForCompletion();
}

bool PipeListener<Common::Error>::Listen(const std::string& pipe_name) {
  listener_ = Network::CreatePipeListener(pipe_name, *this);
  if (!listener_) return false;
  listener_->Start();
  return true;
}

void PipeListener<Common::Error>::SetExpectedProcess(DWORD process_id) {
  expected_process_ = process_id;
  process_known_.Set();
}

void PipeListener<Common::Error>::OnConnection(std::unique_ptr<Network::Pipe> pipe) {
  if (done_.Wait(0)) return;
  // Only the started process may report: its result wins over the exit code.
  process_known_.Wait();
  if (expected_process_ == 0 || pipe->GetPeerProcessId() != expected_process_) return;
  Network::Pipe* reading = pipe.get();
  {
    Common::Mutex::Guard guard(connection_lock_);
    if (connection_) connection_->Close();
    connection_ = std::move(pipe);
  }
  std::vector<unsigned char> message;
  for (;;) {
    const std::size_t at = message.size();
    message.resize(at + kReadChunk);
    const std::uint32_t got = reading->Read(message.data() + at, kReadChunk);
    message.resize(at + got);
    if (got != kReadChunk) break;
  }
  std::unique_ptr<Network::Pipe> finished;
  {
    Common::Mutex::Guard guard(connection_lock_);
    finished = std::move(connection_);
  }
  if (finished) finished->Close();
  finished.reset();
  if (done_.Wait(0)) return;
  Common::Mutex::Guard result_guard(result_lock_);
  Common::Mutex::Guard error_guard(error_lock_);
  if (!message.empty()) {
    try {
      Common::Error received;
      msi_supp::DeserializeObject(message, received);
      result_missing_ = false;
      result_ = received;
    } catch (...) {
      done_.Set();
      throw;
    }
  }
  done_.Set();
}

void PipeListener<Common::Error>::OnError(const Common::Error& error) {
  Common::Mutex::Guard guard(error_lock_);
  listener_error_ = error;
  done_.Set();
}

void PipeListener<Common::Error>::WaitForCompletion() {
  // The listener's thread takes in a connection to its end: the process has ended, so its end is closed and
  // every read of it returns. Waiting for the done event instead would never end when nothing connected.
  if (listener_) listener_->Stop();
}

Common::Error PipeListener<Common::Error>::TakeResult(HelperResult& result) {
  WaitForCompletion();
  {
    Common::Mutex::Guard guard(result_lock_);
    result.missing = result_missing_;
    result.result = result_;
  }
  Common::Mutex::Guard guard(error_lock_);
  return listener_error_;
}

Common::Error ExecuteHelper(Tracer& tracer, const std::wstring& helper, const std::wstring& arguments,
                            const std::string& pipe_name, DWORD timeout_ms, DWORD& exit_code) {
  TraceLine(tracer, "CustomAction::ExecuteHelper begin...");
  std::unique_ptr<DezudororoInstaller::TemporaryResources> resources;
  std::wstring path;
  try {
    resources = std::make_unique<DezudororoInstaller::TemporaryResources>();
    path = resources->ExtractResource(helper);
  } catch (const Common::Error&) {
    TraceLine(tracer, "CustomAction::ExecuteHelper: unable extract helper");
    return HelperError(COMMON_ERROR_SITE, kHelperExtractErrorCode, Msg::HelperExtractFailed);
  }
  TraceLine(tracer, L"CustomAction::ExecuteHelper: helper extracted to " + path);
  return ExecuteExternalProgram(tracer, path, arguments, pipe_name, timeout_ms, exit_code, false);
}

Common::Error ExecuteHelper(Tracer& tracer, const std::wstring& helper, const std::wstring& arguments,
                            const std::string& pipe_name, DWORD timeout_ms) {
  DWORD exit_code = 0;
  return ExecuteHelper(tracer, helper, arguments, pipe_name, timeout_ms, exit_code);
}

Common::Error ExecuteExternalProgram(Tracer& tracer, const std::wstring& program, const std::wstring& arguments,
                                     const std::string& pipe_name, DWORD timeout_ms, DWORD& exit_code,
                                     bool hide_arguments) {
  TraceLine(tracer, L"CustomAction::ExecuteExternalProgram started for program " + program +
                        L" with command arguments '" + (hide_arguments ? std::wstring(L"******") : arguments) +
                        L"'");
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error box of the shell: it would hold an unattended installation.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = program.c_str();
  info.lpParameters = arguments.c_str();
  info.nShow = SW_HIDE;
  // Destroyed in reverse: the listener first (its thread stopped), then the process handle.
  HandleHolder process(info.hProcess);
  PipeListener<Common::Error> listener;
  if (!listener.Listen(pipe_name)) TraceLine(tracer, "CustomAction::ExecuteHelper: cannot create helper pipe");
  if (!::ShellExecuteExW(&info)) {
    const DWORD code = ::GetLastError();
    TraceLine(tracer, L"CustomAction::ExecuteHelper: unable launch helper, last error is " + std::to_wstring(code));
    return WithWindowsError(HelperError(COMMON_ERROR_SITE, kHelperLaunchErrorCode, Msg::HelperLaunchFailed), code);
  }
  listener.SetExpectedProcess(info.hProcess != nullptr ? ::GetProcessId(info.hProcess) : 0);
  HelperResult result;
  const Common::Error waited = GetHelperResult(tracer, listener, info.hProcess, result, timeout_ms, exit_code);
  if (exit_code != 0 && result.missing) {
    TraceLine(tracer, "GetHelperResult: helper does not return the results of its execution");
    return HelperError(COMMON_ERROR_SITE, kHelperNoResultErrorCode, Msg::HelperNoResult);
  }
  if (Common::Error::GetCode(waited) != 0) return waited;
  return result.result;
}

}  // namespace CustomAction

Common::Error GetHelperResult(CustomAction::Tracer& tracer, CustomAction::PipeListener<Common::Error>& listener,
                              HANDLE process, CustomAction::HelperResult& result, DWORD timeout_ms,
                              DWORD& exit_code) {
  using CustomAction::TraceLine;
  namespace Msg = CustomActionFramework::Msg;
  TraceLine(tracer, "GetHelperResult: start");
  const DWORD waited = ::WaitForSingleObject(process, timeout_ms);
  if (waited == WAIT_OBJECT_0) {
    TraceLine(tracer, "GetHelperResult: case WAIT_OBJECT_0");
    exit_code = 0xFFFF;
    if (::GetExitCodeProcess(process, &exit_code)) {
      TraceLine(tracer, L"GetHelperResult: Helper process returns " +
                            std::to_wstring(static_cast<std::int32_t>(exit_code)));
    } else {
      TraceLine(tracer, L"GetHelperResult: GetExitCodeProcess returns error code " +
                            std::to_wstring(static_cast<std::int32_t>(::GetLastError())));
    }
    return listener.TakeResult(result);
  }
  if (waited == WAIT_TIMEOUT) {
    TraceLine(tracer, "GetHelperResult: case WAIT_TIMEOUT");
    Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, CustomAction::kHelperTimedOutErrorCode,
                                                       Common::GetMessageText(Msg::HelperTimedOut));
    if (!::TerminateProcess(process, 1)) {
      Common::Error::AddWindowsError(error, static_cast<std::int32_t>(::GetLastError()));
    }
    return error;
  }
  const DWORD code = ::GetLastError();
  TraceLine(tracer, L"GetHelperResult: WaitForSingleObject failed, last error code is " + std::to_wstring(code));
  Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, CustomAction::kHelperWaitErrorCode,
                                                     Common::GetMessageText(Msg::HelperWaitFailed));
  Common::Error::AddWindowsError(error, static_cast<std::int32_t>(code));
  return error;
}
