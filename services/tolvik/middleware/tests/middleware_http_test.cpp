// The middleware behind the platform router on a real server, driven by curl and by a client of our own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

#include "platform/http/conn.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/propagation.h"
#include "tolvik/middleware/middleware.h"
#include "tolvik/middleware/tests/observed.h"

namespace tolvik::middleware {
namespace {

namespace http = platform::http;
using namespace platform::telemetry;
using namespace std::chrono_literals;

// Members are destroyed in reverse order, and the fixture depends on it: serving goes first, and a
// future from std::async blocks in its destructor until Serve has returned. The server, the router
// and the observed root are therefore still alive while the serving thread winds down.
struct Served {
  Observed o;
  std::shared_ptr<http::Router> router = std::make_shared<http::Router>();
  std::unique_ptr<http::Server> server;
  std::string addr;
  std::future<platform::Result<void>> serving;

  // A test may add routes to router after this has run, as the deferred test does with /later,
  // because the handler given to the server goes through the same shared router.
  Served() {
    auto obs = NewChiObservability(o.root, o.section);
    EXPECT_TRUE(obs.has_value());
    router->Get("/ds/{id}", [](http::ResponseWriter& w, http::Request& r) {
      w.Header().Set("Content-Type", "application/json");
      (void)w.Write("{\"id\":\"" + http::URLParam(r, "id") + "\"}");
    });
    // Answers with the number of body bytes read, or 0 when reading fails, so "hello" gives "5".
    // The explicit 201 lets a test tell a recorded status from the default 200.
    router->Post("/upload", [](http::ResponseWriter& w, http::Request& r) {
      auto body = platform::io::ReadAll(*r.body);
      w.WriteHeader(201);
      (void)w.Write(std::to_string(body ? body->size() : 0));
    });
    http::ServerConfig config;
    // Around the router, so that unmatched requests are observed too.
    config.handler = obs->Middleware(router->AsHandler());
    // Port 0 lets the system pick a free port. The real address must be read back before the
    // listener is moved into the serving task.
    auto listener = http::ListenTCP("127.0.0.1:0");
    EXPECT_TRUE(listener.has_value());
    addr = (*listener)->Addr();
    server = std::make_unique<http::Server>(std::move(config));
    // The async policy is needed: a deferred task would not start until someone waited on the
    // future, and no request would be answered. The lambda is mutable because it moves the
    // listener out of its capture.
    serving = std::async(std::launch::async, [s = server.get(), l = std::move(*listener)]() mutable {
      return s->Serve(std::move(l));
    });
  }
  // Close has to run before the members go, since it is what makes Serve return; otherwise the
  // destructor of serving would wait without end.
  ~Served() { server->Close(); }

