// The disk-zone upgrade program run: the program packed in this module's archive is extracted into a folder
// made for the run, started once without arguments and waited for up to two minutes, then deleted (at the
// next restart when it still runs); the maker's marker value is deleted afterwards. Nothing of it fails the
// installation.
//
//   UINT result = Imager::MsiDeleteTesslorn(install);   // always 0
#pragma once

#include <windows.h>

#include <msi.h>

namespace Imager {

inline constexpr wchar_t kTesslornMarkerKey[] = L"SOFTWARE\\Quenlor";
inline constexpr wchar_t kTesslornMarkerValue[] = L"{C33E12B8-E154-4226-B84D-05B9E506CDAC}";
inline constexpr DWORD kTesslornUpgradeWait = 120000;

// 1603 when the program cannot be provided; else GetLastError of a failed start or wait, 258 after the time
// out (the program is left running), or its exit code.
UINT RunTesslornUpgradeHelper(MSIHANDLE install);
UINT MsiDeleteTesslorn(MSIHANDLE install);

namespace detail {
// The name of the program's string resource and the wait, replaceable by tests.
extern const char* g_upgrade_name_resource;
extern DWORD g_upgrade_wait;
}  // namespace detail

}  // namespace Imager
