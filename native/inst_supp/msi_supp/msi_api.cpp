#include "inst_supp/msi_supp/msi_api.h"

#include <msiquery.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "common/sync.h"
#include "common/unique_handle.h"
#include "winex/registry.h"

namespace msi_api {
namespace {

// The installer-log line lock of the process; all-zero static storage is a free lock.
Common::RecursiveMutex& LineLock() {
  static Common::RecursiveMutex lock{};
  return lock;
}

bool FormatLineV(std::wstring& out, const wchar_t* format, va_list arguments) {
  wchar_t buffer[kLineCapacity];
  // The runtime's own wide formatter: %s takes a wide string here.
  const int length = _vsnwprintf(buffer, kLineCapacity, format, arguments);
  if (length < 0 || static_cast<std::size_t>(length) >= kLineCapacity) return false;
  out.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

}  // namespace

// The installer formats a message's fields as well as its template: a square bracket would start a
// property reference and a brace a conditional part. Each of the four goes in as "[\x]", which the installer
// turns back into the character, so the line reads as written.
std::wstring escape_formatting(const std::wstring& text) {
  std::wstring escaped;
  escaped.reserve(text.size());
  for (const wchar_t c : text) {
    if (c == L'[' || c == L']' || c == L'{' || c == L'}') {
      escaped.append(L"[\\").push_back(c);
      escaped.push_back(L']');
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

namespace {

constexpr wchar_t kHiddenValue[] = L"******";

// Whether the installer's own list of hidden properties ("MsiHiddenProperties", names joined by ";") names
// the property. A deferred action cannot read the list, and an unreadable list hides every name.
bool IsHidden(MSIHANDLE install, const wchar_t* name) {
  if (name == nullptr || *name == L'\0') return false;
  for (const MSIRUNMODE mode : {MSIRUNMODE_SCHEDULED, MSIRUNMODE_ROLLBACK, MSIRUNMODE_COMMIT}) {
    if (MsiGetMode(install, mode)) return true;
  }
  wchar_t empty[1] = L"";
  DWORD size = 0;
  UINT result = MsiGetPropertyW(install, L"MsiHiddenProperties", empty, &size);
  if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) return true;
  std::vector<wchar_t> buffer(++size, L'\0');
  if (MsiGetPropertyW(install, L"MsiHiddenProperties", buffer.data(), &size) != ERROR_SUCCESS) return true;
  const std::wstring list = buffer.data();
  for (std::size_t begin = 0; begin <= list.size();) {
    const std::size_t end = std::min(list.find(L';', begin), list.size());
    if (list.compare(begin, end - begin, name) == 0) return true;
    begin = end + 1;
  }
  return false;
}

}  // namespace

void log(MSIHANDLE install, const std::wstring& text) {
  Common::RecursiveMutex::Guard hold(&LineLock());
  const Common::MsiHandle record(MsiCreateRecord(1));
  MsiRecordSetStringW(record.get(), 1, escape_formatting(text).c_str());
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record.get());
}

bool format_line(std::wstring& out, const wchar_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const bool formatted = FormatLineV(out, format, arguments);
  va_end(arguments);
  return formatted;
}

void logf(MSIHANDLE install, const wchar_t* format, ...) {
  std::wstring line;
  va_list arguments;
  va_start(arguments, format);
  const bool formatted = FormatLineV(line, format, arguments);
  va_end(arguments);
  if (formatted) log(install, line);
}

bool getprop(MSIHANDLE install, const wchar_t* name, std::wstring& value) {
  wchar_t empty[1] = L"";
  DWORD size = 0;
  MsiGetPropertyW(install, name, empty, &size);
  ++size;
  std::vector<wchar_t> buffer(size, L'\0');
  const UINT result = MsiGetPropertyW(install, name, buffer.data(), &size);
  if (result != ERROR_SUCCESS) {
    logf(install, L"TAVRIX:ERROR: getprop: MsiGetPropertyW(propname=%s) res=%d", name, static_cast<int>(result));
    return false;
  }
  value.assign(buffer.data());
  return true;
}

std::wstring getprop(MSIHANDLE install, const wchar_t* name) {
  std::wstring value;
  getprop(install, name, value);
  return value;
}

bool getprop(MSIHANDLE install, const std::wstring& name, std::wstring& value) {
  return getprop(install, name.c_str(), value);
}

bool setprop(MSIHANDLE install, const wchar_t* name, const wchar_t* value) {
  const UINT result = detail::g_installer_calls.set_property(install, name, value);
  if (result == ERROR_SUCCESS) return true;
  logf(install, L"TAVRIX:ERROR: setprop: MsiSetProperty(propname=%s,value=%s) res=%d", name,
       IsHidden(install, name) ? kHiddenValue : value, static_cast<int>(result));
  return false;
}

bool getfolder(MSIHANDLE install, const wchar_t* directory, std::wstring& path) {
  wchar_t empty[1] = L"";
  DWORD size = 0;
  UINT result = MsiGetTargetPathW(install, directory, empty, &size);
  if (result == ERROR_MORE_DATA) {
    ++size;
    std::vector<wchar_t> buffer(size, L'\0');
    result = MsiGetTargetPathW(install, directory, buffer.data(), &size);
    if (result == ERROR_SUCCESS) {
      path.assign(buffer.data());
      return true;
    }
  }
  logf(install, L"TAVRIX:ERROR: getfolder: MsiGetTargetPathW(folder=%s) res=%d", directory,
       static_cast<int>(result));
  return false;
}

void reboot(MSIHANDLE install, bool set) {
  logf(install, L"TAVRIX:msi_api::reboot(hInstall, Set): Start with Set='%d'.", set ? 1 : 0);
  const UINT result = detail::g_installer_calls.set_mode(install, MSIRUNMODE_REBOOTATEND, set ? TRUE : FALSE);
  if (set && result == ERROR_SUCCESS) {
    logf(install, L"TAVRIX:msi_api::reboot(hInstall, Set): MSIRUNMODE_REBOOTATEND was set successfully.");
    return;
  }
  const Windows::Registry machine(HKEY_LOCAL_MACHINE, 1);
  if (set) {
    // An empty text stored as one zero character and the terminator.
    machine.SetString(kRunOnceKey, kRebootRequiredValue, std::wstring(1, L'\0'), REG_SZ);
    logf(install, L"TAVRIX:msi_api::reboot(hInstall, Set): value '%s' successfully added to registry path '%s'.",
         kRebootRequiredValue, kRunOnceKey);
  } else {
    machine.DeleteValue(kRunOnceKey, kRebootRequiredValue);
    logf(install,
         L"TAVRIX:msi_api::reboot(hInstall, Set): value '%s' successfully deleted from registry path '%s'.",
         kRebootRequiredValue, kRunOnceKey);
  }
}

bool reboot(MSIHANDLE install) {
  logf(install, L"TAVRIX:msi_api::reboot(hInstall): Started");
  if (MsiGetMode(install, MSIRUNMODE_REBOOTATEND)) {
    logf(install, L"TAVRIX:msi_api::reboot(hInstall): MSIRUNMODE_REBOOTATEND is already set.");
    return true;
  }
  logf(install, L"TAVRIX:msi_api::reboot(hInstall): MSIRUNMODE_REBOOTATEND is not set. Searching the registry.");
  // A marker longer than the buffer does not count.
  unsigned char data[8] = {};
  const bool exists = Windows::Registry(HKEY_LOCAL_MACHINE, 1).ReadValue(kRunOnceKey, kRebootRequiredValue, data,
                                                                         sizeof data);
  logf(install,
       exists ? L"TAVRIX:msi_api::reboot(hInstall): value '%s' exists in regpath '%s'."
              : L"TAVRIX:msi_api::reboot(hInstall): value '%s' does not exists in regpath '%s'.",
       kRebootRequiredValue, kRunOnceKey);
  return exists;
}

int get_install_mode(MSIHANDLE install) {
  std::wstring value;
  if (!getprop(install, L"Installed", value)) return kInstallModeOther;
  if (getprop(install, L"REMOVE", value) && value == L"ALL") return kInstallModeRemove;
  if (getprop(install, L"REINSTALL", value) && !value.empty()) return kInstallModeReinstall;
  return kInstallModeOther;
}

detail::InstallerCalls detail::g_installer_calls = {&MsiGetLastErrorRecord, &MsiFormatRecordW, &MsiSetMode,
                                                    &MsiSetPropertyW};

}  // namespace msi_api

bool msi_api::format_last_error(MSIHANDLE install, std::wstring& text, UINT& result) {
  const detail::InstallerCalls& api = detail::g_installer_calls;
  const Common::MsiHandle record(api.get_last_error_record());
  if (!record) return false;
  wchar_t empty[1] = L"";
  DWORD size = 0;
  const bool sized = api.format_record(install, record.get(), empty, &size) == ERROR_MORE_DATA;
  if (sized) {
    ++size;
    std::vector<wchar_t> buffer(size, L'\0');
    result = api.format_record(install, record.get(), buffer.data(), &size);
    text = result == ERROR_SUCCESS ? std::wstring(buffer.data()) : std::wstring();
  }
  return sized;
}

std::wstring MsiAPIError() {
  std::wstring text;
  UINT result = 0;
  if (!msi_api::format_last_error(0, text, result)) return {};
  return result != ERROR_SUCCESS ? L"MsiAPIError: MsiFormatMessage failed with err = " + std::to_wstring(result)
                                 : L"MsiAPIError: " + text;
}
