// The one object through which the runtime's Windows utility code calls its wide-character Windows functions.
//
// Every operation passes its arguments unchanged to the Windows function of the same name and returns its
// result; the thread's last error is left as that function set it. Twenty functions are not linked: their
// entry points are looked up at start-up in modules already mapped (Windows::LayerNTBound, which also holds
// the three narrow Toolhelp functions of the 32-bit narrow layer, Windows::Layer9x). A missing one
// fails with ERROR_PROC_NOT_FOUND, except for the four with a fallback: RegDeleteKeyExW deletes through
// RegDeleteKeyW (this object's own, so that a replacement is honoured), the two redirection functions answer
// FALSE and GetNativeSystemInfo asks GetSystemInfo.
//
//   Windows::LayerNT::Instance->RegOpenKeyExW(root, path, 0, KEY_READ, &key);
//
// Tests replace Instance with a subclass; callers never create or free a layer themselves. The 32-bit build
// makes a Windows::Layer9x (winex/layer_9x.h) in its place on the Windows 9x family.
#pragma once

#include <windows.h>

#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <wincred.h>
#include <winver.h>

// X(return type, name, (parameters), (arguments)) for each operation in slot order, slot 0 being the
// destructor.
#define WINDOWS_LAYER_NT_LINKED(X)                                                                           \
  X(ATOM, RegisterClassExW, (const WNDCLASSEXW* a), (a))                                                     \
  X(LRESULT, DefWindowProcW, (HWND a, UINT b, WPARAM c, LPARAM d), (a, b, c, d))                             \
  X(LONG, GetWindowLongW, (HWND a, int b), (a, b))                                                           \
  X(LONG, SetWindowLongW, (HWND a, int b, LONG c), (a, b, c))                                                \
  X(LRESULT, SendMessageW, (HWND a, UINT b, WPARAM c, LPARAM d), (a, b, c, d))                               \
  X(BOOL, SendNotifyMessageW, (HWND a, UINT b, WPARAM c, LPARAM d), (a, b, c, d))                            \
  X(BOOL, PostMessageW, (HWND a, UINT b, WPARAM c, LPARAM d), (a, b, c, d))                                  \
  X(HWND, CreateDialogIndirectParamW, (HINSTANCE a, LPCDLGTEMPLATEW b, HWND c, DLGPROC d, LPARAM e),         \
    (a, b, c, d, e))                                                                                         \
  X(BOOL, PeekMessageW, (LPMSG a, HWND b, UINT c, UINT d, UINT e), (a, b, c, d, e))                          \
  X(LRESULT, DispatchMessageW, (const MSG* a), (a))                                                          \
  X(UINT, RegisterClipboardFormatW, (LPCWSTR a), (a))                                                        \
  X(int, GetClipboardFormatNameW, (UINT a, LPWSTR b, int c), (a, b, c))                                      \
  X(BOOL, FindNextFileW, (HANDLE a, LPWIN32_FIND_DATAW b), (a, b))                                           \
  X(HANDLE, FindFirstFileW, (LPCWSTR a, LPWIN32_FIND_DATAW b), (a, b))                                       \
  X(DWORD, GetCurrentDirectoryW, (DWORD a, LPWSTR b), (a, b))                                                \
  X(BOOL, SetCurrentDirectoryW, (LPCWSTR a), (a))                                                            \
  X(HANDLE, CreateFileW, (LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g), \
    (a, b, c, d, e, f, g))                                                                                   \
  X(BOOL, AppendMenuW, (HMENU a, UINT b, UINT_PTR c, LPCWSTR d), (a, b, c, d))                               \
  X(BOOL, ModifyMenuW, (HMENU a, UINT b, UINT c, UINT_PTR d, LPCWSTR e), (a, b, c, d, e))                    \
  X(DWORD, FormatMessageW, (DWORD a, LPCVOID b, DWORD c, DWORD d, LPWSTR e, DWORD f, va_list * g),           \
    (a, b, c, d, e, f, g))                                                                                   \
  X(DWORD, GetTempPathW, (DWORD a, LPWSTR b), (a, b))                                                        \
  X(UINT, GetTempFileNameW, (LPCWSTR a, LPCWSTR b, UINT c, LPWSTR d), (a, b, c, d))                          \
  X(DWORD, GetLogicalDriveStringsW, (DWORD a, LPWSTR b), (a, b))                                             \
  X(UINT, GetDriveTypeW, (LPCWSTR a), (a))                                                                   \
  X(UINT, GetSystemDirectoryW, (LPWSTR a, UINT b), (a, b))                                                   \
  X(UINT, GetWindowsDirectoryW, (LPWSTR a, UINT b), (a, b))                                                  \
  X(DWORD, GetShortPathNameW, (LPCWSTR a, LPWSTR b, DWORD c), (a, b, c))                                     \
  X(BOOL, CreateDirectoryW, (LPCWSTR a, LPSECURITY_ATTRIBUTES b), (a, b))                                    \
  X(BOOL, RemoveDirectoryW, (LPCWSTR a), (a))                                                                \
  X(DWORD, GetFileAttributesW, (LPCWSTR a), (a))                                                             \
  X(BOOL, SetFileAttributesW, (LPCWSTR a, DWORD b), (a, b))                                                  \
  X(BOOL, DeleteFileW, (LPCWSTR a), (a))                                                                     \
  X(BOOL, CopyFileW, (LPCWSTR a, LPCWSTR b, BOOL c), (a, b, c))                                              \
  X(BOOL, MoveFileW, (LPCWSTR a, LPCWSTR b), (a, b))                                                         \
  X(BOOL, MoveFileExW, (LPCWSTR a, LPCWSTR b, DWORD c), (a, b, c))                                           \
  X(DWORD, GetFullPathNameW, (LPCWSTR a, DWORD b, LPWSTR c, LPWSTR * d), (a, b, c, d))                       \
  X(BOOL, SetWindowTextW, (HWND a, LPCWSTR b), (a, b))                                                       \
  X(void, OutputDebugStringW, (LPCWSTR a), (a))                                                              \
  X(LONG, RegOpenKeyExW, (HKEY a, LPCWSTR b, DWORD c, REGSAM d, PHKEY e), (a, b, c, d, e))                   \
  X(LONG, RegCreateKeyExW,                                                                                   \
    (HKEY a, LPCWSTR b, DWORD c, LPWSTR d, DWORD e, REGSAM f, LPSECURITY_ATTRIBUTES g, PHKEY h, LPDWORD i),  \
    (a, b, c, d, e, f, g, h, i))                                                                             \
  X(LONG, RegEnumKeyExW,                                                                                     \
    (HKEY a, DWORD b, LPWSTR c, LPDWORD d, LPDWORD e, LPWSTR f, LPDWORD g, PFILETIME h),                     \
    (a, b, c, d, e, f, g, h))                                                                                \
  X(LONG, RegEnumValueW, (HKEY a, DWORD b, LPWSTR c, LPDWORD d, LPDWORD e, LPDWORD f, LPBYTE g, LPDWORD h),  \
    (a, b, c, d, e, f, g, h))                                                                                \
  X(LONG, RegDeleteKeyW, (HKEY a, LPCWSTR b), (a, b))                                                        \
  X(LONG, RegSetValueExW, (HKEY a, LPCWSTR b, DWORD c, DWORD d, const BYTE* e, DWORD f), (a, b, c, d, e, f)) \
  X(LONG, RegQueryValueExW, (HKEY a, LPCWSTR b, LPDWORD c, LPDWORD d, LPBYTE e, LPDWORD f),                  \
    (a, b, c, d, e, f))                                                                                      \
  X(LONG, RegDeleteValueW, (HKEY a, LPCWSTR b), (a, b))                                                      \
  X(BOOL, SystemParametersInfoW, (UINT a, UINT b, PVOID c, UINT d), (a, b, c, d))                            \
  X(HFONT, CreateFontIndirectW, (const LOGFONTW* a), (a))                                                    \
  X(BOOL, GetTextMetricsW, (HDC a, LPTEXTMETRICW b), (a, b))                                                 \
  X(int, EnumFontFamiliesExW, (HDC a, LPLOGFONTW b, FONTENUMPROCW c, LPARAM d, DWORD e), (a, b, c, d, e))    \
  X(DWORD, ExpandEnvironmentStringsW, (LPCWSTR a, LPWSTR b, DWORD c), (a, b, c))                             \
  X(BOOL, GetOpenFileNameW, (LPOPENFILENAMEW a), (a))                                                        \
  X(BOOL, GetSaveFileNameW, (LPOPENFILENAMEW a), (a))                                                        \
  X(SHORT, VkKeyScanW, (WCHAR a), (a))                                                                       \
  X(SHORT, VkKeyScanExW, (WCHAR a, HKL b), (a, b))                                                           \
  X(BOOL, WinHelpW, (HWND a, LPCWSTR b, UINT c, ULONG_PTR d), (a, b, c, d))                                  \
  X(HMODULE, LoadLibraryW, (LPCWSTR a), (a))                                                                 \
  X(HMODULE, LoadLibraryExW, (LPCWSTR a, HANDLE b, DWORD c), (a, b, c))                                      \
  X(BOOL, CreateProcessW,                                                                                    \
    (LPCWSTR a, LPWSTR b, LPSECURITY_ATTRIBUTES c, LPSECURITY_ATTRIBUTES d, BOOL e, DWORD f, LPVOID g,       \
     LPCWSTR h, LPSTARTUPINFOW i, LPPROCESS_INFORMATION j),                                                  \
    (a, b, c, d, e, f, g, h, i, j))                                                                          \
  X(void, GetStartupInfoW, (LPSTARTUPINFOW a), (a))                                                          \
  X(BOOL, GetUserNameW, (LPWSTR a, LPDWORD b), (a, b))                                                       \
  X(BOOL, GetComputerNameW, (LPWSTR a, LPDWORD b), (a, b))                                                   \
  X(BOOL, SetComputerNameW, (LPCWSTR a), (a))                                                                \
  X(DWORD, GetModuleFileNameW, (HMODULE a, LPWSTR b, DWORD c), (a, b, c))                                    \
  X(int, GetLocaleInfoW, (LCID a, LCTYPE b, LPWSTR c, int d), (a, b, c, d))                                  \
  X(int, GetTimeFormatW, (LCID a, DWORD b, const SYSTEMTIME* c, LPCWSTR d, LPWSTR e, int f),                 \
    (a, b, c, d, e, f))                                                                                      \
  X(int, GetDateFormatW, (LCID a, DWORD b, const SYSTEMTIME* c, LPCWSTR d, LPWSTR e, int f),                 \
    (a, b, c, d, e, f))                                                                                      \
  X(int, GetNumberFormatW, (LCID a, DWORD b, LPCWSTR c, const NUMBERFMTW* d, LPWSTR e, int f),               \
    (a, b, c, d, e, f))                                                                                      \
  X(HINSTANCE, ShellExecuteW, (HWND a, LPCWSTR b, LPCWSTR c, LPCWSTR d, LPCWSTR e, INT f),                   \
    (a, b, c, d, e, f))                                                                                      \
  X(BOOL, ShellExecuteExW, (SHELLEXECUTEINFOW * a), (a))

