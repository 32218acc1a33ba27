#include "inst_supp/msi_supp/registry_security.h"

#include <cwchar>
#include <memory>
#include <utility>
#include <vector>

#include "common/unique_handle.h"
#include "winex/layer_nt.h"
#include "winex/security.h"

namespace {

constexpr DWORD kComOtherBits = 0x1E;

using LocalBlock = Common::LocalMemory;

// The account's SID bytes; empty with the last error set when there is none.
std::vector<BYTE> AccountSid(const std::wstring& account) {
  PSID sid = nullptr;
  bool from_text = false;
  for (const wchar_t* known : {Windows::WellKnownSids::kLocalSystem, Windows::WellKnownSids::kInteractive,
                               Windows::WellKnownSids::kAdministrators}) {
    if (_wcsicmp(account.c_str(), known) == 0) {
      sid = Windows::StringToSid(known);
      from_text = true;
    }
  }
  if (!from_text) sid = Windows::GetAccountSid(nullptr, account.c_str());
  if (sid == nullptr) return {};
  const auto* bytes = static_cast<const BYTE*>(sid);
  std::vector<BYTE> copy(bytes, bytes + ::GetLengthSid(sid));
  if (from_text) {
    ::FreeSid(sid);
  } else {
    Windows::DeleteSid(sid);
  }
  return copy;
}

DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = ::GetLastError();
  return error != 0 ? error : fallback;
}

// Whether the SID at offset lies inside the size bytes of block.
bool SidWithin(const BYTE* block, DWORD size, DWORD offset) {
  if (offset == 0) return true;
  if (offset > size || size - offset < 8) return false;
  const DWORD length = ::GetSidLengthRequired(block[offset + 1]);
  return length <= size - offset && ::IsValidSid(const_cast<BYTE*>(block + offset));
}

// Whether the list at offset and each of its entries lie inside the size bytes of block.
bool AclWithin(const BYTE* block, DWORD size, DWORD offset) {
  if (offset == 0) return true;
  if (offset > size || size - offset < sizeof(ACL)) return false;
  const auto* acl = reinterpret_cast<const ACL*>(block + offset);
  if (acl->AclSize < sizeof(ACL) || acl->AclSize > size - offset) return false;
  DWORD at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    if (acl->AclSize - at < sizeof(ACE_HEADER)) return false;
    const auto* header = reinterpret_cast<const ACE_HEADER*>(block + offset + at);
    if (header->AceSize < 8 || header->AceSize > acl->AclSize - at) return false;
    at += header->AceSize;
  }
  return true;
}

// A value read from the registry is used only when it is a self-relative descriptor whose parts lie inside
// it.
bool IsSoundDescriptor(const BYTE* block, DWORD size) {
  if (size < sizeof(SECURITY_DESCRIPTOR_RELATIVE)) return false;
  const auto* head = reinterpret_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(block);
  if (head->Revision != SECURITY_DESCRIPTOR_REVISION || (head->Control & SE_SELF_RELATIVE) == 0) return false;
  return SidWithin(block, size, head->Owner) && SidWithin(block, size, head->Group) &&
         ((head->Control & SE_SACL_PRESENT) == 0 || AclWithin(block, size, head->Sacl)) &&
         ((head->Control & SE_DACL_PRESENT) == 0 || AclWithin(block, size, head->Dacl));
}

// Each ACL AddAccessAllowedAceForAccount made, freed at the end.
class AclList {
 public:
  DWORD Add(PACL& acl, DWORD mask, const std::wstring& account) {
    const PACL before = acl;
    const DWORD result = AddAccessAllowedAceForAccount(acl, mask, account);
    if (acl != before) made_.emplace_back(acl);
    return result;
  }

 private:
  std::vector<LocalBlock> made_;
};

}  // namespace

namespace msi_api {

DWORD set_appid_launch_permission(const std::wstring& appid, const std::wstring& account, DWORD mask) {
  return AddAccountToRegistrySecurity(HKEY_CLASSES_ROOT, L"APPID\\" + appid, kLaunchPermissionValue, account,
                                      mask);
}

}  // namespace msi_api

