// Forced deletion of a key tree: ownership, a DACL of full access for the caller, children first.
#include "common/registry/force_delete.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/messages.h"
#include "common/registry/registry.h"
#include "common/unique_handle.h"
#include "winex/layer_nt.h"
#include "winex/security.h"
#include "winex/wow64.h"

namespace Windows {
namespace {

constexpr DWORD kChildNameCapacity = 256;
constexpr char kTakeOwnershipPrivilege[] = "SeTakeOwnershipPrivilege";
constexpr SECURITY_INFORMATION kOwnerAndDacl = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

PSID CallingTokenUser(void*& buffer) {
  unsigned char* information = QueryTokenInformation(TokenUser, nullptr);
  buffer = information;
  return information != nullptr ? reinterpret_cast<TOKEN_USER*>(information)->User.Sid : nullptr;
}

// The key's owner and DACL as they were before forced deletion changed them.
class SavedSecurity {
 public:
  SavedSecurity(HKEY root, const wchar_t* path, REGSAM extra_rights) {
    Common::RegistryKey key;
    if (LayerNT::Instance->RegOpenKeyExW(root, path, 0, READ_CONTROL | extra_rights, key.put()) !=
        ERROR_SUCCESS)
      return;
    if (detail::g_registry_security_calls.GetSecurityInfo(key.get(), SE_REGISTRY_KEY, kOwnerAndDacl, &owner_,
                                                          nullptr, &dacl_, nullptr,
                                                          descriptor_.put()) != ERROR_SUCCESS)
      descriptor_.release();
  }
  SavedSecurity(const SavedSecurity&) = delete;
  SavedSecurity& operator=(const SavedSecurity&) = delete;

  void Changed(SECURITY_INFORMATION what) { changed_ |= what; }

  // Writes back what was changed: the DACL on its own first, so that an owner the caller may not set back
  // leaves no key open to the caller alone; then the owner. A failure of either is traced.
  void Restore(HKEY root, const wchar_t* path, REGSAM extra_rights) const {
    if (descriptor_ == nullptr) return;
    if ((changed_ & DACL_SECURITY_INFORMATION) != 0) Write(root, path, extra_rights, DACL_SECURITY_INFORMATION);
    if ((changed_ & OWNER_SECURITY_INFORMATION) != 0) Write(root, path, extra_rights, OWNER_SECURITY_INFORMATION);
  }

 private:
  void Write(HKEY root, const wchar_t* path, REGSAM extra_rights, SECURITY_INFORMATION what) const {
    const bool owner = what == OWNER_SECURITY_INFORMATION;
    Common::RegistryKey key;
    LONG status = LayerNT::Instance->RegOpenKeyExW(
        root, path, 0, (owner ? WRITE_OWNER : WRITE_DAC) | extra_rights, key.put());
    if (status == ERROR_SUCCESS) {
      status = static_cast<LONG>(detail::g_registry_security_calls.SetSecurityInfo(
          key.get(), SE_REGISTRY_KEY, what, owner ? owner_ : nullptr, nullptr, owner ? nullptr : dacl_,
          nullptr));
      key.reset();
    }
    if (status == ERROR_SUCCESS) return;
    Common::Error error = Common::MakeErrorWithMessage(
        COMMON_ERROR_SITE, Common::kRegSubkeyForcedDeleteFailed,
        Common::GetMessageText(Common::Msg::RegistrySubkeyForcedDeleteFailed));
    Common::TraceError(2, Common::Error::AddWindowsError(error, COMMON_ERROR_SITE, status));
  }

