// The health check that follows the start of the services: a started service whose record names a health
// URL is asked over HTTP until it answers 200 or 16 attempts (each failed one followed by a 2,000 ms pause)
// have run out. The outcome is only logged.
//
//   RestartServices::CheckServiceHealth(tracer, L"Svc", storage, installer, install).Execute();
//   RestartServices::GetHttpStatusCode("http://127.0.0.1:8080/health");   // 200, or the transport's error
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/service_properties_storage.h"

namespace RestartServices {

inline constexpr int kHealthAttempts = 16;
inline constexpr DWORD kHealthPauseMs = 2000;

class CheckServiceHealth final : public CustomActionFramework::Command {
 public:
  CheckServiceHealth(CustomActionFramework::TracerPtr tracer, std::wstring name,
                     std::shared_ptr<ServicePropertiesStorage> storage, std::shared_ptr<MsiApi::WinApi> installer,
                     MSIHANDLE install);
  void Execute() override;
  // Never throws a Common::Error; pauses through Common::Pause.
  void WaitForHealth(const std::wstring& url, int attempts);

 private:
  void Work();

  CustomActionFramework::TracerPtr tracer_;
  std::wstring name_;
  std::shared_ptr<ServicePropertiesStorage> storage_;
  std::shared_ptr<MsiApi::WinApi> installer_;
  MSIHANDLE install_;
};

// One GET of the URL's path on its host and port: over TLS with the machine's trusted roots for an https URL,
// which also carries the URL's user and password; plain HTTP without credentials otherwise. Throws the
// transport's error when no response comes.
std::int32_t GetHttpStatusCode(const std::string& url);

}  // namespace RestartServices