DWORD AddAccountToRegistrySecurity(HKEY root, const std::wstring& subkey, const std::wstring& value,
                                   const std::wstring& account, DWORD mask) {
  PSECURITY_DESCRIPTOR read = nullptr;
  bool made_new = false;
  if (const DWORD result = ReadRegistrySecurity(root, subkey, value, read, made_new)) return result;
  const LocalBlock read_block(read);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(read, &present, &dacl, &defaulted)) return ::GetLastError();
  AclList made;
  if (made_new) {
    for (const wchar_t* sid : {Windows::WellKnownSids::kLocalSystem, Windows::WellKnownSids::kAdministrators,
                               Windows::WellKnownSids::kInteractive}) {
      made.Add(dacl, msi_api::kComAllAccess, sid);
    }
  }
  if (const DWORD result = made.Add(dacl, mask, account)) return result;

  PSECURITY_DESCRIPTOR absolute = read;
  LocalBlock absolute_block;
  if (!made_new) {
    if (const DWORD result = ToAbsoluteSecurityDescriptor(read, absolute)) return result;
    absolute_block.reset(absolute);
  }
  if (!::SetSecurityDescriptorDacl(absolute, TRUE, dacl, FALSE)) return ::GetLastError();
  if (const DWORD result = NormalizeComAccessMasks(absolute)) return result;
  DWORD size = 0;
  ::MakeSelfRelativeSD(absolute, nullptr, &size);
  if (size == 0) return LastErrorOr(ERROR_INVALID_SECURITY_DESCR);
  const LocalBlock self_relative(::LocalAlloc(LPTR, size));
  if (self_relative == nullptr) return ERROR_OUTOFMEMORY;
  if (!::MakeSelfRelativeSD(absolute, self_relative.get(), &size)) return ::GetLastError();
  return WriteRegistrySecurity(root, subkey, value, self_relative.get());
}

DWORD ReadRegistrySecurity(HKEY root, const std::wstring& subkey, const std::wstring& value,
                           PSECURITY_DESCRIPTOR& descriptor, bool& made_new) {
  descriptor = nullptr;
  made_new = false;
  Windows::LayerNT& layer = *Windows::LayerNT::Instance;
  Common::RegistryKey key;
  if (layer.RegOpenKeyExW(root, subkey.c_str(), 0, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS) {
    DWORD size = 0;
    LocalBlock stored;
    const LONG sized = layer.RegQueryValueExW(key.get(), value.c_str(), nullptr, nullptr, nullptr, &size);
    if ((sized == ERROR_SUCCESS || sized == ERROR_INSUFFICIENT_BUFFER) && size != 0) {
      LocalBlock block(::LocalAlloc(LPTR, size));
      if (block != nullptr &&
          layer.RegQueryValueExW(key.get(), value.c_str(), nullptr, nullptr, static_cast<BYTE*>(block.get()),
                                 &size) == ERROR_SUCCESS) {
        stored = std::move(block);
      }
    }
    key.reset();
    if (stored != nullptr) {
      // A damaged value is neither read further nor replaced.
      if (!IsSoundDescriptor(static_cast<const BYTE*>(stored.get()), size)) {
        return ERROR_INVALID_SECURITY_DESCR;
      }
      descriptor = stored.release();
      return 0;
    }
  }
  if (const DWORD result = CreateAdministratorsSecurityDescriptor(descriptor)) return result;
  made_new = true;
  return 0;
}

DWORD AddAccessAllowedAceForAccount(PACL& acl, DWORD mask, const std::wstring& account) {
  if (acl == nullptr) return ERROR_BAD_ARGUMENTS;
  ACL_SIZE_INFORMATION size{};
  if (!::GetAclInformation(acl, &size, sizeof size, AclSizeInformation)) return ::GetLastError();
  ::SetLastError(0);
  std::vector<BYTE> sid = AccountSid(account);
  if (sid.empty()) return LastErrorOr(ERROR_NONE_MAPPED);
  const DWORD length = size.AclBytesInUse + static_cast<DWORD>(sid.size()) + 16;
  LocalBlock fresh(::LocalAlloc(LPTR, length));
  if (fresh == nullptr) return ERROR_OUTOFMEMORY;
  auto* made = static_cast<PACL>(fresh.get());
  if (!::InitializeAcl(made, length, ACL_REVISION)) return ::GetLastError();
  if (const DWORD result = CopyAclEntries(acl, made)) return result;
  if (!::AddAccessAllowedAce(made, ACL_REVISION, mask, sid.data())) return ::GetLastError();
  acl = static_cast<PACL>(fresh.release());
  return 0;
}

DWORD CopyAclEntries(PACL source, PACL target) {
  for (DWORD i = 0; i < source->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(source, i, &ace)) return ::GetLastError();
    if (!::AddAce(target, ACL_REVISION, MAXDWORD, ace, static_cast<ACE_HEADER*>(ace)->AceSize))
      return ::GetLastError();
  }
  return 0;
}

