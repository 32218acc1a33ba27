// Two devices over loopback, one the other's gateway, on platform HTTP servers (plain and TLS), each serving
// HTTP on the channels the other opens; curl as an outside client of the accepting side.
#include "ovmera/internal/comm/apn/device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <regex>
#include <thread>

#include "ovmera/internal/comm/apn/testing/peering.h"
#include "ovmera/internal/comm/apn/transport.h"
#include "platform/http/client.h"
#include "platform/http/tests/test_certs.h"
#include "platform/http/tests/test_server.h"
#include "platform/http/tls.h"

namespace ovmera::comm::apn {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;
using testing::RecordingLogger;

TEST(Locator, Parses) {
  struct Case {
    const char* in;
    bool secure;
    transportKind kind;
    const char* id;
    const char* endpoint;
  };
  const Case cases[] = {
      {"apn://h/.apn", false, transportKind::websocket, "", "h/.apn"},
      {"APNS://P@ws(h:8443)/.apn", true, transportKind::websocket, "P", "h:8443/.apn"},
      {"apns://http(h:443)/.apn", true, transportKind::httpStream, "", "h:443/.apn"},
      {"apn://p:secret@http([::1]:80)/x?q#f", false, transportKind::httpStream, "p", "[::1]:80/x"},
      {"apn://h)x(/", false, transportKind::websocket, "", "h)x(/"},
  };
  for (const auto& c : cases) {
    auto l = parseLocator(c.in);
    ASSERT_TRUE(l) << c.in << ": " << l.error().Message();
    EXPECT_EQ(l->secure, c.secure) << c.in;
    EXPECT_EQ(l->transport, c.kind) << c.in;
    EXPECT_EQ(l->id, c.id) << c.in;
    EXPECT_EQ(l->endpoint, c.endpoint) << c.in;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"https://h/.apn", "apn: unrecognized url scheme, https"},
      {"apn://wss(h)/.apn", "apn: unrecognized transport type, wss"},
      {"apn://a b/", "parse apn://a b/: invalid character \" \" in host name"},
  };
  for (const auto& [in, want] : bad) EXPECT_EQ(parseLocator(in).error().Message(), want);
}

TEST(TransportCloser, RefusesWhileClosingAndAcceptsAfter) {
  transportCloser tc;
  ASSERT_TRUE(tc.addref());
  std::atomic<bool> closedConn{false};
  tc.addConn([&] { closedConn = true; });
  auto closing = std::async(std::launch::async, [&] { tc.close(); });
  while (!closedConn) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(tc.addref());
  EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);  // waits for the handler
  tc.release();
  closing.get();
  EXPECT_TRUE(tc.addref());
  tc.release();
}

