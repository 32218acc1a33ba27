/*
 * Exercises TLS on the client and the server side over loopback connections, with certificates
 * made at run time. P() holds the shared certificates, while ServerConfig and ClientConfig return
 * fresh settings that work together, so a test changes just the fields it is about. EchoServer
 * runs the server side on a task of its own while the test thread connects with Connect and
 * exchanges bytes with PingPong. The client's state is read from its connection, the server's from
 * EchoServer's future.
 */
#include "platform/http/tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <future>
#include <thread>

#include "platform/http/conn.h"
#include "platform/http/server.h"
#include "test_certs.h"
#include "test_server.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using testing::MakeCA;
using testing::MakeLeaf;
using testing::TestCert;

// Members are initialized in declaration order, so ca has to stand before the leaves it signs.
// other_ca signs none of them, which makes it the wrong root to trust.
struct Pki {
  TestCert ca = MakeCA("Test Root");
  TestCert other_ca = MakeCA("Other Root");
  TestCert server = MakeLeaf(ca, "server", {"localhost", "127.0.0.1"});
  TestCert client = MakeLeaf(ca, "client", {});
  TestCert alt = MakeLeaf(ca, "alt", {"alt.test"});
};

// Built once, on first use, and constant afterwards, so server tasks and the test thread can read
// it at the same time.
const Pki& P() {
  static const Pki pki;
  return pki;
}

TLSServerConfig ServerConfig() {
  TLSServerConfig c;
  c.certificate = P().server.cert_pem;
  c.private_key = P().server.key_pem;
  return c;
}

// The name matches the DNS entry in the server certificate, although the tests dial 127.0.0.1.
TLSClientConfig ClientConfig() {
  TLSClientConfig c;
  c.root_cas = {P().ca.cert_pem};
  c.server_name = "localhost";
  return c;
}

// A TLS listener whose first accepted connection answers "pong" to "ping" and reports its state.
struct EchoServer {
  // Declared before accepted and therefore destroyed after it. Destroying accepted waits for the
  // task, which uses this listener through a raw pointer.
  std::unique_ptr<Listener> listener;
  std::future<std::optional<TLSState>> accepted;

  explicit EchoServer(TLSServerConfig config) {
    auto tcp = ListenTCP("127.0.0.1:0");
    EXPECT_TRUE(tcp.has_value());
    auto tls = NewTLSListener(std::move(*tcp), std::move(config));
    EXPECT_TRUE(tls.has_value()) << tls.error().Message();
    listener = std::move(*tls);
    accepted = std::async(std::launch::async, [l = listener.get()]() -> std::optional<TLSState> {
      auto c = l->Accept();
      // An empty optional tells the test that accepting failed, as opposed to a connection without
      // a verified peer.
      if (!c) return std::nullopt;
      char buf[4];
      auto n = (*c)->Read(buf);
      if (n && *n > 0) (void)(*c)->Write("pong");
      // Copies the state out, since the connection is destroyed when the task returns.
      return *(*c)->TLS();
    });
  }
  ~EchoServer() { (void)listener->Close(); }
};

// Makes a new client context per call; SessionCacheResumes needs one context for two handshakes
// and so does not use this. ctx bounds both the dial and the handshake.
Result<std::unique_ptr<Conn>> Connect(const std::string& addr, const TLSClientConfig& config,
                                      const Context& ctx = Context::Background()) {
  auto tls = PLATFORM_TRY(NewTLSClientContext(config));
  auto raw = PLATFORM_TRY(Dial(ctx, "tcp", addr));
  return tls->Handshake(ctx, std::move(raw), addr);
}

// A failed read yields the error text in place of the reply, so a failed comparison with "pong"
// prints the cause.
std::string PingPong(Conn& c) {
  EXPECT_TRUE(c.Write("ping").has_value());
  char buf[4];
  auto n = c.Read(buf);
  return n ? std::string(buf, *n) : n.error().Message();
}

