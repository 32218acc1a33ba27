/*
 * Adds one account's full-control entry to a folder's access list and writes the result back.
 * GrantFullAccessToUser sets the order: read the current list, decide through
 * IsAclInheritPrivileges whether it stays open to the parent, resolve the account to a SID, build
 * a one-entry list, merge the current entries into it, write. The write comes last, so a failure
 * in an earlier step leaves the folder as it was. The steps signal failure by throwing
 * Common::Error, which GrantFullAccessToUser turns into a log line and an installer error code.
 */
#include "dezudororo/managers/security/certs/install/impl/install_msi.h"

#include <memory>
#include <vector>

#include "common/error.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/user/account_names.h"
#include "winex/security.h"

InheritanceCalls detail::g_inheritance_calls = {nullptr};

namespace {

constexpr UINT kUnexpected = 0x8000FFFF;

// Two layers: the module's code with a message naming the folder, and the Windows error nested in
// it. A write refused with ERROR_ACCESS_DENIED gives a chain with 0xcd0015 and 0x80070005.
Common::Error FolderError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                          const std::wstring& folder, DWORD windows_error) {
  Common::Error error = CustomAction::MakeLayerError(site, code, message, {folder});
  return Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
}

// A step of the grant that failed with a Windows error alone.
[[noreturn]] void ThrowWindowsError(const Common::ErrorLocation& site, DWORD windows_error) {
  Common::Error error;
  throw Common::Error::AddWindowsError(error, site, static_cast<std::int32_t>(windows_error));
}

}  // namespace

bool IsAclInheritPrivileges(const std::wstring& folder, PACL dacl) {
  if (detail::g_inheritance_calls.GetInheritanceSourceW == nullptr) {
    // GetModuleHandleA takes no reference, so nothing is released. If the module or the export is
    // absent the pointer stays null, and the call below turns that into ERROR_PROC_NOT_FOUND and a
    // throw.
    if (HMODULE advapi = ::GetModuleHandleA("advapi32")) {
      detail::g_inheritance_calls.GetInheritanceSourceW =
          reinterpret_cast<decltype(detail::g_inheritance_calls.GetInheritanceSourceW)>(
              reinterpret_cast<void*>(::GetProcAddress(advapi, "GetInheritanceSourceW")));
    }
  }
  const DWORD count = dacl != nullptr ? dacl->AceCount : 0;
  // One spare element for an empty or null list keeps sources.data() a real address; count stays
  // 0, so the loop below is skipped and the answer is false.
  std::vector<INHERITED_FROMW> sources(count == 0 ? 1 : count, INHERITED_FROMW{});
  GENERIC_MAPPING mapping = {GENERIC_READ, GENERIC_WRITE, GENERIC_EXECUTE, GENERIC_ALL};
  // The API takes a non-const string, hence the writable copy.
  std::wstring name = folder;
  const DWORD result = detail::g_inheritance_calls.GetInheritanceSourceW == nullptr
                           ? ERROR_PROC_NOT_FOUND
                           : detail::g_inheritance_calls.GetInheritanceSourceW(
                                 name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, TRUE, nullptr, 0,
                                 dacl, nullptr, &mapping, sources.data());
  if (result != 0) {
    throw FolderError(COMMON_ERROR_SITE, kInheritanceSourceFailed,
                      CustomActionFramework::Msg::FolderInheritanceFailed, folder, result);
  }
  for (DWORD i = 0; i < count; ++i) {
    // The name is null for an explicit entry, so one named ancestor among the entries settles the
    // answer.
    if (sources[i].AncestorName != nullptr) return true;
  }
  return false;
}

void SetNewSecurityInformation(const std::wstring& folder, SECURITY_INFORMATION flags, PACL dacl) {
  // The folder may be one the installing user chose and made: a link there is refused, never followed.
  const DWORD result = Windows::SetFolderSecurityUnfollowed(folder, flags, nullptr, dacl);
  if (result != 0) {
    throw FolderError(COMMON_ERROR_SITE, kNamedSecurityWriteFailed,
                      CustomActionFramework::Msg::FolderSecurityWriteFailed, folder, result);
  }
}

UINT GrantFullAccessToUser(MSIHANDLE install, const std::wstring& folder, const std::wstring& account) {
  msi_api::logf(install, L"TAVRIX:GrantFullAccessToUser: adjust file security for path '%s' and user '%s'.",
                folder.c_str(), account.c_str());
  if (account.empty()) {
    msi_api::log(install, L"TAVRIX:GrantFullAccessToUser: User name is empty.");
    return kUnexpected;
  }
  try {
    std::unique_ptr<Windows::SecurityAttributes> current = Windows::MakeFileSecurityAttributes(folder.c_str());
    if (current->status != 0) ThrowWindowsError(COMMON_ERROR_SITE, current->status);
    // 0x4 for an inheriting folder, 0x80000004 for one that is cut off. This is decided on the
    // list as read, before the merge changes it.
    const SECURITY_INFORMATION flags =
        IsAclInheritPrivileges(folder, current->acl)
            ? DACL_SECURITY_INFORMATION
            : DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    std::wstring sid;
    // GetUserSid returns its error instead of throwing; the throw brings it to the same catch as
    // the other steps.
    if (Common::Error error = GetUserSid(account, sid)) throw error;
    // The arguments go in threes (SID, access mask, inheritance) and the typed null pointer ends
    // them.
    Windows::SecurityAttributes granted(sid.c_str(), kFolderFullAccess, kFolderFullInheritance,
                                        static_cast<const wchar_t*>(nullptr));
    if (granted.status != 0) ThrowWindowsError(COMMON_ERROR_SITE, granted.status);
    // A failed merge would leave the new entry alone in the list: that list is never written.
    if (const DWORD merged = granted.MergeAcl(*current); merged != 0) ThrowWindowsError(COMMON_ERROR_SITE, merged);
    SetNewSecurityInformation(folder, flags, granted.acl);
    return 0;
  } catch (const Common::Error& error) {
    msi_api::logf(install, L"TAVRIX:GrantFullAccessToUser: failed with error:\n%s",
                  Common::FormatErrorChain(error).c_str());
    return ERROR_INSTALL_FAILURE;
  }
}
