// The scripted machine's entry points: each finds the machine through FakeMachine::current.
#include "core/tests/fake_machine/fake_machine.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <memory>

namespace winex_test {
namespace {

constexpr wchar_t kMachineSid[] = L"S-1-5-21-1000-2000-3000";

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

bool Same(const std::wstring& a, const std::wstring& b) {
  return Lower(a) == Lower(b);
}

std::wstring SidText(PSID sid) {
  wchar_t buffer[Windows::kSidTextCapacity] = {};
  return sid != nullptr && Windows::SidToString(buffer, sid) ? buffer : L"";
}

FakeMachine& Machine() {
  return *FakeMachine::current;
}

// Copies text behind an array of records in one block; at is moved past it.
wchar_t* Put(unsigned char*& at, const std::wstring& text) {
  auto* out = reinterpret_cast<wchar_t*>(at);
  std::wmemcpy(out, text.c_str(), text.size() + 1);
  at += (text.size() + 1) * sizeof(wchar_t);
  return out;
}

std::size_t Aligned(std::size_t size) {
  return (size + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*);
}

std::size_t Bytes(const std::wstring& text) {
  return (text.size() + 1) * sizeof(wchar_t);
}

// A failed BOOL call: the scripted error as last error.
BOOL FailWith(DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

// Writes text into a caller's buffer of *size characters, as the lookup functions do: the needed size with
// its terminator when it does not fit (false), else the length without it.
bool Fill(LPWSTR buffer, LPDWORD size, const std::wstring& text) {
  const bool fits = buffer != nullptr && *size > text.size();
  if (fits) {
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    *size = static_cast<DWORD>(text.size());
  } else {
    *size = static_cast<DWORD>(text.size() + 1);
  }
  return fits;
}

// Netapi32 ---------------------------------------------------------------------------------------------------

NET_API_STATUS WINAPI BufferFree(LPVOID buffer) {
  Machine().calls.push_back("NetApiBufferFree");
  if (auto status = Machine().Scripted("NetApiBufferFree")) return *status;
  return Machine().Release(buffer) ? NERR_Success : ERROR_INVALID_PARAMETER;
}

// One page of entries from first on: the count on the page and whether more follow.
std::pair<DWORD, bool> Page(std::size_t total, DWORD_PTR first) {
  if (first >= total) return {0, false};
  const std::size_t count = std::min<std::size_t>(Machine().page_size, total - first);
  return {static_cast<DWORD>(count), first + count < total};
}

NET_API_STATUS WINAPI LocalGroupEnum(LPCWSTR, DWORD level, LPBYTE* buffer, DWORD, LPDWORD read, LPDWORD total,
                                     PDWORD_PTR resume) {
  FakeMachine& machine = Machine();
  *buffer = nullptr;
  *read = *total = 0;
  if (auto status = machine.Enter("NetLocalGroupEnum")) return *status;
  if (level != 0) return ERROR_INVALID_LEVEL;
  std::vector<const FakeMachine::Account*> groups;
  for (const auto& account : machine.accounts)
    if (account.use == SidTypeAlias) groups.push_back(&account);
  const DWORD_PTR first = resume != nullptr ? *resume : 0;
  const auto [count, more] = Page(groups.size(), first);
  std::size_t size = count * sizeof(LOCALGROUP_INFO_0);
  for (DWORD i = 0; i < count; ++i) size += Bytes(groups[first + i]->name);
  auto* block = static_cast<unsigned char*>(machine.Allocate(size));
  auto* entries = reinterpret_cast<LOCALGROUP_INFO_0*>(block);
  unsigned char* at = block + count * sizeof(LOCALGROUP_INFO_0);
  for (DWORD i = 0; i < count; ++i) entries[i].lgrpi0_name = Put(at, groups[first + i]->name);
  *buffer = block;
  *read = count;
  *total = static_cast<DWORD>(groups.size());
  if (resume != nullptr) *resume = first + count;
  return more ? ERROR_MORE_DATA : NERR_Success;
}

NET_API_STATUS WINAPI LocalGroupAdd(LPCWSTR, DWORD level, LPBYTE buffer, LPDWORD) {
  FakeMachine& machine = Machine();
  if (auto status = machine.Enter("NetLocalGroupAdd")) return *status;
  if (level != 1) return ERROR_INVALID_LEVEL;
  const auto* info = reinterpret_cast<const LOCALGROUP_INFO_1*>(buffer);
  if (machine.Find(info->lgrpi1_name) != nullptr) return ERROR_ALIAS_EXISTS;
  machine.AddGroup(info->lgrpi1_name, info->lgrpi1_comment != nullptr ? info->lgrpi1_comment : L"");
  return NERR_Success;
}

NET_API_STATUS WINAPI LocalGroupAddMembers(LPCWSTR, LPCWSTR group, DWORD level, LPBYTE buffer, DWORD count) {
  FakeMachine& machine = Machine();
  if (auto status = machine.Enter("NetLocalGroupAddMembers")) return *status;
  if (level != 3) return ERROR_INVALID_LEVEL;
  const FakeMachine::Account* target = machine.Find(group);
  if (target == nullptr || target->use != SidTypeAlias) return NERR_GroupNotFound;
  const auto* entries = reinterpret_cast<const LOCALGROUP_MEMBERS_INFO_3*>(buffer);
  std::vector<std::wstring> sids;
  const std::vector<std::wstring> present = machine.Members(group);
  for (DWORD i = 0; i < count; ++i) {
    const FakeMachine::Account* member = machine.Find(entries[i].lgrmi3_domainandname);
    if (member == nullptr) return ERROR_NO_SUCH_MEMBER;
    if (std::find(present.begin(), present.end(), member->sid) != present.end()) return ERROR_MEMBER_IN_ALIAS;
    sids.push_back(member->sid);
  }
  for (const std::wstring& sid : sids) machine.AddMember(group, sid);
  return NERR_Success;
}

// Removes an account of that use, else answers missing.
NET_API_STATUS Remove(const char* call, LPCWSTR name, SID_NAME_USE use, NET_API_STATUS missing) {
  FakeMachine& machine = Machine();
  if (auto status = machine.Enter(call)) return *status;
  const FakeMachine::Account* account = machine.Find(name);
  if (account == nullptr || account->use != use) return missing;
  machine.RemoveAccount(name);
  return NERR_Success;
}

NET_API_STATUS WINAPI LocalGroupDel(LPCWSTR, LPCWSTR group) {
  return Remove("NetLocalGroupDel", group, SidTypeAlias, NERR_GroupNotFound);
}

NET_API_STATUS WINAPI LocalGroupGetMembers(LPCWSTR, LPCWSTR group, DWORD level, LPBYTE* buffer, DWORD,
                                           LPDWORD read, LPDWORD total, PDWORD_PTR resume) {
  FakeMachine& machine = Machine();
  *buffer = nullptr;
  *read = *total = 0;
  if (auto status = machine.Enter("NetLocalGroupGetMembers")) return *status;
  if (level != 2) return ERROR_INVALID_LEVEL;
  const FakeMachine::Account* target = machine.Find(group);
  if (target == nullptr || target->use != SidTypeAlias) return NERR_GroupNotFound;
  const std::vector<std::wstring> sids = machine.Members(group);
  const DWORD_PTR first = resume != nullptr ? *resume : 0;
  const auto [count, more] = Page(sids.size(), first);
  struct Entry {
    std::unique_ptr<void, Windows::SidDelete> sid;
    std::wstring name;
    SID_NAME_USE use;
  };
  std::vector<Entry> page;
  std::size_t size = count * sizeof(LOCALGROUP_MEMBERS_INFO_2);
  for (DWORD i = 0; i < count; ++i) {
    const std::wstring& text = sids[first + i];
    PSID parsed = Windows::StringToSid(text.c_str());
    Entry entry{std::unique_ptr<void, Windows::SidDelete>(Windows::DuplicateSid(parsed)), text,
                SidTypeDeletedAccount};
    ::FreeSid(parsed);
    if (const FakeMachine::Account* member = machine.FindSid(text)) {
      entry.name = member->domain + L"\\" + member->name;
      entry.use = member->use;
    }
    size += Aligned(::GetLengthSid(entry.sid.get())) + Bytes(entry.name);
    page.push_back(std::move(entry));
  }
  auto* block = static_cast<unsigned char*>(machine.Allocate(size));
  auto* entries = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_2*>(block);
  // The SIDs first, each on a pointer boundary, then the names.
  unsigned char* at = block + count * sizeof(LOCALGROUP_MEMBERS_INFO_2);
  for (DWORD i = 0; i < count; ++i) {
    const DWORD length = ::GetLengthSid(page[i].sid.get());
    ::CopySid(length, at, page[i].sid.get());
    entries[i].lgrmi2_sid = at;
    at += Aligned(length);
    entries[i].lgrmi2_sidusage = page[i].use;
  }
  for (DWORD i = 0; i < count; ++i) entries[i].lgrmi2_domainandname = Put(at, page[i].name);
  *buffer = block;
  *read = count;
  *total = static_cast<DWORD>(sids.size());
  if (resume != nullptr) *resume = first + count;
  return more ? ERROR_MORE_DATA : NERR_Success;
}

NET_API_STATUS WINAPI UserAdd(LPCWSTR, DWORD level, LPBYTE buffer, LPDWORD) {
  FakeMachine& machine = Machine();
  if (auto status = machine.Enter("NetUserAdd")) return *status;
  if (level != 1) return ERROR_INVALID_LEVEL;
  const auto* info = reinterpret_cast<const USER_INFO_1*>(buffer);
  if (const FakeMachine::Account* existing = machine.Find(info->usri1_name))
    return existing->use == SidTypeUser ? NERR_UserExists : NERR_GroupExists;
  machine.AddUser(info->usri1_name, info->usri1_password != nullptr ? info->usri1_password : L"");
  FakeMachine::Account& added = machine.accounts.back();
  added.flags = info->usri1_flags;
  added.privilege = info->usri1_priv;
  return NERR_Success;
}

NET_API_STATUS WINAPI UserSetInfo(LPCWSTR, LPCWSTR user, DWORD level, LPBYTE buffer, LPDWORD) {
  FakeMachine& machine = Machine();
  if (auto status = machine.Enter("NetUserSetInfo")) return *status;
  if (level != 1003) return ERROR_INVALID_LEVEL;
  for (FakeMachine::Account& account : machine.accounts) {
    if (account.use == SidTypeUser && Same(account.name, user)) {
      account.password = reinterpret_cast<const USER_INFO_1003*>(buffer)->usri1003_password;
      return NERR_Success;
    }
  }
  return NERR_UserNotFound;
}

NET_API_STATUS WINAPI UserGetInfo(LPCWSTR, LPCWSTR user, DWORD level, LPBYTE* buffer) {
  FakeMachine& machine = Machine();
  *buffer = nullptr;
  if (auto status = machine.Enter("NetUserGetInfo")) return *status;
  if (level != 0) return ERROR_INVALID_LEVEL;
  const FakeMachine::Account* account = machine.Find(user);
  if (account == nullptr || account->use != SidTypeUser) return NERR_UserNotFound;
  auto* block = static_cast<unsigned char*>(machine.Allocate(sizeof(USER_INFO_0) + Bytes(account->name)));
  unsigned char* at = block + sizeof(USER_INFO_0);
  reinterpret_cast<USER_INFO_0*>(block)->usri0_name = Put(at, account->name);
  *buffer = block;
  return NERR_Success;
}

NET_API_STATUS WINAPI UserDel(LPCWSTR, LPCWSTR user) {
  return Remove("NetUserDel", user, SidTypeUser, NERR_UserNotFound);
}

NET_API_STATUS WINAPI UserGetLocalGroups(LPCWSTR, LPCWSTR user, DWORD level, DWORD, LPBYTE* buffer, DWORD,
                                         LPDWORD read, LPDWORD total) {
  FakeMachine& machine = Machine();
  *buffer = nullptr;
  *read = *total = 0;
  if (auto status = machine.Enter("NetUserGetLocalGroups")) return *status;
  if (level != 0) return ERROR_INVALID_LEVEL;
  const FakeMachine::Account* account = machine.Find(user);
  if (account == nullptr) return NERR_UserNotFound;
  std::vector<std::wstring> names;
  for (const auto& group : machine.accounts) {
    if (group.use != SidTypeAlias) continue;
    const std::vector<std::wstring> sids = machine.Members(group.name);
    if (std::find(sids.begin(), sids.end(), account->sid) != sids.end()) names.push_back(group.name);
  }
  std::size_t size = names.size() * sizeof(LOCALGROUP_USERS_INFO_0);
  for (const auto& name : names) size += Bytes(name);
  auto* block = static_cast<unsigned char*>(machine.Allocate(size));
  unsigned char* at = block + names.size() * sizeof(LOCALGROUP_USERS_INFO_0);
  for (std::size_t i = 0; i < names.size(); ++i)
    reinterpret_cast<LOCALGROUP_USERS_INFO_0*>(block)[i].lgrui0_name = Put(at, names[i]);
  *buffer = block;
  *read = *total = static_cast<DWORD>(names.size());
  return NERR_Success;
}

// Account lookups ---------------------------------------------------------------------------------------------

BOOL WINAPI LookupName(LPCWSTR, LPCWSTR name, PSID sid, LPDWORD sid_size, LPWSTR domain, LPDWORD domain_size,
                       PSID_NAME_USE use) {
  FakeMachine& machine = Machine();
  if (auto error = machine.Enter("LookupAccountNameW")) return FailWith(*error);
  const FakeMachine::Account* account = name != nullptr ? machine.Find(name) : nullptr;
  if (account == nullptr) return FailWith(ERROR_NONE_MAPPED);
  PSID parsed = Windows::StringToSid(account->sid.c_str());
  const DWORD needed = ::GetLengthSid(parsed);
  const bool sid_fits = sid != nullptr && *sid_size >= needed;
  if (sid_fits) ::CopySid(needed, sid, parsed);
  *sid_size = needed;
  ::FreeSid(parsed);
  const bool domain_fits = Fill(domain, domain_size, account->domain);
  if (!sid_fits || !domain_fits) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  *use = account->use;
  return TRUE;
}

BOOL WINAPI LookupNameA(LPCSTR, LPCSTR name, PSID sid, LPDWORD sid_size, LPSTR domain,
                        LPDWORD domain_size, PSID_NAME_USE use) {
  FakeMachine& machine = Machine();
  if (auto error = machine.Enter("LookupAccountNameA")) return FailWith(*error);
  const std::string narrow = name != nullptr ? name : "";
  const std::wstring wide(narrow.begin(), narrow.end());
  std::vector<wchar_t> wide_domain(*domain_size + 1);
  DWORD size = *domain_size;
  const BOOL found = LookupName(nullptr, wide.c_str(), sid, sid_size, domain != nullptr ? wide_domain.data() : nullptr,
                                &size, use);
  machine.calls.pop_back();
  const DWORD error = ::GetLastError();
  *domain_size = size;
  if (found && domain != nullptr)
    for (DWORD i = 0; i <= size; ++i) domain[i] = static_cast<char>(wide_domain[i]);
  ::SetLastError(error);
  return found;
}

BOOL WINAPI LookupSid(LPCWSTR, PSID sid, LPWSTR name, LPDWORD name_size, LPWSTR domain, LPDWORD domain_size,
                      PSID_NAME_USE use) {
  FakeMachine& machine = Machine();
  if (auto error = machine.Enter("LookupAccountSidW")) return FailWith(*error);
  const FakeMachine::Account* account = machine.FindSid(SidText(sid));
  if (account == nullptr) return FailWith(ERROR_NONE_MAPPED);
  const bool name_fits = Fill(name, name_size, account->name);
  const bool domain_fits = Fill(domain, domain_size, account->domain);
  if (!name_fits || !domain_fits) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  *use = account->use;
  return TRUE;
}

// The security authority ------------------------------------------------------------------------------------

NTSTATUS NTAPI OpenPolicy(PLSA_UNICODE_STRING system, PLSA_OBJECT_ATTRIBUTES, ACCESS_MASK, PLSA_HANDLE policy) {
  FakeMachine& machine = Machine();
  machine.policy_system = system != nullptr ? std::wstring(system->Buffer, system->Length / sizeof(wchar_t)) : L"";
  if (auto status = machine.Enter("LsaOpenPolicy")) return static_cast<NTSTATUS>(*status);
  *policy = reinterpret_cast<LSA_HANDLE>(&machine);
  return 0;
}

NTSTATUS NTAPI AddRights(LSA_HANDLE policy, PSID sid, PLSA_UNICODE_STRING rights, ULONG count) {
  FakeMachine& machine = Machine();
  if (auto status = machine.Enter("LsaAddAccountRights")) return static_cast<NTSTATUS>(*status);
  if (policy != reinterpret_cast<LSA_HANDLE>(&machine)) return static_cast<NTSTATUS>(0xC0000008);  // bad handle
  for (ULONG i = 0; i < count; ++i) {
    // A counted string: exactly Length bytes, its terminator not needed.
    machine.rights[SidText(sid)].insert(std::wstring(rights[i].Buffer, rights[i].Length / sizeof(wchar_t)));
  }
  return 0;
}

// The rights of a SID as one block: the counted strings, then their characters. An account without rights
// answers STATUS_OBJECT_NAME_NOT_FOUND, as the authority does.
NTSTATUS NTAPI EnumerateRights(LSA_HANDLE policy, PSID sid, PLSA_UNICODE_STRING* rights, PULONG count) {
  FakeMachine& machine = Machine();
  *rights = nullptr;
  *count = 0;
  if (auto status = machine.Enter("LsaEnumerateAccountRights")) return static_cast<NTSTATUS>(*status);
  if (policy != reinterpret_cast<LSA_HANDLE>(&machine)) return static_cast<NTSTATUS>(0xC0000008);
  const auto found = machine.rights.find(SidText(sid));
  if (found == machine.rights.end() || found->second.empty()) return static_cast<NTSTATUS>(0xC0000034);
  std::size_t size = found->second.size() * sizeof(LSA_UNICODE_STRING);
  for (const std::wstring& right : found->second) size += Bytes(right);
  auto* block = static_cast<unsigned char*>(machine.Allocate(size));
  auto* entries = reinterpret_cast<LSA_UNICODE_STRING*>(block);
  unsigned char* at = block + found->second.size() * sizeof(LSA_UNICODE_STRING);
  for (const std::wstring& right : found->second) {
    entries->Length = static_cast<USHORT>(right.size() * sizeof(wchar_t));
    entries->MaximumLength = static_cast<USHORT>(Bytes(right));
    entries->Buffer = Put(at, right);
    ++entries;
  }
  *rights = reinterpret_cast<PLSA_UNICODE_STRING>(block);
  *count = static_cast<ULONG>(found->second.size());
  return 0;
}

NTSTATUS NTAPI FreeLsaMemory(PVOID block) {
  Machine().calls.push_back("LsaFreeMemory");
  return Machine().Release(block) ? 0 : static_cast<NTSTATUS>(0xC000000D);
}

NTSTATUS NTAPI ClosePolicy(LSA_HANDLE) {
  Machine().calls.push_back("LsaClose");
  return 0;
}

// Profiles ---------------------------------------------------------------------------------------------------

BOOL WINAPI DeleteProfile(LPCWSTR sid, LPCWSTR, LPCWSTR) {
  FakeMachine& machine = Machine();
  if (auto error = machine.Enter("DeleteProfileW")) return FailWith(*error);
  if (sid == nullptr || machine.profiles.erase(sid) == 0) return FailWith(ERROR_FILE_NOT_FOUND);
  return TRUE;
}

// The machine's kind -------------------------------------------------------------------------------------------

DWORD WINAPI Version() {
  const FakeMachine& machine = Machine();
  return (machine.before_nt ? 0x80000000u : 0u) | (machine.minor << 8) | machine.major;
}

BOOL WINAPI VersionEx(LPOSVERSIONINFOA info) {
  FakeMachine& machine = Machine();
  if (auto error = machine.Enter("GetVersionExA")) return FailWith(*error);
  info->dwMajorVersion = machine.major;
  info->dwMinorVersion = machine.minor;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  if (info->dwOSVersionInfoSize >= sizeof(OSVERSIONINFOEXA)) {
    auto* ex = reinterpret_cast<OSVERSIONINFOEXA*>(info);
    ex->wServicePackMajor = static_cast<WORD>(machine.service_pack);
    ex->wProductType = machine.product_type;
  }
  return TRUE;
}

BOOL WINAPI VerifyVersion(LPOSVERSIONINFOEXW wanted, DWORD mask, DWORDLONG) {
  const FakeMachine& machine = Machine();
  const DWORD have[] = {machine.major, machine.minor, machine.service_pack};
  const DWORD want[] = {(mask & VER_MAJORVERSION) ? wanted->dwMajorVersion : 0,
                        (mask & VER_MINORVERSION) ? wanted->dwMinorVersion : 0,
                        (mask & VER_SERVICEPACKMAJOR) ? wanted->wServicePackMajor : 0u};
  if (std::lexicographical_compare(have, have + 3, want, want + 3)) return FailWith(ERROR_OLD_WIN_VERSION);
  return TRUE;
}

DWORD WINAPI RoleInformation(LPCWSTR server, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL level, PBYTE* out) {
  FakeMachine& machine = Machine();
  *out = nullptr;
  if (auto status = machine.Enter("DsRoleGetPrimaryDomainInformation")) return *status;
  if (server != nullptr || level != DsRolePrimaryDomainInfoBasic) return ERROR_INVALID_PARAMETER;
  if (!machine.role_record) return machine.role_status;
  const std::wstring flat = machine.domain_flat.empty() ? L"WORKGROUP" : machine.domain_flat;
  const std::size_t size = sizeof(DSROLE_PRIMARY_DOMAIN_INFO_BASIC) + Bytes(flat) + 2 * Bytes(machine.dns_domain);
  auto* block = static_cast<unsigned char*>(machine.Allocate(size));
  auto* record = reinterpret_cast<DSROLE_PRIMARY_DOMAIN_INFO_BASIC*>(block);
  unsigned char* at = block + sizeof(DSROLE_PRIMARY_DOMAIN_INFO_BASIC);
  switch (machine.kind) {
    case FakeMachine::Kind::kDomainController:
      record->MachineRole = DsRole_RolePrimaryDomainController;
      break;
    case FakeMachine::Kind::kReadOnlyDomainController:
      record->MachineRole = DsRole_RoleBackupDomainController;
      break;
    default:
      record->MachineRole = DsRole_RoleStandaloneWorkstation;
  }
  record->Flags = machine.role_flags;
  record->DomainNameFlat = Put(at, flat);
  record->DomainNameDns = machine.dns_domain.empty() ? nullptr : Put(at, machine.dns_domain);
  record->DomainForestName = machine.dns_domain.empty() ? nullptr : Put(at, machine.dns_domain);
  *out = block;
  return machine.role_status;
}

void WINAPI RoleFree(PVOID block) {
  Machine().calls.push_back("DsRoleFreeMemory");
  Machine().Release(block);
}

DWORD WINAPI DcName(LPCWSTR, LPCWSTR domain, GUID*, LPCWSTR, ULONG, PDOMAIN_CONTROLLER_INFOW* out) {
  FakeMachine& machine = Machine();
  *out = nullptr;
  if (auto status = machine.Enter("DsGetDcNameW")) return *status;
  const bool ours = domain == nullptr || Same(domain, machine.dns_domain) || Same(domain, machine.domain_flat);
  if (machine.domain_controller.empty() || !ours) return ERROR_NO_SUCH_DOMAIN;
  const std::size_t size = sizeof(DOMAIN_CONTROLLER_INFOW) + Bytes(machine.domain_controller) +
                           2 * Bytes(machine.dns_domain);
  auto* block = static_cast<unsigned char*>(machine.Allocate(size));
  auto* record = reinterpret_cast<DOMAIN_CONTROLLER_INFOW*>(block);
  unsigned char* at = block + sizeof(DOMAIN_CONTROLLER_INFOW);
  record->DomainControllerName = Put(at, machine.domain_controller);
  record->DomainName = Put(at, machine.dns_domain);
  record->DnsForestName = Put(at, machine.dns_domain);
  record->Flags = DS_DS_FLAG | DS_WRITABLE_FLAG;
  *out = record;
  return 0;
}

BOOL WINAPI ComputerNameEx(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size) {
  FakeMachine& machine = Machine();
  if (auto error = machine.Enter("GetComputerNameExW")) return FailWith(*error);
  const std::wstring host = machine.dns_host.empty() ? Lower(machine.computer) : machine.dns_host;
  std::wstring name;
  switch (format) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS:
      name = machine.computer;
      break;
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname:
      name = host;
      break;
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain:
      name = machine.dns_domain;
      break;
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified:
      name = machine.dns_domain.empty() ? host : host + L"." + machine.dns_domain;
      break;
    default:
      return FailWith(ERROR_INVALID_PARAMETER);
  }
  if (!Fill(buffer, size, name)) return FailWith(ERROR_MORE_DATA);
  return TRUE;
}

}  // namespace

FakeMachine* FakeMachine::current = nullptr;

FakeMachine::FakeMachine(Kind machine_kind)
    : kind(machine_kind),
      net_before_(Windows::detail::g_net_api_calls),
      accounts_before_(Windows::detail::g_account_calls),
      lsa_before_(Windows::detail::g_lsa_calls),
      profiles_before_(Windows::detail::g_profile_calls),
      machine_before_(Windows::detail::g_machine_calls) {
  current = this;
  switch (kind) {
    case Kind::kWorkstation:
      break;
    case Kind::kWindowsXP:
      major = 5;
      minor = 1;
      service_pack = 3;
      break;
    case Kind::kDomainController:
    case Kind::kReadOnlyDomainController:
      product_type = VER_NT_DOMAIN_CONTROLLER;
      domain_flat = L"CORP";
      dns_domain = L"corp.example";
      domain_controller = L"\\\\" + Lower(computer) + L".corp.example";
      role_flags = DSROLE_PRIMARY_DS_RUNNING;
      if (kind == Kind::kReadOnlyDomainController) role_flags |= Windows::kDomainRoleReadOnly;
      break;
  }
  const std::wstring own = machine_domain();
  accounts = {
      {L"", L"Everyone", L"S-1-1-0", SidTypeWellKnownGroup},
      {L"NT AUTHORITY", L"SYSTEM", L"S-1-5-18", SidTypeWellKnownGroup},
      {L"NT AUTHORITY", L"LOCAL SERVICE", L"S-1-5-19", SidTypeWellKnownGroup},
      {L"NT AUTHORITY", L"NETWORK SERVICE", L"S-1-5-20", SidTypeWellKnownGroup},
      {L"BUILTIN", L"Administrators", L"S-1-5-32-544", SidTypeAlias},
      {L"BUILTIN", L"Users", L"S-1-5-32-545", SidTypeAlias},
      {L"BUILTIN", L"Guests", L"S-1-5-32-546", SidTypeAlias},
      {own, L"Administrator", std::wstring(kMachineSid) + L"-500", SidTypeUser},
  };
  members_[L"administrators"] = {std::wstring(kMachineSid) + L"-500"};
  Windows::detail::g_net_api_calls = {
      &BufferFree,    &UserGetLocalGroups,       &LocalGroupEnum, &LocalGroupAdd, &LocalGroupAddMembers,
      &LocalGroupDel, &LocalGroupGetMembers,     &UserAdd,        &UserSetInfo,   &UserGetInfo,
      &UserDel,       net_before_.GetProcAddress};
  Windows::detail::g_account_calls.LookupAccountNameW = &LookupName;
  Windows::detail::g_account_calls.LookupAccountSidW = &LookupSid;
  Windows::detail::g_account_calls.LookupAccountNameA = &LookupNameA;
  // The real conversion of statuses to Windows errors.
  const HMODULE advapi = ::GetModuleHandleW(L"advapi32");
  Windows::detail::g_lsa_calls = {
      &OpenPolicy,
      &AddRights,
      &ClosePolicy,
      reinterpret_cast<decltype(Windows::LsaCalls::LsaNtStatusToWinError)>(
          reinterpret_cast<void*>(::GetProcAddress(advapi, "LsaNtStatusToWinError"))),
      &EnumerateRights,
      &FreeLsaMemory};
  Windows::detail::g_profile_calls = {&DeleteProfile};
  Windows::detail::g_machine_calls = {&VersionEx, &VerifyVersion,  &RoleInformation, &RoleFree,
                                      &DcName,    &ComputerNameEx, &Version};
}

FakeMachine::~FakeMachine() {
  Windows::detail::g_net_api_calls = net_before_;
  Windows::detail::g_account_calls = accounts_before_;
  Windows::detail::g_lsa_calls = lsa_before_;
  Windows::detail::g_profile_calls = profiles_before_;
  Windows::detail::g_machine_calls = machine_before_;
  for (void* block : buffers_) delete[] static_cast<unsigned char*>(block);
  current = nullptr;
}

std::wstring FakeMachine::machine_domain() const {
  return domain_flat.empty() ? computer : domain_flat;
}

const FakeMachine::Account& FakeMachine::AddUser(const std::wstring& name, const std::wstring& password) {
  Account account{machine_domain(), name, std::wstring(kMachineSid) + L"-" + std::to_wstring(next_rid_++),
                  SidTypeUser};
  account.password = password;
  account.privilege = USER_PRIV_USER;
  accounts.push_back(account);
  return accounts.back();
}

const FakeMachine::Account& FakeMachine::AddGroup(const std::wstring& name, const std::wstring& comment) {
  Account account{machine_domain(), name, std::wstring(kMachineSid) + L"-" + std::to_wstring(next_rid_++),
                  SidTypeAlias};
  account.comment = comment;
  accounts.push_back(account);
  return accounts.back();
}

void FakeMachine::AddMember(const std::wstring& group, const std::wstring& sid) {
  members_[Lower(group)].push_back(sid);
}

void FakeMachine::RemoveAccount(const std::wstring& name) {
  const Account* account = Find(name);
  if (account == nullptr) return;
  if (account->use == SidTypeAlias) members_.erase(Lower(account->name));
  profiles.erase(account->sid);
  accounts.erase(accounts.begin() + (account - accounts.data()));
}

const FakeMachine::Account* FakeMachine::Find(const std::wstring& name) const {
  const std::size_t slash = name.find(L'\\');
  for (const Account& account : accounts) {
    if (slash == std::wstring::npos ? Same(account.name, name)
                                    : Same(account.domain, name.substr(0, slash)) &&
                                          Same(account.name, name.substr(slash + 1)))
      return &account;
  }
  return nullptr;
}

const FakeMachine::Account* FakeMachine::FindSid(const std::wstring& sid) const {
  for (const Account& account : accounts)
    if (Same(account.sid, sid)) return &account;
  return nullptr;
}

std::vector<std::wstring> FakeMachine::Members(const std::wstring& group) const {
  const auto found = members_.find(Lower(group));
  return found == members_.end() ? std::vector<std::wstring>{} : found->second;
}

int FakeMachine::Count(const std::string& call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

std::optional<DWORD> FakeMachine::Enter(const char* call) {
  calls.push_back(call);
  return Scripted(call);
}

std::optional<DWORD> FakeMachine::Scripted(const char* call) {
  const auto found = failures_.find(call);
  if (found == failures_.end()) return std::nullopt;
  if (found->second.after > 0) {
    --found->second.after;
    return std::nullopt;
  }
  return found->second.status;
}

void* FakeMachine::Allocate(std::size_t size) {
  void* block = new unsigned char[size]();
  buffers_.insert(block);
  ++open_buffers;
  return block;
}

bool FakeMachine::Release(void* block) {
  if (buffers_.erase(block) == 0) return false;
  delete[] static_cast<unsigned char*>(block);
  --open_buffers;
  return true;
}

}  // namespace winex_test
