// fennik_proxy: the cache folder of the custom-action library (the temporary folder followed by the product
// code), the cache's creation from the package's Binary table and its removal, and the forwarding of each
// custom action to the library's entry of the same name, loaded from that folder for the one call.
//
//   extern "C" UINT __stdcall StartServices(MSIHANDLE install) {
//     return FennikProxy::ForwardCustomAction(install, "fennik", "StartServices");
//   }
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>
#include <string>

#include "file/windows/win32_dir.h"

namespace FennikProxy {

inline constexpr UINT kInstallFailure = ERROR_INSTALL_FAILURE;

// The system calls on the cache folder that a test answers in place of a machine that keeps no owners, access
// lists or reparse points.
struct FolderCalls {
  DWORD (*attributes)(const wchar_t* path);
  // The folder's owner into *owner (inside *descriptor, which the caller LocalFree's); a Windows error.
  DWORD (*owner)(const wchar_t* path, PSID* owner, PSECURITY_DESCRIPTOR* descriptor);
  BOOL (*create_directory)(const wchar_t* path, SECURITY_ATTRIBUTES* security);
};
// The calls in use; the real ones unless a test set others.
namespace detail {
extern FolderCalls g_folder_calls;
}  // namespace detail

// Empty when the product code cannot be read or is empty, or the temporary folder does not fit 260
// characters.
std::wstring GetCacheFolderPath(MSIHANDLE install);

// The folder when it may be loaded from: no reparse point, owned by the caller, SYSTEM or Administrators.
// Otherwise false, after one installer-log line with the folder and the reason.
bool IsTrustedCacheFolder(MSIHANDLE install, const std::wstring& folder);

// <folder>\<library>.dll by its full path, its imports from that folder and the system folder only; null when
// the folder is not trusted or the library does not load.
HMODULE LoadFromCacheFolder(MSIHANDLE install, const char* library);

// The entry's own result, or 1603 when the proxy fails; never throws.
UINT ForwardCustomAction(MSIHANDLE install, const char* library, const char* entry) noexcept;

// The cache steps.
std::unique_ptr<rio_dir> OpenCacheFolder(MSIHANDLE install);
UINT CreateCacheFolder(MSIHANDLE install);
UINT ExtractToCacheFolder(MSIHANDLE install, const char* name);
bool ExtractBinaryToCacheFile(MSIHANDLE install, rio_dir& folder, const char* name);
UINT DeleteCacheFolder(MSIHANDLE install);

// 0 when the folder was made anew and the five libraries written, else 1603; never throws. What stood at the
// folder's place before, and the cache at its removal, go relative to open handles
// (Common::RemoveTreeUnfollowed): a link there or in it is removed as the link, never entered.
UINT CreateCustomActionsCache(MSIHANDLE install) noexcept;
// Always 0.
UINT RemoveCustomActionsCache(MSIHANDLE install) noexcept;

}  // namespace FennikProxy
