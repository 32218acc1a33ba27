/*
 * Drives the middleware in process, without sockets. A Call describes a request, ServeVia runs it
 * through a handler into a recorder, and an Observed gathers the spans, metric points and log text
 * that the assertions read. Handlers run on the test's own thread, so a request's span has ended
 * when ServeVia returns and nothing has to wait. The telemetry propagator is process-wide, so the
 * test that sets it also clears it. The last test checks the client address rules directly,
 * without a request.
 */
#include "tolvik/middleware/middleware.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

#include "platform/http/recorder.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/propagation.h"
#include "tolvik/middleware/client_address.h"
#include "tolvik/middleware/tests/observed.h"

namespace tolvik::middleware {
namespace {

namespace http = platform::http;
using namespace platform::telemetry;
using ::testing::HasSubstr;

const Value* Attr(const SpanData& s, std::string_view key) { return s.attributes.Find(key); }
std::string Text(const SpanData& s, std::string_view key) {
  const Value* v = Attr(s, key);
  return v ? ValueString(*v) : "<absent>";
}

// The defaults describe a plain GET with a declared length of 0; a content_length of -1 stands for
// an unknown length. Tests fill it with designated initializers, which C++ accepts only in
// declaration order, so moving a field breaks them.
struct Call {
  std::string method = "GET";
  std::string target = "/ds/42";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string remote_addr = "192.168.1.5:50000";
  std::int64_t content_length = 0;
};

http::Request MakeRequest(const Call& c) {
  http::Request r;
  r.method = c.method;
  r.request_uri = c.target;
  r.url = http::ParseURL(c.target).value();
  // Add, not Set, keeps repeated names: two Accept entries both reach the middleware.
  for (const auto& [k, v] : c.headers) r.header.Add(k, v);
  r.remote_addr = c.remote_addr;
  r.content_length = c.content_length;
  return r;
}

// Returns the recorded status and drops the body. An exception from the handler passes through to
// the caller, which the aborted handler test relies on.
int ServeVia(const http::Handler& h, const Call& c) {
  http::Request r = MakeRequest(c);
  http::ResponseRecorder w;
  h(w, r);
  return w.status();
}

// The router with the middleware on it and the routes the tests use.
std::shared_ptr<http::Router> RouterWith(const http::Middleware& mw) {
  auto router = std::make_shared<http::Router>();
  router->Use(mw);
  // Never sets a status, so it answers 200, and writes 10 and then 5 bytes, so a response size of
  // 15 shows that both writes were counted. Set-Cookie is there to prove that it is not recorded.
  router->Get("/ds/{id}", [](http::ResponseWriter& w, http::Request&) {
    w.Header().Set("Content-Type", "application/json");
    w.Header().Set("Set-Cookie", "session=secret");
    (void)w.Write("0123456789");
    (void)w.Write("abcde");
  });
  router->Get("/status/{code}", [](http::ResponseWriter& w, http::Request& r) {
    w.WriteHeader(std::stoi(http::URLParam(r, "code")));
  });
  // Neither writes nor sets a status; the middleware is still expected to report 200 for it.
  router->Post("/upload", [](http::ResponseWriter&, http::Request&) {});
  return router;
}

// The returned function holds its own copy of the observability, whose shared base keeps the
// observer alive after the local result is gone.
http::Middleware Chi(Observed& o) {
  auto obs = NewChiObservability(o.root, o.section);
  EXPECT_TRUE(obs.has_value());
  return [obs = *obs](http::Handler next) { return obs.Middleware(std::move(next)); };
}

TEST(Middleware, SpanNamedAfterTheRouteContinuingTheCallersTrace) {
  // Without a propagator the traceparent header would not be read, and the span would start a
  // trace of its own.
  SetTextMapPropagator(std::make_shared<TraceContextPropagator>());
  Observed o;
  auto router = RouterWith(Chi(o));
  ServeVia(router->AsHandler(),
           {.target = "/ds/42?x=1",
            .headers = {{"traceparent", "00-0102030405060708090a0b0c0d0e0f10-1112131415161718-01"},
                        {"User-Agent", "curl/7.88"}}});
  // Cleared before the first ASSERT, which can leave the test early and would otherwise let the
  // propagator reach later tests.
  SetTextMapPropagator(nullptr);
  const auto spans = o.Spans();
  ASSERT_EQ(spans.size(), 1u);
  const SpanData& s = *spans[0];
  EXPECT_EQ(s.name, "GET /ds/{id}");
  EXPECT_EQ(s.kind, SpanKind::kServer);
  EXPECT_EQ(s.span_context.TraceIDHex(), "0102030405060708090a0b0c0d0e0f10");
  EXPECT_EQ(s.parent.SpanIDHex(), "1112131415161718");
  EXPECT_EQ(s.status.code, StatusCode::kUnset);
  // The "<absent>" rows are expectations too: the target /ds/42?x=1 names neither scheme nor
  // server, and a 200 has no error type. MakeRequest sets no protocol, so 1.1 is what an untouched
  // request gives.
  const std::vector<std::pair<std::string, std::string>> want{
      {"http.route", "/ds/{id}"},
      {"http.request.method", "GET"},
      {"url.path", "/ds/42"},
      {"url.query", "x=1"},
      {"network.protocol.name", "HTTP"},
      {"network.protocol.version", "1.1"},
      {"http.response.status_code", "200"},
      {"user_agent.original", "curl/7.88"},
      {"client.address", "192.168.1.5"},
      {"client.port", "50000"},
      {"http.request.header.user-agent", "[\"curl/7.88\"]"},
      {"http.response.header.content-type", "[\"application/json\"]"},
      {"url.scheme", "<absent>"},
      {"server.address", "<absent>"},
      {"error.type", "<absent>"},
  };
  for (const auto& [key, value] : want) EXPECT_EQ(Text(s, key), value) << key;
}

TEST(Middleware, AroundTheRouterTheSpanIsRenamedOnceTheRouteIsKnown) {
  Observed o;
  // RouterWith wants a middleware, so this one hands the handler back unchanged; the observer goes
  // around the whole router instead.
  auto router = RouterWith([](http::Handler next) { return next; });
  auto obs = NewChiObservability(o.root, o.section);
  ASSERT_TRUE(obs.has_value());
  // From outside, no route is known when the span starts. It begins as "GET /ds/7" and gets the
  // pattern only after the router has run.
  const http::Handler h = obs->Middleware(router->AsHandler());
  ServeVia(h, {.target = "/ds/7"});
  ServeVia(h, {.target = "/nowhere"});
  const auto spans = o.Spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0]->name, "GET /ds/{id}");
  EXPECT_EQ(Text(*spans[0], "http.route"), "/ds/{id}");
  // No route matched: the span keeps the path, and the router's 404 is recorded.
  EXPECT_EQ(spans[1]->name, "GET /nowhere");
  EXPECT_EQ(Text(*spans[1], "http.response.status_code"), "404");
}

