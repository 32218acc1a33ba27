// The request as a REST handler of the credentials store sees it: the caller's verified token claims, the
// route variables, the headers, the URL and the body, with the lookups every handler makes.
//
//   rest::Request req = rest::NewRequest(httpRequest, claims);  // route variables from the router
//   std::string tenant = req.Param("tenant_id");               // variable, else header, else query
//   if (auto err = req.ParseBody(params)) return factory.New(*err);
#pragma once

#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "keshlin/internal/http/rest/errors.h"
#include "platform/http/header.h"
#include "platform/http/message.h"
#include "platform/http/url.h"
#include "platform/record.h"
#include "sevrane/idp_token/auth_context.h"
#include "sevrane/idp_token/claims.h"

namespace keshlin::rest {

// The request headers (names in canonical form) with the gateway's readers.
class Headers : public platform::http::Header {
 public:
  Headers() = default;
  explicit Headers(platform::http::Header h) : platform::http::Header(std::move(h)) {}
  std::string SessionID() const { return Get("X-Apigw-Session-Id"); }
  std::string SessionToken() const { return Get("Authorization"); }
  std::string TenantID() const { return Get("X-Apigw-Tenant-Id"); }
  std::string TenantLocator() const { return Get("X-Apigw-Tenant-Locator"); }
};

using Vars = std::map<std::string, std::string>;
using ParamValues = std::map<std::string, std::vector<std::string>>;

// A target ParseBody reads with its own JSON input (the versioned records of the store).
template <class T>
concept SelfDecoding = requires(T& t, std::string_view text) {
  { t.UnmarshalJSON(text) } -> std::same_as<platform::Result<void>>;
};

class Request {
 public:
  std::shared_ptr<const sevrane::idp_token::Claims> AuthClaims;  // none without authorization
  std::string Host;
  rest::Vars Vars;
  rest::Headers Headers;
  platform::http::URL URL;

  // The route variable name, else a header stored under exactly that name, else the first query value,
  // else an empty text.
  std::string Param(std::string_view name) const;
  // Route variables, then headers, then query values; a later source replaces an entry of the same name.
  ParamValues Params() const;
  // The caller as the gateway headers and the claims describe it.
  sevrane::idp_token::AuthContext AuthContext() const;

  // Decodes the first JSON value of the body into target; members target lacks are ignored and what
  // follows the value is not read. Any failure is a 400 "Request is malformed: <decoder's text>.".
  template <class T>
  std::optional<Error> ParseBody(T& target) const {
    auto doc = firstBodyValue();
    if (!doc) return doc.error();
    platform::Result<void> decoded;
    if constexpr (SelfDecoding<T>) {
      decoded = target.UnmarshalJSON(doc->dump());
    } else {
      decoded = platform::FromJson(*doc, target);
    }
    if (!decoded) return malformed(decoded.error().Message());
    return std::nullopt;
  }

 private:
  friend Request NewRequest(platform::http::Request& r,
                            std::shared_ptr<const sevrane::idp_token::Claims> claims);
  std::expected<nlohmann::json, Error> firstBodyValue() const;
  static Error malformed(const std::string& cause);

  platform::http::Request* http_ = nullptr;  // the body's source
};

// The REST request of r: its headers, URL, host and body, and the variables of the route the router matched.
Request NewRequest(platform::http::Request& r, std::shared_ptr<const sevrane::idp_token::Claims> claims);

}  // namespace keshlin::rest