platform::Result<void> acceptGood(const platform::Context&, std::string_view token, std::string_view) {
  if (token == "good") return {};
  return platform::Fail(platform::Error::New("token refused"));
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A device with an HTTP server on its tunnel listener that answers "<id> <path>".
struct Node {
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::unique_ptr<Device> dev;
  std::unique_ptr<http::testing::TestServer> api;

  Node(std::string id, http::DialFunc tlsDial = nullptr) {
    dev = NewDevice({.id = id,
                     .logger = logger,
                     .dialTimeout = 5s,
                     .tlsDialer = std::move(tlsDial),
                     .check = acceptGood})
              .value();
    setRetryPause(*dev, 50ms);
    http::ServerConfig cfg;
    cfg.handler = [id](http::ResponseWriter& w, http::Request& r) { (void)w.Write(id + " " + r.url.path); };
    api = std::make_unique<http::testing::TestServer>(cfg, dev->Listen());
  }
  // GET http://<peer>/<path> over a channel of this device; "?" dials any peer. One client per node keeps
  // its channels open between calls.
  std::string get(const std::string& peer, const std::string& path) {
    Device* d = dev.get();
    if (!client) {
      auto t = http::NewTransport(
          {.dial = [d](const platform::Context& ctx, std::string_view n, std::string_view a) {
            return d->DialContext(ctx, n, a.starts_with("any:") ? std::string_view("?") : a);
          }});
      client = std::make_unique<http::Client>(t, http::ClientOptions{.timeout = 10s});
    }
    auto resp = client->Get(platform::Context::Background(), "http://" + (peer == "?" ? "any" : peer) + path);
    if (!resp) return "error: " + resp.error().Message();
    return platform::io::ReadAll(*resp->body).value();
  }
  std::unique_ptr<http::Client> client;
};

struct Gateway {
  Node node{"gw"};
  std::unique_ptr<http::testing::TestServer> front;
  std::string addr;

  explicit Gateway(const http::testing::TestCert* leaf = nullptr) {
    http::ServerConfig cfg;
    // As the agent core serves the route: a tunnel's body streams, none of it read before the handler.
    cfg.max_body_bytes = -1;
    auto h = node.dev->HttpHandler();
    cfg.handler = [h](http::ResponseWriter& w, http::Request& r) {
      if (r.url.path == "/.apn") return h(w, r);
      w.WriteHeader(404);
    };
    auto l = http::ListenTCP("127.0.0.1:0").value();
    if (leaf != nullptr) {
      l = http::NewTLSListener(std::move(l), {.certificate = leaf->cert_pem, .private_key = leaf->key_pem})
              .value();
    }
    front = std::make_unique<http::testing::TestServer>(cfg, std::move(l));
    addr = front->addr;
  }
};

platform::Result<std::string> good() {
  return std::string("good");
}

TEST(Device, TunnelsCarryRequestsBothWays) {
  const auto ca = http::testing::MakeCA("apn test ca");
  const auto leaf = http::testing::MakeLeaf(ca, "gw", {"127.0.0.1"});
  auto tlsctx = http::NewTLSClientContext({.root_cas = {ca.cert_pem}}).value();
  const http::DialFunc tlsDial = [tlsctx](
                                     const platform::Context& ctx, std::string_view n,
                                     std::string_view a) -> platform::Result<std::unique_ptr<http::Conn>> {
    auto c = PLATFORM_TRY(http::Dial(ctx, n, a));
    return tlsctx->Handshake(ctx, std::move(c), a);
  };
  for (const bool secure : {false, true}) {
    for (const char* kind : {"ws", "http"}) {
      SCOPED_TRACE(std::string(kind) + (secure ? " tls" : " plain"));
      Gateway gw(secure ? &leaf : nullptr);
      Node agent("agent", tlsDial);
      const std::string loc =
          std::string(secure ? "apns" : "apn") + "://gw@" + kind + "(" + gw.addr + ")/.apn";
      ASSERT_TRUE(agent.dev->Join(loc, good));
      EXPECT_EQ(agent.get("gw", "/up"), "gw /up");
      EXPECT_EQ(gw.node.get("agent", "/down"), "agent /down");
      EXPECT_EQ(gw.node.get("?", "/any"), "agent /any");
      EXPECT_EQ(agent.get("gw:8080", "/big" + std::string(70000, 'x')).size(), 3 + 4 + 70000u);
      agent.dev->Leave();
      EXPECT_EQ(agent.logger->count("apn: carrying to gw@" + gw.addr + "/.apn"), 1u);
      EXPECT_EQ(gw.node.logger->count("apn: server got connection from agent"), 1u);
    }
  }
}

TEST(Device, AcceptingSideAnswers) {
  Gateway gw;
  const std::string url = "http://" + gw.addr + "/.apn";
  const std::string curl = "curl -s -o /dev/null -w '%{http_code}' -m 5 ";
  EXPECT_EQ(run(curl + "-X POST " + url), "400");
  EXPECT_EQ(run(curl + "-H 'X-Apn-Hello: p' -H 'Connection: Upgrade' -H 'Upgrade: websocket' " + url), "401");
  EXPECT_EQ(run(curl + "-H 'X-Apn-Hello: p' -H 'Authorization: Bearer bad' -X POST " + url), "401");
  EXPECT_EQ(run(curl +
                "-H 'X-Apn-Hello: p' -H 'Authorization: Bearer good' -H 'Connection: Upgrade' "
                "-H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13' -H 'Sec-WebSocket-Key: "
                "dGhlIHNhbXBsZSBub25jZQ==' -H 'Origin: http://elsewhere' " +
                url),
            "403");
  EXPECT_EQ(gw.node.logger->count("apn: server hello error: "), 1u);

  // The reply head comes before the signature is read; a body that starts otherwise ends the connection.
  const std::string head =
      run("curl -s -i --raw -m 5 -H 'X-Apn-Hello: p' -H 'Authorization: Bearer good' "
          "-H 'Transfer-Encoding: chunked' --data-binary xxxx " +
          url);
  EXPECT_TRUE(std::regex_search(head, std::regex("^HTTP/1.1 200 OK\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), "
                                                 "\\d\\d [A-Z][a-z][a-z] \\d{4} \\d\\d:\\d\\d:\\d\\d \\w+\r\n"
                                                 "Transfer-Encoding: chunked\r\nX-Apn-Hello:gw\r\n"
                                                 "X-Apn-Frame-Encoding:\r\n\r\n")))
      << head;
  for (int i = 0; i < 100 && gw.node.logger->count("apn: bad signature") == 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(gw.node.logger->count("apn: server hello error: apn: bad signature"), 1u);
}

TEST(Device, CarrierLogsEachDistinctFailureOnce) {
  auto l = http::ListenTCP("127.0.0.1:0").value();
  const std::string closed = l->Addr();
  (void)l->Close();
  Node agent("agent");
  ASSERT_TRUE(agent.dev->Join("apn://ws(" + closed + ")/.apn", good));
  std::this_thread::sleep_for(400ms);
  agent.dev->Leave();
  EXPECT_EQ(agent.logger->count("cannot carry traffic to apn://ws(" + closed + ")/.apn, error: "), 1u);
  EXPECT_EQ(agent.logger->count("apn: carrying closed, reason: context canceled"), 1u);

  // A changed failure is logged again: the second Join names another text.
  int calls = 0;
  ASSERT_TRUE(agent.dev->Join("apn://ws(" + closed + ")/.apn", [&]() -> platform::Result<std::string> {
    return platform::Fail(platform::Error::New(++calls < 3 ? "no token yet" : "still none"));
  }));
  std::this_thread::sleep_for(400ms);
  agent.dev->Leave();
  EXPECT_EQ(agent.logger->count("error: no token yet"), 1u);
  EXPECT_EQ(agent.logger->count("error: still none"), 1u);
}

TEST(Device, LifecycleAndErrors) {
  auto logger = std::make_shared<RecordingLogger>();
  EXPECT_EQ(NewDevice({.id = "a"}).error().Message(), "apn: nil logger");
  for (const char* id : {"a:b", "a(b", "a)", "?"}) {
    EXPECT_EQ(NewDevice({.id = id, .logger = logger}).error().Message(),
              "apn: device id contains forbidden characters ':()?'");
  }
  auto dev = NewDevice({.id = "", .logger = logger, .dialTimeout = 100ms}).value();
  dev->Leave();  // no Join: returns after closing the server sides
  EXPECT_EQ(dev->Join("", good).error().Message(), "apn: empty peer locator");
  EXPECT_EQ(dev->DialContext(platform::Context::Background(), "apn", "nobody:80").error().Message(),
            "apn: host unreachable");

  // Join after Leave works, and the gateway accepts tunnels again after its Leave.
  Gateway gw;
  Node agent("agent");
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(agent.dev->Join("apn://http(" + gw.addr + ")/.apn", good));
    EXPECT_EQ(agent.get("gw", "/r"), "gw /r");
    agent.dev->Leave();
    gw.node.dev->Leave();
  }
}

}  // namespace
}  // namespace ovmera::comm::apn