TEST(Middleware, StatusMapping) {
  Observed o;
  auto router = RouterWith(Chi(o));
  // 399 and 400 sit on either side of the border between an unset and a failed span. An empty
  // description marks the codes whose status must stay unset, so 302 is no failure while 404 is.
  const std::vector<std::pair<int, std::string>> cases{{200, ""}, {204, ""}, {302, ""}, {399, ""},
                                                       {400, "HTTP code is 400"}, {404, "HTTP code is 404"},
                                                       {503, "HTTP code is 503"}, {599, "HTTP code is 599"}};
  for (const auto& [code, description] : cases) {
    // The observer is shared by all cases, so the spans of the one before must go, or the size
    // check below would see two.
    o.spans->Reset();
    EXPECT_EQ(ServeVia(router->AsHandler(), {.target = "/status/" + std::to_string(code)}), code);
    const auto spans = o.Spans();
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0]->status.code, description.empty() ? StatusCode::kUnset : StatusCode::kError) << code;
    EXPECT_EQ(spans[0]->status.description, description);
    EXPECT_EQ(Text(*spans[0], "http.response.status_code"), std::to_string(code));
  }
}

TEST(Middleware, CredentialAndBlackListedHeadersAreNeverRecorded) {
  // The empty list shows that credential headers are dropped without any configuration. The second
  // one is spelled in mixed case to show that names match whatever their case.
  const std::vector<std::vector<std::string>> black_lists{{}, {"CONTENT-type", "X-Api-Key"}};
  for (const auto& black_list : black_lists) {
    // The list has to be in the section before the root and the middleware are built from it.
    config::Config section;
    section.Observability.Tracing.BlackList.Headers = black_list;
    Observed o(section);
    auto router = RouterWith(Chi(o));
    ServeVia(router->AsHandler(), {.headers = {{"Authorization", "Bearer secret"},
                                               {"Proxy-Authorization", "Basic c2VjcmV0"},
                                               {"Cookie", "session=secret"},
                                               {"X-Forward-Authorization", "Bearer secret"},
                                               {"X-Api-Key", "k"},
                                               {"Content-Type", "application/json"},
                                               {"Accept", "a"},
                                               {"Accept", "b"}}});
    const auto spans = o.Spans();
    ASSERT_EQ(spans.size(), 1u);
    // Looks at each attribute value whatever its key, so a credential recorded under an unexpected
    // name is caught as well.
    for (const auto& kv : spans[0]->attributes.Items()) {
      EXPECT_EQ(ValueString(kv.value).find("secret"), std::string::npos) << kv.key;
    }
    const bool listed = !black_list.empty();
    // One list covers both directions: Content-Type disappears from the request headers and from
    // the response headers.
    EXPECT_EQ(Text(*spans[0], "http.request.header.content-type"), listed ? "<absent>" : "[\"application/json\"]");
    EXPECT_EQ(Text(*spans[0], "http.response.header.content-type"), listed ? "<absent>" : "[\"application/json\"]");
    EXPECT_EQ(Text(*spans[0], "http.request.header.x-api-key"), listed ? "<absent>" : "[\"k\"]");
    // A repeated header becomes one attribute holding its values in the order they were added.
    EXPECT_EQ(Text(*spans[0], "http.request.header.accept"), "[\"a\",\"b\"]");
    EXPECT_EQ(Text(*spans[0], "http.response.header.set-cookie"), "<absent>");
  }
}

