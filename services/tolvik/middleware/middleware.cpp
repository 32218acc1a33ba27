#include "tolvik/middleware/middleware.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <iterator>
#include <tuple>
#include <utility>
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
std::string RenderValues(std::span<const std::string> values) {
  std::size_t size = 2;
  for (const auto& v : values) size += v.size() + 3;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += values[i];
    out += '"';
  }
  out += ']';
  return out;
}

// The keys of the usual headers, made once: any other header's key is a copy of its own.
constexpr std::string_view kRequestHeaderPrefix = "http.request.header.";
constexpr std::string_view kResponseHeaderPrefix = "http.response.header.";
const telemetry::Key kUsualHeaderKeys[] = {
    "http.request.header.host",
    "http.request.header.user-agent",
    "http.request.header.accept",
    "http.request.header.accept-encoding",
    "http.request.header.content-type",
    "http.request.header.content-length",
    "http.request.header.connection",
    "http.request.header.traceparent",
    "http.request.header.tracestate",
    "http.request.header.x-forwarded-for",
    "http.request.header.x-request-id",
    "http.response.header.content-type",
    "http.response.header.content-length",
    "http.response.header.cache-control",
    "http.response.header.location",
    "http.response.header.date",
    "http.response.header.x-request-id",
};

telemetry::Key HeaderKey(std::string_view key) {
  for (const telemetry::Key& usual : kUsualHeaderKeys) {
    if (usual == key) return usual;
  }
  return telemetry::Key(key);
}

void AddHeaders(const http::Header& header, std::string_view prefix, const std::set<std::string>& black_list,
                std::vector<KeyValue>& out) {
  // The name is put together in a buffer of the thread's, which keeps its room from one header to the next.
  thread_local std::string key;
  for (const auto& [name, values] : header) {
    key.assign(prefix);
    // Lower-cased in place: a lower-cased copy of each name would cost an allocation of its own.
    std::ranges::transform(name, std::back_inserter(key), [](unsigned char c) {
      return static_cast<char>(std::tolower(c));
    });
    const std::string_view lower = std::string_view(key).substr(prefix.size());
    if (IsCredentialHeader(lower) || (!black_list.empty() && black_list.contains(std::string(lower)))) continue;
    out.push_back(telemetry::String(HeaderKey(key), RenderValues(values)));
  }
}

// What the client got so far: the first status and every body byte written.
struct responseSeen {
  int status = 200;
  std::int64_t bytes = 0;
  bool wrote_header = false;
};

class observedRequest;

// Sees the status the client got and counts every body byte written; a deferred response is observed until
// its rest has run.
class statusWriter final : public http::ResponseWriter {
 public:
  statusWriter(http::ResponseWriter& inner, std::shared_ptr<observedRequest> observed);

  http::Header& Header() override { return inner_.Header(); }
  void WriteHeader(int code) override;
  platform::Result<std::size_t> Write(std::string_view data) override;
  platform::Result<void> Flush() override;
  // The inner writer's answer, ErrNotHijackable when it cannot hand its connection over.
  platform::Result<std::unique_ptr<http::Conn>> Hijack() override { return inner_.Hijack(); }
  http::ResponseWriter* Unwrap() override { return &inner_; }
  std::shared_ptr<http::Deferred> Defer() override;

  bool deferred() const { return deferred_; }

 private:
  http::ResponseWriter& inner_;
  std::shared_ptr<observedRequest> observed_;
  bool deferred_ = false;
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

// A metric's set, kept with the list it was made of for the next request of the thread.
struct keptSet {
  std::vector<KeyValue> items;
  telemetry::AttributeSet set;
};

// The set of items: the kept one when the kept list equals items entry by entry in order (a request like the
// last one of its thread costs no new set), else a new set, kept for the next.
const telemetry::AttributeSet& SameOrNew(keptSet& kept, std::span<const KeyValue> items) {
  const auto same = [](const KeyValue& a, const KeyValue& b) {
    return a.key.view() == b.key.view() && a.value == b.value;
  };
  if (!std::equal(kept.items.begin(), kept.items.end(), items.begin(), items.end(), same)) {
    kept.items.assign(items.begin(), items.end());
    kept.set = telemetry::AttributeSet(items);
  }
  return kept.set;
}

// One request from its start to the end of its response, which for a deferred response comes after its
// handler returned. Emptied, it serves a later request of the same thread (requestPool).
class observedRequest final : public std::enable_shared_from_this<observedRequest> {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the span, continuing the caller's trace, and counts the request in flight.
  void start(std::shared_ptr<const ObserverOptions> options, http::Request& r);
  // Lets go of everything of the request (options, span, contexts, attributes, route and address); the
  // lists keep their room.
  void clear();
  // Runs next under the span's context; the observation ends when it returns, or after the rest of a
  // response it deferred. An exception from next is observed and passed on.
  void run(http::ResponseWriter& w, http::Request& r, const http::Handler& next);
  // The rest of a deferred response, under the span's context, then the end of the observation.
  void runRest(http::Deferred::Rest& rest, http::ResponseWriter& w, http::Request& r);

