// Starting a child process with its standard handles, and moving the data of its pipes.
#include "child_process.h"

#include <windows.h>

#include <cstring>
#include <exception>
#include <new>

#include "common/assert.h"
#include "common/detail/field_names.h"
#include "common/messages.h"
#include "common/sync.h"
#include "common/unique_handle.h"
#include "winex/security_context.h"

namespace ChildProcess {
namespace detail {
ProcessCalls g_process_calls = {::CreateProcessW, ::CreateProcessAsUserW, ::CreateProcessWithLogonW};
}  // namespace detail

namespace {

using Common::WideString;
using detail::g_process_calls;

constexpr std::uint32_t kReadSize = 4096;
constexpr DWORD kTokenAccess = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE;

// Records: the message (wide), "token" (narrow), then the wide fields the kind names after it.
WideString LaunchText(const Common::ErrorRecord* record) {
  const auto* text = static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 0));
  return text != nullptr ? WideString(text) : WideString();
}

int FieldSlot(const Common::ErrorRecord* record, const char* name) {
  int slot = -1;
  Common::detail::ForEachFieldName(record->kind->GetFieldNames(record), [&](const std::string& field, std::size_t index) {
    if (field != name) return true;
    slot = static_cast<int>(index) + 1;
    return false;
  });
  return slot;
}

const char* LaunchTextField(const Common::ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "token") == 0) return static_cast<const char*>(Common::GetErrorRecordText(record, 1));
  return Common::ErrorRecord::GetModuleField(record, name);
}

const Common::WideChar* LaunchWideField(const Common::ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "token") == 0 || name[0] == '$') return nullptr;
  const int slot = FieldSlot(record, name);
  return slot < 2 ? nullptr : static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, slot));
}

template <const char* Names>
constexpr Common::ErrorKind LaunchKind() {
  return {Common::DestroyErrorRecord, Common::CloneSizedErrorRecord, LaunchText, Common::NoNumberField,
          LaunchTextField, LaunchWideField, [](const Common::ErrorRecord*) { return static_cast<const char*>(Names); }};
}
constexpr char kTokenNames[] = "token,$module";
constexpr char kFileNames[] = "token,file,$module";
constexpr char kCmdlineNames[] = "token,cmdline,$module";
constexpr char kPwdNames[] = "token,cmdline,pwd,$module";
constexpr Common::ErrorKind kTokenKind = LaunchKind<kTokenNames>();
constexpr Common::ErrorKind kFileKind = LaunchKind<kFileNames>();
constexpr Common::ErrorKind kCmdlineKind = LaunchKind<kCmdlineNames>();
constexpr Common::ErrorKind kPwdKind = LaunchKind<kPwdNames>();

Common::Error LaunchRecord(const Common::ErrorLocation& location, const Common::ErrorKind* kind, const char* token,
                           const wchar_t* first, const wchar_t* second) {
  const Common::ErrorText texts[] = {{Common::GetMessageText(Common::Msg::ChildLaunchFailed), true},
                                     {token, false}, {first, true}, {second, true}};
  return Common::Error(Common::MakeTextsErrorRecord(location, kLaunchErrorCode, kind, texts));
}

Common::Error LaunchError(const Common::ErrorLocation& location, const Common::ErrorKind* kind, const char* token,
                          DWORD windows_error, const wchar_t* first = nullptr, const wchar_t* second = nullptr) {
  Common::Error error = LaunchRecord(location, kind, token, first, second);
  Common::Error::AddWindowsError(error, location, static_cast<std::int32_t>(windows_error));
  return error;
}

Common::Error AbortError(const Common::ErrorLocation& location) {
  return Common::MakeErrorWithMessage(location, kAbortedErrorCode, Common::GetMessageText(Common::Msg::ChildAborted));
}

// One output pipe's reader: copies what the child writes into the caller's stream.
class OutputCommunicationLogic : Common::NonCopyable {
 public:
  OutputCommunicationLogic(HANDLE pipe, std::shared_ptr<o_file> stream)
      : pipe_(pipe), stream_(std::move(stream)) {}

  static DWORD Run(void* self) {
    static_cast<OutputCommunicationLogic*>(self)->Communicate();
    return 0;
  }

