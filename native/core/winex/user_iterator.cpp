// Local groups and users through Netapi32, bound at run time.
#include "winex/user_iterator.h"

#include <atomic>
#include <new>

#include "common/messages.h"
#include "winex/security.h"

namespace Windows {
namespace {

// Netapi32, loaded at the first call and kept; a failed load is remembered with its error, not retried.
struct NetApiLibrary {
  HMODULE module = nullptr;
  DWORD error = 0;
};
const NetApiLibrary& Library() {
  static const NetApiLibrary library = [] {
    NetApiLibrary loaded;
    loaded.module = ::LoadLibraryA("Netapi32.dll");
    if (loaded.module == nullptr) loaded.error = ::GetLastError();
    return loaded;
  }();
  return library;
}

Common::Error WithWindowsError(const Common::ErrorLocation& site, std::uint32_t code, DWORD windows_error) {
  Common::Error result = Common::MakeError(site, code);
  Common::Error::AddWindowsError(result, static_cast<std::int32_t>(windows_error));
  return result;
}

struct NetApiMessage {
  DWORD status;
  std::uint32_t code;
  std::uint32_t message;
};

constexpr NetApiMessage kNetApiMessages[] = {
    {ERROR_ACCESS_DENIED, 0x140BBB, Common::Msg::NetApiAccessDenied},
    {ERROR_NO_SUCH_ALIAS, 0x140BC3, Common::Msg::NetApiNoSuchGroup},
    {ERROR_MEMBER_NOT_IN_ALIAS, 0x140BC1, Common::Msg::NetApiMemberNotInGroup},
    {ERROR_MEMBER_IN_ALIAS, kNetApiMemberInGroup, Common::Msg::NetApiMemberInGroup},
    {ERROR_ALIAS_EXISTS, kNetApiGroupExists, Common::Msg::NetApiGroupExists},
    {NERR_GroupExists, kNetApiGroupExists, Common::Msg::NetApiGroupExists},
    {ERROR_NO_SUCH_MEMBER, 0x140BC0, Common::Msg::NetApiNoSuchMember},
    {ERROR_INVALID_MEMBER, 0x140BC6, Common::Msg::NetApiInvalidMember},
    {RPC_S_SERVER_UNAVAILABLE, 0x140BC8, Common::Msg::NetApiRpcUnavailable},
    {NERR_GroupNotFound, 0x140BBF, Common::Msg::NetApiGroupNotFound},
    {NERR_UserNotFound, 0x140BBE, Common::Msg::NetApiUserNotFound},
    {NERR_UserExists, 0x140BC9, Common::Msg::NetApiUserExists},
    {NERR_NotPrimary, 0x140BC2, Common::Msg::NetApiNotPrimary},
    {NERR_InvalidComputer, 0x140BBD, Common::Msg::NetApiInvalidComputer},
    {NERR_DCNotFound, 0x140BC7, Common::Msg::NetApiDCNotFound},
};

// NetApiBufferFree once found.
std::atomic<decltype(NetApiCalls::NetApiBufferFree)> bound_free{nullptr};

// Runs one enumeration call page by page while it answers ERROR_MORE_DATA, handing each page's entries to
// take; every page is freed. The first failing status ends it.
template <typename Call, typename Take>
Common::Error EachPage(const Common::ErrorLocation& site, Call call, Take take) {
  DWORD_PTR resume = 0;
  NET_API_STATUS status;
  do {
    LPBYTE buffer = nullptr;
    DWORD read = 0;
    DWORD total = 0;
    status = call(&buffer, &read, &total, &resume);
    if ((status != NERR_Success && status != ERROR_MORE_DATA) || buffer == nullptr) {
      if (buffer != nullptr) FreeNetApibuffer(buffer);
      return MakeNetApiError(site, status);
    }
    Common::Error error = take(buffer, read);
    FreeNetApibuffer(buffer);
    if (error) return error;
  } while (status == ERROR_MORE_DATA);
  return {};
}

}  // namespace

NetApiCalls detail::g_net_api_calls = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, &::GetProcAddress};

void* LookupNetApiEntry(const char* name, const Common::ErrorLocation& site, Common::Error& error) {
  const NetApiLibrary& library = Library();
  if (library.module == nullptr) {
    error = WithWindowsError(site, kNetApiLibraryMissing, library.error);
    return nullptr;
  }
  void* entry = reinterpret_cast<void*>(detail::g_net_api_calls.GetProcAddress(library.module, name));
  if (entry == nullptr) {
    DWORD windows_error = ::GetLastError();
    if (windows_error == 0) windows_error = ERROR_PROC_NOT_FOUND;
    error = WithWindowsError(site, kNetApiEntryMissing, windows_error);
  }
  return entry;
}