  responseSeen seen;

 private:
  void nameAfterRoute(const http::Request& r);
  // The answer is complete: status, response attributes and metrics, the log line.
  void end(http::ResponseWriter& w, const http::Request& r);
  // Aborted by an exception: no longer in flight, with no status and no response size.
  void abort();
  // Duration, attributes and the end of the span, on every way out; attrs: common_ as a set, when made.
  void finish(const telemetry::AttributeSet* attrs = nullptr);

  std::shared_ptr<const ObserverOptions> options_;
  // The start on both clocks; the end is read once, on the steady one, for the span, the metrics and the log.
  Clock::time_point started_;
  platform::Time start_time_;
  Clock::duration elapsed_{};
  std::shared_ptr<telemetry::Span> span_;
  platform::Context span_ctx_;
  // The request's own context, as it came in.
  platform::Context request_ctx_;
  // The common list (span and metrics) and the span's own list.
  std::vector<KeyValue> common_;
  std::vector<KeyValue> span_only_;
  std::vector<KeyValue> in_flight_items_;
  telemetry::AttributeSet in_flight_;
  // The last sets of the metrics, kept from one request to the next and used again only when equal: in
  // flight, at the start (the request size, an aborted request) and at the end.
  keptSet last_in_flight_;
  keptSet last_started_;
  keptSet last_ended_;
  std::string route_;
  std::string client_address_;
  bool ended_ = false;
};

// A deferred response whose rest is observed: the span ends once the rest has run.
class observedDeferral final : public http::Deferred {
 public:
  observedDeferral(std::shared_ptr<http::Deferred> inner, std::shared_ptr<observedRequest> observed)
      : inner_(std::move(inner)), observed_(std::move(observed)) {}
  ~observedDeferral() override {
    if (!resumed_) Resume([](http::ResponseWriter&, http::Request&) {});
  }
  void Resume(Rest rest) override {
    if (std::exchange(resumed_, true)) return;
    inner_->Resume([rest = std::move(rest), observed = observed_](http::ResponseWriter& w,
                                                                   http::Request& r) mutable {
      observed->runRest(rest, w, r);
    });
  }

