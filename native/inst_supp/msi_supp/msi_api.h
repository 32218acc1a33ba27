// The lowest layer of the installer support library: free functions over one Windows Installer install
// handle that write installer-log lines, read and set properties, give directory target paths, ask for a
// reboot at the end of the installation and classify the run. Nothing here throws: results are booleans and
// failures are written to the installer log as "TAVRIX:ERROR: " lines.
//
//   std::wstring folder;
//   if (msi_api::getfolder(install, L"INSTALLDIR", folder)) msi_api::log(install, L"TAVRIX:target " + folder);
//   msi_api::logf(install, L"TAVRIX:%s: done with %d items", L"Prepare", 3);
//
// The install handle belongs to the installer and is never closed here.
#pragma once

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>

namespace msi_api {

// The capacity of a formatted line, terminator included.
inline constexpr std::size_t kLineCapacity = 2048;

// One informational installer message holding the text as written (the installer's formatting characters
// escaped, so a bracketed name is never replaced by a property's value); whole lines are serialised
// process-wide, and a thread that already holds the line lock may log again.
void log(MSIHANDLE install, const std::wstring& text);

// The text with each of "[", "]", "{" and "}" written as "[\x]", which the installer's formatting turns back
// into the character: a message template that reads as the text itself.
std::wstring escape_formatting(const std::wstring& text);

// printf-style formatting into kLineCapacity wide characters (%s a wide string, %d and %u 32-bit integers,
// %p a pointer); false, out untouched, when the text does not fit.
bool format_line(std::wstring& out, const wchar_t* format, ...);
// Formats and logs the line; a line that does not fit is not written.
void logf(MSIHANDLE install, const wchar_t* format, ...);

// The property's value; an absent property reads as empty with success. On failure value is untouched.
bool getprop(MSIHANDLE install, const wchar_t* name, std::wstring& value);
// The value, empty when the read failed.
std::wstring getprop(MSIHANDLE install, const wchar_t* name);
bool getprop(MSIHANDLE install, const std::wstring& name, std::wstring& value);

bool setprop(MSIHANDLE install, const wchar_t* name, const wchar_t* value);

// The full target path of a directory of the Directory table, with its trailing backslash.
bool getfolder(MSIHANDLE install, const wchar_t* directory, std::wstring& path);

// set: asks the installer for a reboot at the end, falling back to the RunOnce reboot-request value when the
// installer refuses; !set: withdraws the request and always deletes the RunOnce value.
void reboot(MSIHANDLE install, bool set);
// Whether a reboot is pending: the installer's reboot-at-end mode, else a RunOnce reboot-request value of at
// most 8 bytes. Logs what it found.
bool reboot(MSIHANDLE install);

// The registry place of the reboot-request value (below HKEY_LOCAL_MACHINE, 64-bit view).
inline constexpr wchar_t kRunOnceKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
inline constexpr wchar_t kRebootRequiredValue[] = L"*___MsiRebootRequired___";

enum InstallMode : int { kInstallModeOther = 1, kInstallModeRemove = 2, kInstallModeReinstall = 3 };
// 2 when REMOVE is exactly "ALL", else 3 when REINSTALL is set, else 1 (also when "Installed" is unreadable).
int get_install_mode(MSIHANDLE install);

// The installer's last error record formatted (a first call with an empty buffer must answer ERROR_MORE_DATA,
// then a buffer of the size given plus one); false without a record or that answer. result: the second call's.
bool format_last_error(MSIHANDLE install, std::wstring& text, UINT& result);

namespace detail {
// Installer calls replaceable by tests: the installer of the test machine keeps no last error records and
// answers the reboot mode of a closed handle with success.
struct InstallerCalls {
  MSIHANDLE(WINAPI* get_last_error_record)();
  UINT(WINAPI* format_record)(MSIHANDLE install, MSIHANDLE record, LPWSTR buffer, LPDWORD size);
  UINT(WINAPI* set_mode)(MSIHANDLE install, MSIRUNMODE mode, BOOL state);
  UINT(WINAPI* set_property)(MSIHANDLE install, LPCWSTR name, LPCWSTR value);
};
extern InstallerCalls g_installer_calls;
}  // namespace detail

}  // namespace msi_api

// The installer's last error record as "MsiAPIError: <formatted record>"; empty without a record.
std::wstring MsiAPIError();
