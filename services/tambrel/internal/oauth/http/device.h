// The device cookie: a browser that signed in as an account carries a cookie of tambrel's own, signed with a
// key made at each start, that names the account and an identifier of the browser. Its password checks of
// that account pass the account's spacing and are counted as the device's own (Logons), so that guesses
// from elsewhere cannot keep the account's owner out.
//
//   DeviceCookies devices;                                        // a fresh key
//   w.Header().Add("Set-Cookie", devices.SetCookie("alice", devices.DeviceOf(r, "alice"), secure));
//   std::string id = devices.DeviceOf(r, "alice");                // empty: none, or not alice's
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/http/message.h"

namespace tambrel::oauth::http {

inline constexpr std::string_view kDeviceCookie = "tambrel_device";
inline constexpr std::chrono::hours kDeviceLifetime{24 * 30};

class DeviceCookies {
 public:
  // A random key.
  DeviceCookies();
  explicit DeviceCookies(std::string key) : key_(std::move(key)) {}

  // The cookie's value for a browser that signed in as account now: the identifier id, or a fresh one when
  // empty; it expires after kDeviceLifetime.
  std::string Issue(std::string_view account, std::string_view id) const;
  // The browser's identifier when value is a cookie of this key for account (as AccountOf names it) that
  // has not expired; empty otherwise.
  std::string Verify(std::string_view value, std::string_view account) const;

  // The identifier of the first of r's device cookies that holds for account; empty when none does.
  std::string DeviceOf(const platform::http::Request& r, std::string_view account) const;
  // The Set-Cookie value for a browser that signed in as account, keeping its identifier id when given.
  std::string SetCookie(std::string_view account, std::string_view id, bool secure) const;

 private:
  std::string Mac(std::string_view id, std::string_view expires, std::string_view account) const;

  std::string key_;
};

}  // namespace tambrel::oauth::http