TEST(Middleware, MetricsAreRecordedOncePerRequest) {
  Observed o;
  auto router = RouterWith(Chi(o));
  // Different ids give different url.path values, so each GET lands in a metric point of its own;
  // that is why the point for /ds/0 has a count of 1 below.
  for (int i = 0; i < 3; ++i) ServeVia(router->AsHandler(), {.target = "/ds/" + std::to_string(i)});
  ServeVia(router->AsHandler(), {.method = "POST", .target = "/upload", .content_length = 300});
  // -1 means that the length is unknown, which must keep this request out of the body sizes while
  // it still counts as a request.
  ServeVia(router->AsHandler(), {.method = "POST", .target = "/upload", .content_length = -1});

  auto points = [&](const std::string& name) { return o.Histogram(name); };
  // Compared as a whole set, so a missing or an additional attribute would keep the point from
  // matching.
  auto get = AttributeSet{String("http.request.method", "GET"), String("url.path", "/ds/0"),
                          String("network.protocol.name", "HTTP"), String("network.protocol.version", "1.1"),
                          Int64("http.response.status_code", 200)};
  std::uint64_t requests = 0;
  for (const auto& p : points("http.server.request.duration")) {
    requests += p.count;
    EXPECT_GT(p.sum, 0);
  }
  // Three GETs and two POSTs.
  EXPECT_EQ(requests, 5u);
  for (const auto& p : points("http.server.response.body.size")) {
    if (p.attributes == get) {
      EXPECT_EQ(p.count, 1u);
      EXPECT_EQ(p.sum, 15);  // every byte of both writes
    }
  }
  // The request body size is recorded before the status is known, and not at all for an unknown length.
  std::uint64_t sized = 0;
  double bytes = 0;
  for (const auto& p : points("http.server.request.body.size")) {
    EXPECT_EQ(p.attributes.Find("http.response.status_code"), nullptr);
    sized += p.count;
    bytes += p.sum;
  }
  // The three GETs count with size 0 and the first POST with 300; the POST of unknown length adds
  // nothing, so there are 4 values with a sum of 300.
  EXPECT_EQ(sized, 4u);
  EXPECT_EQ(bytes, 300);
  const auto active_points = o.IntSum("http.server.active_requests");
  // Without this check an absent metric would pass the loop below unnoticed.
  ASSERT_FALSE(active_points.empty());
  for (const auto& p : active_points) {
    // Each request adds one when it starts and takes it away under the same attributes when it
    // ends, so each point returns to 0.
    EXPECT_EQ(p.value, 0);
    EXPECT_EQ(p.attributes.Size(), 1u);  // only the method: no scheme or server for origin-form targets
  }
}