  // The spans once n have ended, waiting a bounded time.
  SpanBatch WaitForSpans(std::size_t n) const {
    // Polls at most 200 times 10 ms, about two seconds, because a client can have its answer
    // before the server has ended the span. On a timeout it returns what there is, so callers
    // check the size before indexing.
    for (int i = 0; i < 200 && o.spans->GetSpans().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return o.spans->GetSpans();
  }
};

// Returns what the command printed, with its error output mixed in, so a curl failure shows up in
// the compared text. The exit status is dropped, and a failed popen gives an empty text.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

std::string Text(const SpanData& s, std::string_view key) {
  const Value* v = s.attributes.Find(key);
  return v ? ValueString(*v) : "<absent>";
}

TEST(MiddlewareOverHTTP, CurlRequestsBecomeSpansAndMetrics) {
  // The propagator is process-wide. It is set before the first request so that the traceparent
  // header is read, and cleared at the end so that other tests do not inherit it.
  SetTextMapPropagator(std::make_shared<TraceContextPropagator>());
  Served s;
  const std::string base = "http://" + s.addr;
  EXPECT_EQ(Shell("curl -s -H 'traceparent: 00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01'"
                " -H 'Authorization: Bearer secret' -H 'Cookie: a=secret' -H 'X-Forwarded-For: unknown, 10.0.0.1:3456'"
                " '" + base + "/ds/42?verbose=1'"),
            "{\"id\":\"42\"}");
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' " + base + "/missing"), "404");
  EXPECT_EQ(Shell("curl -s --http1.0 --data-binary 'hello' " + base + "/upload"), "5");
  EXPECT_EQ(Shell("echo -n 'streamed body' | curl -s -H 'Transfer-Encoding: chunked' --data-binary @- " + base + "/upload"), "13");

  // The curl calls ran one after another, so spans are indexed in request order: 0 is /ds/42, 1 is
  // /missing, 2 and 3 are the uploads.
  const auto spans = s.WaitForSpans(4);
  ASSERT_EQ(spans.size(), 4u);
  const SpanData& ds = *spans[0];
  EXPECT_EQ(ds.name, "GET /ds/{id}");
  EXPECT_EQ(ds.span_context.TraceIDHex(), "0af7651916cd43dd8448eb211c80319c");
  EXPECT_EQ(ds.parent.SpanIDHex(), "b7ad6b7169203331");
  EXPECT_EQ(Text(ds, "http.route"), "/ds/{id}");
  EXPECT_EQ(Text(ds, "url.query"), "verbose=1");
  EXPECT_EQ(Text(ds, "client.address"), "10.0.0.1");
  EXPECT_NE(Text(ds, "client.port"), "<absent>");
  EXPECT_THAT(Text(ds, "user_agent.original"), ::testing::StartsWith("curl/"));
  EXPECT_EQ(Text(ds, "http.request.header.authorization"), "<absent>");
  EXPECT_EQ(Text(ds, "http.request.header.cookie"), "<absent>");
  EXPECT_EQ(Text(ds, "http.request.header.host"), "<absent>");
  EXPECT_EQ(Text(ds, "http.response.header.content-type"), "[\"application/json\"]");
  EXPECT_EQ(spans[1]->name, "GET /missing");
  EXPECT_EQ(spans[1]->status.description, "HTTP code is 404");
  EXPECT_EQ(spans[2]->name, "POST /upload");
  EXPECT_EQ(Text(*spans[2], "network.protocol.version"), "1.0");
  EXPECT_EQ(Text(*spans[2], "http.response.status_code"), "201");
  EXPECT_EQ(Text(*spans[3], "client.address"), "127.0.0.1");

  std::uint64_t requests = 0;
  for (const auto& p : s.o.Histogram("http.server.request.duration")) {
    requests += p.count;
  }
  EXPECT_EQ(requests, 4u);
  // The chunked upload has no declared length and is left out of the request sizes.
  std::uint64_t sized = 0;
  double bytes = 0;
  for (const auto& p : s.o.Histogram("http.server.request.body.size")) {
    sized += p.count;
    bytes += p.sum;
  }
  // The two GETs count with size 0 and the HTTP/1.0 upload with 5, which makes three values with a
  // sum of 5.
  EXPECT_EQ(sized, 3u);
  EXPECT_EQ(bytes, 5);
  SetTextMapPropagator(nullptr);
}

TEST(MiddlewareOverHTTP, ADeferredResponseIsObservedUntilItsRestHasRun) {
  Served s;
  // Carries the deferred response from the server's thread to the test's thread; get() below also
  // waits until the handler has run.
  std::promise<std::shared_ptr<http::Deferred>> deferred;
  s.router->Get("/later", [&deferred](http::ResponseWriter& w, http::Request&) {
    w.Header().Set("X-Early", "1");
    deferred.set_value(w.Defer());
  });
  // Curl blocks until the rest has answered, and this thread is the one that arranges the rest, so
  // curl needs a thread of its own.
  auto answer = std::async(std::launch::async, [&] {
    return Shell("curl -s -w ' %{http_code}' http://" + s.addr + "/later");
  });
  auto later = deferred.get_future().get();
  ASSERT_NE(later, nullptr);
  // The handler has returned: the request is still in flight and its span open.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(s.o.Spans().empty());
  for (const auto& p : s.o.IntSum("http.server.active_requests")) EXPECT_EQ(p.value, 1);

  std::string rest_span;
  // The rest runs on a thread that never saw the request, so the span it finds must come from the
  // request's context and not from thread-local state.
  std::thread([&rest_span, later = std::move(later)] {
    later->Resume([&rest_span](http::ResponseWriter& w, http::Request& r) {
      auto sc = platform::SpanContextFromContext(r.ctx);
      rest_span = sc ? sc->SpanIDHex() : "";
      w.WriteHeader(503);
      (void)w.Write("busy");
    });
  }).join();
  EXPECT_EQ(answer.get(), "busy 503");

  const auto spans = s.WaitForSpans(1);
  ASSERT_EQ(spans.size(), 1u);
  const SpanData& span = *spans[0];
  EXPECT_EQ(span.name, "GET /later");
  EXPECT_EQ(rest_span, span.span_context.SpanIDHex());
  EXPECT_EQ(Text(span, "http.response.status_code"), "503");
  EXPECT_EQ(Text(span, "http.response.header.x-early"), "[\"1\"]");
  EXPECT_EQ(span.status.description, "HTTP code is 503");
  // The 100 ms sleep lies between the handler's return and the rest, so a span ended at the
  // handler's return would be too short. The duration metric is in seconds, hence 0.1 below.
  EXPECT_GE(span.end_time - span.start_time, 100ms);
  const auto durations = s.o.Histogram("http.server.request.duration");
  ASSERT_EQ(durations.size(), 1u);
  EXPECT_GE(durations[0].sum, 0.1);
  for (const auto& p : s.o.Histogram("http.server.response.body.size")) EXPECT_EQ(p.sum, 4);
  for (const auto& p : s.o.IntSum("http.server.active_requests")) EXPECT_EQ(p.value, 0);
}

// Written by hand because curl sends a full URL in the request line only when it talks to a proxy.
TEST(MiddlewareOverHTTP, AbsoluteFormTargetFromAClientOfOurOwn) {
  Served s;
  auto conn = http::Dial(platform::Context::Background(), "tcp", s.addr);
  ASSERT_TRUE(conn.has_value());
  // "Connection: close" makes the server end the connection after the answer, which is what ends
  // the read loop; the 5 s deadline bounds it otherwise.
  const std::string request = "GET http://" + s.addr + "/ds/7 HTTP/1.1\r\nHost: " + s.addr + "\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE((*conn)->Write(request).has_value());
  std::string answer;
  char buf[4096];
  (*conn)->SetReadDeadline(platform::Context::Clock::now() + 5s);
  while (true) {
    auto n = (*conn)->Read(buf);
    if (!n || *n == 0) break;
    answer.append(buf, *n);
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  const auto spans = s.WaitForSpans(1);
  ASSERT_EQ(spans.size(), 1u);
  const auto [host, port] = http::SplitHostPort(s.addr).value();
  EXPECT_EQ(Text(*spans[0], "url.scheme"), "http");
  EXPECT_EQ(Text(*spans[0], "server.address"), host);
  EXPECT_EQ(Text(*spans[0], "server.port"), port);
  EXPECT_EQ(Text(*spans[0], "client.address"), "127.0.0.1");
  EXPECT_EQ(spans[0]->status.code, StatusCode::kUnset);
}

}  // namespace
}  // namespace tolvik::middleware
