// The registration tool golvane as a child process: one run per attempt with the command line of the
// operation, the tool's whole output captured, the command, exit code and output written to the installer
// log, retries for retryable results and a Common::Error for a failing exit code. Several agents' calls may
// run on their own threads at once over one runner; it only reads its settings.
//
//   Registration::GolvaneTool tool(tracer, storage);  // ToolDir, transport and deployment keys
//   tool.RegisterOnPremise(L"prell", L"Storage Node", L"ms.example", {.user = L"admin", .password = base64},
//                          L"", L"", false);  // throws the failure, "Arguments" holding the masked command
//
// Every value reaches the tool as exactly one argument: a value holding a blank, a tab or a double quote is
// quoted by the Windows argument rules, an empty one is "", a value holding a line break or NUL is refused
// (0x1C90004) before any run. No password or token reaches the log, an error or "Arguments": masking goes by
// argument, the password as "******", "--token <token>" as "--user [user] --password [password]".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/common/child_process/child_process.h"
#include "common/error.h"
#include "dezudororo/tools/golvane/install/custom_action/cad_storage.h"
#include "dezudororo/tools/golvane/install/custom_action/tool_output.h"
#include "inst_supp/msi_supp/custom_action_framework/progress.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

namespace Registration {

inline constexpr std::uint32_t kInvalidCommandLineErrorCode = 0x1C90004;
inline constexpr std::uint32_t kUnknownResultErrorCode = 0x1C90005;
inline constexpr std::uint32_t kConnectErrorCode = 0x1C90006;
inline constexpr std::uint32_t kServerErrorCode = 0x1C90007;
inline constexpr std::uint32_t kAccessDeniedErrorCode = 0x1C90008;
inline constexpr std::uint32_t kServerUnreachableErrorCode = 0x1C90009;
inline constexpr std::uint32_t kExecuteErrorCode = 0xFFFFFFFF;

inline constexpr std::int32_t kRegistrationTicks = 0xF000000;
inline constexpr std::int32_t kUnregistrationTicks = 0x2800000;
inline constexpr std::int32_t kRegistrationAttempts = 120;
inline constexpr std::int32_t kUnregistrationAttempts = 4;
inline constexpr std::int32_t kCheckPasses = 4;
inline constexpr std::uint32_t kAttemptPauseMs = 2000;

// The tool's arguments as a list, each value kept apart from the options so that it can be quoted for the
// run and masked for the log.
class Arguments {
 public:
  Arguments& Option(std::wstring text);    // a fixed option, as written
  Arguments& Value(std::wstring text);     // an outside value
  Arguments& Password(std::wstring text);  // shown as "******"
  Arguments& Token(std::wstring text);     // "--token <text>", shown as "--user [user] --password [password]"

  // As the tool is run: values quoted where needed.
  std::wstring Full() const;
  // As the log shows it: the password and the token hidden.
  std::wstring Masked() const;
  // As errors and the question show it: masked, without the first "--base64" and the first "--raw" (one that
  // ends the list leaves the blank in front of it).
  std::wstring Sanitized() const;
  // False when a value holds a line break or NUL, which no argument of a command line can carry.
  bool IsValid() const;

 private:
  enum class Kind { kOption, kValue, kPassword, kTokenOption, kTokenValue };
  struct Piece {
    Kind kind;
    std::wstring text;
  };
  enum class Form { kFull, kMasked, kSanitized };
  std::wstring Render(Form form) const;

