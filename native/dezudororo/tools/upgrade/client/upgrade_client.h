// The client of the upgrade tool, the outside program that upgrades the product's services. The client finds
// the tool through the registry, starts it with a command line built from launch parameters, follows the JSON
// messages the tool writes to its standard output (one call of the caller's receiver each), answers a
// completion with "0" on the tool's standard input and an interrupt request with "1", and after the tool's exit
// gives one result: the completion's error with the exit code and standard error as its innermost cause.
//
//   DezudororoUpgrade::LaunchParameters parameters;
//   parameters.workflows = {"brimwald", "dulbrant"};
//   std::shared_ptr<DezudororoUpgrade::UpgradeToolControl> run =
//       DezudororoUpgrade::LaunchUpgradeTool(parameters, receiver);
//   Core::InterruptFrame frame([run] { run->Cancel(); });
//   if (Common::Error error = run->Wait()) throw error;
//
// The receiver and the completion are called on the child-process layer's output thread; Cancel may come from
// a console control thread. Messages that do not parse, lack a key or carry a wrongly typed value are dropped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/noncopyable.h"
#include "dezudororo/tools/upgrade/client/json_framer.h"
#include "file/file_object.h"

namespace Json {
class Value;
}  // namespace Json

namespace DezudororoUpgrade {

inline constexpr std::uint32_t kExitDetailsErrorCode = 0x28C0002;
inline constexpr std::uint32_t kInterruptedErrorCode = 0x28C0003;
inline constexpr std::uint32_t kActionsFailedErrorCode = 0x28C0004;
inline constexpr std::uint32_t kUnknownStatusErrorCode = 0x28C0005;
inline constexpr std::uint32_t kToolLocationErrorCode = 0x28C0006;

struct LaunchParameters {
  std::vector<std::string> workflows;  // UTF-8, one "--workflow=" each in order
  std::string stage;                   // "--stage=" when not empty
  std::int32_t logging_gate = 0;       // "--logging-gate=" (unsigned decimal) when not 0
  std::string previous_version;        // "--previous-version=" when not empty
  std::map<std::string, std::string> argv;  // "--argv=key:value" in key order

  // The tool's arguments, the path first.
  std::vector<std::wstring> BuildCommandLine(const std::wstring& tool_path) const;
};

struct ActionId {
  std::string Action;
  std::string Workflow;
};

struct Progress {
  std::uint32_t current = 0;
  std::uint32_t total = 0;
};

// The caller's receiver of the tool's events; an empty error is success.
class IpcControl : Common::NonCopyable {
 public:
  virtual ~IpcControl() = default;
  virtual void OnCompletion(std::uint32_t status, const Common::Error& error) = 0;
  virtual void OnInit(const ActionId& action) = 0;
  virtual void OnSkip(const ActionId& action, const Common::Error& error) = 0;
  virtual void OnBegin(const ActionId& action, const std::wstring& details) = 0;
  virtual void OnEnd(const ActionId& action, std::uint32_t status, const Common::Error& error) = 0;
  virtual void OnProgress(const ActionId& action, const Progress& progress) = 0;
  virtual void OnMessage(const ActionId& action, const std::wstring& details) = 0;
  virtual void OnIssue(const ActionId& action, const Common::Error& error) = 0;
};

// One started run.
class UpgradeToolControl : Common::NonCopyable {
 public:
  virtual ~UpgradeToolControl() = default;
  // Waits for the tool's exit without a time limit; the run's result (empty on success).
  virtual Common::Error Wait() = 0;
  // Asks the tool to stop.
  virtual void Cancel() = 0;
};

// Where an accepted completion message goes after the receiver.
class IpcCompletionTrap : Common::NonCopyable {
 public:
  virtual ~IpcCompletionTrap() = default;
  virtual void OnCompletion(const Common::Error& result) = 0;
};

class JsonConsumer : Common::NonCopyable {
 public:
  virtual ~JsonConsumer() = default;
  // One message whose root is an object.
  virtual void Consume(const Json::Value& message) = 0;
};

// The tool's standard output: the objects its framer finds that parse go to the consumer. A consumer's
// exception is traced and dropped.
class JsonStream final : public o_file {
 public:
  using o_file::Write;
  explicit JsonStream(std::shared_ptr<JsonConsumer> consumer) : consumer_(std::move(consumer)) {}
  void Write(const void* buffer, std::uint32_t count, std::uint32_t& written) override;
  void Flush() override {}

 private:
  void Deliver(const std::string& object);

  std::shared_ptr<JsonConsumer> consumer_;
  JsonFramer framer_;
};

// Turns each message into a call of the receiver by its "CtrlType" (1 to 8); a completion goes on to the trap.
class IpcBridge final : public JsonConsumer {
 public:
  IpcBridge(std::shared_ptr<IpcControl> receiver, IpcCompletionTrap& trap)
      : receiver_(std::move(receiver)), trap_(trap) {}
  void Consume(const Json::Value& message) override;

 private:
  std::shared_ptr<IpcControl> receiver_;
  IpcCompletionTrap& trap_;
};

// A completion message's status and result; false when the message is to be ignored.
bool ReadCompletion(const Json::Value& message, std::uint32_t& status, Common::Error& result);
// "ErrorPayload": standard base64 of an error chain in its binary form; true with a non-empty error.
bool ReadErrorPayload(const Json::Value& message, Common::Error& error);

// The tool's path: the value named by the resource "upgrade_executable_regvalue" under the key named by
// "upgrade_root_regkey" below HKEY_LOCAL_MACHINE, as the file layer reports an existing file. Throws 0x28C0006
// with the failure as its cause.
std::wstring GetUpgradeToolFullPath();

// Starts the tool; the child-process layer's errors are thrown.
std::shared_ptr<UpgradeToolControl> LaunchUpgradeTool(const LaunchParameters& parameters,
                                                       std::shared_ptr<IpcControl> receiver);

}  // namespace DezudororoUpgrade
