// The agent core's HTTP proxy: the keys "ovmera/env/http-proxy", "ovmera/env/https-proxy" and
// "ovmera/env/no-proxy" of its configuration file, written and removed through the agent-core client
// library's configuration functions, which are linked in.
//
//   HttpProxy::SaveOvmeraHttpProxySettings({"proxy.lan", 3128, "user", "secret", "vexmor.lan:9877"});
//
// Both operations throw Common::Error 0xFFFFFFFF for every failure; keys written or removed before the
// failing step stay so. The URL carries the password (the agent core reads it there); nothing here logs.
#pragma once

#include <cstdint>
#include <string>

#include "zarn/zarn.h"

namespace HttpProxy {

// All texts UTF-8.
struct OvmeraHttpProxySettings {
  std::string address;  // empty: no proxy, nothing is written
  std::uint16_t port = 80;
  std::string login;
  std::string password;  // used only with a login
  std::string exclusion;  // the management server's address (host or host:port); empty keeps the old no-proxy
};

void SaveOvmeraHttpProxySettings(const OvmeraHttpProxySettings& settings);
void DeleteOvmeraHttpProxySettings();

// login[:password]@address:port, or address:port without a login; login and password percent-encoded as URL
// user information.
std::string MakeOvmeraProxyUrl(const OvmeraHttpProxySettings& settings);
// The host part of an exclusion text: a bracketed IPv6 literal whole, else the text up to its first ":".
std::string ExclusionHost(const std::string& exclusion);

namespace detail {

// The two configuration functions, as one table that tests replace to fail a chosen call.
struct OvmeraConfigCalls {
  zarn_error* (*set_value)(const char* name, const char* value) = ::zarn_config_set_value;
  zarn_error* (*delete_value)(const char* name) = ::zarn_config_delete_value;
};

extern OvmeraConfigCalls g_ovmera_config_calls;

}  // namespace detail
}  // namespace HttpProxy
