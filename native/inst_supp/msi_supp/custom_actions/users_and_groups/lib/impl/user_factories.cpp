#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/user_factories.h"

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/component_utils.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/action_utils.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/user_operations.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace UsersAndGroups {
namespace {

std::shared_ptr<CADUserPropertiesStorage> OpenStorage(const GUID& family) {
  std::shared_ptr<CustomActionFramework::HiddenProperties> hidden =
      CustomActionFramework::CreateHiddenProperties();
  return std::make_shared<CADUserPropertiesStorage>(
      CustomActionFramework::CreateCADataInputWithHidden(family, hidden),
      CustomActionFramework::CreateCADataOutputWithHidden(family, hidden), hidden);
}

std::shared_ptr<CreatedServiceUserStorage> OpenRecord(MSIHANDLE install) {
  return std::make_shared<RegistryCreatedServiceUserStorage>(CustomAction::CreateMsiTracer(install), install);
}

class PrepareUserFactory final : public NameConsumer {
 public:
  PrepareUserFactory(const GUID& family, CustomActionFramework::MultiCommand& commands)
      : family_(family), commands_(commands) {}
  void OnData(const std::wstring& id) override {
    const MSIHANDLE install = detail::RunningInstall();
    auto properties = std::make_shared<CustomActionFramework::CMDProperties>(install);
    commands_.Add(std::make_shared<PrepareUser>(
        CustomActionFramework::GetTracer(), id, properties, OpenStorage(family_),
        std::make_shared<MsiUserDataStorage>(std::make_shared<SimpleDB::Msi::QueriesFactory>(install),
                                             properties),
        OpenRecord(install), install));
  }

 private:
  GUID family_;
  CustomActionFramework::MultiCommand& commands_;
};

// InstallUser or UninstallUser per identifier.
template <typename UserCommand>
class DeferredUserFactory final : public NameConsumer {
 public:
  DeferredUserFactory(const GUID& family, std::shared_ptr<MsiApi::WinApi> api,
                      CustomActionFramework::MultiCommand& commands)
      : family_(family), api_(std::move(api)), commands_(commands) {}
  void OnData(const std::wstring& id) override {
    const MSIHANDLE install = detail::RunningInstall();
    commands_.Add(std::make_shared<UserCommand>(CustomActionFramework::GetTracer(), id, OpenStorage(family_),
                                                api_, OpenRecord(install), install));
  }

 private:
  GUID family_;
  std::shared_ptr<MsiApi::WinApi> api_;
  CustomActionFramework::MultiCommand& commands_;
};

template <typename UserCommand>
std::unique_ptr<CustomActionFramework::Command> MakeDeferred(const GUID& family,
                                                             std::shared_ptr<MsiApi::WinApi> api) {
  auto commands = std::make_unique<CustomActionFramework::MultiCommand>();
  DeferredUserFactory<UserCommand> factory(family, std::move(api), *commands);
  CADUsersEnumerator(OpenStorage(family)).Enumerate(factory);
  return commands;
}

}  // namespace

std::unique_ptr<CustomActionFramework::Command> MakePrepareUsers(const GUID& family) {
  auto commands = std::make_unique<CustomActionFramework::MultiCommand>();
  PrepareUserFactory factory(family, *commands);
  MsiUsersEnumerator(CustomActionFramework::GetTracer(),
                     std::make_shared<SimpleDB::Msi::QueriesFactory>(detail::RunningInstall()))
      .Enumerate(factory);
  return commands;
}

std::unique_ptr<CustomActionFramework::Command> MakeInstallUsers(const GUID& family,
                                                                 std::shared_ptr<MsiApi::WinApi> api) {
  return MakeDeferred<InstallUser>(family, std::move(api));
}

std::unique_ptr<CustomActionFramework::Command> MakeUninstallUsers(const GUID& family,
                                                                   std::shared_ptr<MsiApi::WinApi> api) {
  return MakeDeferred<UninstallUser>(family, std::move(api));
}

}  // namespace UsersAndGroups
