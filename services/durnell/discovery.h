// The API gateway's discovery service: a service registers itself as a client of the gateway and receives its
// OAuth client credentials.
//
//   auto info = PLATFORM_TRY(durnell::RegisterServiceClient(ctx, source, message, 31, 1));
//
// The service listens on the named pipe \\.\pipe\<source> (DEVEL_ENV set and an "http://" source: over TCP).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/record.h"

namespace durnell {

using platform::Field;

// Every member is written; a list or flag that was never set as null.
struct ProxyConfigMessage {
  std::string Service;
  std::optional<std::vector<std::string>> Frontend;
  std::string Backend;
  std::optional<std::vector<std::string>> PassThrough;
  std::optional<std::vector<std::string>> DisableCacheControl;
  std::string TrimPrefix;
  bool HMACSupported = false;
  bool RegisterOAuth2Client = false;
  std::optional<std::vector<std::string>> RewriteRules;
  std::optional<bool> ProxyBuffering;
  static constexpr auto Fields() {
    using M = ProxyConfigMessage;
    return platform::Fields(Field("service", &M::Service), Field("frontend", &M::Frontend).KeepNull(),
                            Field("backend", &M::Backend), Field("pass_through", &M::PassThrough).KeepNull(),
                            Field("disable_cache_control", &M::DisableCacheControl).KeepNull(),
                            Field("trim_prefix", &M::TrimPrefix), Field("hmac_supported", &M::HMACSupported),
                            Field("register_oauth2_client", &M::RegisterOAuth2Client),
                            Field("rewrite_rules", &M::RewriteRules).KeepNull(),
                            Field("proxy_buffering", &M::ProxyBuffering).KeepNull());
  }
};

struct ClientInfo {
  std::string ID;
  std::string Secret;
  std::vector<std::string> RedirectURIs;
  std::string HMACSecret;
  static constexpr auto Fields() {
    return platform::Fields(Field("client_id", &ClientInfo::ID), Field("client_secret", &ClientInfo::Secret),
                            Field("redirect_uris", &ClientInfo::RedirectURIs),
                            Field("hmac_secret", &ClientInfo::HMACSecret));
  }
};

// POSTs the message to "/api/gateway/discovery" up to attempts times, waiting delaySeconds after each failed
// attempt but the last. Each attempt is bounded by 30 s.
platform::Result<ClientInfo> RegisterServiceClient(const platform::Context& ctx, const std::string& source,
                                                   const ProxyConfigMessage& message, int attempts,
                                                   int delaySeconds);

}  // namespace durnell