TEST(Middleware, AbsoluteFormTargetGivesSchemeAndServer) {
  Observed o;
  auto router = RouterWith(Chi(o));
  // The brackets belong to the URL's syntax and not to the address, so "[::1]:8443" gives "::1"
  // and "8443".
  ServeVia(router->AsHandler(), {.target = "http://[::1]:8443/ds/1"});
  ServeVia(router->AsHandler(), {.target = "http://example.com/ds/2"});
  const auto spans = o.Spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(Text(*spans[0], "url.scheme"), "http");
  EXPECT_EQ(Text(*spans[0], "server.address"), "::1");
  EXPECT_EQ(Text(*spans[0], "server.port"), "8443");
  EXPECT_EQ(Text(*spans[1], "server.address"), "example.com");
  // A target without a port gets no port attribute; the scheme's default of 80 is not filled in.
  EXPECT_EQ(Text(*spans[1], "server.port"), "<absent>");
  const auto active_points = o.IntSum("http.server.active_requests");
  // Only the first request has a port, so most checks sit behind a condition; seen makes the test
  // fail if no point ever met it.
  bool seen = false;
  for (const auto& p : active_points) {
    if (const Value* port = p.attributes.Find("server.port")) {
      seen = true;
      // The port is a number on the metric, so it is compared as a 64-bit integer and not as text.
      EXPECT_EQ(*port, Value(std::int64_t{8443}));
      EXPECT_EQ(*p.attributes.Find("url.scheme"), Value("http"));
    }
  }
  EXPECT_TRUE(seen);
}

TEST(Middleware, AnAbortedHandlerStillEndsItsSpanAndLeavesNothingInFlight) {
  Observed o;
  auto router = std::make_shared<http::Router>();
  router->Use(Chi(o));
  router->Get("/boom", [](http::ResponseWriter&, http::Request&) { throw std::runtime_error("boom"); });
  // The observer may not swallow or replace the exception: the type the handler threw must arrive
  // here.
  EXPECT_THROW(ServeVia(router->AsHandler(), {.target = "/boom"}), std::runtime_error);
  const auto spans = o.Spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0]->name, "GET /boom");
  // The handler threw before it answered, so there is no status to report. Neither the span nor
  // the duration may invent one, such as a default 200.
  EXPECT_EQ(Text(*spans[0], "http.response.status_code"), "<absent>");
  const auto duration_points = o.Histogram("http.server.request.duration");
  ASSERT_EQ(duration_points.size(), 1u);
  EXPECT_EQ(duration_points[0].attributes.Find("http.response.status_code"), nullptr);
  // The in-flight count must go down on the exception path too, or each aborted request would stay
  // counted for good.
  for (const auto& p : o.IntSum("http.server.active_requests")) {
    EXPECT_EQ(p.value, 0);
  }
  // An empty name means that the metric was not collected: no response size is recorded for a
  // handler that threw before answering.
  EXPECT_TRUE(o.Metric("http.server.response.body.size").name.empty());
}

TEST(Middleware, AnEndedRequestContextGivesTheErrorType) {
  Observed o;
  auto router = RouterWith(Chi(o));
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  http::Request r = MakeRequest({.target = "/ds/1"});
  // The context is replaced by hand and cancelled before serving, which ServeVia offers no way to
  // do. The handler ignores it and answers normally, so the error type can come only from the
  // context.
  r.ctx = ctx;
  cancel();
  http::ResponseRecorder w;
  router->ServeHTTP(w, r);
  const auto spans = o.Spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(Text(*spans[0], "error.type"), "context canceled");
  for (const auto& p : o.Histogram("http.server.request.duration")) {
    EXPECT_EQ(*p.attributes.Find("error.type"), Value("context canceled"));
  }
}

