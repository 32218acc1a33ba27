// The shell's change-notification entries that the shell-folder directory binds from shell32 by ordinal, and
// a view of the process-wide registrations, both for the tests: they replace entries of the table to post
// changes of their own to the proxy window and read back what the registry holds.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Common::detail {

struct ShellNotifyApi {
  // 2: the registration number, 0 when refused.
  ULONG(WINAPI* change_notify_register)
  (HWND window, int sources, LONG events, UINT message, int count, const SHChangeNotifyEntry* entries);
  // 4
  BOOL(WINAPI* change_notify_deregister)(ULONG registration);
  // 21
  BOOL(WINAPI* lists_equal)(PCIDLIST_ABSOLUTE first, PCIDLIST_ABSOLUTE second);
  // 644: the event and its item lists from a change message's two parameters; null when there are none.
  HANDLE(WINAPI* notification_lock)(HANDLE change, DWORD process_id, PIDLIST_ABSOLUTE** lists, LONG* event);
  // 645
  BOOL(WINAPI* notification_unlock)(HANDLE lock);
};

// The table, bound on first use; an entry shell32 lacks is null.
ShellNotifyApi& GetShellNotifyApi();

struct ShellNotifyPending {
  std::string list;  // absolute, terminator included
  bool reported;
};

struct ShellNotifySnapshot {
  UINT message;
  std::uint32_t use_count;
  std::vector<ShellNotifyPending> pending;
};

// The registrations in message-number order and the highest number in use.
std::vector<ShellNotifySnapshot> SnapshotShellNotifications(UINT& highest);

}  // namespace Common::detail