LocalGroupMember::Kind MemberKind(SID_NAME_USE use) {
  switch (use) {
    case SidTypeUser:
      return LocalGroupMember::kUser;
    case SidTypeGroup:
      return LocalGroupMember::kGroup;
    case SidTypeWellKnownGroup:
      return LocalGroupMember::kWellKnownGroup;
    case SidTypeDeletedAccount:
      return LocalGroupMember::kDeletedAccount;
    default:
      return LocalGroupMember::kUnknown;
  }
}

Common::Error FreeNetApibuffer(void* buffer) {
  auto free_buffer = detail::g_net_api_calls.NetApiBufferFree;
  if (free_buffer == nullptr) free_buffer = bound_free.load();
  if (free_buffer == nullptr) {
    Common::Error error;
    free_buffer = NetApiEntry(free_buffer, "NetApiBufferFree", COMMON_ERROR_SITE, error);
    if (free_buffer == nullptr) return error;
    bound_free.store(free_buffer);
  }
  const NET_API_STATUS status = free_buffer(buffer);
  if (status == 0) return {};
  return WithWindowsError(COMMON_ERROR_SITE, kNetApiFreeFailed, status);
}

Common::Error MakeNetApiError(const Common::ErrorLocation& site, DWORD status) {
  if (status == 0) return {};
  for (const NetApiMessage& known : kNetApiMessages) {
    if (known.status == status)
      return Common::MakeErrorWithMessage(site, known.code, Common::GetMessageText(known.message));
  }
  Common::Error error = Common::MakeError(site, kNetApiUnknownStatus);
  Common::Error::AddNTStatus(error, status);
  return error;
}

Common::Error LocalGetGroups(const wchar_t* server, std::vector<std::wstring>& groups) {
  Common::Error error;
  const auto enumerate =
      NetApiEntry(detail::g_net_api_calls.NetLocalGroupEnum, "NetLocalGroupEnum", COMMON_ERROR_SITE, error);
  if (enumerate == nullptr) return error;
  return EachPage(
      COMMON_ERROR_SITE,
      [&](LPBYTE* buffer, DWORD* read, DWORD* total, DWORD_PTR* resume) {
        return enumerate(server, 0, buffer, MAX_PREFERRED_LENGTH, read, total, resume);
      },
      [&](LPBYTE buffer, DWORD read) -> Common::Error {
        const auto* entries = reinterpret_cast<const LOCALGROUP_INFO_0*>(buffer);
        try {
          for (DWORD i = 0; i < read; ++i) groups.emplace_back(entries[i].lgrpi0_name);
        } catch (const std::bad_alloc&) {
          return Common::MakeError(COMMON_ERROR_SITE, kNetApiOutOfMemory);
        }
        return {};
      });
}

Common::Error LocalGroupAdd(const wchar_t* server, const wchar_t* group, const wchar_t* comment) {
  Common::Error error;
  const auto add =
      NetApiEntry(detail::g_net_api_calls.NetLocalGroupAdd, "NetLocalGroupAdd", COMMON_ERROR_SITE, error);
  if (add == nullptr) return error;
  LOCALGROUP_INFO_1 info = {const_cast<LPWSTR>(group), const_cast<LPWSTR>(comment)};
  return MakeNetApiError(COMMON_ERROR_SITE, add(server, 1, reinterpret_cast<LPBYTE>(&info), nullptr));
}

Common::Error LocalGroupAddMembers(const wchar_t* server, const wchar_t* group,
                                   const std::vector<std::wstring>& members) {
  Common::Error error;
  const auto add = NetApiEntry(detail::g_net_api_calls.NetLocalGroupAddMembers, "NetLocalGroupAddMembers",
                               COMMON_ERROR_SITE, error);
  if (add == nullptr) return error;
  std::vector<LOCALGROUP_MEMBERS_INFO_3> entries;
  try {
    entries.reserve(members.size());
    for (const std::wstring& member : members)
      entries.push_back(LOCALGROUP_MEMBERS_INFO_3{const_cast<LPWSTR>(member.c_str())});
  } catch (const std::bad_alloc&) {
    return Common::MakeError(COMMON_ERROR_SITE, kNetApiOutOfMemory);
  }
  return MakeNetApiError(COMMON_ERROR_SITE, add(server, group, 3, reinterpret_cast<LPBYTE>(entries.data()),
                                                static_cast<DWORD>(entries.size())));
}

Common::Error LocalGroupDel(const wchar_t* server, const wchar_t* group) {
  Common::Error error;
  const auto del =
      NetApiEntry(detail::g_net_api_calls.NetLocalGroupDel, "NetLocalGroupDel", COMMON_ERROR_SITE, error);
  if (del == nullptr) return error;
  return MakeNetApiError(COMMON_ERROR_SITE, del(server, group));
}

