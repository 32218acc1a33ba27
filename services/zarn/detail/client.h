// The Client behind the interface, with its bundles and token cache, and the reply helpers that the
// library's operations share. Private to zarn and its tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/http/header.h"
#include "platform/http/message.h"
#include "platform/http/url.h"
#include "platform/io.h"
#include "platform/record.h"
#include "sevrane/idp_token/parser.h"
#include "zarn/client.h"
#include "zarn/unit_env.h"

namespace zarn {

// The HTTP client of the library for opts: request and response-header time-out RequestTimeout (30 s when
// not positive), idle connections kept 600 s, at most 32; certificates unchecked only with TLSSkipVerify.
// No proxy is ever used: the agent core is local.
Result<std::shared_ptr<http::Client>> httpClient(const ClientOpts& opts);

// The error of a reply that is not what the caller wanted: "http error: <status line>, data: <body>", or
// "http error: <status line>" for an empty body. Reads the body to its end and closes it.
platform::Error statusError(http::Response& resp);

namespace detail {
// The whole body of a 200 reply; statusError for any other status. The body is closed on every way out.
Result<std::string> body200(http::Response& resp);
}  // namespace detail

// Status 200: the body is decoded as JSON into target (a record of platform/record.h or nlohmann::json);
// any other status, 201 and 204 included, is statusError. The body is closed on every way out.
template <class T>
Result<void> parseResponse(http::Response& resp, T& target) {
  const std::string body = PLATFORM_TRY(detail::body200(resp));
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    target = PLATFORM_TRY(platform::ParseJsonText(body));
  } else {
    target = PLATFORM_TRY(platform::ParseJson<T>(body));
  }
  return {};
}

struct httpBundle {
  std::shared_ptr<http::Client> client;
  http::Header headers;  // added to every request of httpDo
  http::URL url;         // the agent core's location
};

struct oauthTokenProvider {
  std::string url;  // the agent core's location
  std::string id;
  std::string secret;
  std::shared_ptr<http::Client> client;
  // A fresh access token from the agent core's token endpoint, sent directly (not through RoundTrip)
  // within ctx.
  Result<std::string> getToken(const platform::Context& ctx) const;
};

struct authBundle {
  oauthTokenProvider prov;
  std::shared_ptr<sevrane::idp_token::Parser> pars;
  std::mutex mx;
  std::string lastToken;  // "Bearer <access token>", empty when none
};

class ClientImpl final : public Client, public std::enable_shared_from_this<ClientImpl> {
 public:
  // auth may be null: requests then carry no authorization.
  ClientImpl(httpBundle http, std::shared_ptr<authBundle> auth);

  Result<http::Response> GET(const platform::Context& ctx, std::string_view path) override;
  Result<http::Response> DELETE(const platform::Context& ctx, std::string_view path) override;
  Result<http::Response> POST(const platform::Context& ctx, std::string_view path,
                              std::unique_ptr<platform::io::Reader> body = nullptr) override;
  Result<http::Response> PUT(const platform::Context& ctx, std::string_view path,
                             std::unique_ptr<platform::io::Reader> body = nullptr) override;
  Result<http::Response> PATCH(const platform::Context& ctx, std::string_view path,
                               std::unique_ptr<platform::io::Reader> body = nullptr) override;
  Result<http::Response> RoundTrip(http::Request& req) override;
  std::shared_ptr<Client> WithHeaders(const http::Header& headers) const override;

  Result<void> Ping(const platform::Context& ctx) override;
  Result<Descriptor> Describe(const platform::Context& ctx) override;
  Result<void> NotifyReady(const platform::Context& ctx, int port) override;
  Result<void> SendPublicKey(const platform::Context& ctx, std::string_view key) override;
  Result<void> Register(const platform::Context& ctx, const std::shared_ptr<FwdAuthMethod>& method,
                        const RegOpts& opts) override;
  Result<void> Unregister(const platform::Context& ctx, const std::shared_ptr<FwdAuthMethod>& method,
                          const UnregOpts& opts) override;
  Result<std::string> AuthToken(const platform::Context& ctx,
                                const std::vector<std::string>& scopes = {}) override;
  Result<ScopeVerifyStatus> VerifyToken(const platform::Context& ctx, std::string_view bearer,
                                        const ScopeCallback& callback) override;
  bool TokenVerifiesAtHand(std::string_view bearer) override;

  // A request of method to path within ctx with the default headers, sent through RoundTrip.
  Result<http::Response> httpDo(const platform::Context& ctx, std::string_view method, std::string_view path,
                                std::unique_ptr<platform::io::Reader> body);

  const http::URL& URL() const { return http_.url; }

 private:
  // The cached authorization value, fetched within ctx when the cache is empty; empty without an authBundle.
  Result<std::string> authorization(const platform::Context& ctx);
  void dropToken();

  httpBundle http_;
  std::shared_ptr<authBundle> auth_;
};

}  // namespace zarn
