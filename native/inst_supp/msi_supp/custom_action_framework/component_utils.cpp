#include "inst_supp/msi_supp/custom_action_framework/component_utils.h"

#include "common/messages.h"
#include "common/text_format.h"
#include "inst_supp/msi_api/product.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace CustomActionFramework {
namespace {

constexpr char kUnit[] = "inst_supp\\msi_supp\\custom_action_framework\\impl\\component_utils";

bool IsRemovalAction(INSTALLSTATE action) { return action == INSTALLSTATE_ADVERTISED || action == INSTALLSTATE_ABSENT; }

bool IsInstalling(MSIHANDLE install, const std::wstring& component) {
  return detail::GetComponentCurrentState(install, component) != INSTALLSTATE_LOCAL &&
         detail::GetComponentAction(install, component) == INSTALLSTATE_LOCAL;
}

}  // namespace

namespace detail {

INSTALLSTATE GetComponentAction(MSIHANDLE install, const std::wstring& component) {
  INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
  INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
  if (MsiApi::CreateWinApi()->GetComponentState(install, component, &installed, &action) !=
      ERROR_SUCCESS) {
    const Common::WideString text =
        Common::Format(Common::WideString(Common::GetMessageText(Msg::ComponentStateFailed)), {component});
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE_AT(kUnit, "`anonymous-namespace'::GetComponentAction", 48),
                                       kInternalErrorCode, text.c_str());
  }
  return action;
}

INSTALLSTATE GetComponentCurrentState(MSIHANDLE install, const std::wstring& component) {
  const std::wstring name = Common::Format(Common::WideString(L"{0}_State"), {component});
  std::wstring value;
  if (!CMDProperties(install).GetProperty(name, value)) {
    throw MakeFrameworkError(COMMON_ERROR_SITE_AT(kUnit, "`anonymous-namespace'::GetComponentCurrentState", 34),
                             kGetPropertyErrorCode, name);
  }
  return value == L"local" ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT;
}

}  // namespace detail

bool AreAllComponentsRemoved(MSIHANDLE install, const ComponentSet& components) {
  for (const std::wstring& component : components) {
    if (!IsComponentRemoved(install, component)) return false;
  }
  return true;
}

bool IsAnyComponentInstalling(MSIHANDLE install, const ComponentSet& components) {
  for (const std::wstring& component : components) {
    if (IsInstalling(install, component)) return true;
  }
  return false;
}

bool IsAnyComponentPresentAfterInstall(MSIHANDLE install, const ComponentSet& components) {
  for (const std::wstring& component : components) {
    if (IsComponentPresentAfterInstall(install, component)) return true;
  }
  return false;
}

bool IsComponentPresentAfterInstall(MSIHANDLE install, const std::wstring& component) {
  if (IsInstalling(install, component)) return true;
  if (detail::GetComponentCurrentState(install, component) != INSTALLSTATE_LOCAL) return false;
  const INSTALLSTATE action = detail::GetComponentAction(install, component);
  return action == INSTALLSTATE_UNKNOWN || action == INSTALLSTATE_LOCAL || action == INSTALLSTATE_DEFAULT;
}

bool IsComponentRemoved(MSIHANDLE install, const std::wstring& component) {
  return IsRemovalAction(detail::GetComponentAction(install, component));
}

void MultiCommand::Add(std::shared_ptr<Command> command) { commands_.push_back(std::move(command)); }

void MultiCommand::Execute() {
  for (const std::shared_ptr<Command>& command : commands_) command->Execute();
}

}  // namespace CustomActionFramework
