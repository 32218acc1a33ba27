#include <windows.h>

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "dezudororo/common/child_process/child_process.h"
#include "common/assert.h"
#include "common/error.h"
#include "common/sync.h"
#include "common/text.h"
#include "testing/override.h"

namespace {

using Common::WideString;

WideString Helper() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  WideString folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"child_helper.exe";
}

std::string Text(Common::MemoryFile& file) {
  const auto* data = reinterpret_cast<const char*>(file.GetData());
  return data == nullptr ? std::string() : std::string(data, file.Size());
}

// Runs the helper with NUL input and both outputs merged into a memory file.
struct HelperRun {
  std::shared_ptr<Common::MemoryFile> output = Common::CreateMemoryFile();
  std::uint32_t code = 0;
  explicit HelperRun(std::vector<WideString> arguments, ChildProcess::Parameters parameters = {}) {
    arguments.insert(arguments.begin(), Helper());
    parameters.arguments = std::move(arguments);
    parameters.standardInput = ChildProcess::Redirection::Discard();
    parameters.standardOutput = ChildProcess::Redirection::ToStream(output);
    parameters.mergeStandardError = true;
    code = ChildProcess::Create(parameters)->Wait();
  }
};

Common::Error CreateError(const ChildProcess::Parameters& parameters) {
  try {
    ChildProcess::Create(parameters);
  } catch (const Common::Error& error) {
    return error;
  }
  return {};
}

TEST(ChildProcess, ArgumentsReachTheChildAsGiven) {
  HelperRun run({L"args", L"a b", L"", L"C:\\dir\\", L"in\"ner", L"x\\\\\"y", L"two  blanks\\\\", L"exit=3"});
  EXPECT_EQ(run.code, 3u);
  EXPECT_EQ(Text(*run.output), "[a b]\n[]\n[C:\\dir\\]\n[in\"ner]\n[x\\\\\"y]\n[two  blanks\\\\]\n");
  EXPECT_FALSE(run.output->HasError());
}

TEST(ChildProcess, StartFailures) {
  ChildProcess::Parameters missing;
  missing.commandLine = L"C:\\no\\such\\program.exe -p secret";
  missing.standardInput = ChildProcess::Redirection::Discard();
  for (const wchar_t* folder : {L"", L"C:\\"}) {
    missing.workingDirectory = folder;
    const Common::Error error = CreateError(missing);
    ASSERT_EQ(Common::Error::GetCode(error), ChildProcess::kLaunchErrorCode);
    const Common::ErrorRecord* record = error.Record();
    EXPECT_STREQ(record->kind->GetTextField(record, "token"), "CreateProcessW");
    EXPECT_EQ(WideString(record->kind->GetWideTextField(record, "cmdline")), L"C:\\no\\such\\program.exe -p ***");
    const Common::WideChar* pwd = record->kind->GetWideTextField(record, "pwd");
    EXPECT_EQ(pwd == nullptr ? WideString() : WideString(pwd), WideString(folder));
    const Common::Error cause = Common::Error::GetInner(error);
    EXPECT_EQ(cause.Record()->kind->GetNumberField(cause.Record(), "code"), 0x80070002u);
  }

  ChildProcess::Parameters no_stream;
  no_stream.commandLine = Helper();
  no_stream.standardOutput = ChildProcess::Redirection::Pipe();
  EXPECT_EQ(Common::Error::GetCode(CreateError(no_stream)), ChildProcess::kEmptyCallbackErrorCode);
  ChildProcess::Parameters bad_kind;
  bad_kind.commandLine = Helper();
  bad_kind.standardError.kind = 7;
  EXPECT_EQ(Common::Error::GetCode(CreateError(bad_kind)), ChildProcess::kBadRedirectionErrorCode);
}

TEST(ChildProcess, BothOutputsBeyondThePipeSizeAtOnce) {
  ChildProcess::Parameters parameters;
  parameters.arguments = {Helper(), L"flood", L"300000", L"200000"};
  auto out = Common::CreateMemoryFile(), err = Common::CreateMemoryFile();
  parameters.standardOutput = ChildProcess::Redirection::ToStream(out);
  parameters.standardError = ChildProcess::Redirection::ToStream(err);
  EXPECT_EQ(ChildProcess::Create(parameters)->Wait(), 0u);
  EXPECT_EQ(Text(*out), std::string(300000, 'o'));
  EXPECT_EQ(Text(*err), std::string(200000, 'e'));
}

