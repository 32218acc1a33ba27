#include "inst_supp/msi_supp/custom_actions/restart_services/managers.h"

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/service_supp/windows_process.h"
#include "inst_supp/service_supp/windows_service.h"

namespace RestartServices {
namespace {

namespace Msg = CustomActionFramework::Msg;
using CustomActionFramework::ScopeTrace;
using CustomActionFramework::Trace;

constexpr char kUnit[] =
    "inst_supp\\msi_supp\\custom_actions\\restart_services\\lib\\impl\\windows_process_manager";

void TraceIdAndTimeout(CustomActionFramework::Tracer& tracer, std::uint32_t pid, std::uint32_t timeout_ms) {
  Trace(tracer, L"id") << L" = " << pid << L", " << L"timeout" << L" = " << timeout_ms;
}

[[noreturn]] void ThrowNotStopped(const Common::ErrorLocation& site, std::uint32_t pid) {
  throw CustomAction::MakeLayerError(site, kStopProcessErrorCode, Msg::StopProcessFailed,
                                     {std::to_wstring(pid)});
}

}  // namespace

std::unique_ptr<ServiceSupp::Service> WindowsServiceManager::CreateServiceAPI(const std::wstring& name) {
  ScopeTrace scope(tracer_, L"RestartServices::WindowsServiceManager::CreateServiceAPI");
  return std::make_unique<ServiceSupp::WindowsService>(name, L"");
}

WindowsProcessManager::WindowsProcessManager(CustomActionFramework::TracerPtr tracer)
    : tracer_(std::move(tracer)) {
  if (tracer_ == nullptr) {
    throw CustomAction::MakeLayerError(
        COMMON_ERROR_SITE_AT(kUnit, "RestartServices::WindowsProcessManager::WindowsProcessManager",
                             __LINE__),
        kInternalErrorCode, Msg::InternalError);
  }
}

void WindowsProcessManager::WaitExitOrTerminateProcess(std::uint32_t pid, std::uint32_t timeout_ms) {
  ScopeTrace scope(tracer_, L"RestartServices::WindowsProcessManager::WaitExitOrTerminateProcess", false);
  TraceIdAndTimeout(*tracer_, pid, timeout_ms);
  ServiceSupp::WindowsProcess process(pid);
  if (process.WaitForExit(timeout_ms)) {
    Trace(*tracer_, L"The process is completed or not found.");
    return;
  }
  Trace(*tracer_, L"The process is not completed in a timely fashion. Terminate.");
  if (!process.Terminate(timeout_ms)) {
    ThrowNotStopped(
        COMMON_ERROR_SITE_AT(kUnit, "RestartServices::WindowsProcessManager::WaitExitOrTerminateProcess",
                             __LINE__),
        pid);
  }
}

void WindowsProcessManager::TerminateProcess(std::uint32_t pid, std::uint32_t timeout_ms) {
  ScopeTrace scope(tracer_, L"RestartServices::WindowsProcessManager::TerminateProcess", false);
  TraceIdAndTimeout(*tracer_, pid, timeout_ms);
  if (!ServiceSupp::WindowsProcess(pid).Terminate(timeout_ms)) {
    ThrowNotStopped(
        COMMON_ERROR_SITE_AT(kUnit, "RestartServices::WindowsProcessManager::TerminateProcess", __LINE__),
        pid);
  }
}

}  // namespace RestartServices
