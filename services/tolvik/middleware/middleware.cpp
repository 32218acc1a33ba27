#include "tolvik/middleware/middleware.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "platform/http/url.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/propagation.h"
#include "platform/text.h"
#include "tolvik/middleware/client_address.h"

namespace tolvik::middleware {

namespace http = platform::http;
namespace telemetry = platform::telemetry;
using telemetry::KeyValue;

namespace {

// The request headers as the propagator reads them.
class HeaderCarrier final : public telemetry::TextMapCarrier {
 public:
  explicit HeaderCarrier(const http::Header& header) : header_(header) {}
  std::string Get(std::string_view key) const override { return header_.Get(key); }
  void Set(std::string_view, std::string_view) override {}
  std::vector<std::string> Keys() const override {
    std::vector<std::string> keys;
    for (const auto& [name, values] : header_) keys.push_back(name);
    return keys;
  }

 private:
  const http::Header& header_;
};

// ["a","b"]: each value quoted, nothing escaped.
std::string RenderValues(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += values[i];
    out += '"';
  }
  out += ']';
  return out;
}

void AddHeaders(const http::Header& header, std::string_view prefix, const std::set<std::string>& black_list,
                std::vector<KeyValue>& out) {
  for (const auto& [name, values] : header) {
    std::string lower = platform::text::ToLower(name);
    if (IsCredentialHeader(lower) || black_list.contains(lower)) continue;
    out.push_back(telemetry::String(std::string(prefix) + lower, RenderValues(values)));
  }
}

// Sees the status the client got and counts every body byte written.
class statusWriter final : public http::ResponseWriter {
 public:
  explicit statusWriter(http::ResponseWriter& inner) : inner_(inner) {}

  http::Header& Header() override { return inner_.Header(); }
  void WriteHeader(int code) override {
    // Only the first status reaches the client; later ones are ignored by the writer below too.
    if (!wrote_header_) {
      wrote_header_ = true;
      status = code;
    }
    inner_.WriteHeader(code);
  }
  platform::Result<std::size_t> Write(std::string_view data) override {
    wrote_header_ = true;
    auto n = inner_.Write(data);
    if (n) bytes += static_cast<std::int64_t>(*n);
    return n;
  }
  platform::Result<void> Flush() override {
    wrote_header_ = true;
    return inner_.Flush();
  }
  // The inner writer's answer, ErrNotHijackable when it cannot hand its connection over.
  platform::Result<std::unique_ptr<http::Conn>> Hijack() override { return inner_.Hijack(); }
  http::ResponseWriter* Unwrap() override { return &inner_; }
  std::string String() const { return std::to_string(status); }

  int status = 200;
  std::int64_t bytes = 0;

 private:
  http::ResponseWriter& inner_;
  bool wrote_header_ = false;
};

std::string generateSpanName(std::string_view method, std::string_view path_or_pattern) {
  std::string name(method);
  name += ' ';
  name += path_or_pattern;
  return name;
}

// url.scheme, server.address and server.port of a request target in absolute form.
void AddTargetAttributes(const http::Request& r, std::vector<KeyValue>& out) {
  if (r.request_uri.empty() || r.request_uri.front() == '/' || r.request_uri == "*") return;
  auto target = http::ParseURL(r.request_uri);
  if (!target) return;
  if (!target->scheme.empty()) out.push_back(telemetry::String("url.scheme", target->scheme));
  if (target->host.empty()) return;
  out.push_back(telemetry::String("server.address", target->host));
  std::int64_t port = 0;
  const std::string& p = target->port;
  const char* end = p.data() + p.size();
  if (!p.empty() && std::ranges::all_of(p, [](char c) { return c >= '0' && c <= '9'; }) &&
      std::from_chars(p.data(), end, port).ec == std::errc()) {
    out.push_back(telemetry::Int64("server.port", port));
  }
}

}  // namespace

std::string RouterRoute(const http::Request& r) {
  return http::RoutePattern(r.ctx);
}

bool IsCredentialHeader(std::string_view lower_name) {
  return lower_name == "authorization" || lower_name == "proxy-authorization" || lower_name == "cookie" ||
         lower_name == "set-cookie" || lower_name == "x-forward-authorization";
}

httpObservability::httpObservability(ObserverOptions options) : options_(std::move(options)) {
  if (!options_.extractRoute) options_.extractRoute = RouterRoute;
}

http::Handler httpObservability::Wrap(http::Handler next) const {
  return [self = *this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    self.Serve(w, r, next);
  };
}

