// The connection manager against real peers: proxies (tinyproxy, squid, stunnel4, dante-server,
// microsocks) and TLS servers (openssl s_server with the test PKI), all on loopback. Targets written
// "LOCALHOST:port" are proxied (only "localhost" itself is exempt) and resolve to loopback at the proxy.
#include "ovmera/internal/comm/connmgr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "ovmera/internal/log/logtest/recording.h"
#include "peers.h"
#include "platform/http/client.h"
#include "platform/http/socks5.h"
#include "sevrane/metrics/metrics.h"

namespace ovmera::comm {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using platform::Context;

std::string Port(int port) {
  return std::to_string(port);
}
std::string Target() {
  return "LOCALHOST:" + Port(P().echo);
}

// Dials and echoes one line; "ok" or the error's text.
std::string Echoes(platform::Result<std::unique_ptr<platform::http::Conn>> conn) {
  if (!conn) return conn.error().Message();
  const std::string got = RoundTrip(**conn, "ping\n");
  return got == "ping\n" ? "ok" : got;
}

TEST(ConnectionManager, LimiterWaitsForASlotPerHost) {
  auto listener = platform::http::ListenTCP("[::1]:0");
  ASSERT_TRUE(listener) << listener.error().Message();
  const std::string port = platform::SplitHostPort((*listener)->Addr())->second;
  ConnectionManager cm;
  cm.MaxConnPerHost = 64;
  // ::1 written in full is not recognised as local, so it is limited.
  const std::string host = "[0:0:0:0:0:0:0:1]:";
  std::vector<std::unique_ptr<platform::http::Conn>> open;
  for (int i = 0; i < 64; ++i) {
    auto c = cm.DialContext(Context::Background(), "tcp", host + port);
    ASSERT_TRUE(c) << c.error().Message();
    open.push_back(std::move(*c));
  }
  const auto waitBriefly = [&](const std::string& address) {
    auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 200ms);
    auto c = cm.DialContext(ctx, "tcp", address);
    cancel();
    return c ? std::string("connected") : c.error().Message();
  };
  EXPECT_EQ(waitBriefly(host + "1"),
            "connection limiter: context deadline exceeded");  // any port of the host
  EXPECT_NE(waitBriefly("127.0.0.1:" + port).find("refused"), std::string::npos) << "loopback is not limited";

  // A connection closed twice gives back one slot; a failed dial gives its slot back at once.
  ASSERT_TRUE(open.back()->Close());
  (void)open.back()->Close();
  open.pop_back();
  for (int i = 0; i < 3; ++i) EXPECT_NE(waitBriefly(host + "1").find("refused"), std::string::npos);
  auto again = cm.DialContext(Context::Background(), "tcp", host + port);
  ASSERT_TRUE(again);
  EXPECT_EQ(waitBriefly(host + port), "connection limiter: context deadline exceeded");
  EXPECT_EQ(waitBriefly("[::1]:" + port), "connected") << "::1 is local";
  open.clear();
  EXPECT_EQ(waitBriefly(host + port), "connected");
  (void)(*listener)->Close();
}

TEST(ConnectionManager, EachDialConsultsItsOwnProxySetting) {
  // A proxy on a closed port: a dial that goes through it is refused.
  const std::string closed = "127.0.0.1:" + Port(FreePort());
  SServer tls("leaf.pem", "leaf.key", {"-cert_chain", PKIFile("int.pem")});
  struct Case {
    ExternalProxy proxy;
    bool plainProxied;
    bool tlsProxied;
  };
  const Case cases[] = {
      {{.HTTP = closed}, true, false},
      {{.HTTPS = closed}, false, true},
      {{.HTTP = closed, .HTTPS = closed, .NoProxy = "localhost"}, false, false},
      {{.HTTP = "http://" + closed, .HTTPS = "::not a url"}, true, false},
  };
  for (const auto& c : cases) {
    ConnectionManager cm;
    cm.Proxy = c.proxy;
    const auto plain = cm.DialContext(Context::Background(), "tcp", Target());
    EXPECT_EQ(!plain, c.plainProxied) << c.proxy.HTTP << "|" << c.proxy.HTTPS;
    const auto secure = cm.DialTLSContext(Context::Background(), "tcp", "LOCALHOST:" + Port(tls.port()));
    EXPECT_EQ(!secure, c.tlsProxied) << c.proxy.HTTP << "|" << c.proxy.HTTPS << ": "
                                     << (secure ? "" : secure.error().Message());
  }
  ConnectionManager unsupported;
  unsupported.Proxy.HTTP = closed;
  auto err = unsupported.DialContext(Context::Background(), "udp", "cloud.example:53");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message(), "connmgr: external proxy is unsupported for network 'udp'");
  ConnectionManager noPort;
  noPort.Proxy.HTTP = "http://127.0.0.1";
  err = noPort.DialContext(Context::Background(), "tcp", Target());
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().Message().find("missing port in address"), std::string::npos)
      << err.error().Message();
}

