/*
 * Builds the handler's view of an HTTP request and answers its lookups. NewRequest copies host,
 * headers, URL and route variables, but the body stays with the HTTP request and is read only when
 * ParseBody calls firstBodyValue. Read and decoding failures come back as ready REST errors.
 */
#include "keshlin/internal/http/rest/request.h"

#include <sstream>

#include "platform/format.h"
#include "platform/http/router.h"
#include "platform/record.h"

namespace keshlin::rest {

std::string Request::Param(std::string_view name) const {
  if (const auto it = Vars.find(std::string(name)); it != Vars.end()) return it->second;
  // Headers are kept under canonical names; only such a name can match one exactly.
  if (platform::http::CanonicalHeaderKey(name) == name) {
    // A header that is present with an empty first value still wins and hides a query value of the
    // same name.
    if (const auto& values = Headers.Values(name); !values.empty()) return values.front();
  }
  const auto query = URL.Query();
  if (const auto it = query.find(std::string(name)); it != query.end() && !it->second.empty()) {
    return it->second.front();
  }
  return {};
}

ParamValues Request::Params() const {
  ParamValues out;
  for (const auto& [k, v] : Vars) out[k] = {v};
  for (const auto& [k, v] : Headers) out[k] = v;
  // Precedence is the reverse of Param: with id "a" in the route and "b" in the query, Param gives
  // "a" while this map holds "b".
  for (auto& [k, v] : URL.Query()) out[k] = std::move(v);
  return out;
}

sevrane::idp_token::AuthContext Request::AuthContext() const {
  return sevrane::idp_token::NewAuthContext(Headers, AuthClaims);
}

Error Request::malformed(const std::string& cause) {
  return NewError(ReasonBadRequest, platform::Sprintf("Request is malformed: %s.", cause));
}

std::expected<nlohmann::json, Error> Request::firstBodyValue() const {
  std::string body;
  if (http_ != nullptr) {
    auto read = platform::http::ReadBody(*http_);
    // Tested before the general failure below, which would turn this 413 into a 400.
    if (!read && platform::Is(read.error(), platform::http::ErrBodyTooLarge))
      return std::unexpected(NewError(ReasonRequestEntityTooLarge, "Request body too large"));
    if (!read) return std::unexpected(malformed(read.error().Message()));
    body = std::move(*read);
  }
  auto doc = platform::ParseFirstJsonValue(body);
  if (!doc) return std::unexpected(malformed(doc.error().Message()));
  return std::move(*doc);
}

Request NewRequest(platform::http::Request& r, std::shared_ptr<const sevrane::idp_token::Claims> claims) {
  Request out;
  out.AuthClaims = std::move(claims);
  out.Host = r.host;
  // Without a route context Vars stays empty; if a name occurs twice, emplace keeps the first
  // value.
  if (const auto* rc = r.ctx.Value(platform::http::kRouteContext); rc != nullptr && *rc) {
    for (const auto& [k, v] : (*rc)->params) out.Vars.emplace(k, v);
  }
  out.Headers = Headers(r.header);
  out.URL = r.url;
  // Only a pointer is kept, so r must outlive the returned Request for as long as ParseBody may be
  // called.
  out.http_ = &r;
  return out;
}

}  // namespace keshlin::rest
