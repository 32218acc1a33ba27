#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/group_factories.h"

#include "inst_supp/msi_supp/custom_action_framework/component_utils.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/action_utils.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/group_operations.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace UsersAndGroups {
namespace {

std::shared_ptr<CADGroupPropertiesStorage> OpenStorage(const GUID& family) {
  return std::make_shared<CADGroupPropertiesStorage>(CustomActionFramework::CreateCADataInput(family),
                                                     CustomActionFramework::CreateCADataOutput(family));
}

class PrepareGroupFactory final : public NameConsumer {
 public:
  PrepareGroupFactory(const GUID& family, CustomActionFramework::MultiCommand& commands)
      : family_(family), commands_(commands) {}
  void OnData(const std::wstring& name) override {
    const MSIHANDLE install = detail::RunningInstall();
    auto properties = std::make_shared<CustomActionFramework::CMDProperties>(install);
    commands_.Add(std::make_shared<PrepareGroup>(
        CustomActionFramework::GetTracer(), name, properties, OpenStorage(family_),
        std::make_shared<MsiGroupDataStorage>(std::make_shared<SimpleDB::Msi::QueriesFactory>(install),
                                              properties),
        install));
  }

 private:
  GUID family_;
  CustomActionFramework::MultiCommand& commands_;
};

// InstallGroup or UninstallGroup per identifier.
template <typename GroupCommand>
class DeferredGroupFactory final : public NameConsumer {
 public:
  DeferredGroupFactory(const GUID& family, std::shared_ptr<MsiApi::WinApi> api,
                       CustomActionFramework::MultiCommand& commands)
      : family_(family), api_(std::move(api)), commands_(commands) {}
  void OnData(const std::wstring& name) override {
    commands_.Add(std::make_shared<GroupCommand>(CustomActionFramework::GetTracer(), name,
                                                 OpenStorage(family_), api_, detail::RunningInstall()));
  }

 private:
  GUID family_;
  std::shared_ptr<MsiApi::WinApi> api_;
  CustomActionFramework::MultiCommand& commands_;
};

template <typename GroupCommand>
std::unique_ptr<CustomActionFramework::Command> MakeDeferred(const GUID& family,
                                                             std::shared_ptr<MsiApi::WinApi> api) {
  auto commands = std::make_unique<CustomActionFramework::MultiCommand>();
  DeferredGroupFactory<GroupCommand> factory(family, std::move(api), *commands);
  CADGroupsEnumerator(OpenStorage(family)).Enumerate(factory);
  return commands;
}

}  // namespace

std::unique_ptr<CustomActionFramework::Command> MakePrepareGroups(const GUID& family) {
  auto commands = std::make_unique<CustomActionFramework::MultiCommand>();
  PrepareGroupFactory factory(family, *commands);
  MsiGroupsEnumerator(CustomActionFramework::GetTracer(),
                      std::make_shared<SimpleDB::Msi::QueriesFactory>(detail::RunningInstall()))
      .Enumerate(factory);
  return commands;
}

std::unique_ptr<CustomActionFramework::Command> MakeInstallGroups(const GUID& family,
                                                                  std::shared_ptr<MsiApi::WinApi> api) {
  return MakeDeferred<InstallGroup>(family, std::move(api));
}

std::unique_ptr<CustomActionFramework::Command> MakeUninstallGroups(const GUID& family,
                                                                    std::shared_ptr<MsiApi::WinApi> api) {
  return MakeDeferred<UninstallGroup>(family, std::move(api));
}

}  // namespace UsersAndGroups