// Takes at most a limit, then refuses.
class LimitedStream final : public o_file {
 public:
  using o_file::Write;
  void Write(const void*, std::uint32_t count, std::uint32_t& written) override {
    written = 0;
    if (HasError()) return;
    if (taken + count > 5000) {
      AssignError(Common::MakeError(COMMON_ERROR_SITE, 0x40004));
      return;
    }
    taken += count;
    written = count;
    largest = std::max(largest, count);
  }
  std::uint32_t taken = 0, largest = 0;
};

TEST(ChildProcess, RefusingStreamKeepsTheCutAndNeverBlocksTheChild) {
  auto stream = std::make_shared<LimitedStream>();
  ChildProcess::Parameters parameters;
  parameters.arguments = {Helper(), L"flood", L"100000", L"0", L"exit=4"};
  parameters.standardOutput = ChildProcess::Redirection::ToStream(stream);
  EXPECT_EQ(ChildProcess::Create(parameters)->Wait(), 4u);
  EXPECT_LE(stream->largest, 4096u);
  const Common::Error cut = stream->TakeError();
  EXPECT_EQ(Common::Error::GetCode(cut), ChildProcess::kAbortedErrorCode);
  EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(cut)), 0x40004u);
}

TEST(ChildProcess, InputEchoedAndWritesAfterTheEnd) {
  ChildProcess::Parameters parameters;
  parameters.arguments = {Helper(), L"echo"};
  auto out = Common::CreateMemoryFile();
  parameters.standardInput = ChildProcess::Redirection::Pipe();
  parameters.standardOutput = ChildProcess::Redirection::ToStream(out);
  parameters.mergeStandardError = true;
  auto control = ChildProcess::Create(parameters);
  auto input = control->TakeInput();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(control->TakeInput(), nullptr);
  const std::string data(10000, 'x');
  input->Write(data.data(), static_cast<std::uint32_t>(data.size()));
  EXPECT_FALSE(input->HasError());
  input.reset();
  EXPECT_EQ(control->Wait(), 0u);
  EXPECT_EQ(Text(*out), data);

  // A child that ended: the pipe is closed, later writes do nothing.
  ChildProcess::Parameters quick;
  quick.arguments = {Helper()};
  quick.standardInput = ChildProcess::Redirection::Pipe();
  auto ended = ChildProcess::Create(quick);
  auto late = ended->TakeInput();
  ended->Wait();
  std::uint32_t written = 7;
  late->Write("abc", 3, written);
  EXPECT_EQ(Common::Error::GetCode(late->TakeError()), Common::kPipeClosedErrorCode);
  EXPECT_EQ(written, 0u);
}

TEST(ChildProcess, TerminateEnvironmentAndInterpreter) {
  ChildProcess::Parameters sleeper;
  sleeper.arguments = {Helper(), L"sleep"};
  sleeper.standardInput = ChildProcess::Redirection::Discard();
  auto control = ChildProcess::Create(sleeper);
  EXPECT_NE(control->GetProcessId(), 0u);
  control->Terminate();
  EXPECT_EQ(control->Wait(), 1u);

  ChildProcess::Parameters with_environment;
  with_environment.environment = {{L"B_CHILD", L"2"}, {L"A_CHILD", L"1"}};
  HelperRun env({L"env"}, with_environment);
  const std::string text = Text(*env.output);
  EXPECT_EQ(text.rfind("A_CHILD=1\nB_CHILD=2\n", 0), 0u) << text;

  ChildProcess::Parameters interpreter;
  interpreter.useCommandInterpreter = true;
  interpreter.standardInput = ChildProcess::Redirection::Discard();
  auto out = Common::CreateMemoryFile();
  interpreter.standardOutput = ChildProcess::Redirection::ToStream(out);
  interpreter.arguments = {L"echo", L"a&echo", L"chained"};
  EXPECT_EQ(ChildProcess::Create(interpreter)->Wait(), 0u);
  // The operator stays text: one echo, not two commands.
  EXPECT_EQ(Text(*out), "\"a&echo\" chained\r\n");
}

