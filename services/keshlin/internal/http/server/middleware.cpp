/*
 * Turns a REST handler into an HTTP handler and surrounds it with the steps every operation
 * shares. A request first passes the content type check, then runs under a stopwatch that covers
 * authentication, role rewriting and the handler itself; headers and body are written after the
 * measurement ends. The stopwatch takes its log and metric fields from the request before the run
 * and from the response after it. The wrapped handlers share the parser, the logger and one
 * summary, while everything that belongs to a single request lives on that request's stack.
 */
#include "keshlin/internal/http/server/middleware.h"

#include <set>

#include "keshlin/internal/access/model/model.h"
#include "keshlin/internal/http/rest/auth.h"
#include "keshlin/internal/monitoring/stopwatch.h"
#include "platform/http/rest/rest.h"
#include "platform/uuid.h"

namespace keshlin::http::server {

namespace phttp = platform::http;

namespace {

// The query parameters the store's routes read: the only names that enter the req_keys label.
const std::set<std::string, std::less<>>& knownQueryNames() {
  // Built once on first use. A query name that is not listed still works for the route but is left
  // out of the label, so a new query parameter has to be added here to be counted.
  static const std::set<std::string, std::less<>> names{
      "after",  "before",        "include_secret", "limit",       "no_session", "order",
      "origin", "scope_subtype", "scope_type",     "scope_value", "tenant_id",
  };
  return names;
}

// Keeps a reference to the request, so an instance must not outlive it; the serving lambda holds
// both within one call.
class traceSettings final : public monitoring::StopwatchTraceSettings {
 public:
  traceSettings(std::string route, const phttp::Request& req) : route_(std::move(route)), req_(req) {}

  monitoring::KeyValues ConstLogArgs() const override {
    std::vector<skelmar::Attr> headers;
    // Several values are joined with commas, so "a" and "b" are logged as "a,b". Without the
    // header the group stays empty.
    if (auto values = req_.header.Values("X-Apigw-Tenant-Id"); !values.empty()) {
      std::string joined;
      for (const auto& v : values) joined += (joined.empty() ? "" : ",") + v;
      headers.push_back(skelmar::Attr{"X-Apigw-Tenant-Id", skelmar::Value(joined)});
    }
    return {skelmar::Attr{"request_method", skelmar::Value(req_.method)},
            skelmar::Attr{"request_url", skelmar::Value(req_.url.RequestURI())},
            skelmar::Attr{"request_headers", skelmar::Value::OfGroup(std::move(headers))}};
  }
  // Supplies method, route and req_keys; status and error come from the step's outcome. The route
  // is the link's template and not the requested path, so different identifiers in a path do not
  // create new label values.
  std::vector<std::string> ConstMetricsFields() const override {
    std::vector<std::string> keys;
    for (const auto& [name, values] : req_.url.Query()) {
      if (knownQueryNames().contains(name)) keys.push_back(name);
    }
    return {req_.method, route_, monitoring::KeysToMetricsField(keys)};
  }
  std::string EnterLogMsg() const override { return "Request received"; }
  std::string LeaveLogMsg() const override { return "Request processed"; }
  std::string ErrorLogMsg() const override { return "Request error"; }

 private:
  std::string route_;
  const phttp::Request& req_;
};

// One instance serves all requests of a route, possibly at the same time, so Handle is const and
// keeps its state in local variables.
class handlerWrapper {
 public:
  handlerWrapper(std::shared_ptr<const rest::Link> link, rest::HandlerFunc handler,
                 std::shared_ptr<sevrane::idp_token::Parser> tokenParser)
      : link_(std::move(link)), handler_(std::move(handler)), tokenParser_(std::move(tokenParser)) {}

  std::unique_ptr<rest::Response> Handle(const std::string& version,
                                         const monitoring::TracingContext& tracing,
                                         rest::ResponseFactory& factory, phttp::Request& r) const {
    auto claims = rest::ParseAuthorization(r, tokenParser_.get());
    // A refused token ends here and the handler is not called. The factory recognises the error
    // type and makes a response with the error's own status.
    if (!claims) return factory.New(claims.error());
    std::shared_ptr<const sevrane::idp_token::Claims> rewritten;
    // Null claims mean that there is no token parser; the request then goes on without claims.
    if (*claims) {
      // The parsed claims are shared and const, so the roles are rewritten in a copy.
      auto copy = std::make_shared<sevrane::idp_token::Claims>(**claims);
      copy->Scope = RewriteGenericRoles(std::move(copy->Scope));
      rewritten = std::move(copy);
    }
    // The context only points to this request and to the factory. Both end with the call, so a
    // handler must not keep those pointers for later work.
    const rest::Request request = rest::NewRequest(r, std::move(rewritten));
    rest::Context c{
        .Ctx = r.ctx, .Version = version, .Request = &request, .Response = &factory, .Tracing = tracing};
    return handler_(c);
  }

  const rest::Link& link() const { return *link_; }

 private:
  std::shared_ptr<const rest::Link> link_;
  rest::HandlerFunc handler_;
  std::shared_ptr<sevrane::idp_token::Parser> tokenParser_;
};

// WrapREST copies what a handler needs into the handler itself, so wrapped handlers stay usable
// after this object is gone.
class MiddlewareImpl final : public Middleware {
 public:
  MiddlewareImpl(std::string nodeID, std::shared_ptr<sevrane::idp_token::Parser> tokenParser,
                 std::shared_ptr<sevrane::metrics::Summary> requestHistogram,
                 std::shared_ptr<skelmar::Skelmar> logger)
      : nodeID_(std::move(nodeID)),
        tokenParser_(std::move(tokenParser)),
        requestHistogram_(std::move(requestHistogram)),
        logger_(std::move(logger)) {}

