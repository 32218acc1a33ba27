#include "inst_supp/msi_supp/installation/installer_entries.h"

#include "winex/delay_load.h"

namespace DezudororoInstaller::Msi {
namespace {

Windows::DelayLoad::Library g_msi("msi.dll");

}  // namespace

WINDOWS_DELAY_IMPORT(g_msi, kMsiSetInternalUIOrdinal, INSTALLUILEVEL, WINAPI, MsiSetInternalUIByOrdinal,
                     (INSTALLUILEVEL level, HWND* window), (level, window))
WINDOWS_DELAY_IMPORT(g_msi, kMsiSetExternalUIWOrdinal, INSTALLUI_HANDLERW, WINAPI, MsiSetExternalUIByOrdinal,
                     (INSTALLUI_HANDLERW handler, DWORD filter, LPVOID context), (handler, filter, context))
WINDOWS_DELAY_IMPORT(g_msi, kMsiEnableLogWOrdinal, UINT, WINAPI, MsiEnableLogByOrdinal,
                     (DWORD mode, LPCWSTR path, DWORD attributes), (mode, path, attributes))
WINDOWS_DELAY_IMPORT(g_msi, kMsiInstallProductWOrdinal, UINT, WINAPI, MsiInstallProductByOrdinal,
                     (LPCWSTR package, LPCWSTR command_line), (package, command_line))

}  // namespace DezudororoInstaller::Msi
