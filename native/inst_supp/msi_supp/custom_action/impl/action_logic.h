// How one of brovin's traced actions is put together: a tracer that writes "<export>: " + line into the
// installer log, and the run of the action's command factory through the layer's runner.
//
//   std::shared_ptr<CustomAction::Tracer> tracer = CustomAction::MakeActionTracer(install, L"SaveRegistryValues");
//   auto data = std::make_shared<CustomAction::MsiCADataFactory>(tracer, install, kRegistryFamily);
//   SaveFactory factory(tracer, data);
//   return CustomAction::RunActionLogic(tracer, factory);   // 0 or 1603
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>
#include <string>

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"

namespace CustomAction {

// The installer-log tracer of the handle behind the prefix name + ": ".
std::shared_ptr<Tracer> MakeActionTracer(MSIHANDLE install, const std::wstring& name);

// Traces "started", then runs the factory's command as BaseCustomActionLogic does: 0, or 1603 after a
// Common::Error. Other exceptions pass.
UINT RunActionLogic(const std::shared_ptr<Tracer>& tracer, CommandFactory& factory);

}  // namespace CustomAction
