#include "fennik/locked_files_factories.h"

#include "fennik/families.h"
#include "golvane/agent_api.h"
#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_actions/locked_files/locked_files_actions.h"

namespace Fennik {
namespace {

std::int32_t UnregisterCatalogueBrowser() {
  RegistrationRestApi::AgentApi agent(
      {LockedFiles::kCatalogueBrowserHost, LockedFiles::kCatalogueBrowserPort, false},
      LockedFiles::kCatalogueBrowserService);
  return agent.RemoveRegistration(RegistrationOptions{}).status;
}

}  // namespace

std::unique_ptr<CustomActionFramework::Command> MakePrepareToDetectLockedFiles() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties = CustomActionFramework::CreateCMDProperties();
  std::shared_ptr<CustomActionFramework::CADataInput> input = CustomActionFramework::CreateCADataInput(kLockedFilesFamily);
  std::shared_ptr<MsiApi::WinApi> api = MsiApi::CreateWinApi();
  const MSIHANDLE install = CustomActionFramework::CreateContextForReading()->GetHandle();
  auto collector = std::make_shared<LockedFiles::FilesCollectorImpl>(tracer, std::move(api), properties, install,
                                                                       UnregisterCatalogueBrowser);
  return std::make_unique<LockedFiles::PrepareToDetectLockedFilesCommand>(tracer, properties, std::move(input),
                                                                          std::move(collector));
}

std::unique_ptr<CustomActionFramework::Command> MakeDetectLockedFiles() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  std::shared_ptr<CustomActionFramework::Informer> informer = CustomActionFramework::CreateInformer();
  std::shared_ptr<CustomActionFramework::CADataOutput> output =
      CustomActionFramework::CreateCADataOutput(kLockedFilesFamily);
  auto processes = std::make_shared<LockedFiles::ProcessManagerImpl>(tracer);
  auto detector = std::make_shared<LockedFiles::LocksDetectorImpl>(tracer, processes);
  auto explorer = std::make_shared<LockedFiles::FileExplorerImpl>(tracer, processes);
  return std::make_unique<LockedFiles::DetectLockedFilesCommand>(tracer, std::move(informer), std::move(output),
                                                                 std::move(detector), std::move(explorer));
}

}  // namespace Fennik
