// Whether the package's components are being installed, stay after the installation or are being removed.
// The action comes from the installer; the current state from the property "<component>_State" ("local" or
// "absent") that the generic component-state action sets, "local" meaning installed.
//
//   if (CustomActionFramework::IsAnyComponentPresentAfterInstall(install, {L"ServiceFiles", L"Tools"})) ...;
//
// The set functions walk the set in order and stop at the first component that decides the answer. Failures
// are thrown as Common::Error.
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"

namespace CustomActionFramework {

using ComponentSet = std::set<std::wstring>;

// Every component's action is advertised or absent; true for an empty set.
bool AreAllComponentsRemoved(MSIHANDLE install, const ComponentSet& components);
// Some component is not installed now and is being installed locally.
bool IsAnyComponentInstalling(MSIHANDLE install, const ComponentSet& components);
bool IsAnyComponentPresentAfterInstall(MSIHANDLE install, const ComponentSet& components);
// Being installed locally, or installed and kept (no action, local or default).
bool IsComponentPresentAfterInstall(MSIHANDLE install, const std::wstring& component);
// The action is advertised or absent.
bool IsComponentRemoved(MSIHANDLE install, const std::wstring& component);

namespace detail {
// The installer's action for the component; throws 0x450001 when it cannot say.
INSTALLSTATE GetComponentAction(MSIHANDLE install, const std::wstring& component);
// INSTALLSTATE_LOCAL when "<component>_State" is exactly "local", else INSTALLSTATE_ABSENT; throws 0x450005
// when the property cannot be read.
INSTALLSTATE GetComponentCurrentState(MSIHANDLE install, const std::wstring& component);
}  // namespace detail

// Runs its commands in the order they were added; the first failure ends the run.
class MultiCommand final : public Command {
 public:
  void Add(std::shared_ptr<Command> command);
  void Execute() override;

 private:
  std::vector<std::shared_ptr<Command>> commands_;
};

}  // namespace CustomActionFramework
