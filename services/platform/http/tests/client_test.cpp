/*
 * Runs the HTTP client over real sockets, against the platform's own server or against peers and
 * handlers that write raw bytes. Many tests share one set of routes, whose echo handler reports in
 * response headers what it received, so that checks on the answer are checks on what was sent. The
 * sending helpers fold an exchange into a plain value and read the body to its end, after which
 * the transport can keep the connection for the next request. Tests of idle connections depend on
 * pauses that are longer than the configured idle time-outs.
 */
#include "platform/http/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "platform/http/errors.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "test_certs.h"
#include "test_server.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;

using testing::TestServer;

// The routes the client is tested against.
std::shared_ptr<Router> Routes() {
  auto r = std::make_shared<Router>();
  r->Handle("*", "/echo", [](ResponseWriter& w, Request& req) {
    // The body is read to its end before the first write, so the answer does not start while the
    // request is still arriving. The headers have to be set before that write as well.
    auto body = io::ReadAll(*req.body);
    w.Header().Set("X-Method", req.method);
    // This is the declared length, not the number of bytes read: a body sent in chunks shows up as
    // -1.
    w.Header().Set("X-Length", std::to_string(req.content_length));
    w.Header().Set("X-Auth", req.header.Get("Authorization"));
    w.Header().Set("X-Remote", req.remote_addr);
    (void)w.Write(body ? *body : "read failed");
  });
  r->Get("/chunked", [](ResponseWriter& w, Request&) {
    // The flush after each piece sends data out before the total is known, so the answer cannot
    // carry a length. The client must put 3 * 5000 = 15000 bytes together again.
    for (int i = 0; i < 3; ++i) {
      (void)w.Write(std::string(5000, 'x'));
      (void)w.Flush();
    }
  });
  r->Get("/empty", [](ResponseWriter& w, Request&) { w.WriteHeader(204); });
  r->Handle("*", "/redirect/{code}", [](ResponseWriter& w, Request& req) {
    const auto q = req.url.Query();
    // Without a "to" parameter the redirect leads to the echo route, whose headers then show the
    // method and body that the second request had.
    w.Header().Set("Location", q.contains("to") ? q.at("to").front() : "/echo");
    w.WriteHeader(std::stoi(URLParam(req, "code")));
  });
  r->Get("/loop", [](ResponseWriter& w, Request&) {
    w.Header().Set("Location", "/loop");
    w.WriteHeader(302);
  });
  r->Get("/slow", [](ResponseWriter& w, Request& req) {
    // Two seconds is longer than the time-outs that tests set against this route (150ms, 200ms and
    // 1s), so the client gives up before the answer comes.
    req.ctx.WaitFor(2s);
    (void)w.Write("late");
  });
  r->Get("/stall", [](ResponseWriter& w, Request& req) {
    (void)w.Write("part");
    (void)w.Flush();
    // The flush above has sent the head and four body bytes, so a client holds a valid response by
    // now and its next read blocks here.
    req.ctx.WaitFor(2s);
    (void)w.Write("rest");
  });
  return r;
}

ServerConfig RoutedConfig(std::shared_ptr<Router> r) {
  ServerConfig c;
  // The handler holds its own reference to the router, which therefore lives as long as the server
  // keeps the handler.
  c.handler = [r](ResponseWriter& w, Request& req) { r->ServeHTTP(w, req); };
  return c;
}

// The outcome of an exchange as plain values. Status 0 with error set means that no response came;
// a body that broke off keeps its status and has the failure in body, after "body: ".
struct Reply {
  int status = 0;
  std::string body;
  Header header;
  std::string error;
};

Reply Send(Transport& t, Request req) {
  auto resp = t.RoundTrip(req);
  if (!resp) return {0, "", {}, resp.error().Message()};
  // Reading to the end matters beyond the content: a connection with an unread body cannot serve
  // another request, and several tests count idle connections right after this call.
  auto body = io::ReadAll(*resp->body);
  return {resp->status_code, body ? *body : "body: " + body.error().Message(), resp->header, ""};
}