std::string ReadAll(const WideString& path) {
  std::string text;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  char block[512];
  for (DWORD got = 0; ReadFile(file, block, sizeof block, &got, nullptr) && got != 0;) text.append(block, got);
  CloseHandle(file);
  return text;
}

// The helper copied into a folder whose name must be quoted, for cmd's rule on a quoted first token.
struct QuotedHelper {
  explicit QuotedHelper(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder = WideString(temp) + name + L"_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    path = folder + L"\\child_helper.exe";
    copied = CopyFileW(Helper().c_str(), path.c_str(), FALSE) != FALSE;
  }
  ~QuotedHelper() {
    DeleteFileW(path.c_str());
    RemoveDirectoryW(folder.c_str());
  }
  WideString folder, path;
  bool copied = false;
};

TEST(ChildProcess, InterpreterKeepsAQuotedFirstTokenAndLaterOperatorsAsText) {
  for (const wchar_t* name : {L"child cmd", L"child(cmd)", L"child & cmd"}) {
    QuotedHelper helper(name);
    ASSERT_TRUE(helper.copied);
    const struct {
      std::vector<WideString> arguments;
      std::uint32_t code;
      const char* output;
    } rows[] = {
        {{L"args", L"a&echo", L"injected"}, 0, "[a&echo]\n[injected]\n"},
        {{L"args", L"", L"x|y", L"(z)", L"!PATH!", L"a^b", L"exit=6"}, 6, "[]\n[x|y]\n[(z)]\n[!PATH!]\n[a^b]\n"},
        {{L"args", L"end\\", L"two words\\", L"<in>"}, 0, "[end\\]\n[two words\\]\n[<in>]\n"},
    };
    for (const auto& row : rows) {
      ChildProcess::Parameters interpreter;
      interpreter.useCommandInterpreter = true;
      interpreter.arguments = row.arguments;
      interpreter.arguments.insert(interpreter.arguments.begin(), helper.path);
      interpreter.standardInput = ChildProcess::Redirection::Discard();
      auto out = Common::CreateMemoryFile();
      interpreter.standardOutput = ChildProcess::Redirection::ToStream(out);
      interpreter.mergeStandardError = true;
      const WideString written = helper.folder + L"\\args.txt";
      interpreter.environment = {{L"CHILD_HELPER_ARGS", written}};
      DeleteFileW(written.c_str());
      EXPECT_EQ(ChildProcess::Create(interpreter)->Wait(), row.code) << Text(*out);
      EXPECT_EQ(ReadAll(written), row.output) << Text(*out);
      DeleteFileW(written.c_str());
    }
  }
}

TEST(ChildProcess, StartedWhileImpersonating) {
  HANDLE process = nullptr, token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process));
  ASSERT_TRUE(DuplicateTokenEx(process, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenImpersonation, &token));
  ASSERT_TRUE(SetThreadToken(nullptr, token));
  ChildProcess::Parameters impersonated;
  impersonated.credentials.impersonate = true;
  HelperRun run({L"args", L"ok", L"exit=5"}, impersonated);
  HelperRun plain({L"args", L"ok"});
  HANDLE after = nullptr;
  EXPECT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &after));
  RevertToSelf();
  if (after != nullptr) CloseHandle(after);
  CloseHandle(token);
  CloseHandle(process);
  EXPECT_EQ(run.code, 5u);
  EXPECT_EQ(Text(*run.output), "[ok]\n");
  EXPECT_EQ(plain.code, 0u);
}

// What the replaced creation functions were given.
struct Spawned {
  WideString user, domain, password, command_line;
  DWORD logon_flags = 0, creation_flags = 0;
  bool as_user = false, inherit = false;
  HANDLE token = nullptr;
} spawned;

BOOL WINAPI FakeLogon(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logon_flags, LPCWSTR application,
                      LPWSTR command_line, DWORD flags, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
  spawned = {user, domain, password, command_line, logon_flags, flags};
  EXPECT_EQ(application, nullptr);
  SetLastError(ERROR_LOGON_FAILURE);
  return FALSE;
}

