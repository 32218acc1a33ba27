// The module's named string resources.
#include "dezudororo/applications/include/common/file/resources.h"

#include "common/messages.h"
#include "common/module_resources.h"
#include "common/text_format.h"
#include "dezudororo/applications/include/common/codes.h"
#include "common/text.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup {

// A missing resource is an ordinary outcome here and gives an empty Optional; GetStringResource
// turns the same case into an exception.
Core::Optional<std::wstring> TryGetStringResource(const char* name) {
  const Common::WideChar* text = Common::FindStringResource(name);
  if (text == nullptr) return {};
  return Core::Optional<std::wstring>(text);
}

std::wstring GetStringResource(const char* name) {
  Core::Optional<std::wstring> text = TryGetStringResource(name);
  if (text.IsPresent()) return text.Value();
  // The resource name is widened from UTF-8 and placed in the message, so the error tells which
  // string was missing.
  const std::wstring message = Common::Format(
      std::wstring(Common::GetMessageText(CustomActionFramework::Msg::AppBackupResourceLoadFailed)),
      {Common::Utf8ToWide(name)});
  // The site spells out its path and function name explicitly, and message stays alive as a local
  // while its c_str() is in use.
  throw Common::MakeErrorWithMessage(
      COMMON_ERROR_SITE_AT("dezudororo/applications/common/src/file/resources", "AppBackup::GetStringResource",
                           __LINE__),
      kResourceLoadFailedCode, message.c_str());
}

}  // namespace AppBackup
