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
      throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kInstallationFailedCode,
                                         FormatWithResultCode(pattern_, name, result).c_str());
    }
  }
}

void ExeInstallationResultHandler::OnOperationFinished(const std::wstring& name, std::uint32_t result) {
  if (result == 0) return;
  throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kExeInstallationFailedCode,
                                     FormatWithResultCode(pattern_, name, result).c_str());
}

std::wstring FormatWithResultCode(const std::wstring& pattern, const std::wstring& name, std::uint32_t result) {
  return Common::Format(pattern, name, Common::ToWideString(static_cast<unsigned long long>(result)));
}

}  // namespace HalbrinInstaller

namespace Common {

WideString GetErrorText(const Error& error) {
  return Error::ToString(error);
}

}  // namespace Common
