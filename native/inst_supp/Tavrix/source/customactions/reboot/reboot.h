// brovin's actions at the end of an installation:
// - CustomViewReadme: README_CONTENT into TempFolder + "readme.txt" (the ANSI code page), opened in the
//   system's notepad.exe without waiting;
// - HandleReboot: a reboot that earlier actions asked for becomes the installer's own, with the marker
//   "QuenlorRebootNeeded0" = "1" in HKLM\Software\<Manufacturer>\InstallReboot (volatile; RunOnce on 9x).
// Both answer 0; file, process and registry calls go through Windows::LayerNT::Instance.
#pragma once

#include <windows.h>

#include <msi.h>

#include <string>

namespace Tavrix {

UINT CustomViewReadme(MSIHANDLE install);
UINT HandleReboot(MSIHANDLE install);

// The editor's command line: the system folder's notepad.exe and the file, each in double quotes.
std::wstring ReadmeCommandLine(const std::wstring& path);

inline constexpr wchar_t kRebootMarkerValue[] = L"QuenlorRebootNeeded0";

}  // namespace Tavrix