 private:
  // Reads to the pipe's end; after the stream refused data the rest is read and dropped, so the child never
  // blocks. A cut copy is traced and left in the stream's error state.
  void Communicate() {
    std::vector<std::uint8_t> buffer(kReadSize);
    Common::Error cut;
    for (bool more = true; more;) {
      DWORD read = 0;
      if (!ReadFile(pipe_.get(), buffer.data(), kReadSize, &read, nullptr)) {
        const DWORD windows_error = GetLastError();
        more = false;
        if (windows_error != ERROR_BROKEN_PIPE && windows_error != ERROR_NO_DATA && !cut) {
          cut = AbortError(COMMON_ERROR_SITE);
          Common::Error::AddWindowsError(cut, static_cast<std::int32_t>(windows_error));
        }
      }
      if (read != 0 && !cut) {
        std::uint32_t written = 0;
        stream_->Write(buffer.data(), read, written);
      }
      if (!cut && stream_->HasError()) {
        cut = AbortError(COMMON_ERROR_SITE);
        Common::Error::SetCause(cut, stream_->TakeError());
      }
    }
    if (!cut) {
      stream_->Flush();
      Common::Error flushed = stream_->TakeError();
      if (flushed && Common::Error::GetCode(flushed) != Common::kNotSupportedErrorCode) {
        cut = AbortError(COMMON_ERROR_SITE);
        Common::Error::SetCause(cut, flushed);
      }
    }
    if (cut) {
      Common::TraceError(4, cut);
      stream_->AssignError(cut);
    }
  }

  Common::KernelHandle pipe_;
  std::shared_ptr<o_file> stream_;
};

class CommunicationLogic : Common::NonCopyable {
 public:
  ~CommunicationLogic() {
    for (auto& reader : readers_) {
      if (reader) reader->Wait();
    }
  }
  std::unique_ptr<OutputCommunicationLogic>& Output(int index) { return logics_[index]; }
  void Start() {
    for (int i = 0; i < 2; ++i) {
      if (logics_[i]) readers_[i] = std::make_unique<Common::Thread>(OutputCommunicationLogic::Run, logics_[i].get());
    }
  }

 private:
  // Declared first: the logics outlive their readers.
  std::unique_ptr<OutputCommunicationLogic> logics_[2];
  std::unique_ptr<Common::Thread> readers_[2];
};

class ControlBase : public Control, Common::NonCopyable {
 public:
  ~ControlBase() override {
    input_.reset();
    if (process_.hProcess != nullptr) WaitForSingleObject(process_.hProcess, INFINITE);
    communication_.reset();
    at_end_.clear();
  }

  std::uint32_t GetProcessId() override { return process_.dwProcessId; }

