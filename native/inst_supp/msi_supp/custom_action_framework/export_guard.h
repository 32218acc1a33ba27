// The frame of every export that is not a framework export: no exception leaves it. What the body lets escape
// is written to the installer log as one line, "<label>: unexpected exception: <text>", and the export
// answers its failure result. The label is the export's name, behind the action family's own prefix where it
// has one.
//
//   CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiTrayMonitorStart, ::TrayMonitor::Start)
//   extern "C" UINT WINAPI CADataDone(MSIHANDLE install) {
//     return CustomActionFramework::RunGuardedExport(install, L"TAVRIX:CADataDone", ERROR_SUCCESS,
//                                                    Tavrix::CADataDone);
//   }
#pragma once

#include <windows.h>

#include <msi.h>

namespace CustomActionFramework {

using ExportBody = UINT (*)(MSIHANDLE install);

// The body's result, or failure once it has thrown.
UINT RunGuardedExport(MSIHANDLE install, const wchar_t* label, UINT failure, ExportBody body) noexcept;

}  // namespace CustomActionFramework

// Defines the export `name` (listed in the library's .def file) over a body that answers the installer
// result.
#define CUSTOM_ACTION_FRAMEWORK_FORWARD(name, body)                                                      \
  extern "C" UINT __stdcall name(MSIHANDLE install) {                                                    \
    return ::CustomActionFramework::RunGuardedExport(install, L## #name, ERROR_INSTALL_FAILURE, (body)); \
  }

// The same over a body that also takes which of its runs this is.
#define CUSTOM_ACTION_FRAMEWORK_FORWARD_WITH(name, body, argument)            \
  extern "C" UINT __stdcall name(MSIHANDLE install) {                         \
    return ::CustomActionFramework::RunGuardedExport(                         \
        install, L## #name, ERROR_INSTALL_FAILURE,                            \
        [](MSIHANDLE handle) -> UINT { return (body)(handle, (argument)); }); \
  }
