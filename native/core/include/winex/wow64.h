// What a 32-bit process needs on 64-bit Windows: file-system redirection switched off around one native file
// operation, and key deletion in a chosen registry view.
//
//   {
//     Windows::FsRedirectionGuard guard;   // this thread sees the native system folder
//     ::CreateFileW(L"C:\\Windows\\System32\\x", ...);
//   }                                      // redirection back as it was, also on an exception
//
// On 32-bit Windows and on the Windows 9x family the redirection functions are absent and a guard does
// nothing; a system with the disable function but no revert function is taken as having neither.
#pragma once

#include <windows.h>

namespace Windows {

class FsRedirectionGuard {
 public:
  FsRedirectionGuard();
  ~FsRedirectionGuard() { Revert(); }
  FsRedirectionGuard(const FsRedirectionGuard&) = delete;
  FsRedirectionGuard& operator=(const FsRedirectionGuard&) = delete;

  // Switches redirection back when this guard switched it off; the guard does nothing afterwards.
  void Revert();

  bool disabled = false;
  PVOID oldValue = nullptr;
};

// The redirection functions the guards use, looked up in kernel32.dll on the first guard's construction (both
// or none). Tests may set them, bound, before that.
struct FsRedirectionCalls {
  bool bound = false;
  BOOL(WINAPI* disable)(PVOID*) = nullptr;
  BOOL(WINAPI* revert)(PVOID) = nullptr;
};
namespace detail {
extern FsRedirectionCalls g_fs_redirection_calls;
}  // namespace detail
// Binds the guards' functions from what the lookup found: both, or none when either is missing.
void BindFsRedirection(FARPROC disable, FARPROC revert);

// RegDeleteKeyExW with the view bits (KEY_WOW64_64KEY or KEY_WOW64_32KEY) where advapi32.dll has it, else
// the layer's RegDeleteKeyW; the Windows error code, 0 on success.
LONG DeleteRegistryKey(HKEY key, const wchar_t* subkey, REGSAM view);

// The function DeleteRegistryKey calls when set, looked up on its first call; tests may set it, bound, to
// null for the fallback.
struct RegistryDeleteCalls {
  bool bound = false;
  LONG(WINAPI* delete_key_ex)(HKEY, LPCWSTR, REGSAM, DWORD) = nullptr;
};
namespace detail {
extern RegistryDeleteCalls g_registry_delete_calls;
}  // namespace detail

}  // namespace Windows