  std::uint32_t Wait() override {
    if (process_.hProcess == nullptr) return 0xFFFFFFFF;
    WaitForSingleObject(process_.hProcess, INFINITE);
    communication_.reset();
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  void Terminate() override {
    if (process_.hProcess != nullptr) TerminateProcess(process_.hProcess, 1);
  }

  std::unique_ptr<InputCommunicationLogic> TakeInput() override { return std::move(input_); }

  void Start(const Parameters& parameters) {
    Windows::SecurityContext as_process(nullptr, kTokenAccess);
    try {
      StartAsProcess(parameters);
      if (communication_) communication_->Start();
    } catch (const Common::Error& error) {
      if (!AbandonAfterSpawn()) throw;
      throw ReadersFailed(error);
    } catch (const std::exception& exception) {
      if (!AbandonAfterSpawn()) throw;
      // Another kind (no memory for a reader): its text is the cause, as a thread's error would be.
      const bool memory = dynamic_cast<const std::bad_alloc*>(&exception) != nullptr;
      throw ReadersFailed(Common::MakeErrorWithText(
          COMMON_ERROR_SITE, memory ? Common::kNoMemoryErrorCode : kLaunchErrorCode, exception.what()));
    } catch (...) {
      if (!AbandonAfterSpawn()) throw;
      throw ReadersFailed(Common::MakeError(COMMON_ERROR_SITE, kLaunchErrorCode));
    }
    after_start_.clear();
  }

 protected:
  // The creation call; false with the thread's last error set.
  virtual bool SpawnProcess(const Parameters& parameters, wchar_t* command_line, DWORD flags, void* environment,
                            const wchar_t* folder, STARTUPINFOW& startup, PROCESS_INFORMATION& process) = 0;
  virtual const char* SpawnFunction() const = 0;

 private:
  // Abandon; true when the child had been started (the readers failed then).
  bool AbandonAfterSpawn() {
    const bool spawned = process_.hProcess != nullptr;
    Abandon();
    return spawned;
  }

  // The readers could not start: the child is gone again, the cause says why.
  Common::Error ReadersFailed(const Common::Error& cause) {
    Common::Error failure = LaunchRecord(COMMON_ERROR_SITE, folder_.empty() ? &kCmdlineKind : &kPwdKind,
                                         "_beginthreadex", shown_.c_str(), folder_.empty() ? nullptr : folder_.c_str());
    return Common::Error::SetCause(failure, cause);
  }

  // After a failed start: the child ended, its ends closed so that started readers see the pipes' end and
  // are joined, every handle closed.
  void Abandon() {
    if (process_.hProcess != nullptr) {
      TerminateProcess(process_.hProcess, 1);
      WaitForSingleObject(process_.hProcess, INFINITE);
    }
    after_start_.clear();
    communication_.reset();
    input_.reset();
    at_end_.clear();
    process_ = {};
  }

  void StartAsProcess(const Parameters& parameters) {
    const bool merged = parameters.mergeStandardError;
    const auto piped = [](const Redirection& r) { return r.kind == Redirection::kPipe; };
    for (const Redirection* output : {&parameters.standardOutput, merged ? nullptr : &parameters.standardError}) {
      if (output != nullptr && piped(*output) && !output->stream) {
        throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kEmptyCallbackErrorCode,
                                           Common::GetMessageText(Common::Msg::ChildEmptyCallback));
      }
    }
    if (piped(parameters.standardOutput) || (!merged && piped(parameters.standardError))) {
      communication_ = std::make_unique<CommunicationLogic>();
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = OpenHandle(parameters.standardInput, STD_INPUT_HANDLE, -1);
    startup.hStdOutput = OpenHandle(parameters.standardOutput, STD_OUTPUT_HANDLE, 0);
    startup.hStdError = merged ? startup.hStdOutput : OpenHandle(parameters.standardError, STD_ERROR_HANDLE, 1);
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS;
    if (!console_) flags |= DETACHED_PROCESS;

    WideString command_line = BuildCommandLine(parameters);
    WideString environment = BuildEnvironmentBlock(parameters.environment);
    const WideString& folder = parameters.workingDirectory;
    folder_ = parameters.workingDirectory;
    shown_ = MaskCommandLine(command_line);
    if (!SpawnProcess(parameters, command_line.data(), flags, environment.empty() ? nullptr : environment.data(),
                      folder.empty() ? nullptr : folder.c_str(), startup, process_)) {
      const DWORD windows_error = GetLastError();
      process_ = {};
      throw folder.empty()
                ? LaunchError(COMMON_ERROR_SITE, &kCmdlineKind, SpawnFunction(), windows_error, shown_.c_str())
                : LaunchError(COMMON_ERROR_SITE, &kPwdKind, SpawnFunction(), windows_error, shown_.c_str(),
                              folder.c_str());
    }
    at_end_.clear();
    at_end_.emplace_back(process_.hProcess);
    at_end_.emplace_back(process_.hThread);
  }

  // The child's end for one standard stream (output is the logic's index, -1 for the input).
  HANDLE OpenHandle(const Redirection& redirection, DWORD standard, int output) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE handle = nullptr;
    switch (redirection.kind) {
      case Redirection::kInherit: {
        HANDLE own = GetStdHandle(standard);
        if (own == INVALID_HANDLE_VALUE) throw LaunchError(COMMON_ERROR_SITE, &kTokenKind, "GetStdHandle", GetLastError());
        if (own == nullptr) return nullptr;
        if (GetFileType(own) == FILE_TYPE_CHAR) console_ = true;
        if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &handle, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
          throw LaunchError(COMMON_ERROR_SITE, &kTokenKind, "DuplicateHandle", GetLastError());
        }
        break;
      }
      case Redirection::kDiscard:
      case Redirection::kFile: {
        const bool discard = redirection.kind == Redirection::kDiscard;
        const wchar_t* path = discard ? L"NUL" : redirection.path.c_str();
        DWORD access = output < 0 ? GENERIC_READ : (discard ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE);
        DWORD share = discard ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
        DWORD disposition = output < 0 || discard ? OPEN_EXISTING : CREATE_ALWAYS;
        handle = CreateFileW(path, access, share, &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
          throw LaunchError(COMMON_ERROR_SITE, &kFileKind, "CreateFileW", GetLastError(), path);
        }
        break;
      }
      case Redirection::kPipe: {
        HANDLE read = nullptr, write = nullptr;
        if (!CreatePipe(&read, &write, &inherit, 0)) {
          throw LaunchError(COMMON_ERROR_SITE, &kTokenKind, "CreatePipe", GetLastError());
        }
        HANDLE own = output < 0 ? write : read;
        handle = output < 0 ? read : write;
        after_start_.emplace_back(handle);
        if (output < 0) {
          input_ = std::make_unique<InputCommunicationLogic>(own);
        } else {
          communication_->Output(output) = std::make_unique<OutputCommunicationLogic>(own, redirection.stream);
        }
        if (!SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0)) {
          throw LaunchError(COMMON_ERROR_SITE, &kTokenKind, "SetHandleInformation", GetLastError());
        }
        return handle;
      }
      default:
        throw Common::MakeError(COMMON_ERROR_SITE, kBadRedirectionErrorCode);
    }
    after_start_.emplace_back(handle);
    return handle;
  }

  std::unique_ptr<InputCommunicationLogic> input_;
  std::unique_ptr<CommunicationLogic> communication_;
  PROCESS_INFORMATION process_{};
  std::vector<Common::KernelHandle> after_start_;  // the child's ends, closed right after the start
  std::vector<Common::KernelHandle> at_end_;       // the process and thread, closed at destruction
  bool console_ = false;
  WideString shown_;   // the command line as errors show it
  WideString folder_;  // the working folder, for errors
};