TEST(TLSTest, HandshakeReportsPresentedAndVerifiedChains) {
  EchoServer srv(ServerConfig());
  auto c = Connect(srv.listener->Addr(), ClientConfig());
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  EXPECT_EQ(PingPong(**c), "pong");
  const TLSState* st = (*c)->TLS();
  ASSERT_NE(st, nullptr);
  EXPECT_TRUE(st->verified);
  EXPECT_GE(st->version, kTLS12);
  EXPECT_EQ(st->server_name, "localhost");
  // The server is configured with its leaf alone, so that is the whole list the client receives.
  EXPECT_EQ(st->peer_certificates, std::vector<std::string>{P().server.der});
  // The anchor comes from the trusted set, not from the peer.
  EXPECT_EQ(st->verified_chain, (std::vector<std::string>{P().server.der, P().ca.der}));
  // Has to follow PingPong: the task reads before it returns its state, so waiting here without
  // having sent anything could block.
  auto server_side = srv.accepted.get();
  ASSERT_TRUE(server_side.has_value());
  // ServerConfig does not ask for a client certificate, so the server has no peer to verify.
  EXPECT_FALSE(server_side->verified);
  EXPECT_TRUE(server_side->peer_certificates.empty());
}

TEST(TLSTest, RequestsReceivedOverTLSHaveTheHttpsScheme) {
  // The qualifier is needed because the function ServerConfig above hides the type of the same
  // name.
  http::ServerConfig config;
  // Echoes the URL as the server sees it. The request line carries just "/p" and the host comes
  // from the Host header, so "https" in the reply must come from the connection.
  config.handler = [](ResponseWriter& w, Request& r) { (void)w.Write("[" + r.url.String() + "]"); };
  testing::TestServer srv(std::move(config),
                          NewTLSListener(ListenTCP("127.0.0.1:0").value(), ServerConfig()).value());
  auto c = Connect(srv.addr, ClientConfig());
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  ASSERT_TRUE((*c)->Write("GET /p HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n").has_value());
  std::string got;
  char buf[4096];
  (*c)->SetReadDeadline(Context::Clock::now() + 5s);
  // The request asks for the connection to be closed, so reading goes on until end of stream or an
  // error. The deadline keeps a server that leaves it open from hanging the test.
  for (auto n = (*c)->Read(buf); n && *n > 0; n = (*c)->Read(buf)) got.append(buf, *n);
  EXPECT_NE(got.find("[https://localhost/p]"), std::string::npos) << got;
}

