#include "winex/security_context.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/messages.h"

namespace Windows {
namespace {

Common::Error TokenFailure(const Common::ErrorLocation& location, std::uint32_t code, std::uint32_t message,
                           DWORD windows_error) {
  Common::Error error = Common::MakeErrorWithMessage(location, code, Common::GetMessageText(message));
  Common::Error::AddWindowsError(error, location, static_cast<std::int32_t>(windows_error));
  Common::TraceError(1, error);
  return error;
}

}  // namespace

SecurityContext::SecurityContext(HANDLE token, DWORD access) {
  if (!OpenThreadToken(GetCurrentThread(), access, TRUE, saved_.put())) {
    saved_.release();  // not opened
    const DWORD windows_error = GetLastError();
    if (windows_error != ERROR_NO_TOKEN) {
      throw TokenFailure(COMMON_ERROR_SITE, kSecurityTokenOpenErrorCode, Common::Msg::SecurityTokenOpenFailed,
                         windows_error);
    }
  }
  if (!RevertToSelf()) {
    const DWORD windows_error = GetLastError();
    saved_.reset();
    throw TokenFailure(COMMON_ERROR_SITE, kSecurityRevertErrorCode, Common::Msg::SecurityRevertFailed,
                       windows_error);
  }
  if (token != nullptr && !ImpersonateLoggedOnUser(token)) {
    const DWORD windows_error = GetLastError();
    if (saved_ != nullptr && !ImpersonateLoggedOnUser(saved_.get())) {
      TokenFailure(COMMON_ERROR_SITE, kSecurityTokenImpersonateErrorCode,
                   Common::Msg::SecurityTokenImpersonateFailed, GetLastError());
    }
    saved_.reset();
    throw TokenFailure(COMMON_ERROR_SITE, kSecurityTokenImpersonateErrorCode,
                       Common::Msg::SecurityTokenImpersonateFailed, windows_error);
  }
}

SecurityContext::~SecurityContext() {
  if (!RevertToSelf()) {
    TokenFailure(COMMON_ERROR_SITE, kSecurityRevertErrorCode, Common::Msg::SecurityRevertFailed, GetLastError());
  }
  if (saved_ != nullptr && !ImpersonateLoggedOnUser(saved_.get())) {
    TokenFailure(COMMON_ERROR_SITE, kSecurityTokenImpersonateErrorCode, Common::Msg::SecurityTokenImpersonateFailed,
                 GetLastError());
  }
}

}  // namespace Windows
