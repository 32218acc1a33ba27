#include "schedule/lib/local_report.h"

#include <windows.h>

#include <shlobj.h>

#include <ctime>

#include "schedule/lib/error_info.h"
#include "schedule/lib/network_diagnostics.h"
#include "schedule/lib/task_dump.h"
#include "schedule/schedule_report_api.h"
#include "schedule/schedule_setup_api.h"
#include "schedule_messages/message_keys.h"

namespace SchedulerVer3 {
namespace {

using SchedulerUtilities::DateTimeText;
using SchedulerUtilities::ErrorLine;
using SchedulerUtilities::NarrowUnits;
using SchedulerUtilities::Printer;

constexpr std::size_t kPathUnits = 260;
constexpr std::uint64_t kFirstTaskOfAllUsers = 0xFFFFFFFF00000000ull;
constexpr std::uint32_t kProductCount = 32;
constexpr std::uint32_t kWindowsOsKind = 2;

using CallError = SchedulerUtilities::OwnedErrorInfo;
using UserGetter = int (*)(ScheduleSession**, wchar_t*, ScheduleErrorInfo*, std::uint32_t);

// The user's name or SID; on failure the error line and no text.
bool UserText(Printer& printer, ScheduleSession** slot, UserGetter getter, std::uint32_t user,
              const char* error_label, std::string& text) {
  CallError error;
  wchar_t units[256];
  if (!getter(slot, units, &error.info, user)) {
    ErrorLine(printer, error_label, error.info);
    return false;
  }
  text = NarrowUnits(units, 256);
  return true;
}

std::wstring CommonFilesFolder() {
  wchar_t folder[MAX_PATH] = L"";
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return folder;
  }
  wchar_t value[MAX_PATH] = L"";
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"CommonFilesDir",
                   RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return std::wstring();
  }
  return value;
}

std::wstring ProgramPath(const wchar_t* file) {
  std::wstring path = CommonFilesFolder() + L"\\" +
                      reinterpret_cast<const wchar_t*>(CatalogueText(::Schedule::Msg::ProductDisplayName / 4)) + L"\\" +
                      reinterpret_cast<const wchar_t*>(CatalogueText(::Schedule::Msg::ServiceShortName / 4)) + L"\\" +
                      file;
  if (path.size() > kPathUnits - 1) path.resize(kPathUnits - 1);
  return path;
}

void Heading(Printer& printer, const char* rule, const char* title) {
  printer.PutLine(rule);
  printer.PutLine(title);
  printer.PutLine(rule);
}

std::string Narrowed(const std::wstring& text) { return NarrowUnits(text.c_str(), text.size()); }

void ServiceSection(Printer& printer) {
  Heading(printer, "-------", "Service");
  const std::wstring program = ServiceProgramPath(), helper = HelperProgramPath();
  const wchar_t* description = reinterpret_cast<const wchar_t*>(CatalogueText(::Schedule::Msg::ServiceDescription / 4));
  const char* installed = "No";
  if (!detail::g_report_setup_calls.CheckAccess()) {
    installed = "Access denied";
  } else if (detail::g_report_setup_calls.IsInstalled(program.c_str(), helper.c_str(), description, 0)) {
    installed = "Yes";
  } else if (detail::g_report_setup_calls.IsInstalled(program.c_str(), helper.c_str(), description, 1)) {
    installed = "Relaxed";
  }
  printer.PrintLine("Installed: %s", installed);
  const char* started = detail::g_report_setup_calls.IsStarted(1)   ? "Yes"
                        : detail::g_report_setup_calls.IsStarted(0) ? "Relaxed"
                                                                    : "No";
  printer.PrintLine("Started: %s", started);
}

void PlatformSection(Printer& printer, ScheduleSession** slot) {
  Heading(printer, "--------", "Platform");
  std::uint32_t os = 0, version = 0;
  ScheduleGetComputerOS(slot, &os, nullptr);
  ScheduleGetWinVer(slot, &version, nullptr);
  PlatformLines(printer, os, version);
}

}  // namespace

