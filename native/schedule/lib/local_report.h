// The local text report's frame: the sections of ScheduleCreateLocalReport in their order over a session of
// its own, and the installed and started answers of the service setup, replaceable so that every answer can
// be shown without installing the service.
#pragma once

#include <cstdint>
#include <string>

#include "schedule/lib/report_printer.h"

namespace SchedulerVer3 {

struct ReportSetupCalls {
  int (*CheckAccess)();
  int (*IsInstalled)(const wchar_t* program_path, const wchar_t* helper_path, const wchar_t* description,
                     int relaxed);
  int (*IsStarted)(int service_only);
};
namespace detail {
extern ReportSetupCalls g_report_setup_calls;
}  // namespace detail

// The scheduler service's program and its helper: the common program files folder (else the registry's
// "CommonFilesDir"), the maker's and the service's folders, at most 259 characters each.
std::wstring ServiceProgramPath();
std::wstring HelperProgramPath();

// "Computer OS: ..." and, for Windows or a known version, "WinVer: ..." with the build from bits 16 to 30.
void PlatformLines(SchedulerUtilities::Printer& printer, std::uint32_t os_kind, std::uint32_t version);

// The report body over a connected session.
void WriteLocalReport(SchedulerUtilities::Printer& printer, ScheduleSession** slot);

}  // namespace SchedulerVer3