TEST(TLSTest, ClientRefusesServersItCannotTrust) {
  struct Case {
    const char* name;
    std::function<void(TLSClientConfig&)> change;
    std::string want;  // part of the error text
  };
  const std::vector<Case> cases = {
      {"unknown authority", [](TLSClientConfig& c) { c.root_cas = {P().other_ca.cert_pem}; },
       "certificate verify failed"},
      {"wrong name", [](TLSClientConfig& c) { c.server_name = "elsewhere.test"; },
       "certificate verify failed"},
      {"hook refuses",
       [](TLSClientConfig& c) {
         // Reached with a chain that has already been verified: two entries, the server's leaf and
         // the root. The hook's own error text is expected back from Connect.
         c.verify_connection = [](const TLSState& st) -> Result<void> {
           EXPECT_EQ(st.verified_chain.size(), 2u);
           return Fail(Error::New("peer public key mismatch"));
         };
       },
       "peer public key mismatch"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EchoServer srv(ServerConfig());
    // Starts from working settings in every round, so a case's change does not carry over into the
    // next.
    auto config = ClientConfig();
    tc.change(config);
    auto c = Connect(srv.listener->Addr(), config);
    ASSERT_FALSE(c.has_value());
    EXPECT_NE(c.error().Message().find(tc.want), std::string::npos) << c.error().Message();
    (void)srv.listener->Close();
  }
}

TEST(TLSTest, SkipVerifyAcceptsAnyServerAndNameFallsBackToDialledHost) {
  EchoServer srv(ServerConfig());
  TLSClientConfig config;
  // Neither roots nor a name are configured, so the handshake depends on this flag. The state must
  // still say that nothing was verified.
  config.insecure_skip_verify = true;
  auto c = Connect(srv.listener->Addr(), config);
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  EXPECT_FALSE((*c)->TLS()->verified);
  EXPECT_TRUE((*c)->TLS()->verified_chain.empty());

  // Without a configured name the dialled host ("127.0.0.1", an IP SAN of the server) is verified.
  EchoServer srv2(ServerConfig());
  config = ClientConfig();
  config.server_name.clear();
  auto c2 = Connect(srv2.listener->Addr(), config);
  ASSERT_TRUE(c2.has_value()) << c2.error().Message();
  EXPECT_TRUE((*c2)->TLS()->verified);
}

TEST(TLSTest, ClientCertificateFromSessionHook) {
  auto server_config = ServerConfig();
  server_config.client_auth = ClientAuth::kRequireAndVerify;
  // The authority that signed P().client, so the server can verify the certificate the hook
  // supplies.
  server_config.client_cas = {P().ca.cert_pem};
  {
    EchoServer srv(server_config);
    auto config = ClientConfig();
    // With the configured roots gone, the server can be verified only through those the hook sets.
    config.root_cas.clear();
    config.configure_session = [](TLSSessionSettings& s) -> Result<void> {
      PLATFORM_TRY(s.SetCertificate(P().client.cert_pem, P().client.key_pem));
      return s.SetRootCAs({P().ca.cert_pem});
    };
    auto c = Connect(srv.listener->Addr(), config);
    ASSERT_TRUE(c.has_value()) << c.error().Message();
    EXPECT_EQ(PingPong(**c), "pong");
    auto st = srv.accepted.get();
    ASSERT_TRUE(st.has_value());
    // On the server side this is about the client's certificate.
    EXPECT_TRUE(st->verified);
    EXPECT_EQ(st->peer_certificates, std::vector<std::string>{P().client.der});
  }
  {
    // No client certificate: the server drops the connection (with TLS 1.3 the client learns it on its
    // first read).
    EchoServer srv(server_config);
    auto c = Connect(srv.listener->Addr(), ClientConfig());
    // Both outcomes are accepted: the handshake may fail outright, or it may succeed and the read
    // fail later. What must not happen is an answer from the server.
    if (c) {
      EXPECT_NE(PingPong(**c), "pong");
    }
  }
}

TEST(TLSTest, SessionHookRejectsEmptyAuthorities) {
  EchoServer srv(ServerConfig());
  auto config = ClientConfig();
  // The text holds no PEM block. The hook passes on the result of SetRootCAs, so the refusal has
  // to end the handshake rather than leave the session without roots.
  config.configure_session = [](TLSSessionSettings& s) { return s.SetRootCAs({"no certificate here"}); };
  auto c = Connect(srv.listener->Addr(), config);
  ASSERT_FALSE(c.has_value());
  EXPECT_NE(c.error().Message().find("no certificate"), std::string::npos) << c.error().Message();
}

TEST(TLSTest, ServerSettingsPerClientHello) {
  auto server_config = ServerConfig();
  // Declared before srv so that it outlives the task, which writes to it through the hook's
  // reference capture.
  std::string seen_name;
  server_config.config_for_client = [&](const ClientHelloInfo& hello) -> Result<TLSServerConfig> {
    seen_name = hello.server_name;
    TLSServerConfig c;
    // P().server has no "alt.test" among its names, so a verified connection to that name shows
    // that this certificate replaced the configured one.
    c.certificate = P().alt.cert_pem;
    c.private_key = P().alt.key_pem;
    return c;
  };
  EchoServer srv(server_config);
  auto config = ClientConfig();
  config.server_name = "alt.test";
  auto c = Connect(srv.listener->Addr(), config);
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  EXPECT_EQ(PingPong(**c), "pong");
  // Read after PingPong, as the server's answer comes after the hook has run.
  EXPECT_EQ(seen_name, "alt.test");
  EXPECT_EQ((*c)->TLS()->peer_certificates.front(), P().alt.der);
}

TEST(TLSTest, ServerGroupsExcludeOthers) {
  auto server_config = ServerConfig();
  server_config.groups = {"P-521", "P-384", "P-256"};
  EchoServer srv(server_config);
  auto config = ClientConfig();
  config.configure_session = [](TLSSessionSettings& s) -> Result<void> {
    // X25519 is not among the server's three groups, so the two sides have no key exchange group
    // in common.
    if (SSL_set1_groups_list(s.native(), "X25519") != 1) return Fail(Error::New("groups"));
    return {};
  };
  EXPECT_FALSE(Connect(srv.listener->Addr(), config).has_value());
}

TEST(TLSTest, BadServerSettingsFailAtSetup) {
  auto config = ServerConfig();
  // Both keys are P-256, so the mismatch lies in the key pair itself and not in the key type. It
  // has to surface before a client connects.
  config.private_key = P().client.key_pem;
  auto tcp = ListenTCP("127.0.0.1:0");
  ASSERT_TRUE(tcp.has_value());
  auto l = NewTLSListener(std::move(*tcp), config);
  ASSERT_FALSE(l.has_value());
  EXPECT_NE(l.error().Message().find("does not match"), std::string::npos);

  // Starts over from good settings, leaving the unknown group as the one reason to fail. The first
  // TCP listener was moved away, so a second is needed.
  config = ServerConfig();
  config.groups = {"no-such-group"};
  auto tcp2 = ListenTCP("127.0.0.1:0");
  EXPECT_FALSE(NewTLSListener(std::move(*tcp2), config).has_value());
}

TEST(TLSTest, HandshakesAreBounded) {
  // A server that accepts but never answers the client hello.
  auto silent = ListenTCP("127.0.0.1:0");
  ASSERT_TRUE(silent.has_value());
  // The future keeps the accepted connection open until the test ends, so the client meets silence
  // and not a closed connection.
  auto hold = std::async(std::launch::async, [l = silent->get()] { return l->Accept(); });
  auto config = ClientConfig();
  config.handshake_timeout = 200ms;
  auto c = Connect((*silent)->Addr(), config);
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(Is(c.error(), ErrTimeout)) << c.error().Message();

  // The caller's context ends it sooner.
  auto hold2 = std::async(std::launch::async, [l = silent->get()] { return l->Accept(); });
  // The error kind tells the two limits apart: ErrTimeout for handshake_timeout above,
  // ErrDeadlineExceeded for the context here.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
  c = Connect((*silent)->Addr(), ClientConfig(), ctx);
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(Is(c.error(), ErrDeadlineExceeded)) << c.error().Message();

  // A client that never sends its hello does not hold the listener up for good.
  auto server_config = ServerConfig();
  server_config.handshake_timeout = 200ms;
  EchoServer srv(server_config);
  auto stalled = Dial(Context::Background(), "tcp", srv.listener->Addr());
  ASSERT_TRUE(stalled.has_value());
  // Gives the stalled connection time to reach the server first, so the good client arrives behind
  // it.
  std::this_thread::sleep_for(50ms);
  auto good = Connect(srv.listener->Addr(), ClientConfig());
  ASSERT_TRUE(good.has_value()) << good.error().Message();
  // EchoServer accepts once, so "pong" shows that Accept handed over this connection and not the
  // stalled one.
  EXPECT_EQ(PingPong(**good), "pong");
}

TEST(TLSTest, SessionCacheResumes) {
  // Resumption is tried with and without a client certificate, since the server then has a peer
  // identity to deal with as well.
  for (const bool mutual : {false, true}) {
    SCOPED_TRACE(mutual ? "with client certificates" : "server certificate only");
    auto config = ClientConfig();
    config.session_cache_size = 4;
    auto server_config = ServerConfig();
    if (mutual) {
      config.certificate = P().client.cert_pem;
      config.private_key = P().client.key_pem;
      server_config.client_auth = ClientAuth::kRequireAndVerify;
      server_config.client_cas = {P().ca.cert_pem};
    }
    // Kept across both handshakes, so that the session cached from the first is there for the
    // second.
    auto tls = NewTLSClientContext(config);
    ASSERT_TRUE(tls.has_value());
    bool resumed = false;
    // One listener, two connections: the second resumes the first's session.
    auto tcp = ListenTCP("127.0.0.1:0");
    ASSERT_TRUE(tcp.has_value());
    auto l = NewTLSListener(std::move(*tcp), server_config);
    ASSERT_TRUE(l.has_value());
    auto server = std::async(std::launch::async, [l = l->get()] {
      // Serves one connection after the other; each is destroyed at the end of its round, before
      // the next Accept.
      for (int i = 0; i < 2; ++i) {
        auto c = l->Accept();
        if (!c) return;
        char buf[4];
        if (auto n = (*c)->Read(buf); n && *n > 0) (void)(*c)->Write("pong");
      }
    });
    for (int i = 0; i < 2; ++i) {
      auto raw = Dial(Context::Background(), "tcp", (*l)->Addr());
      ASSERT_TRUE(raw.has_value());
      auto c = (*tls)->Handshake(Context::Background(), std::move(*raw), (*l)->Addr());
      ASSERT_TRUE(c.has_value()) << c.error().Message();
      EXPECT_EQ(PingPong(**c), "pong");  // a TLS 1.3 ticket arrives with the first read
      // The first connection has nothing to resume, so just the second one counts.
      if (i == 1) resumed = (*c)->TLS()->resumed;
      // A resumed session still reports the chains it was verified with.
      EXPECT_EQ((*c)->TLS()->peer_certificates, std::vector<std::string>{P().server.der});
      EXPECT_EQ((*c)->TLS()->verified_chain, (std::vector<std::string>{P().server.der, P().ca.der}));
    }
    // Waits for the task before the listener it points to is destroyed at the end of the round.
    server.get();
    EXPECT_TRUE(resumed);
  }
}

}  // namespace
}  // namespace platform::http