TEST(ConnectionManager, ConnectThroughRealProxies) {
  const std::string tiny = "127.0.0.1:" + Port(P().tinyproxy);
  const struct {
    std::string proxy;
    std::string target;
    std::string outcome;
  } cases[] = {
      {"http://agent:s3cret@" + tiny, Target(), "ok"},
      {"agent:s3cret@" + tiny, Target(), "ok"},  // no scheme: an HTTP proxy
      {"http://" + tiny, Target(), "Proxy Authentication Required"},
      {"http://agent:wrong@" + tiny, Target(), "Unauthorized"},
      {"http://127.0.0.1:" + Port(P().squid), Target(), "ok"},
      {"http://127.0.0.1:" + Port(P().squid), "LOCALHOST:" + Port(P().tinyproxy), "Forbidden"},
      {"https://agent:s3cret@localhost:" + Port(P().stunnel), Target(), "ok"},
      {"https://localhost:" + Port(P().stunnel), Target(), "Proxy Authentication Required"},
      {"socks5://127.0.0.1:" + Port(P().dante), Target(), "ok"},
      {"socks5://agent:s3cret@127.0.0.1:" + Port(P().microsocks), Target(), "ok"},
  };
  for (const auto& c : cases) {
    ConnectionManager cm;
    cm.Proxy.HTTP = c.proxy;
    EXPECT_EQ(Echoes(cm.DialContext(Context::Background(), "tcp", c.target)), c.outcome) << c.proxy;
  }
  ConnectionManager cm;
  cm.Proxy.HTTP = "socks5://127.0.0.1:" + Port(P().microsocks);
  const auto refused = cm.DialContext(Context::Background(), "tcp", Target());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "socks connect tcp 127.0.0.1:" + Port(P().microsocks) + "->" +
                                           Target() + ": no acceptable authentication methods");
}

TEST(SOCKS5, ConnectsByNameAndByAddress) {
  const platform::http::DialFunc dial = platform::http::Dial;
  for (const std::string& target : {"LOCALHOST:" + Port(P().echo), "127.0.0.1:" + Port(P().echo)}) {
    EXPECT_EQ(Echoes(platform::http::DialSOCKS5(
                  Context::Background(), dial, "tcp", "127.0.0.1:" + Port(P().microsocks), target,
                  platform::http::SOCKS5Auth{.user = "agent", .password = "s3cret"})),
              "ok")
        << target;
    EXPECT_EQ(Echoes(platform::http::DialSOCKS5(Context::Background(), dial, "tcp",
                                                "127.0.0.1:" + Port(P().dante), target, std::nullopt)),
              "ok")
        << target;
  }
  auto wrong =
      platform::http::DialSOCKS5(Context::Background(), dial, "tcp", "127.0.0.1:" + Port(P().microsocks),
                                 Target(), platform::http::SOCKS5Auth{.user = "agent", .password = "no"});
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().Message().find("username/password authentication failed"), std::string::npos);
  auto closed = platform::http::DialSOCKS5(Context::Background(), dial, "tcp", "127.0.0.1:" + Port(P().dante),
                                           "LOCALHOST:" + Port(FreePort()), std::nullopt);
  ASSERT_FALSE(closed);
  EXPECT_NE(closed.error().Message().find(": "), std::string::npos) << closed.error().Message();
}

// A proxy that answers every CONNECT with a fixed reply and keeps the request it read.
class FixedProxy {
 public:
  explicit FixedProxy(std::string reply) : reply_(std::move(reply)) {
    listener_ = platform::http::ListenTCP("127.0.0.1:0").value();
    thread_ = std::thread([this] {
      auto conn = listener_->Accept();
      if (!conn) return;
      std::string got;
      std::array<char, 1024> buf{};
      while (got.find("\r\n\r\n") == std::string::npos) {
        auto n = (*conn)->Read(buf);
        if (!n || *n == 0) return;
        got.append(buf.data(), *n);
      }
      {
        std::lock_guard lock(mu_);
        request_ = got;
      }
      if (!reply_.empty()) (void)(*conn)->Write(reply_);
      std::array<char, 16> rest{};
      (void)(*conn)->Read(rest);  // until the client closes
    });
  }
  ~FixedProxy() {
    (void)listener_->Close();
    thread_.join();
  }
  std::string URL(const std::string& user = "") const { return "http://" + user + listener_->Addr(); }
  std::string Request() {
    std::lock_guard lock(mu_);
    return request_;
  }

