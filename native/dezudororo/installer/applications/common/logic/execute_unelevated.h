// Opening a program, document or address with the interactive user's rights instead of the uninstaller's:
// the desktop shell is asked to open it through its automation objects, so what starts is the shell's child.
// Call it on a window thread with COM initialised (single-threaded apartment).
//
//   HalbrinInstaller::ExecuteUnelevated(L"https://example.test/help", L"", L"");
#pragma once

#include <windows.h>

#include <exdisp.h>
#include <servprov.h>
#include <shldisp.h>
#include <shobjidl.h>

#include <cstdint>
#include <string>

namespace HalbrinInstaller {

// "Failed to open the application.", over the HRESULT of the step that failed.
inline constexpr std::uint32_t kOpenApplicationErrorCode = 0x00627579;

// Returns once the shell has accepted the request; throws kOpenApplicationErrorCode when any step of the
// conversation fails or gives no object, std::bad_alloc when a text cannot be copied.
void ExecuteUnelevated(const std::wstring& file, const std::wstring& parameters, const std::wstring& directory);

namespace detail {
// The shell conversation, one entry per step; tests replace entries. ExecuteUnelevated releases every
// object a step gives (through its IUnknown) and calls nothing else on it.
struct ShellCalls {
  HRESULT (*create_shell_windows)(IShellWindows** windows);
  // FindWindowSW for the desktop (CSIDL_DESKTOP, SWC_DESKTOP, SWFO_NEEDDISPATCH).
  HRESULT (*find_desktop)(IShellWindows* windows, IDispatch** desktop);
  HRESULT (*query_interface)(IUnknown* object, REFIID iid, void** result);
  HRESULT (*query_top_level_browser)(IServiceProvider* provider, IShellBrowser** browser);
  HRESULT (*query_active_view)(IShellBrowser* browser, IShellView** view);
  HRESULT (*get_background)(IShellView* view, IDispatch** background);
  HRESULT (*get_application)(IShellFolderViewDual* folder_view, IDispatch** application);
  HRESULT (*shell_execute)(IShellDispatch2* shell, BSTR file, VARIANT parameters, VARIANT directory,
                           VARIANT operation, VARIANT show);
};
extern ShellCalls g_shell_calls;
}  // namespace detail

}  // namespace HalbrinInstaller