TEST(Middleware, TheHandlerSeesTheSpanInItsContextAndTheWrappedWriter) {
  Observed o;
  auto router = std::make_shared<http::Router>();
  router->Use(Chi(o));
  // Filled inside the handler and compared after the request: the span in the handler's context
  // must be the very one the observer exports, so that work started there joins it.
  std::string seen_span;
  bool hijack_refused = false;
  router->Get("/x", [&](http::ResponseWriter& w, http::Request& r) {
    auto sc = platform::SpanContextFromContext(r.ctx);
    seen_span = sc ? sc->SpanIDHex() : "";
    auto h = w.Hijack();
    // Hijack has to fail with this particular error through the wrapper, so that a handler can
    // tell a writer that cannot be hijacked from another failure.
    hijack_refused = !h && platform::Is(h.error(), http::ErrNotHijackable);
    EXPECT_NE(w.Unwrap(), nullptr);
  });
  ServeVia(router->AsHandler(), {.target = "/x"});
  ASSERT_EQ(o.Spans().size(), 1u);
  EXPECT_EQ(seen_span, o.Spans()[0]->span_context.SpanIDHex());
  EXPECT_TRUE(hijack_refused);
}

TEST(Middleware, RouterObservabilityLogsOneLinePerRequest) {
  Observed o;
  // The caller's extractor takes the place of the router's: the matched pattern is /ds/{id}, yet
  // span and log must carry /custom/{x}.
  auto mw = NewRouterObservability(o.root, o.section, [](const http::Request&) { return std::string("/custom/{x}"); });
  ASSERT_TRUE(mw.has_value());
  auto router = RouterWith(*mw);
  ServeVia(router->AsHandler(), {.target = "/ds/1", .headers = {{"Authorization", "Bearer secret"}}});
  ASSERT_EQ(o.Spans().size(), 1u);
  EXPECT_EQ(o.Spans()[0]->name, "GET /custom/{x}");
  const std::string log = o.log->str();
  // Each line ends with a newline, so one newline means one line, however long it is.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_THAT(log, HasSubstr("\"msg\":\"http request\""));
  EXPECT_THAT(log, HasSubstr("\"route\":\"/custom/{x}\""));
  EXPECT_THAT(log, HasSubstr("\"status\":200"));
  // The trace id in the line is what links a log entry to its span.
  EXPECT_THAT(log, HasSubstr(o.Spans()[0]->span_context.TraceIDHex()));
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

// Requests served one after another on one thread: nothing of one (attributes, headers, route, status, client,
// trace, in-flight set) reaches the span, metrics or log line of the next.
TEST(Middleware, ARequestSeesNothingOfTheOneBefore) {
  Observed o;
  auto mw = NewRouterObservability(o.root, o.section);
  ASSERT_TRUE(mw.has_value());
  auto router = RouterWith(*mw);
  // The first request is made as rich as possible: scheme, server, port, query, user agent,
  // forwarded client, length and a 404. The two after it lack most of these, so anything left over
  // would show.
  ServeVia(router->AsHandler(), {.target = "http://example.com:8080/status/404?x=1",
                                 .headers = {{"User-Agent", "curl/7.88"}, {"X-Forwarded-For", "10.0.0.9"}},
                                 .content_length = 7});
  ServeVia(router->AsHandler(), {.method = "POST", .target = "/upload", .remote_addr = "10.1.1.1:40000"});
  ServeVia(router->AsHandler(), {.target = "/ds/7", .remote_addr = "10.2.2.2:40001", .content_length = -1});

  const auto spans = o.Spans();
  ASSERT_EQ(spans.size(), 3u);
  // Lists the keys in the order of Items(), while the expected lists are sorted by with(). The
  // comparison therefore needs attribute sets to hand out their keys in sorted order.
  const auto keys = [](const SpanData& s) {
    std::vector<std::string> out;
    for (const auto& kv : s.attributes.Items()) out.emplace_back(kv.key);
    return out;
  };
  const std::vector<std::string> common{"http.request.method",      "http.response.status_code",
                                        "network.protocol.name",    "network.protocol.version"};
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.end(), common.begin(), common.end());
    std::ranges::sort(more);
    return more;
  };
  // Exact lists, so a url.query, user agent or server address left from the first request would
  // fail here. /upload sets no Content-Type, so only the third request has that response header.
  EXPECT_EQ(keys(*spans[1]), with({"client.address", "client.port", "http.route", "url.path"}));
  EXPECT_EQ(keys(*spans[2]), with({"client.address", "client.port", "http.response.header.content-type",
                                   "http.route", "url.path"}));
  for (const auto& [span, name, path, client] :
       {std::tuple{spans[1], "POST /upload", "/upload", "10.1.1.1"}, {spans[2], "GET /ds/{id}", "/ds/7", "10.2.2.2"}}) {
    EXPECT_EQ(span->name, name);
    EXPECT_EQ(span->status.code, StatusCode::kUnset);
    EXPECT_EQ(Text(*span, "http.response.status_code"), "200");
    EXPECT_EQ(Text(*span, "url.path"), path);
    EXPECT_EQ(Text(*span, "client.address"), client);
    // No request here carries a traceparent, so each span must be a root with a trace of its own.
    EXPECT_FALSE(span->parent.IsValid());
    EXPECT_NE(span->span_context.TraceIDHex(), spans[0]->span_context.TraceIDHex());
  }
  EXPECT_EQ(Text(*spans[1], "http.request.method"), "POST");
  EXPECT_EQ(Text(*spans[2], "http.request.method"), "GET");

  // The log lines: each request's own values.
  std::vector<std::string> lines;
  // The loop below works on views into this text, so it needs a named copy that lives as long as
  // they do.
  const std::string log = o.log->str();
  // Cuts one line per round. When no newline is left, substr takes the remainder and the whole
  // rest is removed, so the loop also ends for a last line without a newline.
  for (std::string_view rest = log; !rest.empty();) {
    const auto end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  ASSERT_EQ(lines.size(), 3u) << log;
  EXPECT_THAT(lines[0], HasSubstr("\"status\":404"));
  for (const std::string& line : {lines[1], lines[2]}) {
    EXPECT_THAT(line, HasSubstr("\"status\":200"));
    EXPECT_EQ(line.find("10.0.0.9"), std::string::npos) << line;
    EXPECT_EQ(line.find("status/"), std::string::npos) << line;
  }
  EXPECT_THAT(lines[2], HasSubstr("\"route\":\"/ds/{id}\""));
  EXPECT_THAT(lines[2], HasSubstr("\"client_address\":\"10.2.2.2\""));

  // In flight: each request under its own set, none left.
  std::vector<AttributeSet> in_flight;
  for (const auto& p : o.IntSum("http.server.active_requests")) {
    EXPECT_EQ(p.value, 0);
    in_flight.push_back(p.attributes);
  }
  // The third request is a GET like the first but names no server, so it must be counted under the
  // method alone and not under the first one's set.
  EXPECT_THAT(in_flight, ::testing::UnorderedElementsAre(
                             AttributeSet{String("http.request.method", "GET"), String("url.scheme", "http"),
                                          String("server.address", "example.com"), Int64("server.port", 8080)},
                             AttributeSet{String("http.request.method", "POST")},
                             AttributeSet{String("http.request.method", "GET")}));
  // The request body size only for the requests that declared one, each under its own path.
  std::vector<std::string> sized;
  for (const auto& p : o.Histogram("http.server.request.body.size")) sized.push_back(ValueString(*p.attributes.Find("url.path")));
  // /status/404 declared 7 and /upload the default 0, which still counts as declared; /ds/7 had -1
  // and is left out.
  EXPECT_THAT(sized, ::testing::UnorderedElementsAre("/status/404", "/upload"));
}

