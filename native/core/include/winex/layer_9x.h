// The narrow twin of the NT call layer, for the Windows 9x family (32-bit build only).
//
// Each operation converts the wide texts and records it is given to the system ANSI code page, calls the
// narrow ("A") function and widens what comes back, so that callers see the wide function's behaviour:
//
//   Windows::Layer9x layer;
//   layer.RegSetValueExW(key, L"name", 0, REG_SZ, data, bytes);  // stored as a narrow text
//
// Its exceptions to plain conversion: the caller's length in RegEnumKeyExW is a byte count; RegQueryValueExW
// converts string data only when the type pointer names a string type on entry; FormatMessageW supports the
// allocating form alone and no FORMAT_MESSAGE_FROM_STRING; MoveFileExW is not available (FALSE, error 120).
// The destructor, the credential operations, Shell_NotifyIconW, RegDeleteKeyExW, the two redirection
// operations and GetNativeSystemInfo are the NT layer's.
#pragma once

#include "winex/layer_nt.h"

namespace Windows {

class Layer9x : public LayerNT {
 public:
#define WINDOWS_LAYER_9X_DECLARE(ret, name, params, args) ret name params override;
  WINDOWS_LAYER_NT_LINKED(WINDOWS_LAYER_9X_DECLARE)
  WINDOWS_LAYER_NT_LINKED_TAIL(WINDOWS_LAYER_9X_DECLARE)
#undef WINDOWS_LAYER_9X_DECLARE
  DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags) override;
  BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) override;
  BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) override;
  BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) override;
  BOOL Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) override;
  DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) override;
  BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data) override;
  BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* value, PUINT length) override;
};

}  // namespace Windows
