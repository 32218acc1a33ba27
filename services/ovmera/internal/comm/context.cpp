#include "ovmera/internal/comm/context.h"

#include "platform/context.h"
#include "platform/format.h"
#include "platform/hostport.h"
#include "platform/http/router.h"
#include "platform/http/url.h"
#include "platform/io.h"
#include "platform/os/tcp_owner.h"
#include "platform/text.h"

namespace ovmera::comm {

namespace http = platform::http;
using platform::Result;

namespace {

// One key per entry; presence counts for the two markers.
const platform::ContextKey<int> kAuthDisabled{"comm-auth-disabled"};
const platform::ContextKey<Claims> kClaims{"comm-claims"};
const platform::ContextKey<bool> kApnTransport{"comm-apn-transport"};
const platform::ContextKey<std::shared_ptr<log::Logger>> kLogger{"comm-logger"};
const platform::ContextKey<std::string> kSource{"comm-source"};

}  // namespace

void requestWithSource(http::Request& r, std::string name) {
  r.ctx = platform::WithValue(r.ctx, kSource, std::move(name));
}

std::string sourceFromRequest(const http::Request& r) {
  const std::string* source = r.ctx.Value(kSource);
  return source != nullptr ? *source : std::string();
}

void requestWithApnTransportTag(http::Request& r) {
  r.ctx = platform::WithValue(r.ctx, kApnTransport, true);
}

bool isUpstreamCall(const http::Request& r) {
  return r.ctx.Value(kApnTransport) != nullptr;
}

std::string callerName(const http::Request& r) {
  const http::ConnInfo* conn = r.Connection();
  if (conn != nullptr && conn->peer) return platform::os::LocalCallerName(conn->peer->uid);
  if (isUpstreamCall(r)) {
    // "terminal+connection+channel": the terminal is the peer, the other two are of this one exchange.
    std::string_view terminal = r.remote_addr;
    for (int part = 0; part < 2; ++part) terminal = terminal.substr(0, terminal.rfind('+'));
    return "apn:" + std::string(terminal);
  }
  if (conn != nullptr && conn->network == "tcp") {
    if (auto local = platform::os::SharedAddressCaller(conn->local_addr, conn->remote_addr)) return *local;
  }
  if (auto split = platform::SplitHostPort(r.remote_addr)) return split->first;
  return r.remote_addr;
}

void requestWithClaims(http::Request& r, Claims claims) {
  requestWithLogger(r, loggerFromRequest(r)->WithField("subject", claims.Subject));
  std::string subject = claims.Subject;
  r.ctx = platform::WithValue(r.ctx, kClaims, std::move(claims));
  requestWithSource(r, std::move(subject));
}

const Claims* claimsFromRequest(const http::Request& r) {
  return r.ctx.Value(kClaims);
}

bool hasPolicy(const Claims* claims, std::string_view resourceNamespace, std::string_view role) {
  if (claims == nullptr) return false;
  for (const auto& p : claims->Scope) {
    if ((resourceNamespace.empty() || p.ResourceNamespace == resourceNamespace) && p.Role == role)
      return true;
  }
  return false;
}

void requestWithoutAuth(http::Request& r) {
  r.ctx = platform::WithValue(r.ctx, kAuthDisabled, 1);
}

bool isAuthDisabled(const http::Request& r) {
  return r.ctx.Value(kAuthDisabled) != nullptr;
}

void requestWithLogger(http::Request& r, std::shared_ptr<log::Logger> logger) {
  const auto isNoop = [](const std::shared_ptr<log::Logger>& l) {
    return dynamic_cast<const log::noopLogger*>(l.get()) != nullptr;
  };
  // The logger the request has already (a logger without channels, say) needs no context of its own, nor
  // does a no-op one in place of none or of another no-op one: loggerFromRequest answers a no-op then.
  const auto* current = r.ctx.Value(kLogger);
  if (current != nullptr && *current == logger) return;
  if (isNoop(logger) && (current == nullptr || !*current || isNoop(*current))) return;
  r.ctx = platform::WithValue(r.ctx, kLogger, std::move(logger));
}

std::shared_ptr<log::Logger> loggerFromRequest(const http::Request& r) {
  if (const auto* logger = r.ctx.Value(kLogger); logger != nullptr && *logger) return *logger;
  static const std::shared_ptr<log::Logger> none = std::make_shared<log::noopLogger>();
  return none;
}

namespace {

// A received request is shown by its target as the client sent it. Requests made here keep their whole URL.
std::string requestURL(const http::Request& r) {
  if (!r.request_uri.empty()) return r.request_uri;
  return r.url.String();
}

}  // namespace

std::string formatRequestMsg(const http::Request& r) {
  return platform::Sprintf("'%s %s', ContentLength:[%d]", r.method, requestURL(r), r.content_length);
}

std::string formatResponseMsg(const http::Request& r, int status, std::int64_t length) {
  return platform::Sprintf("'%s %s', StatusCode:[%d], ContentLength:[%d]", r.method, requestURL(r), status,
                           length);
}

// ---- ctx

Result<std::string> ctx::body() {
  if (body_) return *body_;
  if (r == nullptr || !r->body) {
    body_.emplace();
    return *body_;
  }
  auto data = http::ReadBody(*r);
  if (!data) return platform::Fail(readError(std::move(data).error()));
  body_ = std::move(*data);
  return *body_;
}

void ctx::boundBody() {
  if (r != nullptr && r->max_body_bytes < 0) r->max_body_bytes = http::kDefaultMaxBodyBytes;
}

platform::Error ctx::readError(platform::Error cause) {
  const bool too_large = platform::Is(cause, http::ErrBodyTooLarge);
  platform::Error err = errors::Wrap(errors::IO(std::move(cause)), "reading response body");
  return too_large ? errors::WithHTTPStatus(std::move(err), 413) : err;
}

platform::Error ctx::badBody(platform::Error cause) {
  return errors::Wrap(errors::WithHTTPStatus(std::move(cause), 400), "parsing request body");
}

std::string ctx::pathVar(std::string_view name) const {
  return r != nullptr ? http::URLParam(*r, name) : std::string();
}

std::string ctx::queryVar(std::string_view name) {
  if (r == nullptr) return {};
  const std::string key(name);
  const std::string type = platform::text::ToLower(r->header.Get("Content-Type"));
  if ((r->method == "POST" || r->method == "PUT" || r->method == "PATCH") &&
      type.starts_with("application/x-www-form-urlencoded")) {
    if (auto data = body(); data) {
      http::URL form;
      form.raw_query = *data;
      auto values = form.Query();
      if (auto it = values.find(key); it != values.end() && !it->second.empty()) return it->second.front();
    }
  }
  auto values = r->url.Query();
  if (auto it = values.find(key); it != values.end() && !it->second.empty()) return it->second.front();
  return {};
}

bool ctx::queryBool(std::string_view name) {
  const std::string value = queryVar(name);
  return value == "1" || value == "true";
}

}  // namespace ovmera::comm
