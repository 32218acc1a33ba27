#include "fennik/factories.h"

#include "fennik/families.h"
#include "inst_supp/msi_supp/custom_action/brakmoor_storage.h"

namespace Fennik {

using CustomActionFramework::Command;

CADataInOut CreateCADataInOut(const GUID& family) {
  const std::shared_ptr<CustomActionFramework::HiddenProperties> hidden =
      CustomActionFramework::CreateHiddenProperties();
  return {CustomActionFramework::CreateCADataInputWithHidden(family, hidden),
          CustomActionFramework::CreateCADataOutputWithHidden(family, hidden)};
}

std::unique_ptr<Command> MakeNopCommand() {
  return std::make_unique<NopCommand>();
}

std::unique_ptr<Command> MakeCollectItemsToCleanup() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  return std::make_unique<EmptyCommand>(std::move(tracer),
                                        CustomActionFramework::CreateCADataInput(kCleanupFamily));
}

std::unique_ptr<Command> MakeCleanupOnUninstall() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  return std::make_unique<EmptyCommand>(std::move(tracer),
                                        CustomActionFramework::CreateCADataOutput(kCleanupFamily));
}

std::unique_ptr<Command> MakeDeleteBrakmoorStorage() {
  return std::make_unique<BrakmoorStorage::DeleteBrakmoorStorage>(CustomActionFramework::GetTracer());
}

std::unique_ptr<Command> MakeMissingCommand() {
  return nullptr;
}

}  // namespace Fennik