 private:
  std::string reply_;
  std::unique_ptr<platform::http::Listener> listener_;
  std::thread thread_;
  std::mutex mu_;
  std::string request_;
};

TEST(ConnectionManager, ProxyRepliesAndRequest) {
  const struct {
    const char* reply;
    const char* outcome;
  } cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "Proxy Authentication Required"},
      {"HTTP/1.1 403\r\n\r\n", "unknown status code"},
      {"HTTP/1.1 201 Created\r\n\r\n", "Created"},
      {"HTTP/1.1 502 100% %s broken\r\nVia: x\r\n\r\n", "100% %s broken"},
      {"HTTP/1.1 2000 OK\r\n\r\n", "malformed HTTP status code \"2000\""},
      {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", "malformed MIME header line: no colon"},
  };
  for (const auto& c : cases) {
    FixedProxy proxy(c.reply);
    ConnectionManager cm;
    cm.Proxy.HTTP = proxy.URL();
    auto conn = cm.DialContext(Context::Background(), "tcp", "cloud.example:443");
    ASSERT_FALSE(conn) << c.reply;
    EXPECT_EQ(conn.error().Message(), c.outcome);
  }

  // The bytes after the reply head are the tunnel's first bytes; a user without password still gets ":".
  FixedProxy proxy("HTTP/1.1 200 Connection established\r\nX: y\r\n\r\nhello");
  ConnectionManager cm;
  cm.Proxy.HTTP = proxy.URL("agent@");
  auto conn = cm.DialContext(Context::Background(), "tcp", "cloud.example:443");
  ASSERT_TRUE(conn) << conn.error().Message();
  std::array<char, 5> first{};
  ASSERT_EQ((*conn)->Read(first).value(), 5u);
  EXPECT_EQ(std::string_view(first.data(), 5), "hello");
  EXPECT_EQ(proxy.Request(), "CONNECT cloud.example:443 HTTP/1.1\r\nHost: cloud.example:443\r\nUser-Agent: " +
                                 std::string(platform::http::kDefaultUserAgent) +
                                 "\r\nProxy-Authorization: Basic YWdlbnQ6\r\n\r\n");

  // A proxy that never answers: the caller's context ends the exchange.
  FixedProxy silent("");
  ConnectionManager quiet;
  quiet.Proxy.HTTP = silent.URL();
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 300ms);
  auto timedOut = quiet.DialContext(ctx, "tcp", "cloud.example:443");
  cancel();
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().Message(), "context deadline exceeded");
}

// One HTTP request over a TLS connection made by the manager; the reply's first line or the error.
std::string Fetch(ConnectionManager& cm, const std::string& address) {
  auto conn = cm.DialTLSContext(Context::Background(), "tcp", address);
  if (!conn) return conn.error().Message();
  if (auto w = (*conn)->Write("GET / HTTP/1.0\r\n\r\n"); !w) return w.error().Message();
  std::string reply(64, '\0');
  auto n = (*conn)->Read(reply);
  if (!n) return n.error().Message();
  reply.resize(*n);
  return reply.substr(0, reply.find('\r'));
}