BOOL WINAPI FakeAsUser(HANDLE token, LPCWSTR, LPWSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                       BOOL inherit, DWORD flags, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
  spawned = {};
  spawned.as_user = true;
  spawned.token = token;
  spawned.inherit = inherit != FALSE;
  spawned.command_line = command_line;
  spawned.creation_flags = flags;
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

TEST(ChildProcess, LogonAndImpersonatedCallsThroughTheTable) {
  ChildProcess::Parameters logon;
  logon.commandLine = L"prog.exe --password hidden";
  logon.standardInput = ChildProcess::Redirection::Discard();
  logon.standardOutput = ChildProcess::Redirection::Discard();
  logon.standardError = ChildProcess::Redirection::Discard();
  logon.credentials = {false, L"CORP", L"admin", L"pw"};
  ChildProcess::Parameters impersonated = logon;
  impersonated.credentials = {true, L"", L"", L""};
  Common::Error refused, denied;
  Spawned by_logon;
  {
    native_testing::Override process_api(ChildProcess::detail::g_process_calls);
    ChildProcess::detail::g_process_calls.create_with_logon = FakeLogon;
    ChildProcess::detail::g_process_calls.create_as_user = FakeAsUser;
    refused = CreateError(logon);
    by_logon = spawned;
    denied = CreateError(impersonated);
  }

  EXPECT_EQ(by_logon.user, L"admin");
  EXPECT_EQ(by_logon.domain, L"CORP");
  EXPECT_EQ(by_logon.password, L"pw");
  EXPECT_EQ(by_logon.logon_flags, DWORD{LOGON_WITH_PROFILE});
  EXPECT_EQ(by_logon.command_line, L"prog.exe --password hidden");
  EXPECT_EQ(by_logon.creation_flags, DWORD{CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS});
  const Common::ErrorRecord* record = refused.Record();
  EXPECT_STREQ(record->kind->GetTextField(record, "token"), "CreateProcessWithLogonW");
  EXPECT_EQ(WideString(record->kind->GetWideTextField(record, "cmdline")), L"prog.exe --password ***");

  // No console among the handles: a detached child, started with a primary token and inherited handles.
  EXPECT_TRUE(spawned.as_user);
  EXPECT_NE(spawned.token, nullptr);
  EXPECT_TRUE(spawned.inherit);
  EXPECT_EQ(spawned.creation_flags, DWORD{CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS | DETACHED_PROCESS});
  record = denied.Record();
  EXPECT_STREQ(record->kind->GetTextField(record, "token"), "CreateProcessAsUserW");
}

std::vector<std::uint32_t> traced;

// Flushes as a stream without a flush of its own answers.
class NoFlushStream final : public o_file {
 public:
  using o_file::Write;
  void Write(const void*, std::uint32_t count, std::uint32_t& written) override { written = count; }
  void Flush() override { AssignError(Common::MakeError(COMMON_ERROR_SITE, Common::kNotSupportedErrorCode)); }
};

TEST(ChildProcess, SilentChildAndUnsupportedFlushTraceNothing) {
  traced.clear();
  Common::SetTraceErrorHandler([](void*, int, const Common::Error& error) {
    traced.push_back(Common::Error::GetCode(error));
  });
  auto stream = std::make_shared<NoFlushStream>();
  ChildProcess::Parameters parameters;
  parameters.arguments = {Helper()};
  parameters.standardInput = ChildProcess::Redirection::Discard();
  parameters.standardOutput = ChildProcess::Redirection::ToStream(stream);
  parameters.standardError = ChildProcess::Redirection::ToStream(Common::CreateMemoryFile());
  EXPECT_EQ(ChildProcess::Create(parameters)->Wait(), 0u);
  Common::SetTraceErrorHandler(nullptr);
  EXPECT_TRUE(traced.empty());
  EXPECT_FALSE(stream->HasError());
}

STARTUPINFOW given_startup;
DWORD given_flags;

BOOL WINAPI FakeCreate(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD flags, LPVOID,
                       LPCWSTR, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION) {
  given_startup = *startup;
  given_flags = flags;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

TEST(ChildProcess, DefaultRecordInheritsTheCallersHandles) {
  ChildProcess::Parameters parameters;
  parameters.commandLine = L"prog.exe";
  Common::Error error;
  {
    native_testing::Override process_api(ChildProcess::detail::g_process_calls);
    ChildProcess::detail::g_process_calls.create_process = FakeCreate;
    error = CreateError(parameters);
  }
  EXPECT_EQ(Common::Error::GetCode(error), ChildProcess::kLaunchErrorCode);

  bool console = false;
  const HANDLE given[] = {given_startup.hStdInput, given_startup.hStdOutput, given_startup.hStdError};
  const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    const HANDLE own = GetStdHandle(standard[i]);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(given[i], nullptr) << i;
      continue;
    }
    console = console || GetFileType(own) == FILE_TYPE_CHAR;
    EXPECT_NE(given[i], own) << i;  // an inheritable duplicate, closed again after the failed start
  }
  EXPECT_EQ(given_startup.dwFlags, DWORD{STARTF_USESTDHANDLES});
  EXPECT_EQ((given_flags & DETACHED_PROCESS) != 0, !console);
  EXPECT_EQ(given_flags & ~DWORD{DETACHED_PROCESS}, DWORD{CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS});
}

