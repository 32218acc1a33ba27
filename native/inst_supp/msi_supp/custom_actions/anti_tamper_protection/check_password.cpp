#include "inst_supp/msi_supp/custom_actions/anti_tamper_protection/check_password.h"

#include <string>

#include "common/registry/tools.h"
#include "common/text.h"
#include "dezudororo/common/http/include/http/curl_transport.h"
#include "inst_supp/msi_supp/custom_actions/anti_tamper_protection/rest_api_client.h"

namespace AntiTamperProtection {
namespace {

using CustomActionFramework::Trace;

constexpr char kUnit[] = "inst_supp\\msi_supp\\custom_actions\\anti_tamper_protection\\check_password";
constexpr char kFunction[] = "AntiTamperProtection::CheckAntiTamperPasswordCommand::Execute";

// A key that cannot be asked about counts as present: the check fails closed.
bool ProtectionServiceInstalled() {
  bool exists = false;
  if (Common::IsRegKeyExists(HKEY_LOCAL_MACHINE, kProtectionServiceKey, exists)) return true;
  return exists;
}

}  // namespace

void CheckAntiTamperPasswordCommand::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"AntiTamperProtection::CheckAntiTamperPasswordCommand::Execute");
  const std::unique_ptr<RestApiClient> client = CreateRestApiClient();
  bool required = false;
  try {
    required = client->IsPasswordRequired();
  } catch (const Common::Error& error) {
    const std::uint32_t code = Common::Error::GetCode(error);
    if (code != Http::Curl::kTransferErrorCode && code != kConnectErrorCode) throw;
    if (ProtectionServiceInstalled()) {
      Trace(*tracer_, L"Failed to check anti tamper protection state. The protection service is installed: the "
                      L"removal cannot go on without its answer.");
      throw;
    }
    Trace(*tracer_, L"Failed to check anti tamper protection state. Skipping.");
    Trace(*tracer_, error);
    return;
  }
  if (!required) {
    Trace(*tracer_, L"Anti tamper password is not required.");
    return;
  }
  Trace(*tracer_, L"Anti tamper protection enabled. Password required.");
  std::wstring password;
  if (!properties_->GetProperty(kPasswordProperty, password)) {
    throw CustomActionFramework::MakeFrameworkError(COMMON_ERROR_SITE_AT(kUnit, kFunction, __LINE__),
                                                    CustomActionFramework::kGetPropertyErrorCode, kPasswordProperty);
  }
  if (password.empty()) {
    throw Common::MakeErrorWithText(COMMON_ERROR_SITE_AT(kUnit, kFunction, __LINE__),
                                    CustomActionFramework::kInternalErrorCode,
                                    "ANTI_TAMPER_PASSWORD property is not specified.");
  }
  if (!client->CheckPassword(password)) {
    throw Common::MakeErrorWithText(COMMON_ERROR_SITE_AT(kUnit, kFunction, __LINE__),
                                    CustomActionFramework::kInternalErrorCode, "Wrong anti tamper password specified.");
  }
}

}  // namespace AntiTamperProtection