TEST(ConnectionManager, TrustSources) {
  SServer good("leaf.pem", "leaf.key", {"-cert_chain", PKIFile("int.pem")});
  SServer unknown("other-chain.pem", "other.key");
  SServer wrongName("wrong.pem", "wrong.key");
  SServer expired("expired.pem", "expired.key", {"-cert_chain", PKIFile("int.pem")});
  SServer mutual("leaf.pem", "leaf.key",
                 {"-cert_chain", PKIFile("int.pem"), "-Verify", "1", "-CAfile", PKIFile("ca.pem")});
  TempDir dir;
  const std::string bundle = dir.Write(
      "cert_bundle.pem", "junk\n" + [] {
        std::ifstream in(PKIFile("other-ca.pem"));
        return std::string(std::istreambuf_iterator<char>(in), {});
      }());
  const auto client =
      std::make_shared<FileTLSCertLoader>(PKIFile("client.key"), PKIFile("client.pem"), PKIFile("ca.pem"));

  {
    ConnectionManager cm;  // the system store (the test root)
    auto log = log::logtest::recordingLogger::make();
    cm.Logger = log;
    EXPECT_EQ(Fetch(cm, good.Address()), "HTTP/1.0 200 ok");
    EXPECT_EQ(Fetch(cm, "localhost:" + Port(good.port())), "HTTP/1.0 200 ok");
    EXPECT_NE(Fetch(cm, unknown.Address()).find("unknown authority"), std::string::npos);
    EXPECT_NE(Fetch(cm, wrongName.Address()).find("certificate"), std::string::npos);
    EXPECT_NE(Fetch(cm, expired.Address()).find("expired"), std::string::npos);
    EXPECT_NE(Fetch(cm, mutual.Address()), "HTTP/1.0 200 ok");  // no client certificate
    EXPECT_TRUE(log->has("using system CA certificates for TLS verification"));
  }
  {
    ConnectionManager cm;  // a bundle of the other root only
    auto log = log::logtest::recordingLogger::make();
    cm.Logger = log;
    cm.TLS.UseCertBundle = true;
    cm.TLS.CertBundlePath = bundle;
    EXPECT_EQ(Fetch(cm, unknown.Address()), "HTTP/1.0 200 ok");
    EXPECT_NE(Fetch(cm, good.Address()), "HTTP/1.0 200 ok");
    EXPECT_TRUE(log->has("using cert bundle from '" + bundle + "' with 1 certificates"));
    cm.TLS.CertBundlePath = dir.path() + "/missing.pem";
    EXPECT_EQ(Fetch(cm, good.Address()), "HTTP/1.0 200 ok");
    EXPECT_TRUE(
        log->has("cert bundle from '" + cm.TLS.CertBundlePath + "' unavailable, falling back to system CA"));
  }
  {
    ConnectionManager cm;  // mutual TLS: the loader's certificate, and its CA as the only root
    auto log = log::logtest::recordingLogger::make();
    cm.Logger = log;
    cm.TLS.Mutual = true;
    cm.TLS.Certs = client;
    EXPECT_EQ(Fetch(cm, mutual.Address()), "HTTP/1.0 200 ok");
    EXPECT_TRUE(log->has("mutual TLS enabled, using client certificates from key/cert files"));
    cm.TLS.Certs = std::make_shared<FileTLSCertLoader>(PKIFile("client.key"), PKIFile("client.pem"),
                                                       PKIFile("other-ca.pem"));
    EXPECT_NE(Fetch(cm, good.Address()), "HTTP/1.0 200 ok") << "the system store is not trusted";
  }
}

TEST(ConnectionManager, PinnedKeys) {
  SServer server("leaf.pem", "leaf.key", {"-cert_chain", PKIFile("int.pem")});
  const std::string address = server.Address();
  const struct {
    std::string pinnedAt;
    std::string pins;
    bool skipVerify;
    std::string outcome;
  } cases[] = {
      {address, Pin("leaf"), false, "HTTP/1.0 200 ok"},
      {address, Pin("other") + "+" + Pin("int"), false, "HTTP/1.0 200 ok"},
      {address, Pin("other"), false, "httpx: peer public key mismatch"},
      {address, Pin("other"), true, "HTTP/1.0 200 ok"},
      {"127.0.0.1", Pin("other"), false, "HTTP/1.0 200 ok"},  // another address text: no pin
  };
  for (const auto& c : cases) {
    ConnectionManager cm;
    cm.TLS.InsecureSkipVerify = c.skipVerify;
    cm.setPinnedPubkeys({{.address = c.pinnedAt, .pubkeySha256 = std::string(64, 'f')},
                         {.address = c.pinnedAt, .pubkeySha256 = c.pins}});
    EXPECT_EQ(cm.pinnedPubkey(c.pinnedAt), c.pins);
    EXPECT_EQ(Fetch(cm, address), c.outcome) << c.pinnedAt << " " << c.pins;
  }
}

TEST(ConnectionManager, CustomDialersAreCountedUnderTheirName) {
  ConnectionManager cm;
  EXPECT_EQ(cm.CustomDialer("apn"), nullptr);
  int calls = 0;
  cm.SetCustomDialer("apn", [&](const Context& ctx, std::string_view network, std::string_view address) {
    ++calls;
    return platform::http::Dial(ctx, network, address);
  });
  auto dial = cm.CustomDialer("apn");
  ASSERT_NE(dial, nullptr);
  EXPECT_EQ(Echoes(dial(Context::Background(), "tcp", "127.0.0.1:" + Port(P().echo))), "ok");
  EXPECT_EQ(calls, 1);
  EXPECT_NE(sevrane::metrics::ExpositionText().find("connections_count{direction=\"out\",network=\"apn\"} 1"),
            std::string::npos);
  cm.SetCustomDialer("apn", nullptr);
  EXPECT_EQ(cm.CustomDialer("apn"), nullptr);
}

}  // namespace
}  // namespace ovmera::comm