// X(module, return type, name, (parameters), (arguments)): the bound operations without a fallback.
#define WINDOWS_LAYER_NT_BOUND(X)                                                                       \
  X("shell32", DWORD_PTR, SHGetFileInfoW, (LPCWSTR a, DWORD b, SHFILEINFOW * c, UINT d, UINT e),        \
    (a, b, c, d, e))                                                                                    \
  X("shell32", BOOL, SHGetPathFromIDListW, (PCIDLIST_ABSOLUTE a, LPWSTR b), (a, b))                     \
  X("shell32", BOOL, Shell_NotifyIconW, (DWORD a, PNOTIFYICONDATAW b), (a, b))                          \
  X("kernel32", BOOL, Process32FirstW, (HANDLE a, LPPROCESSENTRY32W b), (a, b))                         \
  X("kernel32", BOOL, Process32NextW, (HANDLE a, LPPROCESSENTRY32W b), (a, b))                          \
  X("kernel32", BOOL, Module32FirstW, (HANDLE a, LPMODULEENTRY32W b), (a, b))                           \
  X("version", DWORD, GetFileVersionInfoSizeW, (LPCWSTR a, LPDWORD b), (a, b))                          \
  X("version", BOOL, GetFileVersionInfoW, (LPCWSTR a, DWORD b, DWORD c, LPVOID d), (a, b, c, d))        \
  X("version", BOOL, VerQueryValueW, (LPCVOID a, LPCWSTR b, LPVOID * c, PUINT d), (a, b, c, d))         \
  X("advapi32", BOOL, CredWriteW, (PCREDENTIALW a, DWORD b), (a, b))                                    \
  X("advapi32", BOOL, CredReadW, (LPCWSTR a, DWORD b, DWORD c, PCREDENTIALW * d), (a, b, c, d))         \
  X("advapi32", BOOL, CredDeleteW, (LPCWSTR a, DWORD b, DWORD c), (a, b, c))                            \
  X("advapi32", void, CredFree, (PVOID a), (a))                                                         \
  X("advapi32", BOOL, CredEnumerateW, (LPCWSTR a, DWORD b, DWORD * c, PCREDENTIALW * *d), (a, b, c, d)) \
  X("advapi32", BOOL, CredMarshalCredentialW, (CRED_MARSHAL_TYPE a, PVOID b, LPWSTR * c), (a, b, c))    \
  X("advapi32", BOOL, CredUnmarshalCredentialW, (LPCWSTR a, PCRED_MARSHAL_TYPE b, PVOID * c), (a, b, c))

