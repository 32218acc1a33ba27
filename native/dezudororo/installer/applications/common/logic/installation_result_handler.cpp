#include "dezudororo/installer/applications/common/logic/installation_result_handler.h"

#include "common/text_format.h"
#include "common/translate.h"
#include "dezudororo/installer/impl/operations/operation.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

void MsiInstallationResultHandler::OnOperationFinished(const std::wstring& name, std::uint32_t result) {
  switch (result) {
    case 0:  // ERROR_SUCCESS
      return;
    case 1602:  // ERROR_INSTALL_USEREXIT
      throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, DezudororoInstaller::kInstallerCanceledCode,
                                         Common::TranslateText(Ruskel::Msg::OperationCanceled));
    case 3010:  // ERROR_SUCCESS_REBOOT_REQUIRED
      throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kRebootRequiredCode,
                                         Common::TranslateText(Ruskel::Msg::RebootRequired));
    default: {
      const std::wstring text =
          Common::Format(pattern_, name, Common::ToWideString(static_cast<unsigned long long>(result)));
      throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kInstallationFailedCode, text.c_str());
    }
  }
}

}  // namespace HalbrinInstaller

namespace Common {

WideString GetErrorText(const Error& error) {
  return Error::ToString(error);
}

}  // namespace Common