Common::Error LocalGroupGetMembers(const wchar_t* server, const wchar_t* group,
                                   std::vector<LocalGroupMember>& members) {
  Common::Error error;
  const auto get = NetApiEntry(detail::g_net_api_calls.NetLocalGroupGetMembers, "NetLocalGroupGetMembers",
                               COMMON_ERROR_SITE, error);
  if (get == nullptr) return error;
  error = EachPage(
      COMMON_ERROR_SITE,
      [&](LPBYTE* buffer, DWORD* read, DWORD* total, DWORD_PTR* resume) {
        return get(server, group, 2, buffer, MAX_PREFERRED_LENGTH, read, total, resume);
      },
      [&](LPBYTE buffer, DWORD read) -> Common::Error {
        const auto* entries = reinterpret_cast<const LOCALGROUP_MEMBERS_INFO_2*>(buffer);
        try {
          for (DWORD i = 0; i < read; ++i) {
            LocalGroupMember member;
            member.sid.reset(DuplicateSid(entries[i].lgrmi2_sid));
            if (member.sid == nullptr && ::GetLastError() == ERROR_NOT_ENOUGH_MEMORY) throw std::bad_alloc();
            member.kind = MemberKind(entries[i].lgrmi2_sidusage);
            if (entries[i].lgrmi2_domainandname != nullptr) member.name = entries[i].lgrmi2_domainandname;
            members.push_back(std::move(member));
          }
        } catch (const std::bad_alloc&) {
          return Common::MakeError(COMMON_ERROR_SITE, kNetApiOutOfMemory);
        }
        return {};
      });
  if (error) members.clear();
  return error;
}

Common::Error LocalUserGroupList(const wchar_t* server, const wchar_t* user, std::vector<std::wstring>& groups) {
  Common::Error error;
  const auto get_groups = NetApiEntry(detail::g_net_api_calls.NetUserGetLocalGroups, "NetUserGetLocalGroups",
                                      COMMON_ERROR_SITE, error);
  if (get_groups == nullptr) return error;
  LPBYTE buffer = nullptr;
  DWORD read = 0;
  DWORD total = 0;
  const NET_API_STATUS status = get_groups(server, user, 0, 0, &buffer, MAX_PREFERRED_LENGTH, &read, &total);
  if (status != 0 || buffer == nullptr) {
    if (buffer != nullptr) FreeNetApibuffer(buffer);
    return MakeNetApiError(COMMON_ERROR_SITE, status);
  }
  const auto* entries = reinterpret_cast<const LOCALGROUP_USERS_INFO_0*>(buffer);
  try {
    for (DWORD i = 0; i < read; ++i) groups.emplace_back(entries[i].lgrui0_name);
  } catch (const std::bad_alloc&) {
    error = Common::MakeError(COMMON_ERROR_SITE, kNetApiOutOfMemory);
  }
  FreeNetApibuffer(buffer);
  return error;
}

Common::Error LocalUserAdd(const wchar_t* user, const wchar_t* password, DWORD flags) {
  Common::Error error;
  const auto add = NetApiEntry(detail::g_net_api_calls.NetUserAdd, "NetUserAdd", COMMON_ERROR_SITE, error);
  if (add == nullptr) return error;
  USER_INFO_1 info = {};
  info.usri1_name = const_cast<LPWSTR>(user);
  info.usri1_password = const_cast<LPWSTR>(password);
  info.usri1_password_age = 0;
  info.usri1_priv = USER_PRIV_USER;
  info.usri1_flags = flags | UF_SCRIPT;
  return MakeNetApiError(COMMON_ERROR_SITE, add(nullptr, 1, reinterpret_cast<LPBYTE>(&info), nullptr));
}

Common::Error LocalUserSetPassword(const wchar_t* user, const wchar_t* password) {
  Common::Error error;
  const auto set =
      NetApiEntry(detail::g_net_api_calls.NetUserSetInfo, "NetUserSetInfo", COMMON_ERROR_SITE, error);
  if (set == nullptr) return error;
  USER_INFO_1003 info = {const_cast<LPWSTR>(password)};
  return MakeNetApiError(COMMON_ERROR_SITE, set(nullptr, user, 1003, reinterpret_cast<LPBYTE>(&info), nullptr));
}

Common::Error LocalUserDel(const wchar_t* user) {
  Common::Error error;
  const auto remove = NetApiEntry(detail::g_net_api_calls.NetUserDel, "NetUserDel", COMMON_ERROR_SITE, error);
  if (remove == nullptr) return error;
  return MakeNetApiError(COMMON_ERROR_SITE, remove(nullptr, user));
}

}  // namespace Windows
