// HTTP request observability: every request becomes a server span and the HTTP server metrics, and
// optionally one log line.
//
//   auto obs = PLATFORM_TRY(tolvik::middleware::NewChiObservability(root, section));
//   router->Use([obs](platform::http::Handler next) { return obs.Middleware(std::move(next)); });
//
// One observer serves every form: on the router (it sees the matched pattern at once) or around it (a route
// context is put into the request first, which the router fills, so the span is renamed after the handler).
// The span continues the caller's trace from the request headers, is named "METHOD /path" or, once the route
// is known, "METHOD /pattern", carries the request's attributes and headers (never the credential headers),
// and is marked failed for 4xx and 5xx answers. The middleware never changes the answer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/error.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/telemetry/trace.h"
#include "skelmar/skelmar.h"
#include "tolvik/config/config.h"
#include "tolvik/metric/http.h"
#include "tolvik/tolvik.h"

namespace tolvik::middleware {

// The route pattern the router has matched for a request so far, or an empty text.
using RouteExtractor = std::function<std::string(const platform::http::Request&)>;

// The routing context's pattern.
std::string RouterRoute(const platform::http::Request& r);

// Header names never recorded, whatever the configured lists hold.
bool IsCredentialHeader(std::string_view lower_name);

struct ObserverOptions {
  std::shared_ptr<platform::telemetry::Tracer> tracer;
  // None: spans only.
  std::optional<metric::HTTPMetrics> httpMetrics;
  RouteExtractor extractRoute = RouterRoute;
  // Lower-cased names of headers never put on spans.
  std::set<std::string> headerTraceBlackList;
  // One line per request when set.
  std::shared_ptr<skelmar::Skelmar> requestLogger;
};

// The request observer behind every form of the middleware.
class httpObservability {
 public:
  explicit httpObservability(ObserverOptions options);
  // Runs next for the request, observed until its response is done: when next returns, or once the rest of
  // a response it deferred has run. An exception from next or the rest is observed and passed on.
  void Serve(platform::http::ResponseWriter& w, platform::http::Request& r, const platform::http::Handler& next) const;
  platform::http::Handler Wrap(platform::http::Handler next) const;

 private:
  std::shared_ptr<const ObserverOptions> options_;
};

// The form for a router that keeps the matched pattern in the request's routing context.
struct ChiObservability {
  std::shared_ptr<const httpObservability> base;
  platform::http::Handler Middleware(platform::http::Handler next) const { return base->Wrap(std::move(next)); }
};

// Spans and HTTP metrics (the root's meter and bucket settings) with the trace header black list of the
// section; the HTTP metrics' error is returned unchanged.
platform::Result<ChiObservability> NewChiObservability(const TOLVIK& root, const config::Config& section);

// The same with a route extractor of the caller's (the router's by default) and one log line per request
// through the root's logger; "observability root is not built" for a root that New did not fill.
platform::Result<platform::http::Middleware> NewRouterObservability(const TOLVIK& root, const config::Config& section,
                                                                    RouteExtractor extractRoute = {});

// Spans only, from a tracing root: the middleware of a program that traces without HTTP metrics.
class GorillaTracing {
 public:
  explicit GorillaTracing(const tolvik::Tracing& tracing);
  platform::http::Handler Tracing(platform::http::Handler next) const { return base_->Wrap(std::move(next)); }

 private:
  std::shared_ptr<const httpObservability> base_;
};

}  // namespace tolvik::middleware
