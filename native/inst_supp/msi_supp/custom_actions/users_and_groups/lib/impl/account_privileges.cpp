#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/account_privileges.h"

#include <ntsecapi.h>

#include <cstdint>
#include <vector>

#include "common/error.h"
#include "common/noncopyable.h"
#include "winex/security.h"

namespace {

constexpr char kUnit[] =
    "inst_supp\\msi_supp\\custom_actions\\users_and_groups\\lib\\impl\\account_privileges";
constexpr std::uint32_t kFailedCode = 0x450001;
constexpr ACCESS_MASK kPolicyAccess = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE;  // 0xE0000000
// The longest name a counted string can describe with its terminator.
constexpr std::size_t kMaxRightCharacters = 0x7FFE;

Common::Error LsaError(const Common::ErrorLocation& site, const char* text, DWORD windows_error) {
  Common::Error error = Common::MakeErrorWithText(site, kFailedCode, text);
  return Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
}

DWORD ToWindowsError(NTSTATUS status) {
  return Windows::detail::g_lsa_calls.LsaNtStatusToWinError(status);
}

// The local policy, open for its life.
class ServicePolicy : Common::NonCopyable {
 public:
  explicit ServicePolicy(ACCESS_MASK access) {
    const auto site =
        COMMON_ERROR_SITE_AT(kUnit, "`anonymous-namespace'::ServicePolicy::ServicePolicy", __LINE__);
    if (!Windows::BindLsa()) throw LsaError(site, "LsaOpenPolicy failed", ERROR_PROC_NOT_FOUND);
    SECURITY_QUALITY_OF_SERVICE quality = {};
    quality.Length = sizeof quality;
    quality.ImpersonationLevel = SecurityImpersonation;
    quality.ContextTrackingMode = SECURITY_DYNAMIC_TRACKING;
    quality.EffectiveOnly = FALSE;
    LSA_OBJECT_ATTRIBUTES attributes = {};
    attributes.Length = sizeof attributes;
    attributes.SecurityQualityOfService = &quality;
    const NTSTATUS status =
        Windows::detail::g_lsa_calls.LsaOpenPolicy(nullptr, &attributes, access, &handle_);
    if (status != 0) throw LsaError(site, "LsaOpenPolicy failed", ToWindowsError(status));
  }
  virtual ~ServicePolicy() { Windows::detail::g_lsa_calls.LsaClose(handle_); }

  LSA_HANDLE Get() const { return handle_; }

 private:
  LSA_HANDLE handle_ = nullptr;
};

// A buffer the authority allocated.
class LsaMemoryHolder : Common::NonCopyable {
 public:
  virtual ~LsaMemoryHolder() {
    if (buffer_ != nullptr) Windows::detail::g_lsa_calls.LsaFreeMemory(buffer_);
  }
  PLSA_UNICODE_STRING* Out() { return &buffer_; }
  PLSA_UNICODE_STRING Get() const { return buffer_; }

 private:
  PLSA_UNICODE_STRING buffer_ = nullptr;
};

}  // namespace

namespace UsersAndGroups {

void AddAccountPrivilege(const SidHolder& account, const std::wstring& privilege) {
  const auto site = COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::AddAccountPrivilege", __LINE__);
  ServicePolicy policy(kPolicyAccess);
  if (privilege.size() > kMaxRightCharacters)
    throw LsaError(site, "LsaAddAccountRights failed", ERROR_INVALID_PARAMETER);
  std::vector<wchar_t> copy(privilege.begin(), privilege.end());
  copy.push_back(L'\0');
  LSA_UNICODE_STRING right;
  right.Buffer = copy.data();
  right.Length = static_cast<USHORT>(privilege.size() * sizeof(wchar_t));
  right.MaximumLength = static_cast<USHORT>(privilege.size() * sizeof(wchar_t) + sizeof(wchar_t));
  const NTSTATUS status =
      Windows::detail::g_lsa_calls.LsaAddAccountRights(policy.Get(), account.Get(), &right, 1);
  if (status != 0) throw LsaError(site, "LsaAddAccountRights failed", ToWindowsError(status));
}

bool HasAccountPrivilege(const SidHolder& account, const std::wstring& privilege) {
  ServicePolicy policy(kPolicyAccess);
  LsaMemoryHolder rights;
  ULONG count = 0;
  if (Windows::detail::g_lsa_calls.LsaEnumerateAccountRights(policy.Get(), account.Get(), rights.Out(),
                                                             &count) != 0)
    return false;
  if (rights.Get() == nullptr) return false;
  for (ULONG i = 0; i < count; ++i) {
    const LSA_UNICODE_STRING& right = rights.Get()[i];
    if (std::wstring(right.Buffer, right.Length / sizeof(wchar_t)) == privilege) return true;
  }
  return false;
}

}  // namespace UsersAndGroups