void PlatformLines(Printer& printer, std::uint32_t os, std::uint32_t version) {
  printer.PrintLine("Computer OS: %lu (%s)", static_cast<unsigned long>(os), OsKindName(os));
  if (os == kWindowsOsKind || version != 0) {
    printer.PrintLine("WinVer: 0x%lX (%lu.%lu build %lu)", static_cast<unsigned long>(version),
                      static_cast<unsigned long>(version & 0xFF), static_cast<unsigned long>((version >> 8) & 0xFF),
                      static_cast<unsigned long>((version >> 16) & 0x7FFF));
  }
}

namespace {

void BuildsSection(Printer& printer, ScheduleSession** slot) {
  Heading(printer, "------", "Builds");
  std::uint32_t build = 0;
  if (!ScheduleGetLibBuild(slot, &build, nullptr)) build = 0;
  printer.PrintLine("Library build: %lu", static_cast<unsigned long>(build));
  CallError error;
  ScheduleServiceStatus status{};
  if (ScheduleGetServiceStatus(slot, &status, &error.info)) {
    printer.PrintLine("Service build: %lu", static_cast<unsigned long>(status.service_build));
  } else {
    ErrorLine(printer, "Error", error.info);
  }
}

void TokenSection(Printer& printer) {
  Heading(printer, "--------", "Token");
  printer.PutLine(Narrowed(TokenPrivilegesText(nullptr)).c_str());
  printer.PutLine(Narrowed(TokenGroupsText(nullptr)).c_str());
}

void CurrentsSection(Printer& printer, ScheduleSession** slot) {
  Heading(printer, "--------", "Currents");
  std::string text;
  if (UserText(printer, slot, ScheduleGetUserName, 0, "Unable to get user name", text)) {
    printer.PrintLine("User name: %s", text.c_str());
  }
  if (UserText(printer, slot, ScheduleGetUserSid, 0, "Unable to get user SID", text)) {
    printer.PrintLine("User SID: %s", text.c_str());
  }
  {
    CallError error;
    ScheduleDateTime now{};
    if (ScheduleGetCurTime(slot, &now, &error.info)) {
      printer.PrintLine("Time: %s", DateTimeText(now).c_str());
    } else {
      ErrorLine(printer, "Unable to get current time", error.info);
    }
  }
  {
    CallError error;
    ScheduleServiceStatus status{};
    if (ScheduleGetServiceStatus(slot, &status, &error.info)) {
      printer.PrintLine("ServiceStatus.Flags: 0x%lX (%s)", static_cast<unsigned long>(status.flags),
                        FlagsToText(status.flags, ServiceStateFlagName).c_str());
      if (status.battery_level != 0) printer.PrintLine("BatteryLevel: %u", status.battery_level);
    } else {
      ErrorLine(printer, "Unable to get service status", error.info);
    }
  }
  printer.Print("Shutdown timeouts:");
  for (std::uint32_t product = 0; product < kProductCount; ++product) {
    printer.Print(" %lu(%s):", static_cast<unsigned long>(product), ProductName(product));
    CallError error;
    std::uint32_t timeout = 0;
    if (ScheduleGetShutdownTimeout(slot, product, &timeout, &error.info)) {
      printer.Print("%lu", static_cast<unsigned long>(timeout));
    } else {
      ErrorLine(printer, "Unable to get shutdown timeout", error.info);
    }
  }
  printer.NewLine();
}

void CapabilitiesSection(Printer& printer, ScheduleSession** slot) {
  Heading(printer, "------------", "Capabilities");
  CallError error;
  ScheduleServiceStatus status{};
  if (ScheduleGetServiceStatus(slot, &status, &error.info)) {
    printer.PrintLine("Capabilities: 0x%lX (%s)", static_cast<unsigned long>(status.capabilities),
                      FlagsToText(status.capabilities, CapabilityName).c_str());
    printer.PrintLine("Capabilities2: 0x%lX", static_cast<unsigned long>(status.capabilities2));
  } else {
    ErrorLine(printer, "Error", error.info);
  }
}

void OwnerLine(Printer& printer, ScheduleSession** slot, std::uint32_t user, std::uint32_t current_user) {
  std::string name, sid;
  if (!UserText(printer, slot, ScheduleGetUserName, user, "GetUserName error", name)) name = "?";
  if (!UserText(printer, slot, ScheduleGetUserSid, user, "GetUserSid error", sid)) sid = "?";
  printer.PrintLine("%s %lu \"%s\" (%s):", user == current_user ? "CurUser" : "User", static_cast<unsigned long>(user),
                    name.c_str(), sid.c_str());
}

void TaskListing(Printer& printer, ScheduleSession** slot) {
  ScheduleServiceStatus status{};
  {
    CallError error;
    if (!ScheduleGetServiceStatus(slot, &status, &error.info)) {
      ErrorLine(printer, "GetServiceStatus error", error.info);
      status = {};
    }
  }
  std::uint64_t id = kFirstTaskOfAllUsers;
  ScheduleTaskRecord record{};
  bool first = true;
  std::uint32_t owner = 0;
  for (;;) {
    CallError error;
    int end = 0, losses = 0;
    if (!ScheduleReadNextTask(slot, &id, &record, &error.info, &end, &losses)) {
      if (end == 0) ErrorLine(printer, "ReadNextTask error", error.info);
      return;
    }
    const auto user = static_cast<std::uint32_t>(id >> 32);
    if (first || user != owner) OwnerLine(printer, slot, user, status.current_user_index);
    first = false;
    owner = user;
    printer.PutLine("----------");
    printer.PrintLine("Task %3lu-%-3lu", static_cast<unsigned long>(user), static_cast<unsigned long>(id & 0xFFFFFFFF));
    printer.PutLine("----------");
    DumpTaskRecord(printer, record, losses != 0, CalendarTimeAt(_time64(nullptr), (record.flags_ex & kFlagExUtcTime) != 0));
    DumpTaskExtras(printer, slot, id, record);
    printer.PutLine("----------------");
  }
}

}  // namespace