  phttp::Handler WrapREST(std::shared_ptr<const rest::Link> link, rest::HandlerFunc handler,
                          std::string version) const override {
    auto wrapper = std::make_shared<const handlerWrapper>(std::move(link), std::move(handler), tokenParser_);
    const monitoring::Stopwatch stopwatch = monitoring::NewStopWatch(logger_, true, requestHistogram_);
    phttp::Handler serve = [wrapper, stopwatch, nodeID = nodeID_, withMetrics = requestHistogram_ != nullptr,
                            version = std::move(version)](phttp::ResponseWriter& w, phttp::Request& r) {
      // Session and parent span are taken from the caller's headers, while the span identifier is
      // new for each request.
      const monitoring::TracingContext tracing{.SessionID = r.header.Get("X-Apigw-Session-Id"),
                                               .ParentSpanID = r.header.Get("X-Request-ID"),
                                               .SpanID = platform::NewUUID()};
      rest::ResponseFactory factory(w);
      std::unique_ptr<rest::Response> response;
      const traceSettings settings(wrapper->link().Href, r);
      // The lambda fills response by reference, and it is dereferenced after Run, so the step has
      // to have finished by the time Run returns.
      stopwatch.Run(&tracing, settings, [&]() -> monitoring::StepOutcome {
        response = wrapper->Handle(version, tracing, factory, r);
        const int status = response->StatusCode();
        // Failure follows the error record and not the status alone: a plain payload sent with
        // status 404 has no record and is logged without an error.
        const rest::Error* err = status > 399 ? response->Error() : nullptr;
        monitoring::StepOutcome outcome;
        if (err != nullptr) {
          outcome.LogArgs = {skelmar::Attr{"status", skelmar::Value(std::int64_t{status})},
                             skelmar::Attr{"error", skelmar::Value(err->ErrorText())}};
        } else {
          outcome.LogArgs = {skelmar::Attr{"status", skelmar::Value(std::int64_t{status})}};
        }
        // Label values are built only when a summary exists. A success passes an empty key list
        // for the error label.
        if (withMetrics) {
          std::vector<std::string> keys = err != nullptr ? err->Keys() : std::vector<std::string>{};
          outcome.MetricsFields = {std::to_string(status), monitoring::KeysToMetricsField(keys)};
        }
        outcome.Failed = err != nullptr;
        return outcome;
      });
      // Headers have to be set before Write sends the status. Writing happens outside the
      // stopwatch, so the measured time does not include sending the body to the client.
      if (!nodeID.empty()) w.Header().Set("X-Served-By", nodeID);
      w.Header().Set("Cache-Control", "no-cache");
      w.Header().Set("Pragma", "no-cache");
      (void)response->Write();
    };
    // A body of another declared type is refused, so that a web page's plain-text or form post never
    // passes for JSON; a body without a type is read as JSON, as the directory connector sends it.
    return [serve, json = phttp::rest::JSONOnly(serve)](phttp::ResponseWriter& w, phttp::Request& r) {
      if (r.header.Get("Content-Type").empty()) return serve(w, r);
      json(w, r);
    };
  }

 private:
  std::string nodeID_;
  std::shared_ptr<sevrane::idp_token::Parser> tokenParser_;
  std::shared_ptr<sevrane::metrics::Summary> requestHistogram_;
  std::shared_ptr<skelmar::Skelmar> logger_;
};

}  // namespace

// Works in place on its own copy of the list, so the number and order of policies stay the same.
std::vector<sevrane::scopes::AccessPolicy> RewriteGenericRoles(
    std::vector<sevrane::scopes::AccessPolicy> policies) {
  const auto& roles = access::model::GenericRoles();
  for (auto& policy : policies) {
    if (policy.ResourceNamespace != "generic") continue;
    auto mapped = roles.find(policy.Role);
    // A generic policy whose role has no mapping keeps its namespace and role.
    if (mapped == roles.end()) continue;
    // The new policy is complete before it is assigned, so its fields can be read from the one it
    // replaces. Members not named here fall back to their defaults, which is how the allow and
    // deny lists are dropped.
    policy = sevrane::scopes::AccessPolicy{.TenantID = policy.TenantID,
                                           .ResourceServerID = policy.ResourceServerID,
                                           .ResourceNamespace = access::model::AccessNamespace(),
                                           .ResourcePath = policy.ResourcePath,
                                           .Role = mapped->second};
  }
  return policies;
}

std::shared_ptr<Middleware> NewMiddleware(std::shared_ptr<sevrane::idp_token::Parser> tokenParser,
                                          const std::string& serviceName, const std::string& nodeID,
                                          std::shared_ptr<sevrane::metrics::MetricsFactory> metricsFactory,
                                          std::shared_ptr<skelmar::Skelmar> logger) {
  // Stays null without a factory, and WrapREST reads that as metrics being off.
  std::shared_ptr<sevrane::metrics::Summary> summary;
  if (metricsFactory) {
    summary = metricsFactory->NewSummary({.Name = "incoming_http_request_duration_seconds",
                                          .Help = "A summary of incoming HTTP request durations.",
                                          .ConstLabels = {{"service_name", serviceName}, {"node_id", nodeID}},
                                          .Labels = {"status", "error", "method", "route", "req_keys"}});
  }
  return std::make_shared<MiddlewareImpl>(nodeID, std::move(tokenParser), std::move(summary),
                                          std::move(logger));
}

}  // namespace keshlin::http::server