TEST(Middleware, GorillaTracingRecordsSpansWithoutMetrics) {
  config::Config section;
  section.Observability.Tracing.BlackList.Headers = {"X-Api-Key"};
  Observed o(section);
  // Built from the tracing part of the root alone, with no section passed in; the black list must
  // therefore reach it through that part.
  GorillaTracing tracing(*o.root.Observability->Tracing);
  auto router = RouterWith([&](http::Handler next) { return tracing.Tracing(std::move(next)); });
  ServeVia(router->AsHandler(), {.target = "/status/500", .headers = {{"X-Api-Key", "k"}}});
  ASSERT_EQ(o.Spans().size(), 1u);
  EXPECT_EQ(o.Spans()[0]->name, "GET /status/{code}");
  EXPECT_EQ(o.Spans()[0]->status.description, "HTTP code is 500");
  EXPECT_EQ(Text(*o.Spans()[0], "http.request.header.x-api-key"), "<absent>");
  // The root does have a meter, so an empty name shows that this form records no HTTP metrics even
  // when it could.
  EXPECT_TRUE(o.Metric("http.server.request.duration").name.empty());
}

TEST(Middleware, NoHTTPMetricsNoMiddleware) {
  Observed o;
  // Takes the name of the duration metric as a counter first, so that the HTTP metrics cannot
  // create their own instrument under it. This is how the test brings about the failure.
  ASSERT_TRUE(o.root.Observability->Metrics->Meter->NewFloat64Counter("http.server.request.duration").has_value());
  auto obs = NewChiObservability(o.root, o.section);
  ASSERT_FALSE(obs.has_value());
  EXPECT_THAT(obs.error().Message(), HasSubstr("init http metrics: "));
  // Both constructors must return the error and not fall back to a middleware that records spans
  // only.
  EXPECT_FALSE(NewRouterObservability(o.root, o.section).has_value());
}