  std::vector<Piece> pieces_;
};

// One number of runs for one operation.
struct AttemptPolicy {
  std::int32_t attempts = 1;
  bool retryOnNotFound = false;  // a parsed HTTP status 404 is retryable too
};

using ProgressFactory = std::function<std::unique_ptr<CustomActionFramework::ProgressReporter>(std::int32_t)>;

// Runs the command line in the working folder with input from NUL and standard error merged into the captured
// output; gives the exit code (0xFFFFFFFF without a process). A start or wait failure is thrown as
// 0xFFFFFFFF with that failure as its cause and "Arguments" = shown.
std::uint32_t ExecuteProgram(const std::wstring& command_line, const std::wstring& working_directory,
                             const std::wstring& shown, std::string& output);

// One run of the tool, as ExecuteProgram.
using ProgramRunner =
    std::function<std::uint32_t(const std::wstring& command_line, const std::wstring& working_directory,
                                const std::wstring& shown, std::string& output)>;

class GolvaneTool {
 public:
  // Reads ToolDir, TransportTypeIsCASystem, TransportTypeIsCABundle, PinnedPublicKey and DeploymentTag.
  // progress: the reporter of one call, the running action's by default; runner: ExecuteProgram by default.
  GolvaneTool(CustomActionFramework::TracerPtr tracer, CadStorage& storage, ProgressFactory progress = {},
              ProgramRunner runner = {});

  void RegisterCloud(const std::wstring& name, const std::wstring& display_name, const std::wstring& address,
                     const Common::Credentials& credentials, const std::wstring& token, bool update) const;
  void RegisterOnPremise(const std::wstring& name, const std::wstring& display_name,
                         const std::wstring& address, const Common::Credentials& credentials,
                         const std::wstring& tenant, const std::wstring& token, bool update) const;
  void Unregister(const std::wstring& name, const std::wstring& display_name) const;
  // The first address whose check succeeds, in list order over up to four passes; empty for an empty list.
  std::wstring CheckAddresses(const std::vector<std::wstring>& addresses,
                              const std::wstring& display_name) const;

  // The arguments of each operation.
  Arguments CloudArguments(const std::wstring& name, const std::wstring& address,
                           const Common::Credentials& credentials, const std::wstring& token,
                           bool update) const;
  Arguments OnPremiseArguments(const std::wstring& name, const std::wstring& address,
                               const Common::Credentials& credentials, const std::wstring& tenant,
                               const std::wstring& token, bool update) const;
  static Arguments UnregisterArguments(const std::wstring& name);
  static Arguments CheckArguments(const std::wstring& address);

  // The exit code of the last run; output holds its parsed output.
  std::int32_t RunWithAttempts(const Arguments& arguments,
                               std::unique_ptr<CustomActionFramework::ProgressReporter> progress,
                               AttemptPolicy policy, ToolOutput& output) const;
  // Returns for exit code 0 only.
  void ThrowErrorIfFailed(std::int32_t exit_code, const ToolOutput& output, const Arguments& arguments,
                          const std::wstring& display_name) const;

  const std::wstring& GetToolPath() const { return tool_path_; }
  // "\"<tool path>\" " + text.
  std::wstring CommandLine(const std::wstring& text) const;

 private:
  void Register(const wchar_t* scope, const std::wstring& name, const std::wstring& display_name,
                const Arguments& arguments, AttemptPolicy policy, std::int32_t ticks) const;
  std::int32_t RunOnce(const Arguments& arguments, ToolOutput& output) const;
  void CheckValid(const Arguments& arguments) const;
  // The error with "Arguments" = the quoted tool path and the sanitised arguments.
  Common::Error MakeError(const Common::ErrorLocation& site, std::uint32_t code, const std::wstring& text,
                          const Arguments& arguments) const;

  CustomActionFramework::TracerPtr tracer_;
  std::wstring tool_dir_;
  std::wstring tool_path_;
  bool ca_system_;
  bool ca_bundle_;
  std::wstring pinned_public_key_;
  std::wstring deployment_tag_;
  ProgressFactory progress_;
  ProgramRunner runner_;
};

// An error of the registration module whose named field "Arguments" holds the given text.
Common::Error MakeArgumentsError(const Common::ErrorLocation& site, std::uint32_t code,
                                 const std::wstring& text, const std::wstring& arguments);
// The "Arguments" field of an error's head record; empty without one.
std::wstring GetArgumentsField(const Common::Error& error);

}  // namespace Registration
