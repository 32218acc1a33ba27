#include "schedule/lib/security_routines.h"

#include <cstring>
#include <cwchar>

#include "common/unique_handle.h"
#include "schedule/schedule_api.h"

namespace SchedulerVer3 {
namespace {

constexpr DWORD kReadExecute = GENERIC_READ | GENERIC_EXECUTE;  // 0xA0000000

template <typename Pointer>
void LookUp(Pointer& entry, HMODULE module, const char* name) {
  if (entry == nullptr && module != nullptr)
    entry = reinterpret_cast<Pointer>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The optional entries, looked up once when the library loads.
AccountSecurityCalls LookedUpEntries() {
  AccountSecurityCalls entries{};
  const HMODULE advapi = GetModuleHandleW(L"advapi32");
  LookUp(entries.LsaOpenPolicy, advapi, "LsaOpenPolicy");
  LookUp(entries.LsaAddAccountRights, advapi, "LsaAddAccountRights");
  LookUp(entries.LsaClose, advapi, "LsaClose");
  LookUp(entries.LsaNtStatusToWinError, advapi, "LsaNtStatusToWinError");
  LookUp(entries.GetNamedSecurityInfoW, advapi, "GetNamedSecurityInfoW");
  LookUp(entries.SetNamedSecurityInfoW, advapi, "SetNamedSecurityInfoW");
  LookUp(entries.SetEntriesInAclW, advapi, "SetEntriesInAclW");
  return entries;
}

AccountSecurityCalls& Entries() {
  return detail::g_account_security_calls;
}

const wchar_t* WithoutLocalPrefix(const wchar_t* account) {
  return account != nullptr && account[0] == L'.' && account[1] == L'\\' ? account + 2 : account;
}

// "\\machine\service" for a remote machine, else the service name.
std::wstring ServiceObjectName(const wchar_t* service_name, const wchar_t* machine) {
  std::wstring name;
  if (machine != nullptr && machine[0] != 0) name.append(L"\\\\").append(machine).append(L"\\");
  return name.append(service_name != nullptr ? service_name : L"");
}

LSA_UNICODE_STRING Counted(const wchar_t* text) {
  const auto length = static_cast<USHORT>(std::wcslen(text) * sizeof(wchar_t));
  return {length, static_cast<USHORT>(length + sizeof(wchar_t)), const_cast<wchar_t*>(text)};
}

// The DACL of the service object; descriptor is LocalFree'd by the caller.
DWORD ReadServiceDacl(const std::wstring& object, PACL& dacl, PSECURITY_DESCRIPTOR& descriptor) {
  AccountSecurityCalls& entries = Entries();
  if (entries.GetNamedSecurityInfoW == nullptr) return ERROR_PROC_NOT_FOUND;
  dacl = nullptr;
  descriptor = nullptr;
  return entries.GetNamedSecurityInfoW(object.c_str(), SE_SERVICE, DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, &dacl, nullptr, &descriptor);
}

}  // namespace

AccountSecurityCalls detail::g_account_security_calls = LookedUpEntries();

PSID TextToSid(const wchar_t* text) {
  SidNumbers numbers;
  if (!ReadSidText(text, numbers)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SID_IDENTIFIER_AUTHORITY authority;
  for (int i = 0; i < 6; ++i) authority.Value[i] = static_cast<BYTE>(numbers.authority >> (8 * (5 - i)));
  const std::uint32_t* sub = numbers.sub;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&authority, static_cast<BYTE>(numbers.sub_count), sub[0], sub[1], sub[2],
                                sub[3], sub[4], sub[5], sub[6], sub[7], &sid))
    return nullptr;
  return sid;
}

std::wstring AccountNameOfSid(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use;
  if (sid == nullptr || !LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
    return {};
  return std::wstring(domain) + L"\\" + name;
}

SidBlock SidOfAccountName(const wchar_t* account, const wchar_t* machine) {
  if (account == nullptr) return nullptr;
  DWORD sid_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use;
  LookupAccountNameW(machine, account, nullptr, &sid_size, nullptr, &domain_size, &use);
  if (sid_size == 0) return nullptr;
  SidBlock sid(ScheduleAllocMemory(sid_size));
  std::wstring domain(domain_size + 1, L'\0');
  if (sid == nullptr ||
      !LookupAccountNameW(machine, account, sid.get(), &sid_size, domain.data(), &domain_size, &use))
    return nullptr;
  return sid;
}

DWORD GrantServiceLogonRight(const wchar_t* right, const wchar_t* account, const wchar_t* machine) {
  AccountSecurityCalls& entries = Entries();
  if (entries.LsaOpenPolicy == nullptr || entries.LsaAddAccountRights == nullptr ||
      entries.LsaClose == nullptr || entries.LsaNtStatusToWinError == nullptr)
    return ERROR_PROC_NOT_FOUND;
  LSA_OBJECT_ATTRIBUTES attributes{};
  LSA_UNICODE_STRING machine_name{};
  if (machine != nullptr) machine_name = Counted(machine);
  LSA_HANDLE policy = nullptr;
  NTSTATUS status = entries.LsaOpenPolicy(machine != nullptr ? &machine_name : nullptr, &attributes,
                                          POLICY_ALL_ACCESS, &policy);
  if (status == 0) {
    const SidBlock sid = SidOfAccountName(WithoutLocalPrefix(account), machine);
    if (sid == nullptr) {
      status = static_cast<NTSTATUS>(0xC0000073L);  // STATUS_NONE_MAPPED
    } else {
      LSA_UNICODE_STRING right_name = Counted(right);
      status = entries.LsaAddAccountRights(policy, sid.get(), &right_name, 1);
    }
    entries.LsaClose(policy);
  }
  return entries.LsaNtStatusToWinError(status);
}

DWORD GrantServiceReadExecute(const wchar_t* service_name, const wchar_t* account, const wchar_t* machine) {
  AccountSecurityCalls& entries = Entries();
  if (entries.SetNamedSecurityInfoW == nullptr || entries.SetEntriesInAclW == nullptr)
    return ERROR_PROC_NOT_FOUND;
  std::wstring object = ServiceObjectName(service_name, machine);
  PACL dacl = nullptr;
  Common::LocalMemory descriptor;
  DWORD error = ReadServiceDacl(object, dacl, *descriptor.put());
  if (error != 0) return error;
  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = kReadExecute;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = const_cast<wchar_t*>(WithoutLocalPrefix(account));
  PACL updated = nullptr;
  error = entries.SetEntriesInAclW(1, &access, dacl, &updated);
  const Common::LocalMemory updated_block(updated);
  if (error == 0)
    error = entries.SetNamedSecurityInfoW(object.data(), SE_SERVICE, DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, updated, nullptr);
  return error;
}

DWORD HasAllowedAceForAccount(const wchar_t* service_name, const wchar_t* account, bool& found,
                              const wchar_t* machine) {
  found = false;
  PACL dacl = nullptr;
  Common::LocalMemory descriptor;
  DWORD error = ReadServiceDacl(ServiceObjectName(service_name, machine), dacl, *descriptor.put());
  if (error != 0) return error;
  const SidBlock sid = SidOfAccountName(WithoutLocalPrefix(account), machine);
  if (sid == nullptr) {
    error = GetLastError() != 0 ? GetLastError() : ERROR_NONE_MAPPED;
  } else if (dacl != nullptr) {
    for (DWORD i = 0; i < dacl->AceCount && !found; ++i) {
      void* ace = nullptr;
      if (!GetAce(dacl, i, &ace)) continue;
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      found = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
              EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid.get());
    }
  }
  return error;
}

}  // namespace SchedulerVer3