TEST(ClientAddress, HeaderOrderAndRemoteAddress) {
  // An empty address and a port of 0 stand for "not found".
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string remote;
    std::string address;
    std::int64_t port;
  };
  const std::vector<Case> cases{
      {{{"X-Forwarded-For", "unknown, 10.0.0.1:3456, 10.0.0.2"}}, "192.168.1.5:50000", "10.0.0.1", 50000},
      {{{"X-Client-Ip", "10.1.1.1"}, {"X-Real-Ip", "10.2.2.2"}}, "192.168.1.5:50000", "10.2.2.2", 50000},
      {{{"X-Real-Ip", "10.2.2.2"}, {"Forwarded", "10.3.3.3"}}, "192.168.1.5:1", "10.3.3.3", 1},
      {{{"X-Real-Ip", "10.2.2.2"}, {"Forwarded", "for=10.3.3.3"}}, "192.168.1.5:1", "10.2.2.2", 1},
      {{{"X-Forwarded-For", "2001:db8::1, 10.0.0.9"}}, "[::1]:80", "2001:db8::1", 80},
      {{{"X-Client-Ip", "10.1.1.1:80"}}, "[::1]:80", "::1", 80},
      {{}, "not-an-address", "", 0},
      {{{"X-Real-Ip", "10.2.2.2"}}, "not-an-address", "10.2.2.2", 0},
      {{}, "host.example:x1", "", 0},
      {{}, "@1234", "", 0},
  };
  for (const auto& c : cases) {
    http::Header h;
    for (const auto& [k, v] : c.headers) h.Add(k, v);
    const ClientAddress got = ClientAddressOf(h, c.remote);
    EXPECT_EQ(got.address, c.address) << c.remote;
    EXPECT_EQ(got.port, c.port) << c.remote;
  }
  EXPECT_TRUE(IsValidIP("10.0.0.1"));
  EXPECT_TRUE(IsValidIP("::ffff:10.0.0.1"));
  // Only a bare address passes: brackets, a zone such as %eth0 or a port make it invalid, so such
  // parts have to be removed before the check.
  for (const char* bad : {"", "10.0.0", "010.0.0.1x", "[::1]", "fe80::1%eth0", "10.0.0.1:80", "unknown"}) {
    EXPECT_FALSE(IsValidIP(bad)) << bad;
  }
}

}  // namespace
}  // namespace tolvik::middleware