// The first reader starts, the second cannot (a Windows error, or an allocation that throws); the child
// started is kept in view.
Common::ThreadStartFunction g_real_start = nullptr;
int g_starts = 0;
bool g_start_throws = false;
HANDLE g_spawned = nullptr;

std::uintptr_t SecondStartFails(void* security, unsigned stack_size, unsigned(__stdcall* body)(void*), void* argument,
                                unsigned flags, unsigned* thread_id) {
  if (++g_starts == 1) return g_real_start(security, stack_size, body, argument, flags, thread_id);
  if (g_start_throws) throw std::bad_alloc();
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return static_cast<std::uintptr_t>(-1);
}

BOOL WINAPI KeepProcess(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                        LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags, LPVOID environment,
                        LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information) {
  if (!::CreateProcessW(application, command_line, process_security, thread_security, inherit, flags, environment,
                        folder, startup, information)) {
    return FALSE;
  }
  DuplicateHandle(GetCurrentProcess(), information->hProcess, GetCurrentProcess(), &g_spawned, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  return TRUE;
}

TEST(ChildProcess, ReadersThatCannotStartEndTheChild) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "an allocation throws" : "a Windows error");
    ChildProcess::Parameters parameters;
    parameters.arguments = {Helper(), L"sleep", L"-p", L"secret"};
    parameters.workingDirectory = L"C:\\";
    parameters.standardInput = ChildProcess::Redirection::Pipe();
    parameters.standardOutput = ChildProcess::Redirection::ToStream(Common::CreateMemoryFile());
    parameters.standardError = ChildProcess::Redirection::ToStream(Common::CreateMemoryFile());
    g_starts = 0;
    g_start_throws = throws;
    g_spawned = nullptr;
    Common::Error error;
    DWORD took = 0;
    {
      native_testing::Override process_api(ChildProcess::detail::g_process_calls);
      ChildProcess::detail::g_process_calls.create_process = KeepProcess;
      native_testing::SetOverride start(Common::SetThreadStartFunction, SecondStartFails);
      g_real_start = start.saved();
      const DWORD begun = GetTickCount();
      error = CreateError(parameters);
      took = GetTickCount() - begun;
    }

    EXPECT_LT(took, 20000u) << "the sleeping child was waited for";
    ASSERT_EQ(Common::Error::GetCode(error), ChildProcess::kLaunchErrorCode);
    const Common::ErrorRecord* record = error.Record();
    EXPECT_STREQ(record->kind->GetTextField(record, "token"), "_beginthreadex");
    const WideString cmdline = record->kind->GetWideTextField(record, "cmdline");
    EXPECT_EQ(cmdline.substr(cmdline.size() - 12), L"sleep -p ***");
    EXPECT_EQ(WideString(record->kind->GetWideTextField(record, "pwd")), L"C:\\");
    const Common::Error cause = Common::Error::GetInner(error);
    EXPECT_EQ(Common::Error::GetCode(cause), throws ? Common::kNoMemoryErrorCode : 7u);
    if (throws) {
      EXPECT_EQ(cause.Record()->kind->GetText(cause.Record()), Common::Utf8ToWide(std::bad_alloc().what()));
    }
    ASSERT_NE(g_spawned, nullptr);
    EXPECT_EQ(WaitForSingleObject(g_spawned, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(g_spawned, &code);
    EXPECT_EQ(code, 1u);
    CloseHandle(g_spawned);
  }
}

}  // namespace
