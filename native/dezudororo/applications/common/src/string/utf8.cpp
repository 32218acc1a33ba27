#include "dezudororo/applications/include/common/string/utf8.h"

#include <algorithm>

#include "common/error.h"
#include "common/messages.h"
#include "common/text.h"
#include "dezudororo/applications/include/common/codes.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup {

std::wstring ConvertFromUtf8(const std::string& text) {
  // The core's decoder stops at a zero byte: decode between the zeros and keep each of them.
  std::wstring wide;
  bool valid = true;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t zero = std::min(text.find('\0', at), text.size());
    std::wstring piece;
    valid = Common::DecodeUtf8(piece, text.data() + at, zero - at) && valid;
    wide += piece;
    if (zero == text.size()) break;
    wide.push_back(L'\0');
    at = zero + 1;
  }
  if (!valid) {
    throw Common::MakeErrorWithMessage(
        COMMON_ERROR_SITE, kUtf8ConversionCode,
        Common::GetMessageText(CustomActionFramework::Msg::AppBackupUtf8ConversionFailed));
  }
  return wide;
}

}  // namespace AppBackup
