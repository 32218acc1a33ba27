// What a child process is started with: the parameter record, its credentials and redirections, and the
// command line and environment block built from them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/text.h"
#include "common/unique_handle.h"
#include "file/file_object.h"

namespace Common {

// A non-empty user selects a logon with domain, user and password; otherwise impersonate decides whether the
// child runs as the user the calling thread impersonates.
struct Credentials {
  bool impersonate = false;
  WideString domain;
  WideString user;
  WideString password;
};

}  // namespace Common

namespace ChildProcess {

inline constexpr std::uint32_t kBadRedirectionErrorCode = 0x25D0001;
inline constexpr std::uint32_t kLaunchErrorCode = 0x25D0002;
inline constexpr std::uint32_t kEmptyCallbackErrorCode = 0x25D0003;
inline constexpr std::uint32_t kAbortedErrorCode = 0x25D0004;
inline constexpr std::uint32_t kSplitErrorCode = 0x25D0005;

struct Redirection {
  enum Kind : int { kInherit = 0, kDiscard = 1, kFile = 2, kPipe = 3 };
  int kind = kInherit;
  Common::WideString path;                // kFile
  std::shared_ptr<o_file> stream;         // kPipe of an output

  static Redirection Discard() { return {kDiscard, {}, nullptr}; }
  static Redirection Pipe() { return {kPipe, {}, nullptr}; }
  static Redirection ToStream(std::shared_ptr<o_file> stream) { return {kPipe, {}, std::move(stream)}; }
};

struct Parameters {
  std::vector<Common::WideString> arguments;  // when set, the command line is built from them
  Common::WideString commandLine;
  Common::WideString application;  // the program file to start; empty: the command line's first word
  bool useCommandInterpreter = false;  // through "cmd.exe ... /c"
  Common::WideString workingDirectory;
  Common::Credentials credentials;
  Redirection standardInput;
  Redirection standardOutput;
  Redirection standardError;  // ignored when merged
  bool mergeStandardError = false;
  std::map<Common::WideString, Common::WideString> environment;  // in front of the caller's; empty: unchanged
};

// The command line to start: commandLine as it is, or the tokens each quoted for the C runtime's parser and
// joined by blanks. Through the interpreter the joined tokens stand in one pair of quotes after
// "cmd.exe /d /v:off /s /c", a token holding one of & | < > ^ ( ) or a blank is quoted so that cmd takes it
// literally, and one holding "%" or a double quote is refused. Throws 0x25D0005 with the command line in
// "cmdline".
Common::WideString BuildCommandLine(const Parameters& parameters);
// One argument as the C runtime's parser reads it back: unchanged unless it is empty or holds a blank, a tab
// or a double quote, else quoted with its inner quotes and the backslashes in front of them escaped.
Common::WideString QuoteArgument(const Common::WideString& token);
// The command line as logs show it: the value after "-p", "--password" and "--token", and the value joined to
// "-p", "--password=" or "--token=", is "***" (inside the interpreter's quoted command too).
Common::WideString MaskCommandLine(const Common::WideString& command_line);
// The block for the process's creation: the given variables in the map's order, then the caller's whole
// environment, then the closing zero; empty when no variable is given.
Common::WideString BuildEnvironmentBlock(const std::map<Common::WideString, Common::WideString>& environment);

}  // namespace ChildProcess

namespace ChildProcess {

// The caller's end of the child's input pipe; destroying it ends the child's input.
class InputCommunicationLogic final : public o_file {
 public:
  using o_file::Write;
  explicit InputCommunicationLogic(HANDLE pipe) : pipe_(pipe) {}
  void Write(const void* buffer, std::uint32_t count, std::uint32_t& written) override;

 private:
  Common::KernelHandle pipe_;
};

class Control {
 public:
  // Waits for the child and the output readers.
  virtual ~Control() = default;
  virtual std::uint32_t GetProcessId() = 0;
  // The exit code once the child ended and its outputs were read; 0xFFFFFFFF without a process.
  virtual std::uint32_t Wait() = 0;
  // Ends the child with exit code 1.
  virtual void Terminate() = 0;
  // Once, when standard input is a pipe; null otherwise.
  virtual std::unique_ptr<InputCommunicationLogic> TakeInput() = 0;
};

// A primary token of the user the calling thread impersonates (the process's user when it does not).
HANDLE GetCurrentUserToken();

namespace detail {
// The process-creation functions, replaceable by tests.
struct ProcessCalls {
  decltype(&::CreateProcessW) create_process;
  decltype(&::CreateProcessAsUserW) create_as_user;
  decltype(&::CreateProcessWithLogonW) create_with_logon;
};
extern ProcessCalls g_process_calls;
}  // namespace detail

// Starts the child; throws a 0x25D error, every handle closed, when it cannot.
std::shared_ptr<Control> Create(const Parameters& parameters);

}  // namespace ChildProcess
