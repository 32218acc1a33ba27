// The custom-action data set-up and clean-up of brovin: CADataInit (immediate) opens the store, copies the
// product's properties into its nil-GUID branch and hands the store file to the commit and rollback actions
// CADataDoneCommitCA and CADataDoneRollbackCA, whose code, CADataDone, deletes it.
//
//   UINT result = Tavrix::CADataInit(install);   // 0, or 1603 with the store deleted
#pragma once

#include <windows.h>

#include <msi.h>

namespace Tavrix {

// The properties CADataInit copies, in order.
inline constexpr const wchar_t* kCADataProperties[] = {
    L"Manufacturer", L"ProductCode", L"ProductName", L"ProductShortName", L"SourceDir", L"ZIP_DIR",
    L"ALLUSERS", L"ENABLE_COMMON_ERRORS", L"CURRENT_LANGUAGE", L"MsiHiddenProperties"};
inline constexpr wchar_t kCommitProperty[] = L"CADataDoneCommitCA";
inline constexpr wchar_t kRollbackProperty[] = L"CADataDoneRollbackCA";

UINT CADataInit(MSIHANDLE install);
// Always 0.
UINT CADataDone(MSIHANDLE install);

}  // namespace Tavrix
