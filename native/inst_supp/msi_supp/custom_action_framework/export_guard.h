// The frame of every export that is not a framework export: no exception leaves it. What the body lets escape
// is written to the installer log as one line, "<label>: unexpected exception: <text>", and the export answers
// its failure result. The label is the export's name, behind the action family's own prefix where it has one.
// The export tables (native/fennik/exports.table, native/brovin/exports.table) write these macro lines:
//
//   CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiTrayMonitorStart, ::TrayMonitor::Start)
//   CUSTOM_ACTION_FRAMEWORK_GUARDED(CADataDone, L"TAVRIX:CADataDone", ERROR_SUCCESS, ::Tavrix::CADataDone)
#pragma once

#include <windows.h>

#include <msi.h>

namespace CustomActionFramework {

using ExportBody = UINT (*)(MSIHANDLE install);

// The body's result, or failure once it has thrown.
UINT RunGuardedExport(MSIHANDLE install, const wchar_t* label, UINT failure, ExportBody body) noexcept;

// Inside a catch block: the guard's line "<label>: unexpected exception: <text>" for the exception being handled,
// for a body that answers its own result whatever it caught.
void LogUnexpectedException(MSIHANDLE install, const wchar_t* label) noexcept;

}  // namespace CustomActionFramework

// Defines the export `name` (listed in the library's .def file) over a body that answers the installer result;
// a throw is written behind `label` and answers `failure`.
#define CUSTOM_ACTION_FRAMEWORK_GUARDED(name, label, failure, body)                    \
  extern "C" UINT __stdcall name(MSIHANDLE install) {                                 \
    return ::CustomActionFramework::RunGuardedExport(install, label, failure, (body)); \
  }

// The export `name` over its body, labelled with its own name, 1603 on a throw.
#define CUSTOM_ACTION_FRAMEWORK_FORWARD(name, body) \
  CUSTOM_ACTION_FRAMEWORK_GUARDED(name, L## #name, ERROR_INSTALL_FAILURE, body)

// The same over a body that also takes which of its runs this is.
#define CUSTOM_ACTION_FRAMEWORK_FORWARD_WITH(name, body, argument) \
  CUSTOM_ACTION_FRAMEWORK_GUARDED(name, L## #name, ERROR_INSTALL_FAILURE,   \
                                  [](MSIHANDLE handle) -> UINT { return (body)(handle, (argument)); })

// An export with nothing to do: 0 for any handle.
#define CUSTOM_ACTION_FRAMEWORK_NO_WORK(name)  \
  extern "C" UINT __stdcall name(MSIHANDLE) { \
    return ERROR_SUCCESS;                     \
  }