 private:
  std::shared_ptr<http::Deferred> inner_;
  std::shared_ptr<observedRequest> observed_;
  bool resumed_ = false;
};

statusWriter::statusWriter(http::ResponseWriter& inner, std::shared_ptr<observedRequest> observed)
    : inner_(inner), observed_(std::move(observed)) {}

void statusWriter::WriteHeader(int code) {
  // Only the first status reaches the client; later ones are ignored by the writer below too.
  responseSeen& seen = observed_->seen;
  if (!seen.wrote_header) {
    seen.wrote_header = true;
    seen.status = code;
  }
  inner_.WriteHeader(code);
}

platform::Result<std::size_t> statusWriter::Write(std::string_view data) {
  observed_->seen.wrote_header = true;
  auto n = inner_.Write(data);
  if (n) observed_->seen.bytes += static_cast<std::int64_t>(*n);
  return n;
}

platform::Result<void> statusWriter::Flush() {
  observed_->seen.wrote_header = true;
  return inner_.Flush();
}

std::shared_ptr<http::Deferred> statusWriter::Defer() {
  auto inner = inner_.Defer();
  if (!inner) return nullptr;
  deferred_ = true;
  return std::make_shared<observedDeferral>(std::move(inner), observed_);
}

void observedRequest::start(std::shared_ptr<const ObserverOptions> options, http::Request& r) {
  options_ = std::move(options);
  started_ = Clock::now();
  request_ctx_ = r.ctx;
  start_time_ = std::chrono::system_clock::now();
  const std::string& method = r.method;
  const std::string& path = r.url.path;

  // 1. The span, continuing the caller's trace.
  const platform::Context parent = telemetry::GetTextMapPropagator()->Extract(r.ctx, HeaderCarrier(r.header));
  std::tie(span_ctx_, span_) =
      options_->tracer->Start(parent, generateSpanName(method, path),
                              {.kind = telemetry::SpanKind::kServer, .start_time = start_time_});

  // 2. The common list and the span's own list, with room for what the end adds.
  common_.reserve(8);
  span_only_.reserve(8);
  common_.push_back(telemetry::String("http.request.method", method));
  common_.push_back(telemetry::String("url.path", path));
  common_.push_back(telemetry::String("network.protocol.name", "HTTP"));
  std::string version = std::to_string(r.proto_major);
  version += '.';
  version += std::to_string(r.proto_minor);
  common_.push_back(telemetry::String("network.protocol.version", std::move(version)));
  AddHeaders(r.header, kRequestHeaderPrefix, options_->headerTraceBlackList, span_only_);
  ClientAddress client = ClientAddressOf(r.header, r.remote_addr);
  if (!client.address.empty()) span_only_.push_back(telemetry::String("client.address", client.address));
  client_address_ = std::move(client.address);
  if (client.port != 0) span_only_.push_back(telemetry::Int64("client.port", client.port));
  if (!r.url.raw_query.empty()) span_only_.push_back(telemetry::String("url.query", r.url.raw_query));
  if (const auto& ua = r.header.Values("User-Agent"); !ua.empty() && !ua.front().empty()) {
    span_only_.push_back(telemetry::String("user_agent.original", ua.front()));
  }

  // 4. The route as far as it is known; a route context for a router further in to fill.
  route_ = options_->extractRoute(r);
  if (!route_.empty()) span_->SetName(generateSpanName(method, route_));
  if (const auto* rc = span_ctx_.Value(http::kRouteContext); rc == nullptr || !*rc) {
    span_ctx_ = platform::WithValue(span_ctx_, http::kRouteContext, std::make_shared<http::RouteContext>());
  }

  // 5. The target's scheme and server; the in-flight list.
  AddTargetAttributes(r, common_);
  in_flight_items_.insert(in_flight_items_.end(), common_.begin() + 4, common_.end());
  in_flight_items_.push_back(common_[0]);
  in_flight_ = SameOrNew(last_in_flight_, in_flight_items_);

  // 6. In flight, and the declared request length when it is known.
  if (const auto& metrics = options_->httpMetrics) {
    metrics->ActiveRequests->Add(1, in_flight_);
    if (r.content_length >= 0) {
      metrics->RequestBodySize->Record(static_cast<double>(r.content_length), SameOrNew(last_started_, common_));
    }
  }
}

void observedRequest::clear() {
  options_.reset();
  span_.reset();
  span_ctx_ = {};
  request_ctx_ = {};
  common_.clear();
  span_only_.clear();
  in_flight_items_.clear();
  in_flight_ = {};
  route_.clear();
  client_address_.clear();
  seen = {};
  ended_ = false;
}

void observedRequest::run(http::ResponseWriter& w, http::Request& r, const http::Handler& next) {
  // 3. The writer the handler sees.
  statusWriter sw(w, shared_from_this());
  // 7. The handler, under the span's context.
  r.ctx = span_ctx_;
  try {
    next(sw, r);
  } catch (...) {
    r.ctx = request_ctx_;
    abort();
    throw;
  }
  if (route_.empty()) nameAfterRoute(r);
  r.ctx = request_ctx_;
  if (!sw.deferred()) end(w, r);
}

void observedRequest::runRest(http::Deferred::Rest& rest, http::ResponseWriter& w, http::Request& r) {
  statusWriter sw(w, shared_from_this());
  const platform::Context outer = r.ctx;
  r.ctx = span_ctx_;
  try {
    rest(sw, r);
  } catch (...) {
    r.ctx = outer;
    abort();
    throw;
  }
  r.ctx = outer;
  end(w, r);
}

void observedRequest::nameAfterRoute(const http::Request& r) {
  route_ = options_->extractRoute(r);
  if (!route_.empty()) span_->SetName(generateSpanName(r.method, route_));
}

void observedRequest::end(http::ResponseWriter& w, const http::Request& r) {
  if (std::exchange(ended_, true)) return;
  // 8. to 12.
  const auto& metrics = options_->httpMetrics;
  if (metrics) metrics->ActiveRequests->Add(-1, in_flight_);
  common_.push_back(telemetry::Int64("http.response.status_code", seen.status));
  AddHeaders(w.Header(), kResponseHeaderPrefix, options_->headerTraceBlackList, span_only_);
  if (auto err = request_ctx_.Err()) common_.push_back(telemetry::String("error.type", err->Message()));
  if (seen.status >= 400 && seen.status <= 599) {
    span_->SetStatus(telemetry::StatusCode::kError, fmt::format("HTTP code is {}", seen.status));
  }
  // One set for both records: common_ does not change between them.
  const telemetry::AttributeSet* attrs = nullptr;
  if (metrics) {
    attrs = &SameOrNew(last_ended_, common_);
    metrics->ResponseBodySize->Record(static_cast<double>(seen.bytes), *attrs);
  }
  finish(attrs);

  if (options_->requestLogger) {
    const auto elapsed = std::chrono::duration_cast<platform::Duration>(elapsed_);
    options_->requestLogger->InfoContext(span_ctx_, "http request", "method", r.method, "path", r.url.path,
                                         "route", route_, "status", seen.status, "duration", elapsed,
                                         "response_size", seen.bytes, "client_address", client_address_);
  }
}

void observedRequest::abort() {
  if (std::exchange(ended_, true)) return;
  if (const auto& metrics = options_->httpMetrics) metrics->ActiveRequests->Add(-1, in_flight_);
  finish();
}

void observedRequest::finish(const telemetry::AttributeSet* attrs) {
  // 13.
  elapsed_ = Clock::now() - started_;
  const double seconds = std::chrono::duration<double>(elapsed_).count();
  if (const auto& metrics = options_->httpMetrics) {
    metrics->RequestDuration->Record(seconds, attrs ? *attrs : SameOrNew(last_started_, common_));
  }
  // The span's attributes in one list, which the span takes over at once with room for all of them.
  if (!route_.empty()) span_only_.push_back(telemetry::String("http.route", route_));
  common_.insert(common_.end(), std::make_move_iterator(span_only_.begin()), std::make_move_iterator(span_only_.end()));
  span_->MoveAttributes(common_);
  span_->End({.timestamp = start_time_ + std::chrono::duration_cast<platform::Duration>(elapsed_)});
}

// The finished requests of this thread, emptied, for its next ones.
class requestPool {
 public:
  std::shared_ptr<observedRequest> take() {
    if (free_.empty()) return std::make_shared<observedRequest>();
    auto r = std::move(free_.back());
    free_.pop_back();
    return r;
  }
  // Back into the pool emptied, unless something else holds it still: the rest of a deferred response.
  void give(std::shared_ptr<observedRequest> r) {
    if (r.use_count() != 1 || free_.size() >= kKept) return;
    r->clear();
    free_.push_back(std::move(r));
  }

 private:
  // Enough for the observers nested in one chain.
  static constexpr std::size_t kKept = 4;
  std::vector<std::shared_ptr<observedRequest>> free_;
};

requestPool& threadPool() {
  thread_local requestPool pool;
  return pool;
}

}  // namespace

std::string RouterRoute(const http::Request& r) {
  return http::RoutePattern(r.ctx);
}

bool IsCredentialHeader(std::string_view lower_name) {
  return lower_name == "authorization" || lower_name == "proxy-authorization" || lower_name == "cookie" ||
         lower_name == "set-cookie" || lower_name == "x-forward-authorization";
}

httpObservability::httpObservability(ObserverOptions options) {
  if (!options.extractRoute) options.extractRoute = RouterRoute;
  options_ = std::make_shared<const ObserverOptions>(std::move(options));
}

http::Handler httpObservability::Wrap(http::Handler next) const {
  return [self = *this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    self.Serve(w, r, next);
  };
}

void httpObservability::Serve(http::ResponseWriter& w, http::Request& r, const http::Handler& next) const {
  requestPool& pool = threadPool();
  auto observed = pool.take();
  observed->start(options_, r);
  observed->run(w, r, next);
  pool.give(std::move(observed));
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
