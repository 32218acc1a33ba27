// The imaging shell-extension component: the three in-process COM classes of the 64-bit library
// "nubrett64.dll" (one of them a browsable shell folder) registered under HKEY_CLASSES_ROOT in the 64-bit
// view, and removed again. Older-style actions: "TAVRIX:" lines, results 0 or 1603.
//
//   UINT result = Imager::NubrettPrepn(install);     // immediate: the library's installed path
//   result = Imager::NubrettInstall(install);        // deferred: the classes, the category, the AppID
#pragma once

#include <windows.h>

#include <msi.h>

namespace Imager {

inline constexpr GUID kNubrettFamily = {
    0x920F8DE0, 0x2B6D, 0x4325, {0x83, 0x63, 0x0A, 0x64, 0x27, 0x0A, 0xDE, 0x08}};
inline constexpr wchar_t kNubrettPathProperty[] = L"Dll64Path";
inline constexpr wchar_t kNubrettFile[] = L"nubrett64.dll";
inline constexpr const wchar_t* kNubrettClasses[] = {L"{C539A15A-3AF9-4c92-B771-50CB78F5C751}",
                                                     L"{C539A15D-3AF9-4c92-B771-50CB78F5C751}",
                                                     L"{C539A15B-3AF9-4c92-B771-50CB78F5C751}"};
inline constexpr wchar_t kNubrettFolderClass[] = L"{C539A15B-3AF9-4c92-B771-50CB78F5C751}";
inline constexpr wchar_t kNubrettCategory[] = L"{00021490-0000-0000-C000-000000000046}";
inline constexpr wchar_t kNubrettAppIdKey[] = L"AppID\\{C4E69DB9-E094-483e-B922-E7ADE65FB497}";
inline constexpr DWORD kNubrettFolderAttributes = 0xA0000000;  // SFGAO_HASSUBFOLDER | SFGAO_FOLDER

UINT NubrettPrepn(MSIHANDLE install);
UINT NubrettInstall(MSIHANDLE install);
UINT NubrettUninstall(MSIHANDLE install);

namespace detail {
// The narrow value writer ("ThreadingModel"), replaceable by tests.
struct NarrowRegistryCalls {
  LONG(WINAPI* set_value)(HKEY, LPCSTR, DWORD, DWORD, const BYTE*, DWORD);
};
extern NarrowRegistryCalls g_narrow_registry_calls;
}  // namespace detail

}  // namespace Imager