// A body that can be read only once and counts how often it was asked for bytes from the start.
class OnceReader final : public io::Reader {
 public:
  // starts is shared: a writer task may hold the body after the test is done with it.
  OnceReader(std::string data, std::shared_ptr<std::atomic<int>> starts)
      : data_(std::move(data)), starts_(std::move(starts)) {}
  Result<std::size_t> Read(std::span<char> out) override {
    // The position never goes back, so for data that is not empty a count of 0 means the body was
    // never touched and 1 that its sending began.
    if (pos_ == 0) ++*starts_;
    const std::size_t n = std::min(out.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, out.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::shared_ptr<std::atomic<int>> starts_;
};

// Each case is one exchange through a Client, redirects included, compared by final status, body
// and the listed headers. Headers that a case does not list are not checked.
TEST(ClientTest, Exchanges) {
  TestServer srv(RoutedConfig(Routes()));
  Client client(NewTransport());
  const auto ctx = Context::Background();
  struct Case {
    const char* name;
    // A function and not a ready request: the vector copies its cases from the initializer list,
    // which a request owning a body stream would not allow.
    std::function<Request()> make;
    int status;
    std::string body;
    std::map<std::string, std::string> headers;
  };
  const std::vector<Case> cases = {
      {"get",
       [&] { return NewRequest(ctx, "GET", srv.URL("/echo")).value(); },
       200,
       "",
       {{"X-Method", "GET"}}},
      {"post with length",
       [&] { return NewRequest(ctx, "POST", srv.URL("/echo"), "payload").value(); },
       200,
       "payload",
       {{"X-Length", "7"}}},
      {"post chunked",
       [&] {
         // The length -1 means unknown, so the body goes out in chunks and the server reports -1
         // in X-Length.
         return NewStreamRequest(ctx, "POST", srv.URL("/echo"),
                                 std::make_unique<io::StringReader>("streamed"), -1)
             .value();
       },
       200,
       "streamed",
       {{"X-Length", "-1"}}},
      {"bodies larger than the socket buffers, both ways",
       [&] { return NewRequest(ctx, "PUT", srv.URL("/echo"), std::string(8 << 20, 'b')).value(); },
       200,
       std::string(8 << 20, 'b'),
       {{"X-Length", std::to_string(8 << 20)}}},
      {"chunked answer",
       [&] { return NewRequest(ctx, "GET", srv.URL("/chunked")).value(); },
       200,
       std::string(15000, 'x'),
       {}},
      {"no content", [&] { return NewRequest(ctx, "GET", srv.URL("/empty")).value(); }, 204, "", {}},
      {"head",
       [&] { return NewRequest(ctx, "HEAD", srv.URL("/echo")).value(); },
       200,
       "",
       {{"X-Method", "HEAD"}}},
      {"credentials of the URL",
       [&] { return NewRequest(ctx, "GET", "http://user:secret@" + srv.addr + "/echo").value(); },
       200,
       "",
       {{"X-Auth", "Basic dXNlcjpzZWNyZXQ="}}},
      {"302 turns POST into GET",
       [&] { return NewRequest(ctx, "POST", srv.URL("/redirect/302"), "dropped").value(); },
       200,
       "",
       {{"X-Method", "GET"}}},
      {"307 sends the body again",
       [&] { return NewRequest(ctx, "PUT", srv.URL("/redirect/307"), "again").value(); },
       200,
       "again",
       {{"X-Method", "PUT"}}},
      {"redirect to another host drops credentials",
       [&] {
         // The target is the same server under the name localhost, so a change of host name alone
         // must drop the credentials. It is a URL inside a query and has to be escaped.
         auto r = NewRequest(ctx, "GET",
                             srv.URL("/redirect/302?to=") +
                                 QueryEscape("http://localhost:" + SplitHostPort(srv.addr)->second + "/echo"))
                      .value();
         r.header.Set("Authorization", "Bearer t");
         return r;
       },
       200,
       "",
       {{"X-Auth", ""}}},
      {"too many redirects", [&] { return NewRequest(ctx, "GET", srv.URL("/loop")).value(); }, 0, "", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Reply got = Send(client, tc.make());
    EXPECT_EQ(got.status, tc.status) << got.error;
    EXPECT_EQ(got.body, tc.body);
    for (const auto& [k, v] : tc.headers) EXPECT_EQ(got.header.Get(k), v) << k;
    // Status 0 marks the case that must fail. The loop route redirects to itself, so the limit on
    // redirects is the only thing that ends it.
    if (tc.status == 0) {
      EXPECT_NE(got.error.find("stopped after 10 redirects"), std::string::npos) << got.error;
    }
  }
}

TEST(ClientTest, ConnectionsAreReusedWithinTheirLimits) {
  ServerConfig config = RoutedConfig(Routes());
  TestServer srv(std::move(config));
  auto transport = NewTransport({.max_idle_conns_per_host = 1, .idle_conn_timeout = 300ms});
  const auto ctx = Context::Background();
  // X-Remote is the client's address and port as the server sees them, so two equal answers mean
  // that both requests went over one connection.
  const auto remote = [&] {
    return Send(*transport, NewRequest(ctx, "GET", srv.URL("/echo")).value()).header.Get("X-Remote");
  };
  const std::string first = remote();
  EXPECT_EQ(remote(), first);
  EXPECT_EQ(transport->IdleConnections(), 1u);

  // Three at once need three connections; one stays idle.
  std::vector<std::future<Reply>> calls;
  // Holding the responses here keeps all three open side by side until their bodies are read
  // below.
  std::vector<Response> open;
  for (int i = 0; i < 3; ++i) {
    auto req = NewRequest(ctx, "GET", srv.URL("/echo")).value();
    auto resp = transport->RoundTrip(req);
    ASSERT_TRUE(resp.has_value());
    open.push_back(std::move(*resp));
  }
  // The finished bodies free their connections. With a limit of one idle connection per host, one
  // is kept and the others are closed.
  for (auto& r : open) ASSERT_TRUE(io::ReadAll(*r.body).has_value());
  EXPECT_EQ(transport->IdleConnections(), 1u);

  // Past the idle time-out the kept connection is not used again.
  std::this_thread::sleep_for(400ms);
  // The pause of 400ms exceeds the 300ms limit, so this request needs a new connection. The count
  // is 1 again afterwards, not 2, since the expired one is gone.
  const std::string later = remote();
  EXPECT_FALSE(later.empty());
  EXPECT_EQ(transport->IdleConnections(), 1u);
  transport->CloseIdleConnections();
  EXPECT_EQ(transport->IdleConnections(), 0u);
}

TEST(ClientTest, IdleConnectionsStayWithTheirHost) {
  TestServer a(RoutedConfig(Routes()));
  TestServer b(RoutedConfig(Routes()));
  // Two idle connections are allowed per host, so the limit does not explain a connection that
  // goes missing in this test.
  auto transport = NewTransport({.max_idle_conns_per_host = 2});
  const auto ctx = Context::Background();
  const auto remote = [&](TestServer& srv) {
    return Send(*transport, NewRequest(ctx, "GET", srv.URL("/echo")).value()).header.Get("X-Remote");
  };
  const std::string first = remote(a);
  ASSERT_FALSE(first.empty());
  // a's only connection taken, which empties a's list, while b's first goes into the pool: b's list may
  // take the place of a's, and a's connection then gets a list of its own again.
  auto req = NewRequest(ctx, "GET", a.URL("/chunked")).value();
  // The 15000 bytes of the answer stay unread for now, which keeps a's connection out of the pool
  // while b is called.
  auto open = transport->RoundTrip(req);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(transport->IdleConnections(), 0u);
  const std::string second = remote(b);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(transport->IdleConnections(), 1u);
  // The end of the body brings a's connection back beside b's, which makes two.
  ASSERT_TRUE(io::ReadAll(*open->body).has_value());
  EXPECT_EQ(transport->IdleConnections(), 2u);
  // Taking turns shows that neither list hands out the other host's connection: each address must
  // stay the one first seen for its server.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(remote(a), first);
    EXPECT_EQ(remote(b), second);
  }
  EXPECT_EQ(transport->IdleConnections(), 2u);
}

TEST(ClientTest, StaleIdleConnectionIsRetriedOnlyWithABodyThatCanBeSentAgain) {
  ServerConfig config = RoutedConfig(Routes());
  config.idle_timeout = 100ms;  // the server drops idle connections before the client does
  TestServer srv(std::move(config));
  auto transport = NewTransport();
  const auto ctx = Context::Background();
  ASSERT_EQ(Send(*transport, NewRequest(ctx, "GET", srv.URL("/echo")).value()).status, 200);
  std::this_thread::sleep_for(300ms);
  // The server closed the pooled connection during the pause. The body was given as a string and
  // can be sent from its start again, so the caller sees a plain 200.
  const Reply again = Send(*transport, NewRequest(ctx, "POST", srv.URL("/echo"), "resent").value());
  EXPECT_EQ(again.status, 200) << again.error;
  EXPECT_EQ(again.body, "resent");

  // A body that cannot seek is streamed once: the stale connection's failure is reported, not hidden by
  // sending a body that was already consumed.
  std::this_thread::sleep_for(300ms);
  // The counter outlives the reader, so it can be checked after the request and its body were
  // moved away.
  auto starts = std::make_shared<std::atomic<int>>(0);
  auto once =
      NewStreamRequest(ctx, "POST", srv.URL("/echo"), std::make_unique<OnceReader>("abc", starts), 3).value();
  const Reply got = Send(*transport, std::move(once));
  EXPECT_LE(starts->load(), 1);
  // Two outcomes are right: the client notices the closed connection beforehand and dials a new
  // one, or it fails after the body was begun. If there is an answer, its body must be complete.
  if (got.status == 200) {
    EXPECT_EQ(got.body, "abc");
  }
}

TEST(ClientTest, OnlyRepeatableRequestsAreSentAgainWhenAConnectionDiesUnderThem) {
  std::mutex mu;
  std::set<std::string> seen;  // remote addresses that sent a request before
  std::atomic<int> drops{0};
  ServerConfig config;
  config.handler = [&](ResponseWriter& w, Request& r) {
    bool again = false;
    {
      std::lock_guard lock(mu);
      // The insertion fails when the address is known already, so again is true from the second
      // request on the same connection. The lock is needed as handlers may run at the same time.
      again = !seen.insert(r.remote_addr).second;
    }
    if (r.url.path == "/drop") {
      // Counts each arrival, answered or dropped, which lets the test see repeats that the client
      // hides.
      ++drops;
      // A second request on a connection is dropped unanswered.
      if (again) return (void)(*w.Hijack())->Close();
    }
    (void)w.Write("answered");
  };
  TestServer srv(std::move(config));
  auto transport = NewTransport();
  const auto ctx = Context::Background();
  // This first request puts a connection into the pool, so that the next one is the second on it
  // and gets dropped.
  ASSERT_EQ(Send(*transport, NewRequest(ctx, "GET", srv.URL("/ok")).value()).status, 200);
  const Reply post = Send(*transport, NewRequest(ctx, "POST", srv.URL("/drop"), "once").value());
  EXPECT_EQ(post.status, 0);  // it may have been acted on: not repeated
  EXPECT_EQ(drops.load(), 1);

  // The dropped POST took its connection with it. A new one has to be pooled before the GET can
  // meet the same fate.
  ASSERT_EQ(Send(*transport, NewRequest(ctx, "GET", srv.URL("/ok")).value()).status, 200);
  const Reply get = Send(*transport, NewRequest(ctx, "GET", srv.URL("/drop")).value());
  EXPECT_EQ(get.status, 200) << get.error;  // repeated on a new connection
  EXPECT_EQ(get.body, "answered");
  // One arrival from the POST and two from the GET: the first was dropped on the pooled
  // connection, the second was the first request on a new one and got its answer.
  EXPECT_EQ(drops.load(), 3);
}

// RoundTripAsync: the response as RoundTrip gives it, the body read on the test's thread.
Reply SendAsync(Transport& t, Request req) {
  std::promise<Result<Response>> got;
  // The callback writes to a local by reference. That holds because the wait on the future below
  // keeps this function from returning before the value is set.
  t.RoundTripAsync(req, [&](Result<Response> r) { got.set_value(std::move(r)); });
  auto resp = got.get_future().get();
  if (!resp) return {0, "", {}, resp.error().Message()};
  auto body = io::ReadAll(*resp->body);
  return {resp->status_code, body ? *body : "body: " + body.error().Message(), resp->header, ""};
}

// The exchanges of RoundTrip without a waiting caller: answers, failures and the reuse of connections are
// the same.
TEST(ClientTest, AsyncRoundTripsAnswerAsRoundTripDoes) {
  ServerConfig config = RoutedConfig(Routes());
  config.idle_timeout = 300ms;  // the server drops idle connections before the client does
  TestServer srv(std::move(config));
  // One second lies between the immediate routes and the two seconds of the slow one, so only that
  // case runs into the time-out.
  auto transport = NewTransport({.response_header_timeout = 1s});
  const auto ctx = Context::Background();
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    int status;
    std::string want;  // the body, or a part of the error
  };
  const std::vector<Case> cases = {
      {"GET", "/echo", "", 200, ""},
      {"POST", "/echo", "hello", 200, "hello"},
      {"GET", "/chunked", "", 200, std::string(15000, 'x')},
      {"GET", "/empty", "", 204, ""},
      {"GET", "/slow", "", 0, "timeout awaiting response headers"},
  };
  for (const auto& c : cases) {
    const Reply got = SendAsync(*transport, NewRequest(ctx, c.method, srv.URL(c.path), c.body).value());
    EXPECT_EQ(got.status, c.status) << c.path << ": " << got.error;
    // Status 0 again stands for failure, and want is then looked for inside the error text instead
    // of being compared with the body.
    if (c.status != 0) {
      EXPECT_EQ(got.body, c.want) << c.path;
    } else {
      EXPECT_NE(got.error.find(c.want), std::string::npos) << c.path << ": " << got.error;
    }
  }
  ASSERT_EQ(SendAsync(*transport, NewRequest(ctx, "GET", srv.URL("/echo")).value()).status, 200);
  ASSERT_EQ(SendAsync(*transport, NewRequest(ctx, "GET", srv.URL("/echo")).value()).status, 200);
  // Two requests one after the other leave a single idle connection, so the second one reused the
  // first one's.
  EXPECT_EQ(transport->IdleConnections(), 1u);

  // An idle connection the server closed meanwhile: sent again on a new one.
  std::this_thread::sleep_for(600ms);
  // The pause is twice the server's idle limit of 300ms, so the pooled connection is dead by now.
  // The string body can be sent again on a new one.
  const Reply again = SendAsync(*transport, NewRequest(ctx, "POST", srv.URL("/echo"), "resent").value());
  EXPECT_EQ(again.status, 200) << again.error;
  EXPECT_EQ(again.body, "resent");

  // The caller does not wait; its context's end ends the exchange.
  auto [cancelled, cancel] = WithCancel(ctx);
  auto req = NewRequest(cancelled, "GET", srv.URL("/slow")).value();
  std::promise<Result<Response>> got;
  const auto start = Context::Clock::now();
  transport->RoundTripAsync(req, [&](Result<Response> r) { got.set_value(std::move(r)); });
  // The slow route takes two seconds to answer. A start that returns in under 500ms therefore did
  // not wait for the response.
  EXPECT_LT(Context::Clock::now() - start, 500ms);
  cancel();
  auto f = got.get_future();
  // The bounded wait turns a cancellation without effect into a failed check. The error is
  // compared below because the header time-out of one second could end the exchange too, though
  // with another error.
  ASSERT_EQ(f.wait_for(1s), std::future_status::ready);
  auto resp = f.get();
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(Is(resp.error(), ErrCanceled)) << resp.error().Message();
}

// Exchanges started by handlers, which dial their new connections themselves: a burst past the idle bound
// is answered whole, each connection kept or closed as the bound says, and a dial that fails is the answer's
// error.
TEST(ClientTest, HandlersDialPastTheIdleBoundForAsyncRoundTrips) {
  TestServer upstream({.handler = [](ResponseWriter& w, Request& r) { (void)w.Write("up " + r.url.path); }});
  auto listener = ListenTCP("127.0.0.1:0").value();
  // The listener lends a port number that was free a moment ago. Once it is closed, a dial to that
  // address is refused, which the last part of the test needs.
  const std::string refused = listener->Addr();
  listener.reset();
  auto transport = NewTransport({.max_idle_conns = 2, .max_idle_conns_per_host = 2});
  TestServer front({.handler = [&](ResponseWriter& w, Request& r) {
    const std::string target = r.url.path == "/refused" ? refused : upstream.addr;
    // The handler returns before the exchange ends, so the outgoing request cannot be a local of
    // it. The callback below holds a share and keeps the request alive until it has run.
    auto out = std::make_shared<Request>(NewRequest(r.ctx, "GET", "http://" + target + r.url.path).value());
    // Deferring takes the answer out of the handler's hands: it may return without a response, and
    // the callback later supplies one through Resume.
    auto later = w.Defer();
    ASSERT_NE(later, nullptr);
    transport->RoundTripAsync(*out, [out, later](Result<Response> got) mutable {
      later->Resume([got = std::move(got)](ResponseWriter& w, Request&) mutable {
        if (!got) {
          // A failed exchange becomes a 502 with the error text as its body, so the outer client
          // can read which dial failed.
          w.WriteHeader(502);
          (void)w.Write(got.error().Message());
          return;
        }
        (void)w.Write(io::ReadAll(*got->body).value_or("body lost"));
      });
    });
  }});

  // Twelve threads with ten requests each make 120 exchanges, up to twelve at a time, against a
  // transport that keeps at most two idle connections.
  constexpr int kCallers = 12, kEach = 10;
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      // Each caller has its own transport, so the callers do not share connections to the front
      // server. The transport under test is the one behind it.
      auto own = NewTransport();
      for (int k = 0; k < kEach; ++k) {
        // The path is unique, such as /c3-7, and comes back in the body. An answer delivered to
        // the wrong request would not be counted.
        const std::string path = "/c" + std::to_string(i) + "-" + std::to_string(k);
        const Reply got = Send(*own, NewRequest(Context::Background(), "GET", front.URL(path)).value());
        if (got.status == 200 && got.body == "up " + path) ++answered;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered.load(), kCallers * kEach);
  // The burst may have opened more connections than this. Those beyond the limit must have been
  // closed when their exchanges ended.
  EXPECT_LE(transport->IdleConnections(), 2u);

  const Reply failed = Send(*NewTransport(), NewRequest(Context::Background(), "GET", front.URL("/refused")).value());
  EXPECT_EQ(failed.status, 502);
  EXPECT_NE(failed.body.find("dial tcp " + refused + ": "), std::string::npos) << failed.body;
}

// A body fed piece by piece from the test, ending when closed.
class Feed final : public io::Reader {
 public:
  void Push(std::string piece) {
    std::lock_guard lock(mu_);
    pieces_.push_back(std::move(piece));
    cv_.notify_all();
  }
  // An empty piece makes Read return 0, which is the end of the stream. Pushing an empty string by
  // hand would end the body in the same way.
  void End() { Push(""); }
  Result<std::size_t> Read(std::span<char> out) override {
    std::unique_lock lock(mu_);
    // Blocks the reading side until the test pushes something. The predicate also covers a piece
    // that was pushed before the wait began.
    cv_.wait(lock, [&] { return !pieces_.empty(); });
    std::string p = std::move(pieces_.front());
    pieces_.pop_front();
    std::copy(p.begin(), p.end(), out.data());
    return p.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> pieces_;
};

TEST(ClientTest, BodyOfUnknownLengthStreamsBothWays) {
  ServerConfig config;
  config.handler = [](ResponseWriter& w, Request& r) {
    (void)w.Flush();  // the answer starts before the request body ends
    char buf[64];
    // One read, one echo, one flush: each piece goes back at once instead of waiting for the end
    // of the request body.
    for (;;) {
      auto n = r.body->Read(buf);
      if (!n || *n == 0) break;
      (void)w.Write("echo:" + std::string(buf, *n) + ";");
      (void)w.Flush();
    }
  };
  TestServer srv(std::move(config));
  auto transport = NewTransport();
  auto feed = std::make_unique<Feed>();
  // The request takes over ownership below, so this plain pointer is the test's only way to push
  // pieces. It must not be used after the body is destroyed.
  Feed* f = feed.get();
  auto req = NewStreamRequest(Context::Background(), "POST", srv.URL("/tunnel"), std::move(feed), -1).value();
  // No piece has been pushed yet when RoundTrip is called. Without full duplex the call could wait
  // for the body to end, while the test waits for the call.
  req.full_duplex = true;
  auto resp = transport->RoundTrip(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  const auto read_echo = [&](const std::string& want) {
    std::string got;
    char buf[64];
    // An echo may arrive split over several reads, so they are gathered up to the wanted length.
    // An error or an early end leaves got short and fails the comparison.
    while (got.size() < want.size()) {
      auto n = resp->body->Read(buf);
      if (!n || *n == 0) break;
      got.append(buf, *n);
    }
    EXPECT_EQ(got, want);
  };
  for (const std::string piece : {"a", "bb", "ccc"}) {
    // The next piece is pushed only after the echo of the last one was read: "a" must come back as
    // "echo:a;" while the request is still open.
    f->Push(piece);
    read_echo("echo:" + piece + ";");
  }
  f->End();
  // After the last piece the handler sees the end of the body and returns, so nothing but the end
  // of the answer is left to read.
  EXPECT_EQ(io::ReadAll(*resp->body).value(), "");
  // Both directions ended cleanly: the connection is kept for the next request.
  for (int i = 0; i < 100 && transport->IdleConnections() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(transport->IdleConnections(), 1u);
}

TEST(ClientTest, BodyThatCannotSeekIsNotReplayedForARedirect) {
  TestServer srv(RoutedConfig(Routes()));
  Client client(NewTransport());
  auto starts = std::make_shared<std::atomic<int>>(0);
  // A 307 asks for the same method with the same body, which this reader cannot give a second
  // time.
  auto req = NewStreamRequest(Context::Background(), "POST", srv.URL("/redirect/307"),
                              std::make_unique<OnceReader>("stream", starts), 6)
                 .value();
  const Reply got = Send(client, std::move(req));
  EXPECT_EQ(got.status, 307);  // the redirect itself is the answer
  EXPECT_EQ(starts->load(), 1);
  // The same for a full-duplex body of unknown length, which its writer task takes over.
  auto streamed = NewStreamRequest(Context::Background(), "POST", srv.URL("/redirect/307"),
                                   std::make_unique<OnceReader>("stream", starts), -1)
                      .value();
  streamed.full_duplex = true;
  EXPECT_EQ(Send(client, std::move(streamed)).status, 307);
  std::this_thread::sleep_for(50ms);  // its writer task may still be at it
  // Both requests share the counter: one start from the first and at most one from the second,
  // whose task may not have read anything.
  EXPECT_LE(starts->load(), 2);
}

TEST(ClientTest, TimeOuts) {
  TestServer srv(RoutedConfig(Routes()));
  {
    // This time-out belongs to the client and covers the exchange as a whole, unlike the
    // transport's header time-out further down.
    Client client(NewTransport(), {.timeout = 200ms});
    const auto start = Context::Clock::now();
    auto resp = client.Get(Context::Background(), srv.URL("/slow"));
    ASSERT_FALSE(resp.has_value());
    EXPECT_NE(resp.error().Message().find("Client.Timeout exceeded"), std::string::npos)
        << resp.error().Message();
    EXPECT_TRUE(Is(resp.error(), ErrDeadlineExceeded));
    EXPECT_TRUE(Is(resp.error(), ErrClientTimeout));
    // The request had reached the server when time ran out, so the error must not claim that the
    // client was still waiting for a connection. The silent listener below gives the opposite
    // case.
    EXPECT_FALSE(Is(resp.error(), ErrCanceledWaitingForConnection));
    EXPECT_LT(Context::Clock::now() - start, 1500ms);
  }
  {
    // A listener that never accepts: the TLS handshake waits until the time-out ends the dial.
    auto silent = ListenTCP("127.0.0.1:0").value();
    // The system completes the TCP connection for a listening socket even if nobody accepts it. It
    // is the TLS handshake that gets no reply, and it still counts as waiting for a connection.
    Client client(NewTransport(), {.timeout = 200ms});
    auto resp = client.Get(Context::Background(), "https://" + silent->Addr() + "/");
    ASSERT_FALSE(resp.has_value());
    EXPECT_TRUE(Is(resp.error(), ErrCanceledWaitingForConnection)) << resp.error().Message();
    EXPECT_TRUE(Is(resp.error(), ErrClientTimeout)) << resp.error().Message();
  }
  {
    // Here the transport is used without a client, so its own limit of 150ms must end the wait for
    // the headers.
    auto transport = NewTransport({.response_header_timeout = 150ms});
    const Reply got = Send(*transport, NewRequest(Context::Background(), "GET", srv.URL("/slow")).value());
    EXPECT_NE(got.error.find("timeout awaiting response headers"), std::string::npos) << got.error;
  }
  {
    auto [ctx, cancel] = WithCancel(Context::Background());
    // The thread is detached and takes a copy of the cancel function, so it does not refer to this
    // scope, which may end before the thread does.
    std::thread([c = cancel] {
      std::this_thread::sleep_for(100ms);
      c();
    }).detach();
    const Reply got = Send(*NewTransport(), NewRequest(ctx, "GET", srv.URL("/slow")).value());
    EXPECT_EQ(got.error, ErrCanceled.Message());
  }
  {
    // Cancelled while the body is read: the read ends at once.
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto req = NewRequest(ctx, "GET", srv.URL("/stall")).value();
    // The transport's handle is a temporary that is gone after this statement, while the body is
    // read later. The response has to keep alive what it needs.
    auto resp = NewTransport()->RoundTrip(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().Message();
    char buf[4];
    // The four bytes are "part" and fill the buffer exactly. The next read finds nothing until the
    // server goes on two seconds later.
    ASSERT_EQ(resp->body->Read(buf).value_or(0), 4u);
    std::thread([c = cancel] {
      std::this_thread::sleep_for(100ms);
      c();
    }).detach();
    const auto start = Context::Clock::now();
    auto rest = resp->body->Read(buf);
    ASSERT_FALSE(rest.has_value());
    EXPECT_TRUE(Is(rest.error(), ErrCanceled)) << rest.error().Message();
    // The rest would arrive after about two seconds, so a return within 1500ms is due to the
    // cancellation.
    EXPECT_LT(Context::Clock::now() - start, 1500ms);
  }
}

// Dial, which gives a connection of the network threads: a literal address connected at once, a name
// resolved first, failures naming the address, a context that has ended.
TEST(ClientTest, DialReachesLiteralsAndNames) {
  TestServer srv(RoutedConfig(Routes()));
  const std::string port = SplitHostPort(srv.addr)->second;
  const std::string refused = [] {
    auto l = ListenTCP("127.0.0.1:0").value();
    return l->Addr();
  }();  // closed again: nobody listens there
  struct Case {
    // The host and port to dial; the text expected in error decides whether the case must connect
    // or fail.
    std::string address;
    std::string error;  // a part of it; empty: connected
  };
  const std::vector<Case> cases = {
      {srv.addr, ""},
      {"localhost:" + port, ""},
      {refused, "dial tcp " + refused + ": Connection refused"},
      {"no-such-host.invalid:80", "dial tcp no-such-host.invalid:80: "},
  };
  for (const auto& c : cases) {
    auto conn = Dial(Context::Background(), "tcp", c.address);
    if (c.error.empty()) {
      ASSERT_TRUE(conn) << c.address << ": " << conn.error().Message();
      // Dial gives a bare connection, so the request is written by hand. "Connection: close" makes
      // the server end it after the answer, which is what stops the read loop below.
      ASSERT_TRUE((*conn)->Write("GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
      std::string got;
      char buf[512];
      for (auto n = (*conn)->Read(buf); n && *n > 0; n = (*conn)->Read(buf)) got.append(buf, *n);
      EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << c.address << ": " << got;
    } else {
      ASSERT_FALSE(conn) << c.address;
      EXPECT_NE(conn.error().Message().find(c.error), std::string::npos) << conn.error().Message();
    }
  }
  auto [ended, cancel] = WithCancel(Context::Background());
  cancel();
  // The server is up and reachable, so the ended context is the only reason for this dial to fail.
  auto conn = Dial(ended, "tcp", srv.addr);
  ASSERT_FALSE(conn);
  EXPECT_TRUE(Is(conn.error(), ErrCanceled)) << conn.error().Message();
}

TEST(ClientTest, DialFailuresNameTheAddress) {
  // The listener is destroyed when the lambda returns, and only its port number is kept.
  const int port = [] {
    auto l = ListenTCP("127.0.0.1:0").value();
    return std::stoi(SplitHostPort(l->Addr())->second);
  }();  // closed again: nobody listens there
  const auto ctx = Context::Background();
  const std::string refused = "127.0.0.1:" + std::to_string(port);
  Reply got = Send(*NewTransport(), NewRequest(ctx, "GET", "http://" + refused + "/").value());
  EXPECT_NE(got.error.find("dial tcp " + refused + ": Connection refused"), std::string::npos) << got.error;
  // With a Unix socket set, the host of the URL has no part in the dial: "pipe" is not looked up,
  // and the error names the socket path.
  got = Send(*NewTransport({.unix_socket = "/nonexistent/api.sock"}),
             NewRequest(ctx, "GET", "http://pipe/").value());
  EXPECT_NE(got.error.find("dial unix /nonexistent/api.sock: No such file or directory"), std::string::npos)
      << got.error;
  got = Send(*NewTransport(), NewRequest(ctx, "GET", "http://no-such-host.invalid/").value());
  // The URL has no port, so the address in the error shows the default of 80 filled in.
  EXPECT_NE(got.error.find("dial tcp no-such-host.invalid:80: "), std::string::npos) << got.error;
  // A name is resolved before the dial: localhost reaches a loopback listener.
  TestServer srv(RoutedConfig(Routes()));
  got = Send(*NewTransport(),
             NewRequest(ctx, "GET", "http://localhost:" + SplitHostPort(srv.addr)->second + "/echo").value());
  EXPECT_EQ(got.status, 200) << got.error;
}

TEST(ClientTest, ClientIsTheTransportOfAnotherClient) {
  TestServer srv(RoutedConfig(Routes()));
  // A transport that stamps every request, in front of an inner client.
  class Stamp final : public Transport {
   public:
    explicit Stamp(std::shared_ptr<Transport> next) : next_(std::move(next)) {}
    // The header is set on the caller's request itself before it is passed on, so the next
    // transport sees it.
    Result<Response> RoundTrip(Request& req) override {
      req.header.Set("Authorization", "Bearer stamped");
      return next_->RoundTrip(req);
    }

   private:
    std::shared_ptr<Transport> next_;
  };
  // The request passes through the outer client, the stamp, the inner client and the real
  // transport in turn. This works because a Client can stand wherever a Transport is expected.
  auto inner = std::make_shared<Client>(NewTransport());
  Client outer(std::make_shared<Stamp>(inner));
  auto resp = outer.Get(Context::Background(), srv.URL("/echo"));
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->header.Get("X-Auth"), "Bearer stamped");
}

TEST(ClientTest, UnixSocketAndTLS) {
  // The process id in the name keeps test processes that run at the same time from using each
  // other's socket.
  const auto dir = std::filesystem::temp_directory_path() / ("http-client-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "api.sock").string();
  {
    TestServer srv(RoutedConfig(Routes()), ListenUnix(path).value());
    // A proxy is configured on a port where no server was started. A 200 therefore shows that the
    // Unix socket takes precedence over the proxy.
    auto transport =
        NewTransport({.proxy = ProxyFromConfig({"http://127.0.0.1:1", "", ""}), .unix_socket = path});
    const Reply got =
        Send(*transport, NewRequest(Context::Background(), "POST", "http://pipe/echo", "local").value());
    EXPECT_EQ(got.status, 200) << got.error;
    EXPECT_EQ(got.body, "local");
  }
  // Removed only after the block above has ended, when the server that listened on the socket is
  // gone.
  std::filesystem::remove_all(dir);

  const auto ca = testing::MakeCA("Client Test Root");
  // The certificate names localhost only, so the URL below uses that name and not the listener's
  // numeric address, which would fail the host name check.
  const auto leaf = testing::MakeLeaf(ca, "server", {"localhost"});
  auto tls_listener = NewTLSListener(ListenTCP("127.0.0.1:0").value(),
                                     {.certificate = leaf.cert_pem, .private_key = leaf.key_pem});
  ASSERT_TRUE(tls_listener.has_value());
  TestServer srv(RoutedConfig(Routes()), std::move(*tls_listener));
  const std::string url = "https://localhost:" + SplitHostPort(srv.addr)->second + "/echo";
  {
    // The test's own authority is given as a root. The same URL is requested again at the end with
    // default roots and must be refused.
    auto transport = NewTransport({.tls = NewTLSClientContext({.root_cas = {ca.cert_pem}}).value()});
    auto req = NewRequest(Context::Background(), "GET", url).value();
    auto resp = transport->RoundTrip(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().Message();
    ASSERT_NE(resp->tls, nullptr);
    EXPECT_TRUE(resp->tls->verified);
    EXPECT_EQ(resp->tls->server_name, "localhost");
  }
  // Without the test authority the system's do not trust the server.
  const Reply refused = Send(*NewTransport(), NewRequest(Context::Background(), "GET", url).value());
  EXPECT_NE(refused.error.find("certificate verify failed"), std::string::npos) << refused.error;
}

TEST(ClientTest, ProxyChoice) {
  // In order: the proxy for http URLs, the one for https URLs, and the exceptions reached
  // directly. The second has no scheme and carries a user and password, which must not appear in
  // its host.
  const ProxyConfig cfg{"http://proxy:3128", "user:pw@secure-proxy:8443",
                        "internal.test, .corp.test, 10.0.0.0/8, 192.168.1.5, example.test:8080"};
  const auto choose = ProxyFromConfig(cfg);
  struct Case {
    std::string url;
    std::string want;  // the proxy's host:port, empty: direct
  };
  const std::vector<Case> cases = {
      {"http://cloud.test/x", "proxy:3128"},
      {"https://cloud.test/x", "secure-proxy:8443"},
      {"http://localhost:9877/", ""},
      {"http://127.0.0.1:9877/", ""},
      {"http://127.1.2.3/", ""},
      {"http://[::1]:80/", ""},
      {"http://internal.test/", ""},
      {"http://api.internal.test/", ""},
      {"http://corp.test/", "proxy:3128"},  // ".corp.test" covers subdomains only
      {"http://a.corp.test/", ""},
      {"http://10.20.30.40/", ""},
      {"http://11.0.0.1/", "proxy:3128"},
      {"http://192.168.1.5/", ""},
      {"http://example.test:8080/", ""},
      {"http://example.test:9090/", "proxy:3128"},
      {"http://notinternal.test/", "proxy:3128"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.url);
    Request req = NewRequest(Context::Background(), "GET", tc.url).value();
    auto got = choose(req);
    ASSERT_TRUE(got.has_value());
    // There are two layers: the outer result says whether the choice succeeded, and the inner
    // value may be empty, which means a direct connection.
    EXPECT_EQ(*got ? (*got)->Host() : "", tc.want);
  }
  Request req = NewRequest(Context::Background(), "GET", "https://cloud.test/").value();
  EXPECT_EQ((*choose(req))->user, "user");
  Request any = NewRequest(Context::Background(), "GET", "http://cloud.test/").value();
  // A lone "*" exempts all hosts, so the configured proxy is not used.
  EXPECT_FALSE(*ProxyFromConfig({"http://proxy:3128", "", "*"})(any));
}

// Trailers both ways: the server sends announced fields with their final values and kTrailerPrefix fields
// unannounced (chunked even for a short body); the client has the announced names before the body and
// every value after it.
// "Connection: close" in the request or in the reply: the client ends the connection once the reply is read,
// over a connection of its own and over one its dialer hands in.
TEST(ClientTest, ConnectionCloseEndsTheConnection) {
  struct Case {
    const char* name;
    bool own;
    bool request_says;
  } cases[] = {
      {"socket, reply says close", false, false},
      {"socket, request says close", false, true},
      {"caller's own, reply says close", true, false},
      {"caller's own, request says close", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = ListenTCP("127.0.0.1:0").value();
    const std::string addr = l->Addr();
    // Set on the peer's thread and read by the test, which waits in get() until the peer has seen
    // how the connection ended.
    std::promise<bool> ended;  // the client ended the connection, before the peer's deadline
    std::thread peer([&] {
      auto conn = l->Accept().value();
      std::string got;
      char buf[4096];
      // The head of a request ends with an empty line. The request is a GET without a body, so the
      // peer can answer as soon as that line has arrived.
      while (got.find("\r\n\r\n") == std::string::npos) {
        auto n = conn->Read(buf);
        if (!n || *n == 0) break;
        got.append(buf, *n);
      }
      (void)conn->Write(std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n") +
                        (c.request_says ? "" : "Connection: close\r\n") + "\r\nok");
      // If the client kept the connection open, this read would block. After two seconds it fails
      // instead, and the test gets a false value and does not hang.
      conn->SetReadDeadline(Context::Clock::now() + 2s);
      auto n = conn->Read(buf);
      // Only an orderly end, a successful read of zero bytes, counts. A time-out or another error
      // gives false.
      ended.set_value(n && *n == 0);
    });
    TransportConfig config;
    if (c.own) {
      config.dial = [](const Context& ctx, std::string_view network,
                       std::string_view address) -> Result<std::unique_ptr<Conn>> {
        auto conn = PLATFORM_TRY(Dial(ctx, network, address));
        // Wrapping the dialed connection gives the transport one of the caller's own type, which
        // must be closed just like a plain socket.
        return std::unique_ptr<Conn>(std::make_unique<WrappedConn>(std::move(conn)));
      };
    }
    auto transport = NewTransport(std::move(config));
    auto req = NewRequest(Context::Background(), "GET", "http://" + addr + "/").value();
    if (c.request_says) req.header.Set("Connection", "close");
    EXPECT_EQ(Send(*transport, std::move(req)).body, "ok");
    EXPECT_TRUE(ended.get_future().get());
    EXPECT_EQ(transport->IdleConnections(), 0u);
    // The thread uses locals of this round by reference, so it has to finish before they are
    // destroyed.
    peer.join();
  }
}

TEST(ClientTest, Trailers) {
  TestServer srv({.handler = [](ResponseWriter& w, Request& req) {
    const auto q = req.url.Query();
    // The names are announced in mixed case. The client must list them in canonical form, as
    // X-Count and X-Sum.
    if (q.contains("announce")) w.Header().Set("Trailer", "x-sum, X-Count");
    if (q.contains("big")) {
      (void)w.Write(std::string(100000, 'b'));
    } else {
      (void)w.Write("short");
    }
    // The values are set after the body was written, as a sum over the body would be, so they can
    // reach the client only behind it.
    if (q.contains("announce")) {
      w.Header().Set("X-Sum", "abc");
      w.Header().Set("X-Count", "2");
    }
    // The prefix marks a field as a trailer that was not announced. The client must see it without
    // the prefix, as X-Late.
    if (q.contains("late")) w.Header().Add(std::string(kTrailerPrefix) + "x-late", "1");
  }});
  Client client(NewTransport());
  struct Case {
    const char* query;
    std::vector<std::string> before;  // names announced before the body
    std::map<std::string, std::string> after;
    // -1 stands for a chunked answer. Without trailers the short body is sent with its length, 5
    // for "short".
    std::int64_t length;
  };
  const std::vector<Case> cases = {
      {"announce", {"X-Count", "X-Sum"}, {{"X-Count", "2"}, {"X-Sum", "abc"}}, -1},
      {"late", {}, {{"X-Late", "1"}}, -1},
      {"announce&late&big", {"X-Count", "X-Sum"}, {{"X-Count", "2"}, {"X-Late", "1"}, {"X-Sum", "abc"}}, -1},
      {"none", {}, {}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto resp = client.Get(Context::Background(), srv.URL(std::string("/?") + c.query));
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->content_length, c.length);
    std::vector<std::string> before;
    // Before the body is read the trailer holds just the announced names, each without a value.
    for (const auto& [name, values] : *resp->trailer) {
      before.push_back(name);
      EXPECT_TRUE(values.empty()) << name;
    }
    EXPECT_EQ(before, c.before);
    auto body = io::ReadAll(*resp->body);
    ASSERT_TRUE(body);
    EXPECT_FALSE(resp->header.Has("X-Late"));
    std::map<std::string, std::string> after;
    // The trailer is read a second time because its values come after the last chunk, so they are
    // there only once ReadAll has reached the end.
    for (const auto& [name, values] : *resp->trailer) after[name] = values.empty() ? "" : values.front();
    EXPECT_EQ(after, c.after);
  }
}

// Heads our server would not send, written byte for byte on the hijacked connection.
TEST(ClientTest, ResponseHeadsAsReceived) {
  TestServer srv({.handler = [](ResponseWriter& w, Request& req) {
    std::string answer;
    if (req.url.path == "/long-field") {
      answer = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'v') + "\r\nContent-Length: 0\r\n\r\n";
    } else if (req.url.path == "/repeated") {
      answer =
          "HTTP/1.0 203 Partial Info\r\nx-twice: one\r\nX-Twice: two\r\nX-Sum: head\r\n"
          "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nx-sum: tail\r\nX-Other: \t spaced \t\r\n\r\n";
    }
    // After the hijack the server adds nothing of its own, so the client receives exactly the
    // bytes in answer.
    auto conn = w.Hijack();
    ASSERT_TRUE(conn.has_value());
    (void)io::WriteAll(**conn, answer);
    (void)(*conn)->Close();
  }});
  // The limit for the whole head is 1 MiB, far above the 70000 bytes of the long field. The
  // refusal must therefore come from the limit on a single field.
  Client client(NewTransport(TransportConfig{.max_response_header_bytes = 1 << 20}));

  // A field longer than a header block may hold per field: an error, not a failure of the process.
  auto refused = client.Get(Context::Background(), srv.URL("/long-field"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("read response"), std::string::npos) << refused.error().Message();

  // Status line, repeated names in canonical form with their values in order, and trailer fields apart from
  // the header's of the same name.
  auto resp = client.Get(Context::Background(), srv.URL("/repeated"));
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status_code, 203);
  EXPECT_EQ(resp->status, "203 Partial Info");
  EXPECT_EQ(resp->proto_major, 1);
  EXPECT_EQ(resp->proto_minor, 0);
  // The two lines differ in case, x-twice and X-Twice, yet have to end up under one name in the
  // order they were received.
  EXPECT_EQ(resp->header.Values("X-Twice"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(resp->header.Values("X-Sum"), std::vector<std::string>{"head"});
  auto body = io::ReadAll(*resp->body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "ok");
  // Checked again after the body: the trailer's "tail" must neither replace the header's "head"
  // nor be added to it.
  EXPECT_EQ(resp->header.Values("X-Sum"), std::vector<std::string>{"head"});
  EXPECT_EQ(resp->trailer->Values("X-Sum"), std::vector<std::string>{"tail"});
  // The spaces and tabs around the value on the wire are not part of it.
  EXPECT_EQ(resp->trailer->Get("X-Other"), "spaced");
}

}  // namespace
}  // namespace platform::http
