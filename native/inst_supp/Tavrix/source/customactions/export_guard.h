// The frame of brovin's exports: no exception leaves one. What an action lets escape is written as one line
// in the action's log style, "TAVRIX:<export>: unexpected exception: <text>" (the older actions) or
// "<export>: unexpected exception: <text>" (the traced ones), and the export answers its failure result
// (1603, or 0 for an action that never fails).
//
//   extern "C" UINT WINAPI CADataInit(MSIHANDLE install) {
//     return Tavrix::RunTavrixExport(install, L"CADataInit", ERROR_INSTALL_FAILURE, Tavrix::CADataInit);
//   }
#pragma once

#include <windows.h>

#include <msi.h>

namespace Tavrix {

using ActionBody = UINT (*)(MSIHANDLE install);

UINT RunTavrixExport(MSIHANDLE install, const wchar_t* name, UINT failure, ActionBody action) noexcept;
UINT RunTracedExport(MSIHANDLE install, const wchar_t* name, UINT failure, ActionBody action) noexcept;

}  // namespace Tavrix
