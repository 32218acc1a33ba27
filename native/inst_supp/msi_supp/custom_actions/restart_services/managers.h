// What the service commands use in place of the operating system: one service object per service name, and
// waiting for a process to end (terminating it when it does not), with trace lines.
//
//   RestartServices::WindowsServiceManager services(tracer);
//   std::shared_ptr<ServiceSupp::Service> service = services.CreateServiceAPI(L"svc");
//   RestartServices::WindowsProcessManager(tracer).WaitExitOrTerminateProcess(pid, 120000);
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/noncopyable.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "inst_supp/service_supp/service.h"

namespace RestartServices {

inline constexpr std::uint32_t kInternalErrorCode = 0x22F0001;
inline constexpr std::uint32_t kStopProcessErrorCode = 0x22F0003;

class ServiceManager : Common::NonCopyable {
 public:
  virtual ~ServiceManager() = default;
  virtual std::unique_ptr<ServiceSupp::Service> CreateServiceAPI(const std::wstring& name) = 0;
};

class WindowsServiceManager : public ServiceManager {
 public:
  explicit WindowsServiceManager(CustomActionFramework::TracerPtr tracer) : tracer_(std::move(tracer)) {}
  // The service of that name on this machine; the manager is not asked until the object's operations run.
  std::unique_ptr<ServiceSupp::Service> CreateServiceAPI(const std::wstring& name) override;

 private:
  CustomActionFramework::TracerPtr tracer_;
};

class ProcessManager : Common::NonCopyable {
 public:
  virtual ~ProcessManager() = default;
  virtual void WaitExitOrTerminateProcess(std::uint32_t pid, std::uint32_t timeout_ms) = 0;
  virtual void TerminateProcess(std::uint32_t pid, std::uint32_t timeout_ms) = 0;
};

class WindowsProcessManager : public ProcessManager {
 public:
  // Throws 0x22F0001 for a null tracer.
  explicit WindowsProcessManager(CustomActionFramework::TracerPtr tracer);
  // Waits up to timeout_ms, then terminates and waits as long again; 0x22F0003 when it still runs.
  void WaitExitOrTerminateProcess(std::uint32_t pid, std::uint32_t timeout_ms) override;
  // Terminates at once and waits up to timeout_ms; 0x22F0003 when it still runs.
  void TerminateProcess(std::uint32_t pid, std::uint32_t timeout_ms) override;

 private:
  CustomActionFramework::TracerPtr tracer_;
};

}  // namespace RestartServices
