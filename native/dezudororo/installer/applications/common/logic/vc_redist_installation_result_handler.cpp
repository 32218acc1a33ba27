#include "dezudororo/installer/applications/common/logic/vc_redist_installation_result_handler.h"

#include "common/translate.h"
#include "dezudororo/installer/applications/common/logic/vc_redist_2017_utils.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

void VcRedistInstallationResultHandler::OnOperationFinished(const std::wstring& name, std::uint32_t result) {
  if (result != 0 && result != 1638) {  // 1638: another version of the product is installed
    MsiInstallationResultHandler::OnOperationFinished(name, result);
    return;
  }
  bool installed = false;
  try {
    installed = IsUcrtInstalled();
  } catch (const Common::Error& error) {
    DezudororoInstaller::LogText(nullptr, DezudororoInstaller::FullText(error));
  }
  if (!installed) {
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kRuntimeMissingCode,
                                       Common::TranslateText(Ruskel::Msg::RuntimeMissing));
  }
}

}  // namespace HalbrinInstaller