  PSID owner_ = nullptr;
  PACL dacl_ = nullptr;
  Common::LocalMemory descriptor_;
  SECURITY_INFORMATION changed_ = 0;
};

// Makes the calling token's user the key's owner, with SeTakeOwnershipPrivilege (which grants the owner change
// on a key that denies the caller) enabled meanwhile and then put back as it was.
void TakeOwnership(HKEY root, const wchar_t* path, REGSAM extra_rights, SavedSecurity& saved) {
  const bool held_take = detail::g_registry_security_calls.HasPrivilege(kTakeOwnershipPrivilege);
  detail::g_registry_security_calls.SetPrivilege(kTakeOwnershipPrivilege, true);
  Common::RegistryKey key;
  if (LayerNT::Instance->RegOpenKeyExW(root, path, 0, WRITE_OWNER | extra_rights, key.put()) ==
      ERROR_SUCCESS) {
    void* buffer = nullptr;
    if (const PSID user = detail::g_registry_security_calls.GetTokenUser(buffer)) {
      if (detail::g_registry_security_calls.SetSecurityInfo(key.get(), SE_REGISTRY_KEY,
                                                            OWNER_SECURITY_INFORMATION, user, nullptr,
                                                            nullptr, nullptr) == ERROR_SUCCESS)
        saved.Changed(OWNER_SECURITY_INFORMATION);
    }
    delete[] static_cast<unsigned char*>(buffer);
    key.reset();
  }
  detail::g_registry_security_calls.SetPrivilege(kTakeOwnershipPrivilege, held_take);
}

// One deletion step in the view that the extra rights name; without a view bit the layer's plain deletion.
LONG DeleteStep(HKEY root, const wchar_t* path, REGSAM extra_rights) {
  const REGSAM view = extra_rights & (KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  if (view == 0) return LayerNT::Instance->RegDeleteKeyW(root, path);
  return DeleteRegistryKey(root, path, view);
}

}  // namespace

RegistrySecurityCalls detail::g_registry_security_calls = {
    ::GetSecurityInfo,
    ::SetSecurityInfo,
    ::RegSetKeySecurity,
    [](const char* privilege) {
      bool enabled = false;
      TokenHasPrivilege(privilege, nullptr, nullptr, &enabled);
      return enabled;
    },
    [](const char* privilege, bool enable) { return SetPrivilege(privilege, nullptr, enable); },
    CallingTokenUser,
};

LONG ForceDeleteKey(HKEY root, const wchar_t* path, REGSAM extra_rights) {
  LayerNT& layer = *LayerNT::Instance;
  // The Windows 9x family has no key security: the plain (narrow) deletion is all there is.
  if (IsWindows9xFamily()) return layer.RegDeleteKeyW(root, path);
  if (DeleteStep(root, path, extra_rights) == ERROR_SUCCESS) return ERROR_SUCCESS;

  SavedSecurity saved(root, path, extra_rights);
  TakeOwnership(root, path, extra_rights, saved);

  Common::RegistryKey key;
  LONG status = layer.RegOpenKeyExW(root, path, 0, WRITE_DAC | extra_rights, key.put());
  if (status != ERROR_SUCCESS) {
    saved.Restore(root, path, extra_rights);
    return status;
  }
  {
    SecurityAttributes full_access(L"!CurUser", static_cast<DWORD>(KEY_ALL_ACCESS),
                                   static_cast<DWORD>(CONTAINER_INHERIT_ACE), nullptr);
    if (full_access.status == 0 &&
        detail::g_registry_security_calls.RegSetKeySecurity(
            key.get(), DACL_SECURITY_INFORMATION, full_access.head.lpSecurityDescriptor) == ERROR_SUCCESS)
      saved.Changed(DACL_SECURITY_INFORMATION);
  }
  key.reset();  // closed before the deletion
  if (DeleteStep(root, path, extra_rights) == ERROR_SUCCESS) return ERROR_SUCCESS;

  status = layer.RegOpenKeyExW(root, path, 0, DELETE | KEY_ENUMERATE_SUB_KEYS | extra_rights, key.put());
  if (status != ERROR_SUCCESS) {
    saved.Restore(root, path, extra_rights);
    return status;
  }
  // A deleted child shifts the others down, so the walk stays at its index; one that stays is stepped over.
  for (DWORD index = 0;;) {
    wchar_t name[kChildNameCapacity] = {};
    DWORD length = kChildNameCapacity;
    if (layer.RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    if (ForceDeleteKey(key.get(), name, extra_rights) != ERROR_SUCCESS) ++index;
  }
  key.reset();  // closed before the deletion
  status = DeleteStep(root, path, extra_rights);
  if (status != ERROR_SUCCESS) saved.Restore(root, path, extra_rights);
  return status;
}

}  // namespace Windows