#define WINDOWS_LAYER_NT_LINKED_TAIL(X)                                                            \
  X(BOOL, WriteConsoleW, (HANDLE a, const VOID* b, DWORD c, LPDWORD d, LPVOID e), (a, b, c, d, e)) \
  X(DWORD, GetEnvironmentVariableW, (LPCWSTR a, LPWSTR b, DWORD c), (a, b, c))                     \
  X(BOOL, SetEnvironmentVariableW, (LPCWSTR a, LPCWSTR b), (a, b))

// The bound operations with a fallback.
#define WINDOWS_LAYER_NT_FALLBACK(X)                                                         \
  X("advapi32", LONG, RegDeleteKeyExW, (HKEY a, LPCWSTR b, REGSAM c, DWORD d), (a, b, c, d)) \
  X("kernel32", BOOL, Wow64DisableWow64FsRedirection, (PVOID * a), (a))                      \
  X("kernel32", BOOL, Wow64RevertWow64FsRedirection, (PVOID a), (a))                         \
  X("kernel32", void, GetNativeSystemInfo, (LPSYSTEM_INFO a), (a))

namespace Windows {

// The version query that tells the Windows 9x family (top bit set) from NT; ::GetVersion unless a test
// answers for it.
extern DWORD(WINAPI* VersionQuery)();
// True on the Windows 9x family, as VersionQuery answers now.
bool IsWindows9xFamily();

// The entry points of the bound operations: null where the module was not mapped at start-up or lacks the
// name. Written once by the start-up initialisers; tests may clear one to reach the missing-function path.
namespace LayerNTBound {
#define WINDOWS_LAYER_NT_POINTER(module, ret, name, params, args) extern ret(WINAPI* name) params;
WINDOWS_LAYER_NT_BOUND(WINDOWS_LAYER_NT_POINTER)
WINDOWS_LAYER_NT_FALLBACK(WINDOWS_LAYER_NT_POINTER)
#undef WINDOWS_LAYER_NT_POINTER
// The narrow Toolhelp functions "Process32First", "Process32Next" and "Module32First" of "kernel32", which
// only the narrow layer calls (tlhelp32.h maps their names to the wide ones).
extern BOOL(WINAPI* NarrowProcess32First)(HANDLE, tagPROCESSENTRY32*);
extern BOOL(WINAPI* NarrowProcess32Next)(HANDLE, tagPROCESSENTRY32*);
extern BOOL(WINAPI* NarrowModule32First)(HANDLE, tagMODULEENTRY32*);
}  // namespace LayerNTBound

class LayerNT {
 public:
  // The process's layer: made before main, deleted at exit (then null).
  static LayerNT* Instance;

  virtual ~LayerNT();

#define WINDOWS_LAYER_NT_DECLARE(ret, name, params, args) virtual ret name params;
#define WINDOWS_LAYER_NT_DECLARE_BOUND(module, ret, name, params, args) virtual ret name params;
  WINDOWS_LAYER_NT_LINKED(WINDOWS_LAYER_NT_DECLARE)
  WINDOWS_LAYER_NT_BOUND(WINDOWS_LAYER_NT_DECLARE_BOUND)
  WINDOWS_LAYER_NT_LINKED_TAIL(WINDOWS_LAYER_NT_DECLARE)
  WINDOWS_LAYER_NT_FALLBACK(WINDOWS_LAYER_NT_DECLARE_BOUND)
#undef WINDOWS_LAYER_NT_DECLARE
#undef WINDOWS_LAYER_NT_DECLARE_BOUND
};

// The layer for this system: a Windows::Layer9x in the 32-bit build when VersionQuery answers 9x, else a
// LayerNT; null when it cannot be allocated. Instance is made by it during static initialisation.
LayerNT* MakeLayer() noexcept;
// Deletes Instance (when set) and leaves it null; run at unload.
void DeleteLayer() noexcept;

}  // namespace Windows
