// What travels with one local API request: the caller's claims and name (the key of rate limiting), the
// request logger and two markers, all kept in the request's context; the handler context `ctx` that JSON
// route handlers receive; and the request log with the texts that describe a request and its response.
//
//   comm::requestWithClaims(r, claims);           // log lines now carry "subject"; the source is the subject
//   comm::debugf(r, "%s", comm::formatRequestMsg(r));
//   Result<void> ok = c.parseBody(record);        // a body that is no JSON of the record's form: 400
//
// The request operations give the request a new context derived from its previous one: contexts taken
// before (by an outer handler, or a copy) keep seeing the entries they had.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/kit/kit.h"
#include "ovmera/internal/log/log.h"
#include "platform/error.h"
#include "platform/http/header.h"
#include "platform/http/message.h"
#include "sevrane/idp_token/claims.h"

namespace ovmera::comm {

using sevrane::idp_token::Claims;

// ---- Request-context entries

void requestWithSource(platform::http::Request& r, std::string name);
// The caller's name; empty before authentication.
std::string sourceFromRequest(const platform::http::Request& r);

// Marks a request that arrived through the tunnel listener.
void requestWithApnTransportTag(platform::http::Request& r);
bool isUpstreamCall(const platform::http::Request& r);

// The caller as one name for all its connections, what the agent core tells its targets in
// "X-Forwarded-For": the account of a local socket's peer ("uid:1000") or of a TCP caller of this host under
// the address that every local caller shares (the loopback address), a tunnel's peer ("apn:" and its
// terminal id), else the host of the remote address.
std::string callerName(const platform::http::Request& r);

// The claims, the claims' subject as source and a logger with the field "subject".
void requestWithClaims(platform::http::Request& r, Claims claims);
// Null when the request carries no claims.
const Claims* claimsFromRequest(const platform::http::Request& r);
// Whether the claims hold an access policy with role in resourceNamespace (empty: in any namespace).
bool hasPolicy(const Claims* claims, std::string_view resourceNamespace, std::string_view role);

// Lets the request pass the authentication wrappers untouched (the agent core's own requests).
void requestWithoutAuth(platform::http::Request& r);
bool isAuthDisabled(const platform::http::Request& r);

void requestWithLogger(platform::http::Request& r, std::shared_ptr<log::Logger> logger);
// The request's logger; a logger that writes nothing when the request was given none.
std::shared_ptr<log::Logger> loggerFromRequest(const platform::http::Request& r);

// ---- Request log

template <class... A>
void debugf(const platform::http::Request& r, std::string_view format, const A&... args) {
  loggerFromRequest(r)->Debugf(format, args...);
}
template <class... A>
void warnf(const platform::http::Request& r, std::string_view format, const A&... args) {
  loggerFromRequest(r)->Warnf(format, args...);
}
template <class... A>
void errorf(const platform::http::Request& r, std::string_view format, const A&... args) {
  loggerFromRequest(r)->Errorf(format, args...);
}

// "'GET /a?b=c', ContentLength:[0]"; -1 for a body of undeclared length.
std::string formatRequestMsg(const platform::http::Request& r);
// "'GET /a?b=c', StatusCode:[200], ContentLength:[12]" with the number of body bytes written.
std::string formatResponseMsg(const platform::http::Request& r, int status, std::int64_t length);

// ---- Handler context

struct connContext;

struct ctx {
  explicit ctx(platform::http::Request* req) : r(req) {}

  platform::http::Request* r = nullptr;
  platform::http::Header replyHeaders;
  std::optional<Claims> claims;
  std::shared_ptr<connContext> ci;

  // The whole request body (read once, then kept); a read failure is readError's.
  platform::Result<std::string> body();
  // Bounds the body of a route that the server lets read without bound by the bound of bodies the server
  // reads whole (http::kDefaultMaxBodyBytes).
  void boundBody();
  // IO_ERROR "reading response body" of a failed body read, with status 413 for a body over its bound.
  static platform::Error readError(platform::Error cause);
  // The body decoded as JSON into target; with extra, the body's members that target does not keep are
  // stored there. A body that is no JSON of target's form is UNMARSHAL_ERROR with status 400.
  template <class T>
  platform::Result<void> parseBodyEx(T& target, kit::RawJson* extra) {
    auto data = body();
    if (!data) return platform::Fail(data.error());
    if (auto ok = kit::UnmarshalJson(*data, target, extra); !ok) return platform::Fail(badBody(ok.error()));
    return {};
  }
  template <class T>
  platform::Result<void> parseBody(T& target) {
    return parseBodyEx(target, nullptr);
  }
  // The matched route's path variable.
  std::string pathVar(std::string_view name) const;
  // The form value: from a form-encoded body first, then from the query string; empty when absent.
  std::string queryVar(std::string_view name);
  // True only for the values "1" and "true".
  bool queryBool(std::string_view name);

 private:
  static platform::Error badBody(platform::Error cause);
  std::optional<std::string> body_;
};

}  // namespace ovmera::comm
