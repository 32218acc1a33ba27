// The process-wide registry of directory change notifications: change handles kept in buckets of 63, each
// bucket watched by one thread that waits on its handles and a control event, and calls the directory's
// notifier with a fresh object for the same directory. A notification fires once until it is re-armed.
//
//   cookie = Common::SetDirNotification(cookie, FindFirstChangeNotificationW(path, FALSE, 0x1B), dir, notifier);
//   ...  // after each OnChange
//   Common::RearmDirNotification(cookie);
//   Common::SetDirNotification(cookie, nullptr, nullptr, nullptr);  // off
#pragma once

#include <windows.h>

#include <cstdint>

#include "file/dir.h"

namespace Common {

inline constexpr std::uint32_t ITEMS_PER_BUCKET = 63;

// The part of a directory object that carries its notification cookie (0: none). The watcher gives its fresh
// object the cookie; a directory that still carries one when destroyed removes it.
class NotificationCookieHolder {
 public:
  std::uint32_t GetNotificationCookie() const noexcept { return notification_cookie_; }
  void SetNotificationCookie(std::uint32_t cookie) noexcept { notification_cookie_ = cookie; }

 protected:
  ~NotificationCookieHolder() = default;

 private:
  std::uint32_t notification_cookie_ = 0;
};

// cookie 0 with handle, directory and notifier: registers and arms, giving the new cookie. A cookie with
// directory and notifier but no handle: replaces them. A cookie alone: removes. Takes the handle in every case
// (closed on a 0 result). The directory must be a NotificationCookieHolder.
std::uint32_t SetDirNotification(std::uint32_t cookie, HANDLE handle, i_dir* directory, change_notifier* notify);
// Arms a fired notification again; nothing for one that is armed, closed or unknown.
void RearmDirNotification(std::uint32_t cookie);

}  // namespace Common
