// The registration custom actions. PrepareToRegisterOnVexmor (immediate) reads the registration settings
// and decides per agent whether it will be registered, updated or unregistered, all into the registration
// CustomActionData; RegisterOnVexmor and UnregisterOnVexmor (deferred) run the registration tool once per
// agent to handle, all at once, log one result line per agent and, when a registration failed, ask the user
// through the installer: retry the failed ones (4), go on without them (5) or cancel (2).
//
//   CUSTOM_ACTION_FRAMEWORK_EXPORT(RegisterOnVexmor, Registration::MakeRegisterOnVexmor)
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/error.h"
#include "dezudororo/tools/golvane/install/custom_action/cad_storage.h"
#include "dezudororo/tools/golvane/install/custom_action/calls_executor.h"
#include "dezudororo/tools/golvane/install/custom_action/golvane_tool.h"
#include "dezudororo/tools/golvane/install/custom_action/registration_inputs.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/informer.h"
#include "inst_supp/msi_supp/custom_action_framework/progress.h"

namespace Registration {

inline constexpr std::uint32_t kToolDirErrorCode = 0x1C90002;
inline constexpr std::uint32_t kCancelledErrorCode = 0x1C9000A;
inline constexpr std::uint32_t kRequiredErrorCode = 0x1C9000B;
// The interaction kind of the failure question, and the answers acted on.
inline constexpr std::int32_t kFailureInteraction = 8;
inline constexpr std::int32_t kAnswerCancel = 2;
inline constexpr std::int32_t kAnswerRetry = 4;
inline constexpr std::int32_t kAnswerIgnore = 5;

inline constexpr std::int32_t kInstallStateAbsent = 2;
inline constexpr std::int32_t kInstallStateLocal = 3;
inline constexpr std::int32_t kInstallStateDefault = 5;

// Display name to the latest result (empty or code 0 for success).
using Results = std::map<std::wstring, Common::Error>;

class Prepare final : public CustomActionFramework::Command, public AgentConsumer {
 public:
  Prepare(CustomActionFramework::TracerPtr tracer, std::shared_ptr<MsiProperties> properties,
          std::shared_ptr<FeatureStateResolver> resolver, std::shared_ptr<CadStorage> storage,
          std::shared_ptr<CustomActionFramework::ProgressInitializer> progress,
          std::shared_ptr<AgentsEnumerator> agents)
      : tracer_(std::move(tracer)),
        properties_(std::move(properties)),
        resolver_(std::move(resolver)),
        storage_(std::move(storage)),
        progress_(std::move(progress)),
        agents_(std::move(agents)) {}

  void Execute() override;
  void OnAgent(const Agent& agent) override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<MsiProperties> properties_;
  std::shared_ptr<FeatureStateResolver> resolver_;
  std::shared_ptr<CadStorage> storage_;
  std::shared_ptr<CustomActionFramework::ProgressInitializer> progress_;
  std::shared_ptr<AgentsEnumerator> agents_;
  bool address_is_specified_ = false;
  bool uninstalled_in_upgrade_ = false;
};

class Register final : public CustomActionFramework::Command, public AgentConsumer {
 public:
  Register(CustomActionFramework::TracerPtr tracer, std::shared_ptr<CustomActionFramework::Informer> informer,
           std::shared_ptr<CadStorage> storage, std::shared_ptr<AgentsEnumerator> agents,
           std::shared_ptr<GolvaneTool> tool)
      : tracer_(std::move(tracer)),
        informer_(std::move(informer)),
        storage_(std::move(storage)),
        agents_(std::move(agents)),
        tool_(std::move(tool)) {}
  // The executor goes first: its calls point at the runner.
  ~Register() override { executor_.reset(); }

  void Execute() override;
  void OnAgent(const Agent& agent) override;

  std::wstring RecognizeAddress();
  Results CollectFailedResults();
  std::int32_t ShowFailInInstaller(const std::wstring& failures, const std::wstring& commands);

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CustomActionFramework::Informer> informer_;
  std::shared_ptr<CadStorage> storage_;
  std::shared_ptr<AgentsEnumerator> agents_;
  std::shared_ptr<GolvaneTool> tool_;
  std::wstring address_;
  std::wstring tenant_;
  std::wstring token_;
  std::wstring login_;
  std::wstring password_;
  std::unique_ptr<CallsExecutor> executor_ = std::make_unique<CallsExecutor>();
};

class Unregister final : public CustomActionFramework::Command, public AgentConsumer {
 public:
  Unregister(CustomActionFramework::TracerPtr tracer, std::shared_ptr<CadStorage> storage,
             std::shared_ptr<AgentsEnumerator> agents, std::shared_ptr<GolvaneTool> tool)
      : tracer_(std::move(tracer)),
        storage_(std::move(storage)),
        agents_(std::move(agents)),
        tool_(std::move(tool)) {}
  ~Unregister() override { executor_.reset(); }

  void Execute() override;
  void OnAgent(const Agent& agent) override;
  void LogResults();

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CadStorage> storage_;
  std::shared_ptr<AgentsEnumerator> agents_;
  std::shared_ptr<GolvaneTool> tool_;
  std::unique_ptr<CallsExecutor> executor_ = std::make_unique<CallsExecutor>();
};

// "<display name>: success." or "...: failed." per result, in display-name order.
void LogResultLines(CustomActionFramework::Tracer& tracer, const Results& results);
// A zero-width space (U+200B) after every backslash.
std::wstring EscapeBackslashes(const std::wstring& text);

// The exports' factories, over the running action.
std::unique_ptr<CustomActionFramework::Command> MakePrepareToRegisterOnVexmor();
std::unique_ptr<CustomActionFramework::Command> MakeRegisterOnVexmor();
std::unique_ptr<CustomActionFramework::Command> MakeUnregisterOnVexmor();

}  // namespace Registration
