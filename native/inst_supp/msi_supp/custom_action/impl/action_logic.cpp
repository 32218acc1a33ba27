#include "inst_supp/msi_supp/custom_action/impl/action_logic.h"

namespace CustomAction {

std::shared_ptr<Tracer> MakeActionTracer(MSIHANDLE install, const std::wstring& name) {
  return CreateTracerWithPrefix(CreateMsiTracer(install), name + L": ");
}

UINT RunActionLogic(const std::shared_ptr<Tracer>& tracer, CommandFactory& factory) {
  TraceLine(*tracer, "started");
  return BaseCustomActionLogic(*tracer, factory).Execute();
}

}  // namespace CustomAction
