#include "winex/wow64.h"

#include "winex/layer_nt.h"

namespace Windows {
namespace {

template <typename Pointer>
Pointer Lookup(const char* module, const char* name) {
  const HMODULE handle = ::GetModuleHandleA(module);
  return handle == nullptr ? nullptr
                           : reinterpret_cast<Pointer>(reinterpret_cast<void*>(::GetProcAddress(handle, name)));
}

}  // namespace

FsRedirectionCalls detail::g_fs_redirection_calls;
RegistryDeleteCalls detail::g_registry_delete_calls;

void BindFsRedirection(FARPROC disable, FARPROC revert) {
  const bool both = disable != nullptr && revert != nullptr;
  detail::g_fs_redirection_calls.disable =
      both ? reinterpret_cast<BOOL(WINAPI*)(PVOID*)>(reinterpret_cast<void*>(disable)) : nullptr;
  detail::g_fs_redirection_calls.revert =
      both ? reinterpret_cast<BOOL(WINAPI*)(PVOID)>(reinterpret_cast<void*>(revert)) : nullptr;
  detail::g_fs_redirection_calls.bound = true;
}

FsRedirectionGuard::FsRedirectionGuard() {
  // Bound without a lock: two first guards at once store the same values.
  if (!detail::g_fs_redirection_calls.bound) {
    const FARPROC disable = Lookup<FARPROC>("kernel32.dll", "Wow64DisableWow64FsRedirection");
    BindFsRedirection(disable, disable != nullptr ? Lookup<FARPROC>("kernel32.dll", "Wow64RevertWow64FsRedirection")
                                                  : nullptr);
  }
  if (detail::g_fs_redirection_calls.disable != nullptr && detail::g_fs_redirection_calls.revert != nullptr)
    disabled = detail::g_fs_redirection_calls.disable(&oldValue) != FALSE;
}

void FsRedirectionGuard::Revert() {
  if (!disabled) return;
  disabled = false;
  detail::g_fs_redirection_calls.revert(oldValue);
}

LONG DeleteRegistryKey(HKEY key, const wchar_t* subkey, REGSAM view) {
  if (!detail::g_registry_delete_calls.bound) {
    detail::g_registry_delete_calls.delete_key_ex =
        Lookup<LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD)>("advapi32.dll", "RegDeleteKeyExW");
    detail::g_registry_delete_calls.bound = true;
  }
  if (detail::g_registry_delete_calls.delete_key_ex != nullptr)
    return detail::g_registry_delete_calls.delete_key_ex(key, subkey, view, 0);
  return LayerNT::Instance->RegDeleteKeyW(key, subkey);
}

}  // namespace Windows
