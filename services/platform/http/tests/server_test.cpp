#include "platform/http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/concurrency/blocking.h"
#include "platform/format.h"
#include "platform/http/conn.h"
#include "test_server.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;

using testing::TestServer;

std::unique_ptr<Conn> DialTo(const std::string& addr, const std::string& network = "tcp") {
  auto c = Dial(Context::Background(), network, addr);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// Reads until the text holds want, the peer closes, or a second passes.
std::string ReadUntil(Conn& c, std::string_view want) {
  std::string out;
  c.SetReadDeadline(Context::Clock::now() + 2s);
  char buf[4096];
  while (out.find(want) == std::string::npos) {
    auto n = c.Read(buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::string ReadToClose(Conn& c) {
  return ReadUntil(c, std::string(1, '\0'));
}

TEST(ServerTest, KeepAliveRequestsAndStreamedBodies) {
  ServerConfig config;
  config.handler = [](ResponseWriter& w, Request& r) {
    auto body = io::ReadAll(*r.body);
    if (r.url.path == "/stream") {
      for (int i = 0; i < 3; ++i) {
        (void)w.Write(std::string(3000, 'a' + i));
        (void)w.Flush();
      }
      return;
    }
    w.Header().Set("X-Path", r.url.path);
    (void)w.Write(r.method + " " + (body ? *body : "?"));
  };
  TestServer srv(std::move(config));
  auto c = DialTo(srv.addr);
  ASSERT_TRUE(c->Write("POST /one HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello").has_value());
  auto first = ReadUntil(*c, "POST hello");
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
  EXPECT_NE(first.find("X-Path: /one\r\n"), std::string::npos);
  EXPECT_NE(first.find("Content-Length: 10\r\n"), std::string::npos);
  // The same connection, a chunked request body and a chunked answer.
  ASSERT_TRUE(
      c->Write("POST /two HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n")
          .has_value());
  EXPECT_NE(ReadUntil(*c, "POST abc").find("POST abc"), std::string::npos);
  // HEAD: the length of what the handler wrote, no body, and the connection stays usable.
  ASSERT_TRUE(c->Write("HEAD /h HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  const auto head = ReadUntil(*c, "\r\n\r\n");
  EXPECT_NE(head.find("Content-Length: 5\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
  ASSERT_TRUE(c->Write("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  auto streamed = ReadUntil(*c, "\r\n0\r\n\r\n");
  EXPECT_NE(streamed.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_NE(streamed.find(std::string(3000, 'c')), std::string::npos);
  // The next answer holds its own body only: the writer's buffer goes from one request to the next.
  ASSERT_TRUE(c->Write("POST /three HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nx").has_value());
  const auto third = ReadUntil(*c, "POST x");
  EXPECT_NE(third.find("Content-Length: 6\r\n"), std::string::npos) << third;
  EXPECT_TRUE(third.ends_with("\r\n\r\nPOST x")) << third;
}

// A received request's URL is whole: a target in origin form takes the host of the Host header and the
// connection's scheme.
TEST(ServerTest, ReceivedRequestsCarryTheirWholeURL) {
  ServerConfig config;
  config.handler = [](ResponseWriter& w, Request& r) { (void)w.Write("[" + r.url.String() + "]"); };
  TestServer srv(std::move(config));
  const struct {
    const char* request;
    const char* url;
  } cases[] = {
      {"GET /p?q=1 HTTP/1.1\r\nHost: x.test:81\r\n\r\n", "[http://x.test:81/p?q=1]"},
      {"GET http://y.test/z HTTP/1.1\r\nHost: other\r\n\r\n", "[http://y.test/z]"},
      {"GET /old HTTP/1.0\r\n\r\n", "[/old]"},  // no host to name
  };
  for (const auto& c : cases) {
    auto conn = DialTo(srv.addr);
    ASSERT_TRUE(conn->Write(c.request).has_value());
    EXPECT_NE(ReadUntil(*conn, c.url).find(c.url), std::string::npos) << c.request;
  }
}

TEST(ServerTest, AHandlerMayReplaceTheRequestBody) {
  ServerConfig config;
  config.handler = [](ResponseWriter& w, Request& r) {
    // Reads part of the body, then puts another reader in its place; the server still drains the rest.
    char two[2];
    (void)r.body->Read(two);
    r.body = std::make_unique<io::StringReader>("replaced");
    (void)w.Write(*io::ReadAll(*r.body));
  };
  TestServer srv(std::move(config));
  auto c = DialTo(srv.addr);
  ASSERT_TRUE(c->Write("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello").has_value());
  EXPECT_NE(ReadUntil(*c, "replaced").find("replaced"), std::string::npos);
  ASSERT_TRUE(c->Write("POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc").has_value());
  const auto second = ReadUntil(*c, "replaced");
  EXPECT_TRUE(second.starts_with("HTTP/1.1 200 OK\r\n")) << second;
}

TEST(ServerTest, RejectsBadAndOversizedRequests) {
  struct Case {
    const char* name;
    std::string request;
    std::string want_status;
  };
  const std::vector<Case> cases = {
      {"header block too large", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(3000, 'b') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"malformed request line", "GET\r\n\r\n", "HTTP/1.1 400 "},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"bad target", "GET http://[::1/ HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 "},
      {"length and chunked at once",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 "},
      {"two different lengths",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "HTTP/1.1 400 "},
  };
  ServerConfig config;
  config.max_header_bytes = 1024;
  config.handler = [](ResponseWriter& w, Request&) { w.WriteHeader(204); };
  TestServer srv(std::move(config));
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = DialTo(srv.addr);
    ASSERT_TRUE(c->Write(tc.request).has_value());
    const auto got = ReadToClose(*c);
    EXPECT_TRUE(got.starts_with(tc.want_status)) << got;
    EXPECT_NE(got.find("Connection: close"), std::string::npos);
  }
}

TEST(ServerTest, ReadBodyStopsAtTheBoundAndTheConnectionCloses) {
  struct Case {
    const char* name;
    std::string request;
    std::string want;  // the start of the answer
    bool closed;       // the connection ends after it
  };
  const std::string chunk = "258\r\n" + std::string(600, 'c') + "\r\n";
  const std::vector<Case> cases = {
      {"at the bound", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b'),
       "HTTP/1.1 200 OK", false},
      // Only the head is sent: the answer may not wait for the body.
      {"declared length past the bound", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n",
       "HTTP/1.1 413 ", true},
      {"a large declared length, partly sent",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" + std::string(5000, 'b'),
       "HTTP/1.1 413 ", true},
      // The chunks go on: the server stops reading after the bound.
      {"chunked past the bound",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + chunk + chunk,
       "HTTP/1.1 413 ", true},
      {"chunked within the bound",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + "0\r\n\r\n",
       "HTTP/1.1 200 OK", false},
  };
  ServerConfig config;
  config.max_body_bytes = 1000;
  config.handler = [](ResponseWriter& w, Request& r) {
    auto body = ReadBody(r);
    if (!body) {
      EXPECT_TRUE(Is(body.error(), ErrBodyTooLarge)) << body.error().Message();
      return w.WriteHeader(413);
    }
    (void)w.Write("got " + std::to_string(body->size()) + "/" + std::to_string(r.max_body_bytes));
  };
  TestServer srv(std::move(config));
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = DialTo(srv.addr);
    ASSERT_TRUE(c->Write(tc.request).has_value());
    if (!tc.closed) {
      const auto got = ReadUntil(*c, "/1000");
      EXPECT_TRUE(got.starts_with(tc.want)) << got;
      // The connection serves the next request.
      ASSERT_TRUE(c->Write("GET / HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
      EXPECT_NE(ReadUntil(*c, "got 0/1000").find("got 0/1000"), std::string::npos);
      continue;
    }
    const auto start = Context::Clock::now();
    const auto got = ReadToClose(*c);
    EXPECT_TRUE(got.starts_with(tc.want)) << got;
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
    EXPECT_LT(Context::Clock::now() - start, 1500ms);  // closed, not timed out
  }
}

TEST(ServerTest, BodyBoundDefaultsAndNegativeMeansNone) {
  for (const std::int64_t configured : {std::int64_t{0}, std::int64_t{-1}}) {
    ServerConfig config;
    config.max_body_bytes = configured;
    config.handler = [](ResponseWriter& w, Request& r) {
      auto body = ReadBody(r);
      (void)w.Write(std::to_string(r.max_body_bytes) + ":" + (body ? std::to_string(body->size()) : "413"));
    };
    TestServer srv(std::move(config));
    auto c = DialTo(srv.addr);
    const std::size_t size = (1 << 20) + 1;
    ASSERT_TRUE(c->Write("POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(size) + "\r\n\r\n" + std::string(size, 'z'))
                    .has_value());
    const auto got = ReadToClose(*c);
    EXPECT_TRUE(got.ends_with(configured == 0 ? "1048576:413" : "-1:1048577")) << got;
  }
}

// Requests no client of ours sends: each is answered, ends its connection, and runs nothing it smuggles.
TEST(ServerTest, HostileRequestsAreRefusedAndCloseTheConnection) {
  struct Case {
    std::string name;
    std::string request;
    std::string want;  // the start of the answer
    bool closed;
  };
  const auto field = [](std::size_t name, std::size_t value) {
    return "GET /field HTTP/1.1\r\nHost: x\r\nX-" + std::string(name - 2, 'n') + ": " +
           std::string(value, 'v') + "\r\n\r\n";
  };
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string past_limit = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 20; ++i) past_limit += "X-A: " + std::string(60000, 'a') + "\r\n";
  std::vector<Case> cases = {
      {"value of 65,533", field(5, 65533), "HTTP/1.1 200 ", false},
      {"value of 65,534", field(5, 65534), "HTTP/1.1 431 ", true},
      {"name of 65,533", field(65533, 1), "HTTP/1.1 200 ", false},
      {"name of 65,534", field(65534, 1), "HTTP/1.1 431 ", true},
      {"header block past the limit", past_limit + "\r\n", "HTTP/1.1 431 ", true},
      {"trailer field of 64 KB",
       "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: " +
           std::string(65536, 't') + "\r\n\r\n",
       "HTTP/1.1 400 ", true},
      {"trailer past the header limit",
       "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: " +
           std::string(2 << 20, 't'),
       "HTTP/1.1 400 ", true},
      {"body past the bound", "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n",
       "HTTP/1.1 413 ", true},
      {"two Authorization fields",
       "GET /field HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer a\r\nAuthorization: Bearer b\r\n\r\n",
       "HTTP/1.1 400 ", true},
      {"two Host fields", "GET /field HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "HTTP/1.1 400 ", true},
      {"a list of hosts", "GET /field HTTP/1.1\r\nHost: x, y\r\n\r\n", "HTTP/1.1 400 ", true},
      {"a folded field", "GET /field HTTP/1.1\r\nHost: x\r\nX-A: b\r\n folded\r\n\r\n", "HTTP/1.1 400 ", true},
  };
  for (const std::string coding : {"gzip", "xchunked", "chunked, identity"}) {
    for (const bool length : {false, true}) {
      const std::string body = "0\r\n\r\n" + smuggled;
      cases.push_back({"Transfer-Encoding: " + coding + (length ? " with Content-Length" : ""),
                       "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + coding + "\r\n" +
                           (length ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") +
                           "\r\n" + body + smuggled,
                       "HTTP/1.1 400 ", true});
    }
  }
  std::atomic<int> smuggled_runs{0};
  ServerConfig config;
  config.max_body_bytes = 1000;
  config.handler = [&](ResponseWriter& w, Request& r) {
    if (r.url.path == "/smuggled") ++smuggled_runs;
    auto body = ReadBody(r);
    if (!body) return w.WriteHeader(Is(body.error(), ErrBodyTooLarge) ? 413 : 400);
    (void)w.Write("ran " + r.url.path);
  };
  TestServer srv(std::move(config));
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = DialTo(srv.addr);
    ASSERT_TRUE(c->Write(tc.request).has_value());
    if (tc.closed) {
      const auto start = Context::Clock::now();
      const auto got = ReadToClose(*c);
      EXPECT_LT(Context::Clock::now() - start, 1500ms);  // closed, not timed out
      EXPECT_TRUE(got.starts_with(tc.want)) << got.substr(0, 200);
      EXPECT_NE(got.find("Connection: close"), std::string::npos);
    } else {
      const auto got = ReadUntil(*c, "ran /field");
      EXPECT_TRUE(got.starts_with(tc.want)) << got.substr(0, 200);
    }
    // The server still serves.
    auto next = DialTo(srv.addr);
    ASSERT_TRUE(next->Write("GET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").has_value());
    EXPECT_TRUE(ReadToClose(*next).ends_with("ran /next"));
  }
  EXPECT_EQ(smuggled_runs.load(), 0);
}

// At the connection bound a new caller is served: the connection that has waited longest for a request
// makes room, a silent new one or a kept-alive one alike; with every connection busy it is answered 503.
TEST(ServerTest, ConnectionsBeyondTheBoundCloseTheLongestWaitingOrAreRefused) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  ServerConfig config;
  config.max_connections = 3;
  config.handler = [&](ResponseWriter& w, Request& r) {
    if (r.url.path == "/hold") {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release; });
    }
    (void)w.Write("ran " + r.url.path);
  };
  TestServer srv(std::move(config));
  const std::string get = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
  // Three connections: a silent one, then two kept alive after a request.
  std::vector<std::unique_ptr<Conn>> open;
  open.push_back(DialTo(srv.addr));
  std::this_thread::sleep_for(20ms);
  for (int i = 0; i < 2; ++i) {
    open.push_back(DialTo(srv.addr));
    ASSERT_TRUE(open.back()->Write(get).has_value());
    ASSERT_NE(ReadUntil(*open.back(), "ran /next").find("ran /next"), std::string::npos);
  }
  // Each newcomer is answered at once and the longest waiting goes, oldest first.
  for (std::size_t gone = 0; gone < 3; ++gone) {
    SCOPED_TRACE(gone);
    auto next = DialTo(srv.addr);
    ASSERT_TRUE(next->Write(get).has_value());
    EXPECT_NE(ReadUntil(*next, "ran /next").find("ran /next"), std::string::npos);
    EXPECT_EQ(ReadToClose(*open[gone]), "");
    open.push_back(std::move(next));
  }
  // Every connection busy with a request: the newcomer is told to come back, and nobody else loses out.
  std::vector<std::unique_ptr<Conn>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(DialTo(srv.addr));
    ASSERT_TRUE(busy.back()->Write("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    std::this_thread::sleep_for(50ms);  // the request reaches its handler before the next connection
  }
  auto refused = DialTo(srv.addr);
  ASSERT_TRUE(refused->Write(get).has_value());
  EXPECT_TRUE(ReadToClose(*refused).starts_with("HTTP/1.1 503 ")) << "refused";
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& c : busy) EXPECT_NE(ReadUntil(*c, "ran /hold").find("ran /hold"), std::string::npos);
}

// Request bodies read before the handler runs (those within the bound, chunked forms too) take no handler
// place and count as waiting for eviction; every body read keeps the minimum pace.
TEST(ServerTest, SlowBodiesHoldNoHandlerPlaceAndKeepAPace) {
  ServerConfig config;
  config.max_handlers = 1;
  config.max_connections = 3;
  config.body_grace = 300ms;
  config.min_body_rate = 1000;
  config.handler = [](ResponseWriter& w, Request& r) {
    auto body = io::ReadAll(*r.body);
    (void)w.Write(body ? "got " + std::to_string(body->size()) : std::string("failed"));
  };
  TestServer srv(std::move(config));
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // A chunked form in several chunks reaches the handler whole.
  {
    auto c = DialTo(srv.addr);
    const std::string part(40000, 'p');
    std::string request =
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 3; ++i) request += "9c40\r\n" + part + "\r\n";
    ASSERT_TRUE(c->Write(request + "0\r\n\r\n").has_value());
    EXPECT_NE(ReadUntil(*c, "got 120000").find("got 120000"), std::string::npos);
  }
  // A client that asked to be told to send its small body is.
  {
    auto c = DialTo(srv.addr);
    ASSERT_TRUE(c->Write("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_TRUE(ReadUntil(*c, "\r\n\r\n").starts_with("HTTP/1.1 100 Continue\r\n"));
    ASSERT_TRUE(c->Write("hello").has_value());
    EXPECT_NE(ReadUntil(*c, "got 5").find("got 5"), std::string::npos);
  }
  // A head without its body and a trickled chunked body hold no handler: the one place serves others.
  auto silent = DialTo(srv.addr);
  ASSERT_TRUE(silent->Write("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n").has_value());
  std::this_thread::sleep_for(20ms);
  auto trickled = DialTo(srv.addr);
  ASSERT_TRUE(trickled
                  ->Write("POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded; "
                          "charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n")
                  .has_value());
  auto other = DialTo(srv.addr);
  ASSERT_TRUE(other->Write(get).has_value());
  EXPECT_NE(ReadUntil(*other, "got 0").find("got 0"), std::string::npos);
  // At the connection bound the head that waits longest for its body makes room.
  auto newcomer = DialTo(srv.addr);
  ASSERT_TRUE(newcomer->Write(get).has_value());
  EXPECT_NE(ReadUntil(*newcomer, "got 0").find("got 0"), std::string::npos);
  EXPECT_EQ(ReadToClose(*silent), "");
  // Past the grace, a body that keeps no pace loses its connection.
  EXPECT_EQ(ReadToClose(*trickled), "");
  // So does a longer one; the one place serves others meanwhile.
  auto slow = DialTo(srv.addr);
  ASSERT_TRUE(slow->Write("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 200000\r\n\r\n" + std::string(100, 'x')));
  EXPECT_EQ(ReadToClose(*slow).find("got"), std::string::npos);
  ASSERT_TRUE(other->Write(get).has_value());
  EXPECT_NE(ReadUntil(*other, "got 0").find("got 0"), std::string::npos);
}

// Bodies read ahead share the budget of the servers given it: a declared length takes its room before any
// byte of it is read, a chunked body what it grows to; one that finds no room is answered 503 with
// Retry-After and the room comes back as the bodies go. A body larger than the whole budget streams.
TEST(ServerTest, BodiesReadAheadShareOneBudget) {
  auto budget = std::make_shared<BodyBudget>(100000);
  const auto config = [&] {
    ServerConfig c;
    c.bodies = budget;
    c.max_body_bytes = 300000;
    c.handler = [](ResponseWriter& w, Request& r) {
      auto body = io::ReadAll(*r.body);
      (void)w.Write(Sprintf("got %d held %s", body ? body->size() : 0, r.body_held ? "true" : "false"));
    };
    return c;
  };
  TestServer one(config()), two(config());
  const auto head = [](int length) {
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  // Two bodies coming on the two servers hold the budget between them.
  auto first = DialTo(one.addr);
  ASSERT_TRUE(first->Write(head(60000) + "abc"));
  auto second = DialTo(two.addr);
  ASSERT_TRUE(second->Write(head(40000)));
  const auto heldComesTo = [&](std::int64_t n) {
    for (int i = 0; i < 400 && budget->Held() != n; ++i) std::this_thread::sleep_for(5ms);
    return budget->Held() == n;
  };
  ASSERT_TRUE(heldComesTo(100000)) << budget->Held();
  struct {
    const char* what;
    std::string request;
  } refused[] = {
      {"declared", head(10)},
      {"chunked", "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    auto c = DialTo(one.addr);
    ASSERT_TRUE(c->Write(r.request));
    const std::string got = ReadToClose(*c);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 503 ")) << got;
    EXPECT_NE(got.find("\r\nRetry-After: 1\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << got;
  }
  // A body without a budget's room even when alone streams to its handler.
  {
    auto c = DialTo(one.addr);
    ASSERT_TRUE(c->Write(head(200000) + std::string(200000, 'b')));
    EXPECT_NE(ReadUntil(*c, "held false").find("got 200000 held false"), std::string::npos);
  }
  // A body that ends gives its room back, and so does one whose client leaves.
  ASSERT_TRUE(first->Write(std::string(60000 - 3, 'a')));
  EXPECT_NE(ReadUntil(*first, "held true").find("got 60000 held true"), std::string::npos);
  second.reset();
  ASSERT_TRUE(heldComesTo(0)) << budget->Held();
  auto chunked = DialTo(two.addr);
  std::string request =
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 2; ++i) request += "4e20\r\n" + std::string(20000, 'c') + "\r\n";
  ASSERT_TRUE(chunked->Write(request + "0\r\n\r\n"));
  EXPECT_NE(ReadUntil(*chunked, "held true").find("got 40000 held true"), std::string::npos);
}

// Reads c until the peer ends the connection; nullopt when it did not within two seconds.
std::optional<std::string> ReadToEnd(Conn& c) {
  c.SetReadDeadline(Context::Clock::now() + 2s);
  std::string got;
  char buf[4096];
  for (;;) {
    auto n = c.Read(buf);
    if (!n) return std::nullopt;
    if (*n == 0) return got;
    got.append(buf, *n);
  }
}

// A handler that answers without reading its body holds its place no longer than it runs: its connection
// ends after the answer, unless the connection already holds the rest of the body, and then serves the
// next request. Heads that announce a body and never send it, more than there are places, leave the server
// answering.
TEST(ServerTest, AnUnreadBodyEndsItsConnectionAfterTheAnswer) {
  ServerConfig config;
  config.max_handlers = 2;
  config.max_body_bytes = -1;  // no body is read before its handler
  config.handler = [](ResponseWriter& w, Request& r) {
    w.WriteHeader(r.url.path == "/refused" ? 401 : 200);
    (void)w.Write("seen " + r.url.path);
  };
  TestServer srv(std::move(config));
  const struct {
    const char* name;
    std::string request;
    bool kept;
  } cases[] = {
      {"announced, not sent", "POST /refused HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n", false},
      {"partly sent", "POST /refused HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n01234", false},
      {"sent with its head", "POST /refused HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", true},
      {"chunked, its end not sent",
       "POST /refused HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", false},
      {"chunked, whole",
       "POST /refused HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = DialTo(srv.addr);
    ASSERT_TRUE(c->Write(tc.request).has_value());
    if (tc.kept) {
      EXPECT_TRUE(ReadUntil(*c, "seen /refused").starts_with("HTTP/1.1 401 "));
      ASSERT_TRUE(c->Write("GET /next HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
      EXPECT_NE(ReadUntil(*c, "seen /next").find("seen /next"), std::string::npos);
      continue;
    }
    const auto got = ReadToEnd(*c);
    ASSERT_TRUE(got.has_value()) << "the connection was kept";
    EXPECT_TRUE(got->starts_with("HTTP/1.1 401 ")) << *got;
    EXPECT_NE(got->find("Connection: close\r\n"), std::string::npos) << *got;
    EXPECT_TRUE(got->ends_with("seen /refused")) << *got;
  }
  std::vector<std::unique_ptr<Conn>> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(DialTo(srv.addr));
    ASSERT_TRUE(silent.back()->Write(cases[0].request).has_value());
  }
  auto other = DialTo(srv.addr);
  ASSERT_TRUE(other->Write("GET /other HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  EXPECT_NE(ReadUntil(*other, "seen /other").find("seen /other"), std::string::npos);
}

// A route's bound holds before its handler runs: a body within it is read first, chunked or not, and one
// past it is refused (413) without a handler. A request whose handler is to see it first gets its handler at
// once, which refuses it without its body.
TEST(ServerTest, RouteBoundsAndHandlersFirstAnswerBeforeTheBody) {
  std::atomic<int> runs{0};
  ServerConfig config;
  config.max_handlers = 1;
  config.body_limit = [](const Request&) -> std::int64_t { return 1000; };
  config.handler_first = [](const Request& head) { return !head.header.Has("Authorization"); };
  config.handler = [&](ResponseWriter& w, Request& r) {
    ++runs;
    if (!r.header.Has("Authorization")) return w.WriteHeader(401);
    auto body = ReadBody(r);
    (void)w.Write(body ? "got " + std::to_string(body->size()) : std::string("failed"));
  };
  TestServer srv(std::move(config));
  const std::string chunk = "258\r\n" + std::string(600, 'c') + "\r\n";
  const std::string post = "POST / HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t\r\n";
  const struct {
    const char* name;
    std::string request;
    std::string want;
    int runs;
  } cases[] = {
      {"chunked within the bound", post + "Transfer-Encoding: chunked\r\n\r\n" + chunk + "0\r\n\r\n",
       "got 600", 1},
      {"chunked past the bound", post + "Transfer-Encoding: chunked\r\n\r\n" + chunk + chunk, "HTTP/1.1 413 ",
       0},
      {"declared past the bound", post + "Content-Length: 1001\r\n\r\n", "HTTP/1.1 413 ", 0},
      {"no credentials, body not sent", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n",
       "HTTP/1.1 401 ", 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    runs = 0;
    auto c = DialTo(srv.addr);
    ASSERT_TRUE(c->Write(tc.request).has_value());
    const auto got = ReadUntil(*c, tc.want);
    EXPECT_NE(got.find(tc.want), std::string::npos) << got;
    EXPECT_EQ(runs.load(), tc.runs);
  }
  // A body still coming within the bound holds no handler place: the one place serves another meanwhile.
  auto slow = DialTo(srv.addr);
  ASSERT_TRUE(slow->Write(post + "Content-Length: 1000\r\n\r\n" + std::string(10, 'b')).has_value());
  auto other = DialTo(srv.addr);
  ASSERT_TRUE(other->Write(post + "Content-Length: 2\r\n\r\nok").has_value());
  EXPECT_NE(ReadUntil(*other, "got 2").find("got 2"), std::string::npos);
  ASSERT_TRUE(slow->Write(std::string(990, 'b')).has_value());
  EXPECT_NE(ReadUntil(*slow, "got 1000").find("got 1000"), std::string::npos);
}

// A body's read ends as soon as its client goes away, however long its pace would still let it wait, and a
// read after a failed one fails at once: bursts and then the end of their connections hold no handler, with
// every handler place taken by them.
TEST(ServerTest, ClientsThatLeaveEndTheirBodyReads) {
  constexpr int kClients = 140;
  ServerConfig config;
  config.body_grace = 30s;
  config.max_body_bytes = -1;
  std::mutex mu;
  std::condition_variable cv;
  int reading = 0;
  int ended = 0;
  config.handler = [&](ResponseWriter& w, Request& r) {
    {
      std::lock_guard lock(mu);
      ++reading;
    }
    cv.notify_all();
    const bool failed = !io::ReadAll(*r.body).has_value();
    const bool again = !io::ReadAll(*r.body).has_value();
    {
      std::lock_guard lock(mu);
      ended += failed && again ? 1 : 0;
    }
    cv.notify_all();
    w.WriteHeader(204);
  };
  TestServer srv(std::move(config));
  std::vector<std::unique_ptr<Conn>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(DialTo(srv.addr));
    ASSERT_TRUE(clients.back()->Write("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n" +
                                      std::string(1 << 18, 'a')));
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return reading >= 128; })) << reading;
  }
  for (auto& c : clients) (void)c->Close();
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, 3s, [&] { return ended == kClients; })) << ended << " of " << kClients;
}

TEST(ServerTest, TimeoutsCloseSilentConnections) {
  ServerConfig config;
  config.read_header_timeout = 150ms;
  config.idle_timeout = 150ms;
  config.handler = [](ResponseWriter& w, Request&) { (void)w.Write("ok"); };
  TestServer srv(std::move(config));
  // Half a request line, then nothing.
  auto c = DialTo(srv.addr);
  ASSERT_TRUE(c->Write("GET / HT").has_value());
  const auto start = Context::Clock::now();
  EXPECT_EQ(ReadToClose(*c), "");
  EXPECT_LT(Context::Clock::now() - start, 1500ms);
  // An idle kept-alive connection is closed after its request.
  auto idle = DialTo(srv.addr);
  ASSERT_TRUE(idle->Write("GET / HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  const auto got = ReadToClose(*idle);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK")) << got;
  EXPECT_TRUE(got.ends_with("ok"));
}

// A plain blocking socket as the client: sends request, then reads until the server ends the connection
// or timeout passes; false when it did not end in time.
bool ExchangeToClose(const std::string& addr, const std::string& request, std::string& got,
                     std::chrono::seconds timeout) {
  const auto colon = addr.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(addr.substr(colon + 1))));
  ::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{static_cast<time_t>(timeout.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  bool closed = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[512];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) {
        closed = n == 0 || errno == ECONNRESET;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return closed;
}

TEST(ServerTest, EveryAnswerThatEndsTheConnectionClosesIt) {
  ServerConfig config;
  config.handler = [](ResponseWriter& w, Request&) { (void)w.Write("ok"); };
  TestServer srv(std::move(config));
  std::atomic<int> open{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        const bool http10 = (i + t) % 2 == 0;
        std::string got;
        if (!ExchangeToClose(
                srv.addr,
                http10 ? "GET / HTTP/1.0\r\n\r\n" : "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                got, 3s)) {
          ++open;
        }
        if (!got.ends_with("ok")) ++wrong;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(open.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ServerTest, WriteTimeoutEndsAHandlerWritingToAClientThatDoesNotRead) {
  std::promise<Error> failed;
  ServerConfig config;
  config.write_timeout = 300ms;
  config.handler = [&](ResponseWriter& w, Request&) {
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 512; ++i) {
      if (auto r = w.Write(chunk); !r) return failed.set_value(r.error());
    }
    failed.set_value(Error::New("all written"));
  };
  TestServer srv(std::move(config));
  auto c = DialTo(srv.addr);
  ASSERT_TRUE(c->Write("GET / HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  auto f = failed.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(Is(f.get(), ErrTimeout));
}

TEST(ServerTest, HandlerFailureGives500AndHijackHandsOverTheConnection) {
  ServerConfig config;
  config.handler = [](ResponseWriter& w, Request& r) {
    if (r.url.path == "/throw") throw std::runtime_error("boom");
    auto conn = w.Hijack();
    ASSERT_TRUE(conn.has_value());
    (void)(*conn)->Write("HTTP/1.1 101 Switching Protocols\r\n\r\n");
    char buf[16];
    auto n = (*conn)->Read(buf);  // the byte sent right after the request comes first
    if (n) (void)(*conn)->Write("echo:" + std::string(buf, *n));
    EXPECT_TRUE(Is(w.Write("late").error(), ErrHijacked));
  };
  TestServer srv(std::move(config));
  auto c = DialTo(srv.addr);
  ASSERT_TRUE(c->Write("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  EXPECT_TRUE(ReadToClose(*c).starts_with("HTTP/1.1 500 "));

  auto h = DialTo(srv.addr);
  ASSERT_TRUE(h->Write("GET /up HTTP/1.1\r\nHost: x\r\n\r\nZ").has_value());
  const auto got = ReadUntil(*h, "echo:Z");
  EXPECT_NE(got.find("101 Switching Protocols\r\n\r\necho:Z"), std::string::npos) << got;
}

TEST(ServerTest, ConnectTakesOverTheConnectionAndStatesAreReported) {
  std::mutex mu;
  std::vector<ConnState> states;
  ServerConfig config;
  config.conn_state = [&](const ConnInfo& info, ConnState s) {
    EXPECT_EQ(info.network, "tcp");
    std::lock_guard lock(mu);
    states.push_back(s);
  };
  config.handler = [](ResponseWriter& w, Request& r) {
    if (r.method != "CONNECT") return (void)w.Write("plain");
    EXPECT_EQ(r.url.host, "backend.test");
    EXPECT_EQ(r.url.port, "443");
    auto conn = w.Hijack();
    ASSERT_TRUE(conn.has_value());
    (void)(*conn)->Write("HTTP/1.1 200 Connection established\r\n\r\n");
    char buf[8];
    if (auto n = (*conn)->Read(buf); n && *n > 0) (void)(*conn)->Write("tunnel:" + std::string(buf, *n));
  };
  TestServer srv(std::move(config));
  auto c = DialTo(srv.addr);
  ASSERT_TRUE(c->Write("GET / HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  EXPECT_NE(ReadUntil(*c, "plain").find("plain"), std::string::npos);
  ASSERT_TRUE(c->Write("CONNECT backend.test:443 HTTP/1.1\r\nHost: backend.test:443\r\n\r\n").has_value());
  EXPECT_NE(ReadUntil(*c, "established\r\n\r\n").find("200 Connection established"), std::string::npos);
  ASSERT_TRUE(c->Write("abc").has_value());
  EXPECT_EQ(ReadUntil(*c, "tunnel:abc"), "tunnel:abc");
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(mu);
  EXPECT_EQ(states, (std::vector<ConnState>{ConnState::kNew, ConnState::kActive, ConnState::kIdle,
                                            ConnState::kActive, ConnState::kHijacked}));
}

// A listener of the caller's own, whose connections the server can serve only through blocking reads.
class OwnConnListener final : public Listener {
 public:
  explicit OwnConnListener(std::unique_ptr<Listener> inner) : inner_(std::move(inner)) {}
  Result<std::unique_ptr<Conn>> Accept() override {
    auto c = PLATFORM_TRY(inner_->Accept());
    return std::unique_ptr<Conn>(std::make_unique<WrappedConn>(std::move(c)));
  }
  Result<void> Close() override { return inner_->Close(); }
  std::string Addr() const override { return inner_->Addr(); }
  std::string Network() const override { return inner_->Network(); }

 private:
  std::unique_ptr<Listener> inner_;
};

TEST(ServerTest, RequestContextEndsWhenTheClientGoesAway) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Listener>(std::unique_ptr<Listener>)> wrap;
  } cases[] = {
      {"socket", [](std::unique_ptr<Listener> l) { return l; }},
      {"tapped", [](std::unique_ptr<Listener> l) { return TapListener(std::move(l), {}); }},
      {"caller's own",
       [](std::unique_ptr<Listener> l) { return std::make_unique<OwnConnListener>(std::move(l)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<bool> cancelled;
    ServerConfig config;
    config.handler = [&](ResponseWriter& w, Request& r) {
      if (r.url.path == "/wait") return cancelled.set_value(r.ctx.WaitFor(3s));
      if (r.url.path == "/slow") std::this_thread::sleep_for(300ms);  // the watch reads ahead meanwhile
      (void)w.Write(r.url.path);
    };
    TestServer srv(std::move(config), c.wrap(ListenTCP("127.0.0.1:0").value()));

    // A request sent while the one before it runs long is kept for its turn.
    auto kept = DialTo(srv.addr);
    ASSERT_TRUE(kept->Write("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(kept->Write("GET /after HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    const std::string both = ReadUntil(*kept, "/after");
    EXPECT_NE(both.find("/slow"), std::string::npos) << both;
    EXPECT_NE(both.find("/after"), std::string::npos) << both;

    auto gone = DialTo(srv.addr);
    ASSERT_TRUE(gone->Write("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    std::this_thread::sleep_for(50ms);
    (void)gone->Close();
    auto f = cancelled.get_future();
    ASSERT_EQ(f.wait_for(4s), std::future_status::ready);
    EXPECT_TRUE(f.get());
  }
}

// Reads of a caller's own connection run ahead of the server: bytes come through whole and in order, from
// blocks larger than what is read ahead and from requests sent together.
TEST(ServerTest, CallerConnReadsAheadInOrder) {
  ServerConfig config;
  config.handler = [](ResponseWriter& w, Request& r) {
    auto body = io::ReadAll(*r.body);
    (void)w.Write(r.url.path + "=" + std::to_string(body ? body->size() : 0) + ":" +
                  (body && !body->empty() ? std::to_string(std::hash<std::string>{}(*body)) : "") + ";");
  };
  TestServer srv(std::move(config), std::make_unique<OwnConnListener>(ListenTCP("127.0.0.1:0").value()));
  std::string big(300 * 1024, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  const std::string sent = "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) +
                           "\r\n\r\n" + big + "GET /b HTTP/1.1\r\nHost: x\r\n\r\n" +
                           "POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc";
  auto c = DialTo(srv.addr);
  std::thread writer([&] { ASSERT_TRUE(c->Write(sent).has_value()); });
  const std::string want_big =
      "/big=" + std::to_string(big.size()) + ":" + std::to_string(std::hash<std::string>{}(big)) + ";";
  const std::string want_c = "/c=3:" + std::to_string(std::hash<std::string>{}(std::string("abc"))) + ";";
  const std::string got = ReadUntil(*c, want_c);
  writer.join();
  const auto at_big = got.find(want_big), at_b = got.find("/b=0:;"), at_c = got.find(want_c);
  ASSERT_NE(at_big, std::string::npos) << got;
  ASSERT_NE(at_b, std::string::npos) << got;
  ASSERT_NE(at_c, std::string::npos) << got;
  EXPECT_LT(at_big, at_b);
  EXPECT_LT(at_b, at_c);
}

// Serves the connections that another server's handler took over.
class HandedListener final : public Listener {
 public:
  void Hand(std::unique_ptr<Conn> c) {
    std::lock_guard lock(mu_);
    conns_.push_back(std::move(c));
    cv_.notify_all();
  }
  Result<std::unique_ptr<Conn>> Accept() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !conns_.empty(); });
    if (closed_) return Fail(ErrClosed);
    auto c = std::move(conns_.front());
    conns_.pop_front();
    return c;
  }
  Result<void> Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  std::string Addr() const override { return "handed"; }
  std::string Network() const override { return "handed"; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Conn>> conns_;
  bool closed_ = false;
};

// "Connection: close" from either side ends a connection at once after the reply, the caller's own too.
TEST(ServerTest, ConnectionCloseEndsTheConnectionAfterTheReply) {
  enum Kind { kSocket, kOwn, kTakenOver };
  const char* const says[] = {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                              "GET /close HTTP/1.1\r\nHost: x\r\n\r\n"};
  for (const Kind kind : {kSocket, kOwn, kTakenOver}) {
    for (const char* request : says) {
      SCOPED_TRACE(std::to_string(kind) + " " + request);
      ServerConfig config;
      config.handler = [](ResponseWriter& w, Request& r) {
        if (r.url.path == "/close") w.Header().Set("Connection", "close");
        (void)w.Write("bye");
      };
      auto l = ListenTCP("127.0.0.1:0").value();
      const std::string addr = l->Addr();
      auto handed = std::make_unique<HandedListener>();
      HandedListener* hand = handed.get();
      std::unique_ptr<Listener> served = std::move(l);
      if (kind == kOwn) served = std::make_unique<OwnConnListener>(std::move(served));
      if (kind == kTakenOver) served = std::move(handed);
      TestServer srv(std::move(config), std::move(served));
      // The front server takes each connection over and hands it to srv.
      ServerConfig front_config;
      front_config.handler = [hand](ResponseWriter& w, Request&) {
        if (auto c = w.Hijack()) hand->Hand(std::move(*c));
      };
      std::optional<TestServer> front;
      if (kind == kTakenOver) front.emplace(std::move(front_config), ListenTCP("127.0.0.1:0").value());

      auto conn = DialTo(kind == kTakenOver ? front->addr : addr);
      if (kind == kTakenOver) {
        ASSERT_TRUE(conn->Write("GET /take HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
      }
      ASSERT_TRUE(conn->Write(request).has_value());
      conn->SetReadDeadline(Context::Clock::now() + 2s);
      std::string got;
      char buf[4096];
      Result<std::size_t> n;
      while ((n = conn->Read(buf)) && *n > 0) got.append(buf, *n);
      EXPECT_TRUE(n.has_value()) << n.error().Message();  // the end of the stream, not the deadline
      EXPECT_NE(got.find("bye"), std::string::npos) << got;
    }
  }
}

TEST(ServerTest, ShutdownWaitsForRequestsInFlightUpToItsDeadline) {
  std::atomic<int> finished{0};
  ServerConfig config;
  config.handler = [&](ResponseWriter& w, Request&) {
    std::this_thread::sleep_for(200ms);
    (void)w.Write("done");
    ++finished;
  };
  TestServer srv(std::move(config));
  auto idle = DialTo(srv.addr);  // connected, no request: closed at once
  auto busy = DialTo(srv.addr);
  ASSERT_TRUE(busy->Write("GET / HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  std::this_thread::sleep_for(50ms);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 3s);
  EXPECT_TRUE(srv.server->Shutdown(ctx).has_value());
  EXPECT_EQ(finished.load(), 1);
  const auto got = ReadToClose(*busy);
  EXPECT_TRUE(got.ends_with("done")) << got;
  EXPECT_NE(got.find("Connection: close"), std::string::npos);
  EXPECT_EQ(ReadToClose(*idle), "");
  EXPECT_TRUE(Is(srv.serving.get().error(), ErrServerClosed));
}

// A hijacked connection is its owner's: Shutdown does not wait for it, Close still ends it.
TEST(ServerTest, ShutdownLeavesHijackedConnectionsToTheirOwners) {
  std::promise<void> taken, returned;
  ServerConfig config;
  config.handler = [&](ResponseWriter& w, Request&) {
    auto conn = w.Hijack();
    ASSERT_TRUE(conn.has_value());
    taken.set_value();
    char buf[8];
    while ((*conn)->Read(buf).value_or(0) > 0) {
    }
    returned.set_value();
  };
  TestServer srv(std::move(config));
  auto c = DialTo(srv.addr);
  ASSERT_TRUE(c->Write("GET / HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  ASSERT_EQ(taken.get_future().wait_for(5s), std::future_status::ready);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 5s);
  auto r = srv.server->Shutdown(ctx);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  auto done = returned.get_future();
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);  // still the owner's
  srv.server->Close();
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST(ServerTest, ShutdownDeadlineClosesWhatIsLeft) {
  std::promise<void> returned;
  ServerConfig config;
  config.handler = [&](ResponseWriter&, Request& r) {
    r.ctx.WaitFor(5s);
    returned.set_value();
  };
  TestServer srv(std::move(config));
  auto busy = DialTo(srv.addr);
  ASSERT_TRUE(busy->Write("GET / HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  std::this_thread::sleep_for(50ms);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
  const auto start = Context::Clock::now();
  auto r = srv.server->Shutdown(ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
  // The handler's context ends with the connections.
  EXPECT_EQ(returned.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_LT(Context::Clock::now() - start, 2s);
}

// Handlers run on the network threads: ones that wait, whether they say so (a body read from a slow client)
// or not (a plain wait), leave the server answering others.
TEST(ServerTest, HandlersThatWaitDoNotStallTheServer) {
  constexpr int kEach = 16;  // more than there are network threads
  constexpr std::size_t kBody = 256 * 1024;
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  ServerConfig config;
  config.handler = [gate](ResponseWriter& w, Request& r) {
    if (r.url.path == "/wait") {
      gate.wait();
    } else if (r.url.path == "/upload") {
      auto body = ReadBody(r);
      if (!body) return w.WriteHeader(400);
      return (void)w.Write("got " + std::to_string(body->size()));
    }
    (void)w.Write("ok " + r.url.path);
  };
  TestServer srv(std::move(config));
  const std::string head = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBody) +
                           "\r\n\r\n" + std::string(1000, 'b');
  std::vector<std::unique_ptr<Conn>> uploads, waits;
  for (int i = 0; i < kEach; ++i) {
    uploads.push_back(DialTo(srv.addr));
    ASSERT_TRUE(uploads.back()->Write(head).has_value());
    waits.push_back(DialTo(srv.addr));
    ASSERT_TRUE(waits.back()->Write("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  }
  std::this_thread::sleep_for(100ms);
  auto fresh = DialTo(srv.addr);
  ASSERT_TRUE(fresh->Write("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  EXPECT_NE(ReadUntil(*fresh, "ok /healthz").find("ok /healthz"), std::string::npos);

  open.set_value();
  for (auto& c : uploads) ASSERT_TRUE(c->Write(std::string(kBody - 1000, 'b')).has_value());
  for (int i = 0; i < kEach; ++i) {
    const std::string got = "got " + std::to_string(kBody);
    EXPECT_NE(ReadUntil(*uploads[i], got).find(got), std::string::npos);
    EXPECT_NE(ReadUntil(*waits[i], "ok /wait").find("ok /wait"), std::string::npos);
  }
}

// Beyond max_handlers requests wait for a free slot; none is lost.
TEST(ServerTest, MaxHandlersBoundsTheHandlersRunning) {
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::atomic<int> running{0}, most{0};
  ServerConfig config;
  config.max_handlers = 2;
  config.handler = [&, gate](ResponseWriter& w, Request&) {
    const int now = ++running;
    for (int m = most; m < now && !most.compare_exchange_weak(m, now);) {
    }
    gate.wait();
    --running;
    (void)w.Write("done");
  };
  TestServer srv(std::move(config));
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < 5; ++i) {
    conns.push_back(DialTo(srv.addr));
    ASSERT_TRUE(conns.back()->Write("GET / HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  }
  for (int i = 0; i < 100 && running < 2; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(most, 2);
  open.set_value();
  for (auto& c : conns) EXPECT_NE(ReadUntil(*c, "done").find("done"), std::string::npos);
  EXPECT_EQ(most, 2);
}

// Deferred responses, handed to a thread of the test's: each is finished by its Resume (from that thread, or
// from the handler itself before it returns) or by dropping it, keeps its handler place until then, and its
// connection serves the next request afterwards.
TEST(ServerTest, DeferredResponsesFinishFromResume) {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Deferred>> parked;
  std::atomic<int> handlers{0};
  ServerConfig config;
  config.max_handlers = 1;
  config.handler = [&](ResponseWriter& w, Request& r) {
    ++handlers;
    if (r.url.path == "/plain") return (void)w.Write("plain");
    auto later = w.Defer();
    if (!later) return (void)w.Write("not deferred");
    EXPECT_EQ(w.Defer(), nullptr);
    w.Header().Set("X-Before", "1");
    auto rest = [path = r.url.path](ResponseWriter& w2, Request& r2) {
      EXPECT_EQ(r2.url.path, path);
      (void)w2.Write("rest of " + path);
    };
    if (r.url.path == "/inline") return later->Resume(rest);
    if (r.url.path == "/dropped") return;
    std::lock_guard lock(mu);
    parked.push_back(std::move(later));
    cv.notify_all();
    // The rest runs on the test's thread; it is given later.
    std::thread([&, rest] {
      std::shared_ptr<Deferred> d;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return !parked.empty(); });
        d = std::move(parked.front());
        parked.pop_front();
      }
      std::this_thread::sleep_for(200ms);
      d->Resume(rest);
    }).detach();
  };
  TestServer srv(std::move(config));

  auto c = DialTo(srv.addr);
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {{"/later", "rest of /later"}, {"/inline", "rest of /inline"}, {"/dropped", "Content-Length: 0"}};
  for (const auto& k : cases) {
    ASSERT_TRUE(c->Write(std::string("GET ") + k.path + " HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    const std::string got = ReadUntil(*c, k.want);
    EXPECT_NE(got.find(k.want), std::string::npos) << k.path << ": " << got;
    EXPECT_NE(got.find("X-Before: 1"), std::string::npos) << k.path << ": " << got;
  }

  // A deferred request gives its handler place up while it waits: the next request's handler runs before
  // its Resume.
  auto first = DialTo(srv.addr);
  ASSERT_TRUE(first->Write("GET /later HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  std::this_thread::sleep_for(50ms);
  const int before = handlers;
  auto second = DialTo(srv.addr);
  ASSERT_TRUE(second->Write("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  EXPECT_NE(ReadUntil(*second, "plain").find("plain"), std::string::npos);
  EXPECT_EQ(handlers, before + 1);
  EXPECT_NE(ReadUntil(*first, "rest of /later").find("rest of /later"), std::string::npos);

  // A body still to read (past the bound of those read first) cannot be deferred.
  auto upload = DialTo(srv.addr);
  ASSERT_TRUE(upload
                  ->Write("POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n" +
                          std::string(100000, 'b'))
                  .has_value());
  EXPECT_NE(ReadUntil(*upload, "not deferred").find("not deferred"), std::string::npos);
}

// A client that goes away while its response is deferred ends the request's context.
TEST(ServerTest, DeferredRequestContextEndsWhenTheClientGoesAway) {
  // The detached thread outlives this test's frame: it holds what it uses.
  auto ended = std::make_shared<std::promise<bool>>();
  ServerConfig config;
  config.handler = [ended](ResponseWriter& w, Request& r) {
    std::thread([ended, parked = w.Defer(), ctx = r.ctx] {
      ended->set_value(ctx.WaitFor(3s));
      parked->Resume([](ResponseWriter& w2, Request&) { (void)w2.Write("late"); });
    }).detach();
  };
  TestServer srv(std::move(config));
  auto gone = DialTo(srv.addr);
  ASSERT_TRUE(gone->Write("GET / HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  std::this_thread::sleep_for(50ms);
  (void)gone->Close();
  auto f = ended->get_future();
  ASSERT_EQ(f.wait_for(4s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

TEST(ServerTest, UnixSocketGivesPeerCredentials) {
  const auto dir = std::filesystem::temp_directory_path() / ("http-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "s.sock").string();
  auto l = ListenUnix(path, {.mode = 0600});
  ASSERT_TRUE(l.has_value()) << l.error().Message();
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ServerConfig config;
  config.handler = [](ResponseWriter& w, Request& r) {
    const ConnInfo* info = r.Connection();
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->peer.has_value());
    (void)w.Write(std::to_string(info->peer->uid) + "/" + std::to_string(info->peer->pid));
  };
  {
    TestServer srv(std::move(config), std::move(*l));
    auto c = DialTo(path, "unix");
    ASSERT_TRUE(c->Write("GET / HTTP/1.1\r\nHost: pipe\r\n\r\n").has_value());
    const std::string want = std::to_string(::getuid()) + "/" + std::to_string(::getpid());
    EXPECT_NE(ReadUntil(*c, want).find(want), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(path));  // the listener removes its socket file
  std::filesystem::remove_all(dir);
}

// A network thread still in a handler that waits when the process exits is left running, and when its
// handler returns while the libraries clean up it does not end: its thread-local clean-up (OpenSSL's) would
// run after theirs.
TEST(ServerDeathTest, ANetworkThreadLeftAtExitDoesNotEndBeforeTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> release{false};
        static std::atomic<bool> ended{false};
        // Registered before the network threads exist, so it runs after they are stopped.
        std::atexit([] {
          release = true;
          std::this_thread::sleep_for(300ms);
          std::_Exit(ended ? 1 : 0);
        });
        std::promise<void> started;
        ServerConfig config;
        config.handler = [&](ResponseWriter&, Request&) {
          struct Mark {
            ~Mark() { ended = true; }
          };
          thread_local Mark mark;
          (void)&mark;
          BlockingSection waiting;
          started.set_value();
          while (!release) std::this_thread::sleep_for(1ms);
        };
        TestServer srv(std::move(config));
        auto c = DialTo(srv.addr);
        (void)c->Write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        started.get_future().wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::http