DWORD NormalizeComAccessMasks(PSECURITY_DESCRIPTOR absolute) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(absolute, &present, &dacl, &defaulted)) return ::GetLastError();
  if (!present || dacl == nullptr) return 0;
  const auto* begin = reinterpret_cast<const BYTE*>(dacl) + sizeof(ACL);
  const auto* end = reinterpret_cast<const BYTE*>(dacl) + dacl->AclSize;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return ::GetLastError();
    const auto* at = static_cast<const BYTE*>(entry);
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (at < begin || at + sizeof(ACE_HEADER) > end || header->AceSize < 8 || at + header->AceSize > end) {
      return ERROR_INVALID_PARAMETER;
    }
    // Every basic entry keeps its mask right after the header.
    DWORD& mask = static_cast<ACCESS_ALLOWED_ACE*>(entry)->Mask;
    if ((mask & msi_api::kComExecute) == 0) {
      mask &= ~kComOtherBits;
    } else if ((mask & kComOtherBits) == 0) {
      mask |= kComOtherBits;
    }
  }
  return 0;
}

DWORD CreateAdministratorsSecurityDescriptor(PSECURITY_DESCRIPTOR& descriptor) {
  descriptor = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &administrators)) {
    return ::GetLastError();
  }
  const DWORD sid_length = ::GetLengthSid(administrators);
  const DWORD acl_length = sid_length + 20;
  LocalBlock block(::LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH + 2 * sid_length + acl_length));
  DWORD result = 0;
  if (block == nullptr) {
    result = ERROR_OUTOFMEMORY;
  } else {
    auto* bytes = static_cast<BYTE*>(block.get());
    PSID owner = bytes + SECURITY_DESCRIPTOR_MIN_LENGTH;
    PSID group = bytes + SECURITY_DESCRIPTOR_MIN_LENGTH + sid_length;
    auto* acl = reinterpret_cast<PACL>(bytes + SECURITY_DESCRIPTOR_MIN_LENGTH + 2 * sid_length);
    if (!::InitializeSecurityDescriptor(bytes, SECURITY_DESCRIPTOR_REVISION) ||
        !::CopySid(sid_length, owner, administrators) || !::CopySid(sid_length, group, administrators) ||
        !::InitializeAcl(acl, acl_length, ACL_REVISION) ||
        !::SetSecurityDescriptorOwner(bytes, owner, FALSE) ||
        !::SetSecurityDescriptorGroup(bytes, group, FALSE) ||
        !::SetSecurityDescriptorDacl(bytes, TRUE, acl, FALSE)) {
      result = ::GetLastError();
    } else {
      descriptor = block.release();
    }
  }
  ::FreeSid(administrators);
  return result;
}

DWORD ToAbsoluteSecurityDescriptor(PSECURITY_DESCRIPTOR self_relative, PSECURITY_DESCRIPTOR& absolute) {
  absolute = nullptr;
  DWORD descriptor_size = 0;
  DWORD dacl_size = 0;
  DWORD sacl_size = 0;
  DWORD owner_size = 0;
  DWORD group_size = 0;
  ::MakeAbsoluteSD(self_relative, nullptr, &descriptor_size, nullptr, &dacl_size, nullptr, &sacl_size,
                   nullptr, &owner_size, nullptr, &group_size);
  if (descriptor_size == 0) return LastErrorOr(ERROR_INVALID_SECURITY_DESCR);
  // Pieces in one block, each rounded to pointer alignment.
  const auto rounded = [](DWORD size) { return (size + 7) & ~DWORD{7}; };
  const DWORD total = rounded(descriptor_size) + rounded(dacl_size) + rounded(sacl_size) +
                      rounded(owner_size) + rounded(group_size);
  LocalBlock block(::LocalAlloc(LPTR, total));
  if (block == nullptr) return ERROR_OUTOFMEMORY;
  auto* at = static_cast<BYTE*>(block.get());
  auto* dacl = reinterpret_cast<PACL>(at + rounded(descriptor_size));
  auto* sacl = reinterpret_cast<PACL>(reinterpret_cast<BYTE*>(dacl) + rounded(dacl_size));
  PSID owner = reinterpret_cast<BYTE*>(sacl) + rounded(sacl_size);
  PSID group = static_cast<BYTE*>(owner) + rounded(owner_size);
  if (!::MakeAbsoluteSD(self_relative, at, &descriptor_size, dacl, &dacl_size, sacl, &sacl_size, owner,
                        &owner_size, group, &group_size)) {
    return LastErrorOr(ERROR_OUTOFMEMORY);
  }
  absolute = block.release();
  return 0;
}

DWORD WriteRegistrySecurity(HKEY root, const std::wstring& subkey, const std::wstring& value,
                            PSECURITY_DESCRIPTOR self_relative) {
  Windows::LayerNT& layer = *Windows::LayerNT::Instance;
  Common::RegistryKey key;
  LONG result = layer.RegOpenKeyExW(root, subkey.c_str(), 0, KEY_ALL_ACCESS, key.put());
  if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
  result =
      layer.RegSetValueExW(key.get(), value.c_str(), 0, REG_BINARY, static_cast<const BYTE*>(self_relative),
                           ::GetSecurityDescriptorLength(self_relative));
  return static_cast<DWORD>(result);
}
