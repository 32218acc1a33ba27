/*
 * Runs a service upgrade in two actions that share no objects, only stored properties.
 * SaveUpdatedServices maps the features to be installed locally to service names and stores these
 * with a progress total and the previous version. ExecuteUpgradeTool reads them back, waits for
 * the progress file if its stage asks for it, then launches the tool and throws the error of a
 * failed run. The first must therefore have run before the second, and an empty service list makes
 * the second do nothing.
 */
#include "inst_supp/msi_supp/custom_actions/upgrade_tool/upgrade_tool_actions.h"

#include <set>
#include <vector>

#include "common/format.h"
#include "common/messages.h"
#include "common/text_format.h"
#include "common/utilities.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "dezudororo/tools/upgrade/client/upgrade_client.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/custom_actions/upgrade_tool/msi_tracer_ipc_control.h"

namespace UpgradeTool {
namespace {

using CustomActionFramework::Trace;

// One row of the table; services is a comma-separated list without blanks, which
// SaveUpdatedServices splits.
struct FeatureServices {
  const wchar_t* feature;
  const wchar_t* services;
};

// In ascending order of the feature names.
constexpr FeatureServices kFeatureServices[] = {
    {L"AgentsCoreComponents", L"brimwald,dulbrant"},
    {L"BrimwaldMspComponents", L"brimwald"},
    {L"QuenlorCentralizedManagementServer", L"vexmor"},
    {L"StorageServer", L"prell,dulbrant"},
};

// Undoes the joining in SaveUpdatedServices. Empty text would give one empty part, but Execute
// returns before that case.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (std::size_t blank; (blank = text.find(' ', begin)) != std::string::npos; begin = blank + 1) {
    parts.push_back(text.substr(begin, blank - begin));
  }
  parts.push_back(text.substr(begin));
  return parts;
}

}  // namespace

void SaveUpdatedServices::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"SaveUpdatedServices::Execute");
  // A set, because features share services: dulbrant is named by two rows but must be passed on
  // once. It also fixes the order.
  std::set<std::wstring> services;
  for (const FeatureServices& row : kFeatureServices) {
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
    INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
    if (api_->GetFeatureState(install_, row.feature, &installed, &action) != ERROR_SUCCESS) {
      // The failed call may have written to the states, so both are reset and the feature counts
      // as unknown.
      installed = INSTALLSTATE_UNKNOWN;
      action = INSTALLSTATE_UNKNOWN;
    }
    Trace(*tracer_, L"GetFeatureState: Feature '")
        << row.feature << L"'. Installed state: '" << static_cast<int>(installed) << L", action state: '"
        << static_cast<int>(action) << L"'.";
    // Only the requested state counts: a feature being removed or left unchanged adds no services,
    // even if it is installed now.
    if (action != INSTALLSTATE_LOCAL) continue;
    Trace(*tracer_, L"Service(s) '") << row.services << L"' will be upgraded.";
    const std::wstring list = row.services;
    std::size_t begin = 0;
    for (std::size_t comma; (comma = list.find(L',', begin)) != std::wstring::npos; begin = comma + 1) {
      services.insert(list.substr(begin, comma - begin));
    }
    services.insert(list.substr(begin));
  }
  std::wstring joined;
  for (const std::wstring& service : services) joined += (joined.empty() ? L"" : L" ") + service;
  Trace(*tracer_, L"servicesToUpgrade") << L" = " << joined;
  input_->SetProperty(kServicesKey, joined);
  progress_->AddExpectedTicks(0);
  input_->SetProperty(kProgressTotalKey, L"0");
  input_->RememberInputProperty(kPreviousVersionKey);
}

ProgressFileWait DefaultProgressFileWait() {
  return {[](std::chrono::milliseconds pause) { Sleep(static_cast<DWORD>(pause.count())); }};
}

std::wstring ExecuteUpgradeTool::ProgressFilePath() {
  return FileUtils::QueryDirectoryPathByID(4, L"ServiceManager", L"servicesupgrade.progress");
}

void ExecuteUpgradeTool::WaitForServiceStage() {
  const std::wstring path = ProgressFilePath();
  if (!FileUtils::FileExist(path)) return;
  Trace(*tracer_, L"Start waiting for service stage to complete and servicesupgrade.progress file to be deleted");
  std::chrono::milliseconds waited{0};
  do {
    // Checked before each pause, so a file deleted during the last pause still counts as success.
    // The time is the sum of the steps, not read from a clock.
    if (waited >= wait_.limit) {
      throw Common::MakeErrorWithMessage(
          COMMON_ERROR_SITE, kProgressFileErrorCode,
          Common::Format(Common::GetMessageText(CustomActionFramework::Msg::UpgradeProgressFileStays), {path})
              .c_str());
    }
    wait_.sleep(wait_.step);
    waited += wait_.step;
  } while (FileUtils::FileExist(path));
  Trace(*tracer_, L"Finish waiting for service stage to complete and servicesupgrade.progress file to be deleted");
}

void ExecuteUpgradeTool::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"ExecuteUpgradeTool::Execute");
  const std::wstring services = output_->GetProperty(kServicesKey);
  // Returns before the wait and before the progress total is set, so a leftover progress file
  // cannot hold up an installation without services.
  if (services.empty()) {
    Trace(*tracer_, L"No services to upgrade.");
    return;
  }
  if (stage_ == kAfterStartStage) WaitForServiceStage();
  progress_->InitializeTotal(static_cast<std::int32_t>(std::wcstol(output_->GetProperty(kProgressTotalKey).c_str(),
                                                                    nullptr, 10)));
  Trace(*tracer_, L"Start upgrade tool.");
  DezudororoUpgrade::LaunchParameters parameters;
  parameters.workflows = SplitAtBlanks(Core::ConvertToUtf8(services));
  parameters.previous_version = Core::ConvertToUtf8(output_->GetProperty(kPreviousVersionKey));
  parameters.stage = stage_;
  // The number of workflows divides the progress total, giving each workflow an equal share.
  auto receiver = std::make_shared<MsiTracerIpcControl>(tracer_, progress_,
                                                        static_cast<std::int32_t>(parameters.workflows.size()));
  const std::shared_ptr<DezudororoUpgrade::UpgradeToolControl> run =
      DezudororoUpgrade::LaunchUpgradeTool(parameters, receiver);
  Common::Error result;
  {
    // The frame's function stays registered after the frame: it must not keep the run alive.
    Core::InterruptFrame frame([weak = std::weak_ptr<DezudororoUpgrade::UpgradeToolControl>(run)] {
      // Once the run is gone, lock gives null and an interrupt does nothing.
      if (const auto live = weak.lock()) live->Cancel();
    });
    result = run->Wait();
  }
  // Thrown only after the frame has been left.
  if (result) throw result;
}

}  // namespace UpgradeTool
