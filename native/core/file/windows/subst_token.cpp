// Logon tokens and the per-operation impersonation of file objects.
#include "file/subst_token.h"

#include <new>
#include <string>

#include "common/messages.h"
#include "file/detail/file_api.h"

namespace {

constexpr DWORD kLogonNewCredentials = 9;   // LOGON32_LOGON_NEW_CREDENTIALS
constexpr DWORD kLogonProviderWinNT50 = 3;  // LOGON32_PROVIDER_WINNT50
const HANDLE kNoThreadToken = INVALID_HANDLE_VALUE;

Common::Error AccessDenied(const Common::ErrorLocation& site, DWORD windows_error) {
  Common::Error error = Common::MakeErrorWithMessage(site, kFileAccessDeniedErrorCode,
                                                     Common::GetMessageText(Common::Msg::FileAccessDenied));
  return Common::Error::AddWindowsError(error, site, static_cast<std::int32_t>(windows_error));
}

}  // namespace

Common::Error SubstToken::CreateLogonToken(const wchar_t* user, const wchar_t* password, LogonToken& token) {
  const std::wstring text = user != nullptr ? user : L"";
  const std::size_t slash = text.find(L'\\');
  const std::wstring domain = slash == std::wstring::npos ? std::wstring() : text.substr(0, slash);
  const std::wstring name = slash == std::wstring::npos ? text : text.substr(slash + 1);
  HANDLE handle = nullptr;
  if (!Common::detail::g_file_calls.logon_user(name.c_str(), domain.c_str(),
                                               password != nullptr ? password : L"", kLogonNewCredentials,
                                               kLogonProviderWinNT50, &handle)) {
    const auto windows_error = static_cast<std::int32_t>(GetLastError());
    Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kInvalidFileHandleErrorCode,
                                                       Common::GetMessageText(Common::Msg::InvalidFileHandle));
    return Common::Error::AddWindowsError(error, COMMON_ERROR_SITE, windows_error);
  }
  try {
    token = LogonToken(handle, CloseHandle);
  } catch (const std::bad_alloc&) {
    // The holder closed the handle already.
    return Common::Error(&Common::NoMemoryErrorRecord.base);
  }
  return {};
}

void SavedImpersonation::Restore() noexcept {
  if (value_ == nullptr) return;
  RevertToSelf();
  if (value_ != kNoThreadToken) {
    ImpersonateLoggedOnUser(value_);
    CloseHandle(value_);
  }
  value_ = nullptr;
}

Common::Error TokenSubstitutionExecutor::Impersonate(SavedImpersonation& saved, HANDLE token) {
  HANDLE& value = saved.value_;
  HANDLE previous = nullptr;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY, TRUE, &previous)) {
    value = previous;
  } else if (const DWORD windows_error = GetLastError(); windows_error == ERROR_NO_TOKEN) {
    value = kNoThreadToken;
  } else {
    return AccessDenied(COMMON_ERROR_SITE, windows_error);
  }
  RevertToSelf();
  if (!ImpersonateLoggedOnUser(token)) return AccessDenied(COMMON_ERROR_SITE, GetLastError());
  return {};
}

void ImpersonateObjectToken(SavedImpersonation& saved, const LogonToken& token, file_object& object) {
  saved.Restore();
  Common::Error outcome;
  if (token) outcome = TokenSubstitutionExecutor::Impersonate(saved, token.get());
  object.AssignError(std::move(outcome));
}
