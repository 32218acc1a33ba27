#include "inst_supp/msi_supp/custom_actions/restart_services/health_check.h"

#include "common/pause.h"
#include "common/text.h"
#include "dezudororo/brimwald/install/component/custom_dll/lib/url.h"
#include "dezudororo/common/http/include/http/curl_transport.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/service_commands.h"

namespace RestartServices {

using CustomActionFramework::Trace;

CheckServiceHealth::CheckServiceHealth(CustomActionFramework::TracerPtr tracer, std::wstring name,
                                       std::shared_ptr<ServicePropertiesStorage> storage,
                                       std::shared_ptr<MsiApi::WinApi> installer, MSIHANDLE install)
    : tracer_(std::move(tracer)),
      name_(std::move(name)),
      storage_(std::move(storage)),
      installer_(std::move(installer)),
      install_(install) {}

void CheckServiceHealth::Execute() {
  RunServiceCommand(tracer_, L"RestartServices::CheckServiceHealth::Execute", name_, true, [this] { Work(); });
}

void CheckServiceHealth::Work() {
  if (IsRollback(*installer_, install_)) {
    Trace(*tracer_, L"The health of the service will not be checked in rollback.");
    return;
  }
  if (!storage_->GetFlag(name_, kWillBeStarted)) {
    Trace(*tracer_, L"The health of the service will not be checked because the service was not started.");
    return;
  }
  const ServiceProperties record = storage_->GetProperties(name_);
  if (record.HealthCheck.empty()) {
    Trace(*tracer_, L"The health check is not specified for the service. Skipped.");
    return;
  }
  WaitForHealth(record.HealthCheck, kHealthAttempts);
}

void CheckServiceHealth::WaitForHealth(const std::wstring& url, int attempts) {
  Trace(*tracer_, L"url") << L" = " << url << L", " << L"attempts" << L" = " << attempts;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    Trace(*tracer_, L"attempt") << L" = " << attempt;
    try {
      const std::int32_t status = GetHttpStatusCode(Common::WideToUtf8(url));
      Trace(*tracer_, L"statusCode") << L" = " << status;
      if (status == 200) {
        Trace(*tracer_, L"Success.");
        return;
      }
    } catch (const Common::Error& error) {
      Trace(*tracer_, error);
    }
    Common::Pause(kHealthPauseMs);
  }
  Trace(*tracer_, L"The service is down.");
}

std::int32_t GetHttpStatusCode(const std::string& url) {
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  const ComponentUrl::UrlParts parts = ComponentUrl::ParseUrl(url);
  const bool secure = parts.scheme == ComponentUrl::kSchemeHttps;
  Http::BasicCredentials credentials;
  if (secure) {
    options->SetCaDataProvider(&Http::Curl::EnumSystemCACertificates);
    credentials = {Common::Utf8ToWide(parts.user), Common::Utf8ToWide(parts.password)};
  }
  Http::Curl::TransportFactory factory(options);
  const std::unique_ptr<Http::Transport> transport =
      factory.CreateTransport({parts.host, parts.port, secure}, credentials);
  Http::TransportRequest request;
  request.path = parts.path;
  return transport->Get(request).status;
}

}  // namespace RestartServices