const wchar_t* Application(const Parameters& parameters) {
  return parameters.application.empty() ? nullptr : parameters.application.c_str();
}

class NonImpersonatedControl final : public ControlBase {
  bool SpawnProcess(const Parameters& parameters, wchar_t* command_line, DWORD flags, void* environment,
                    const wchar_t* folder, STARTUPINFOW& startup, PROCESS_INFORMATION& process) override {
    return g_process_calls.create_process(Application(parameters), command_line, nullptr, nullptr, TRUE,
                                          flags, environment, folder, &startup, &process) != FALSE;
  }
  const char* SpawnFunction() const override { return "CreateProcessW"; }
};

class ImpersonatedControl final : public ControlBase {
 public:
  explicit ImpersonatedControl(HANDLE token) : token_(token) {}

 private:
  bool SpawnProcess(const Parameters& parameters, wchar_t* command_line, DWORD flags, void* environment,
                    const wchar_t* folder, STARTUPINFOW& startup, PROCESS_INFORMATION& process) override {
    return g_process_calls.create_as_user(token_.get(), Application(parameters), command_line, nullptr,
                                          nullptr, TRUE, flags, environment, folder, &startup,
                                          &process) != FALSE;
  }
  const char* SpawnFunction() const override { return "CreateProcessAsUserW"; }
  Common::KernelHandle token_;
};

class LogonControl final : public ControlBase {
  bool SpawnProcess(const Parameters& parameters, wchar_t* command_line, DWORD flags, void* environment,
                    const wchar_t* folder, STARTUPINFOW& startup, PROCESS_INFORMATION& process) override {
    const Common::Credentials& credentials = parameters.credentials;
    return g_process_calls.create_with_logon(
               credentials.user.c_str(), credentials.domain.c_str(), credentials.password.c_str(),
               LOGON_WITH_PROFILE, Application(parameters), command_line, flags & ~DWORD{DETACHED_PROCESS},
               environment, folder, &startup, &process) != FALSE;
  }
  const char* SpawnFunction() const override { return "CreateProcessWithLogonW"; }
};

}  // namespace

HANDLE GetCurrentUserToken() {
  Common::KernelHandle token;
  if (!OpenThreadToken(GetCurrentThread(), kTokenAccess, TRUE, token.put())) {
    const DWORD windows_error = GetLastError();
    if (windows_error != ERROR_NO_TOKEN) {
      throw LaunchError(COMMON_ERROR_SITE, &kTokenKind, "OpenThreadToken", windows_error);
    }
    if (!OpenProcessToken(GetCurrentProcess(), kTokenAccess, token.put())) {
      throw LaunchError(COMMON_ERROR_SITE, &kTokenKind, "OpenProcessToken", GetLastError());
    }
  }
  HANDLE primary = nullptr;
  const BOOL duplicated =
      DuplicateTokenEx(token.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary);
  const DWORD windows_error = GetLastError();
  token.reset();
  if (!duplicated) throw LaunchError(COMMON_ERROR_SITE, &kTokenKind, "DuplicateTokenEx", windows_error);
  return primary;  // the caller's
}

std::shared_ptr<Control> Create(const Parameters& parameters) {
  std::shared_ptr<ControlBase> control;
  if (!parameters.credentials.user.empty()) {
    control = std::make_shared<LogonControl>();
  } else if (parameters.credentials.impersonate) {
    control = std::make_shared<ImpersonatedControl>(GetCurrentUserToken());
  } else {
    control = std::make_shared<NonImpersonatedControl>();
  }
  control->Start(parameters);
  return control;
}

void InputCommunicationLogic::Write(const void* buffer, std::uint32_t count, std::uint32_t& written) {
  written = 0;
  if (HasError() || count == 0) return;
  DWORD done = 0;
  const BOOL ok = WriteFile(pipe_.get(), buffer, count, &done, nullptr);
  written = done;
  if (ok) return;
  const DWORD windows_error = GetLastError();
  if (windows_error == ERROR_BROKEN_PIPE || windows_error == ERROR_NO_DATA) {
    AssignError(Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Common::kPipeClosedErrorCode,
                                             Common::GetMessageText(Common::Msg::PipeClosed)));
  } else {
    Common::Error error = AbortError(COMMON_ERROR_SITE);
    Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
    AssignError(error);
  }
}

}  // namespace ChildProcess