void httpObservability::Serve(http::ResponseWriter& w, http::Request& r, const http::Handler& next) const {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  const platform::Time start_time = std::chrono::system_clock::now();
  const std::string& method = r.method;
  const std::string& path = r.url.path;

  // 1. The span, continuing the caller's trace.
  const platform::Context parent = telemetry::GetTextMapPropagator()->Extract(r.ctx, HeaderCarrier(r.header));
  auto [span_ctx, span] =
      options_.tracer->Start(parent, generateSpanName(method, path),
                             {.kind = telemetry::SpanKind::kServer, .start_time = start_time});

  // 2. The common list (span and metrics) and the span's own list.
  std::vector<KeyValue> common{
      telemetry::String("http.request.method", method),
      telemetry::String("url.path", path),
      telemetry::String("network.protocol.name", "HTTP"),
      telemetry::String("network.protocol.version", fmt::format("{}.{}", r.proto_major, r.proto_minor)),
  };
  std::vector<KeyValue> span_only;
  AddHeaders(r.header, "http.request.header.", options_.headerTraceBlackList, span_only);
  const ClientAddress client = ClientAddressOf(r.header, r.remote_addr);
  if (!client.address.empty()) span_only.push_back(telemetry::String("client.address", client.address));
  if (client.port != 0) span_only.push_back(telemetry::Int64("client.port", client.port));
  if (!r.url.raw_query.empty()) span_only.push_back(telemetry::String("url.query", r.url.raw_query));
  if (const std::string ua = r.header.Get("User-Agent"); !ua.empty()) {
    span_only.push_back(telemetry::String("user_agent.original", ua));
  }

  // 3. The writer the handler sees.
  statusWriter sw(w);

  // 4. The route as far as it is known; a route context for a router further in to fill.
  std::string route = options_.extractRoute(r);
  if (!route.empty()) {
    span->SetName(generateSpanName(method, route));
    span->SetAttributes({telemetry::String("http.route", route)});
  }
  if (const auto* rc = span_ctx.Value(http::kRouteContext); rc == nullptr || !*rc) {
    span_ctx = platform::WithValue(span_ctx, http::kRouteContext, std::make_shared<http::RouteContext>());
  }

  // 5. The target's scheme and server; the in-flight list.
  AddTargetAttributes(r, common);
  std::vector<KeyValue> in_flight(common.begin() + 4, common.end());
  in_flight.push_back(telemetry::String("http.request.method", method));
  const telemetry::AttributeSet in_flight_set(std::move(in_flight));

  const auto& metrics = options_.httpMetrics;
  auto finish = [&] {
    // 13. Duration, attributes and the end of the span, on every way out.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const telemetry::AttributeSet common_set(common);
    if (metrics) metrics->RequestDuration->Record(seconds, common_set);
    span->SetAttributes(common);
    span->SetAttributes(span_only);
    span->End({.timestamp = std::chrono::system_clock::now()});
  };

  // 6. In flight, and the declared request length when it is known.
  if (metrics) {
    metrics->ActiveRequests->Add(1, in_flight_set);
    if (r.content_length >= 0) {
      metrics->RequestBodySize->Record(static_cast<double>(r.content_length),
                                       telemetry::AttributeSet(common));
    }
  }

  // 7. The handler, under the span's context.
  const platform::Context request_ctx = r.ctx;
  r.ctx = span_ctx;
  try {
    next(sw, r);
  } catch (...) {
    // An aborted request is no longer in flight either; it gets no status and no response size.
    if (metrics) metrics->ActiveRequests->Add(-1, in_flight_set);
    r.ctx = request_ctx;
    finish();
    throw;
  }
  if (route.empty()) {
    route = options_.extractRoute(r);
    if (!route.empty()) {
      span->SetName(generateSpanName(method, route));
      span->SetAttributes({telemetry::String("http.route", route)});
    }
  }
  r.ctx = request_ctx;

  // 8. to 12.
  if (metrics) metrics->ActiveRequests->Add(-1, in_flight_set);
  common.push_back(telemetry::Int64("http.response.status_code", sw.status));
  AddHeaders(w.Header(), "http.response.header.", options_.headerTraceBlackList, span_only);
  if (auto err = request_ctx.Err()) common.push_back(telemetry::String("error.type", err->Message()));
  if (sw.status >= 400 && sw.status <= 599) {
    span->SetStatus(telemetry::StatusCode::kError, fmt::format("HTTP code is {}", sw.status));
  }
  if (metrics)
    metrics->ResponseBodySize->Record(static_cast<double>(sw.bytes), telemetry::AttributeSet(common));
  finish();

  if (options_.requestLogger) {
    const auto elapsed = std::chrono::duration_cast<platform::Duration>(Clock::now() - started);
    options_.requestLogger->InfoContext(span_ctx, "http request", "method", method, "path", path, "route",
                                        route, "status", sw.status, "duration", elapsed, "response_size",
                                        sw.bytes, "client_address", client.address);
  }
}

platform::Result<ChiObservability> NewChiObservability(const TOLVIK& root, const config::Config& section) {
  auto metrics =
      PLATFORM_TRY(metric::NewHTTPMetrics(root.Observability->Metrics->Meter, root.Monitoring->HTTP));
  return ChiObservability{std::make_shared<const httpObservability>(ObserverOptions{
      .tracer = root.Observability->Tracing->Tracer,
      .httpMetrics = std::move(metrics),
      .extractRoute = RouterRoute,
      .headerTraceBlackList = LowerCasedNames(section.Observability.Tracing.BlackList.Headers),
  })};
}

platform::Result<http::Middleware> NewRouterObservability(const TOLVIK& root, const config::Config& section,
                                                          RouteExtractor extractRoute) {
  if (!root.Observability || !root.Monitoring) return platform::Failf("observability root is not built");
  auto metrics =
      PLATFORM_TRY(metric::NewHTTPMetrics(root.Observability->Metrics->Meter, root.Monitoring->HTTP));
  auto observer = std::make_shared<const httpObservability>(ObserverOptions{
      .tracer = root.Observability->Tracing->Tracer,
      .httpMetrics = std::move(metrics),
      .extractRoute = extractRoute ? std::move(extractRoute) : RouteExtractor(RouterRoute),
      .headerTraceBlackList = LowerCasedNames(section.Observability.Tracing.BlackList.Headers),
      .requestLogger = root.Observability->Skelmar,
  });
  return http::Middleware([observer](http::Handler next) { return observer->Wrap(std::move(next)); });
}

GorillaTracing::GorillaTracing(const tolvik::Tracing& tracing)
    : base_(std::make_shared<const httpObservability>(ObserverOptions{
          .tracer = tracing.Tracer,
          .extractRoute = RouterRoute,
          .headerTraceBlackList = tracing.HeaderBlackList,
      })) {}

}  // namespace tolvik::middleware
