// The four msi.dll entries of a package run, bound at their first call by ordinal (the ordinals Windows
// Installer has always given them, which Wine's msi.dll keeps).
#pragma once

#include <windows.h>

#include <msi.h>

namespace DezudororoInstaller::Msi {

inline constexpr unsigned kMsiEnableLogWOrdinal = 169;
inline constexpr unsigned kMsiInstallProductWOrdinal = 88;
inline constexpr unsigned kMsiSetExternalUIWOrdinal = 137;
inline constexpr unsigned kMsiSetInternalUIOrdinal = 141;

INSTALLUILEVEL WINAPI MsiSetInternalUIByOrdinal(INSTALLUILEVEL level, HWND* window);
INSTALLUI_HANDLERW WINAPI MsiSetExternalUIByOrdinal(INSTALLUI_HANDLERW handler, DWORD filter, LPVOID context);
UINT WINAPI MsiEnableLogByOrdinal(DWORD mode, LPCWSTR path, DWORD attributes);
UINT WINAPI MsiInstallProductByOrdinal(LPCWSTR package, LPCWSTR command_line);

}  // namespace DezudororoInstaller::Msi
