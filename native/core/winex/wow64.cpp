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

FsRedirectionEntries FsRedirection;
RegistryDeleteEntries RegistryDelete;

void BindFsRedirection(FARPROC disable, FARPROC revert) {
  const bool both = disable != nullptr && revert != nullptr;
  FsRedirection.disable = both ? reinterpret_cast<BOOL(WINAPI*)(PVOID*)>(reinterpret_cast<void*>(disable)) : nullptr;
  FsRedirection.revert = both ? reinterpret_cast<BOOL(WINAPI*)(PVOID)>(reinterpret_cast<void*>(revert)) : nullptr;
  FsRedirection.bound = true;
}

FsRedirectionGuard::FsRedirectionGuard() {
  // Bound without a lock: two first guards at once store the same values.
  if (!FsRedirection.bound) {
    const FARPROC disable = Lookup<FARPROC>("kernel32.dll", "Wow64DisableWow64FsRedirection");
    BindFsRedirection(disable, disable != nullptr ? Lookup<FARPROC>("kernel32.dll", "Wow64RevertWow64FsRedirection")
                                                  : nullptr);
  }
  if (FsRedirection.disable != nullptr && FsRedirection.revert != nullptr)
    disabled = FsRedirection.disable(&oldValue) != FALSE;
}

void FsRedirectionGuard::Revert() {
  if (!disabled) return;
  disabled = false;
  FsRedirection.revert(oldValue);
}

LONG DeleteRegistryKey(HKEY key, const wchar_t* subkey, REGSAM view) {
  if (!RegistryDelete.bound) {
    RegistryDelete.delete_key_ex =
        Lookup<LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD)>("advapi32.dll", "RegDeleteKeyExW");
    RegistryDelete.bound = true;
  }
  if (RegistryDelete.delete_key_ex != nullptr) return RegistryDelete.delete_key_ex(key, subkey, view, 0);
  return LayerNT::Instance->RegDeleteKeyW(key, subkey);
}

}  // namespace Windows