ReportSetupCalls detail::g_report_setup_calls = {ScheduleSetupCheckAccess, ScheduleSetupIsInstalled,
                                                 ScheduleSetupIsStarted};

std::wstring ServiceProgramPath() { return ProgramPath(L"telbrik2.exe"); }
std::wstring HelperProgramPath() { return ProgramPath(L"gravmoth.exe"); }

void WriteLocalReport(Printer& printer, ScheduleSession** slot) {
  ServiceSection(printer);
  PlatformSection(printer, slot);
  BuildsSection(printer, slot);
  TokenSection(printer);
  Heading(printer, "--------", "Network");
  WriteNetworkDiagnostics(printer);
  CurrentsSection(printer, slot);
  CapabilitiesSection(printer, slot);
  printer.PutLine("----------------");
  TaskListing(printer, slot);
}

}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" void ScheduleCreateLocalReport(ScheduleBuffer* report) {
  if (report == nullptr) return;
  struct Session {
    ~Session() { ScheduleDisconnect(&session, nullptr); }
    ScheduleSession* session = nullptr;
  };
  try {
    SchedulerUtilities::StringPrinter printer(report);
    Session own;
    CallError error;
    // Deliberately with the handshake: it tells a stopped service at once, so that "API init error" stands alone.
    if (!ScheduleConnectLocal(&own.session, &error.info, 0)) {
      ErrorLine(printer, "API init error", error.info);
      return;
    }
    WriteLocalReport(printer, &own.session);
  } catch (...) {
    // The report ends where the failure struck; nothing crosses the export.
  }
}
