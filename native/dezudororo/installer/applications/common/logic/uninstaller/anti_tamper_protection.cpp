/*
 * Checks the uninstall password kept in the product record with the local protection service.
 * Execute runs ExecuteUnsafe, which asks for the state, reads the password through the logic's
 * manager and sends it for validation, stopping at the first step that settles the matter. The
 * strict flag decides whether a Common::Error leaves Execute or ends up in the manager. The logic
 * must have its manager by then.
 */
#include "dezudororo/installer/applications/common/logic/uninstaller/anti_tamper_protection.h"

#include "common/translate.h"
#include "dezudororo/common/http/include/http/curl_transport.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "inst_supp/msi_supp/custom_actions/anti_tamper_protection/rest_api_client.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {
namespace {

const AntiTamperProtection::ClientMessages kClientMessages = {
    Ruskel::Msg::AntiTamperConnectFailed, Ruskel::Msg::AntiTamperUnexpectedResponse,
    Ruskel::Msg::AntiTamperParseFailed, Ruskel::Msg::AntiTamperHashFailed};

}  // namespace

// The record is fetched once and kept, so the manager goes on using it even if the logic's
// specification is replaced later.
AntiTamperProtectionManagementImpl::AntiTamperProtectionManagementImpl(
    const std::shared_ptr<DezudororoInstaller::Specification>& specification)
    : product_(specification->Get(L"product")) {}

std::wstring AntiTamperProtectionManagementImpl::GetPassword() { return product_->GetProperty(kPasswordKey); }

void AntiTamperProtectionManagementImpl::SetPassword(const std::wstring& password) {
  product_->SetProperty(kPasswordKey, password);
}

void CheckAntiTamperProtectionOperation::Execute(DezudororoInstaller::OperationHandler&) {
  try {
    ExecuteUnsafe();
  } catch (const Common::Error& error) {
    if (strict_) throw;
    // Written on failure only. A caller that repeats the check has to clear the old error first to
    // tell the results apart.
    logic_->GetAntiTamperProtectionManagement()->SetError(error);
  }
}

void CheckAntiTamperProtectionOperation::ExecuteUnsafe() {
  const std::unique_ptr<AntiTamperProtection::RestApiClient> client =
      AntiTamperProtection::CreateRestApiClient(kClientMessages);
  bool required = false;
  try {
    required = client->IsPasswordRequired();
  } catch (const Common::Error& error) {
    const std::uint32_t code = Common::Error::GetCode(error);
    // Only these two codes can be excused. An answer that arrives but cannot be parsed is raised
    // even when the service is not installed.
    if (code != Http::Curl::kTransferErrorCode && code != AntiTamperProtection::kConnectErrorCode) throw;
    // With the service installed, an unreachable or failing service must not switch the protection off.
    if (AntiTamperProtection::IsProtectionServiceInstalled()) throw;
    DezudororoInstaller::LogText(nullptr, "Failed to connect to Brakmoor service.");
    DezudororoInstaller::LogText(nullptr, DezudororoInstaller::FullText(error));
    return;
  }
  if (!required) {
    DezudororoInstaller::LogText(nullptr, "Anti-tamper password is not required.");
    return;
  }
  const std::wstring password = logic_->GetAntiTamperProtectionManagement()->GetPassword();
  // Refused here, before any validation request, and with a code of its own.
  if (password.empty()) {
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kPasswordEmptyCode,
                                       Common::TranslateText(Ruskel::Msg::PasswordEmpty));
  }
  if (!client->CheckPassword(password)) {
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kPasswordIncorrectCode,
                                       Common::TranslateText(Ruskel::Msg::PasswordIncorrect));
  }
}

}  // namespace HalbrinInstaller
