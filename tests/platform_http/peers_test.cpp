// The HTTP stack against outside programs: curl and openssl s_client as clients of our server and TLS
// listener, openssl s_server as the server of our client, tinyproxy as the proxy it goes through.
#include <gtest/gtest.h>

#include <fstream>

#include "peer.h"
#include "platform/http/client.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/http/tls.h"
#include "platform/http/websocket.h"
#include "test_certs.h"
#include "test_server.h"

namespace platform::http {
namespace {

using testing::Background;
using testing::FreePort;
using testing::RunProgram;
using testing::TempDir;
using testing::TestServer;

struct Pki {
  TempDir dir;
  testing::TestCert ca = testing::MakeCA("Peers Root");
  testing::TestCert server = testing::MakeLeaf(ca, "server", {"localhost", "127.0.0.1"});
  testing::TestCert client = testing::MakeLeaf(ca, "client", {});
  std::string ca_file = dir.Write("ca.pem", ca.cert_pem);
  std::string cert_file = dir.Write("server.pem", server.cert_pem);
  std::string key_file = dir.Write("server.key", server.key_pem);
  std::string client_cert_file = dir.Write("client.pem", client.cert_pem);
  std::string client_key_file = dir.Write("client.key", client.key_pem);
};

// Made once per test program; its folder goes with the program's end.
const Pki& P() {
  static const Pki pki;
  return pki;
}

ServerConfig Routes() {
  auto r = std::make_shared<Router>();
  r->Get("/hello", [](ResponseWriter& w, Request& req) {
    const ConnInfo* c = req.Connection();
    (void)w.Write("hello over " + c->network + (c->tls ? "+tls" : ""));
  });
  r->Post("/echo", [](ResponseWriter& w, Request& req) {
    auto body = io::ReadAll(*req.body);
    (void)w.Write(body ? *body : "read failed");
  });
  r->Get("/big", [](ResponseWriter& w, Request&) {
    for (int i = 0; i < 10; ++i) (void)w.Write(std::string(10000, 'a' + i));
  });
  r->Get("/headers", [](ResponseWriter& w, Request& req) {
    (void)w.Write("via=" + req.header.Get("Via") + " target=" + req.request_uri);
  });
  ServerConfig c;
  c.handler = [r](ResponseWriter& w, Request& req) { r->ServeHTTP(w, req); };
  return c;
}

TLSServerConfig ServerTLS() {
  return {.certificate = P().server.cert_pem, .private_key = P().server.key_pem};
}

TEST(CurlTest, ServesTCPTLSAndUnixSockets) {
  TempDir dir;
  const std::string sock = dir.path() + "/api.sock";
  TestServer tcp(Routes());
  TestServer tls(Routes(), NewTLSListener(ListenTCP("127.0.0.1:0").value(), ServerTLS()).value());
  TestServer unix_socket(Routes(), ListenUnix(sock).value());
  const std::string tls_port = SplitHostPort(tls.addr)->second;
  struct Case {
    const char* name;
    std::vector<std::string> args;  // the connection's options and the base URL
    std::string base;
    std::string network;
  };
  const std::vector<Case> cases = {
      {"tcp", {}, "http://" + tcp.addr, "tcp"},
      {"tls", {"--cacert", P().ca_file}, "https://localhost:" + tls_port, "tcp+tls"},
      {"unix", {"--unix-socket", sock}, "http://pipe", "unix"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto argv = [&](std::vector<std::string> more) {
      std::vector<std::string> a = {"curl", "-sS", "--max-time", "5"};
      a.insert(a.end(), tc.args.begin(), tc.args.end());
      a.insert(a.end(), more.begin(), more.end());
      return a;
    };
    auto got = RunProgram(argv({tc.base + "/hello"}));
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_EQ(got.out, "hello over " + tc.network);
    got = RunProgram(argv({"--data-binary", "@-", tc.base + "/echo"}), std::string(100000, 'z'));
    EXPECT_EQ(got.out, std::string(100000, 'z'));
    got = RunProgram(argv({"-X", "DELETE", "-i", tc.base + "/hello"}));
    EXPECT_NE(got.out.find("HTTP/1.1 405"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("Allow: GET"), std::string::npos) << got.out;
    // HTTP/1.0: a body of unknown length ends with the connection, which must end cleanly (over TLS with
    // close_notify, or curl reports a truncated body).
    got = RunProgram(argv({"-0", tc.base + "/big"}));
    EXPECT_EQ(got.status, 0) << got.out.substr(0, 300);
    EXPECT_EQ(got.out.size(), 100000u);
    // Two requests on one kept-alive connection.
    got = RunProgram(argv({"-v", tc.base + "/hello", tc.base + "/hello"}));
    EXPECT_NE(got.out.find("Re-using existing connection"), std::string::npos) << got.out;
  }
}

TEST(OpenSSLClientTest, ListenerVersionsGroupsAndClientCertificates) {
  struct Case {
    const char* name;
    std::function<void(TLSServerConfig&)> server;
    std::vector<std::string> client;
    bool ok;
  };
  const auto groups = [](TLSServerConfig& c) { c.groups = {"P-521", "P-384", "P-256"}; };
  const auto min13 = [](TLSServerConfig& c) { c.min_version = kTLS13; };
  const auto mtls = [](TLSServerConfig& c) {
    c.client_auth = ClientAuth::kRequireAndVerify;
    c.client_cas = {P().ca.cert_pem};
  };
  const std::vector<Case> cases = {
      {"defaults", [](TLSServerConfig&) {}, {}, true},
      {"TLS 1.2 client, TLS 1.3 minimum", min13, {"-tls1_2"}, false},
      {"TLS 1.3 client, TLS 1.3 minimum", min13, {"-tls1_3"}, true},
      {"X25519 only", groups, {"-groups", "X25519"}, false},
      {"P-384", groups, {"-groups", "P-384"}, true},
      {"P-256 over TLS 1.2", groups, {"-tls1_2", "-groups", "P-256"}, true},
      {"no client certificate", mtls, {}, false},
      {"client certificate", mtls, {"-cert", P().client_cert_file, "-key", P().client_key_file}, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto config = ServerTLS();
    tc.server(config);
    TestServer srv(Routes(), NewTLSListener(ListenTCP("127.0.0.1:0").value(), config).value());
    std::vector<std::string> argv = {"openssl",  "s_client",    "-connect",
                                     srv.addr,   "-servername", "localhost",
                                     "-CAfile",  P().ca_file,   "-verify_return_error",
                                     "-ign_eof", "-quiet"};
    argv.insert(argv.end(), tc.client.begin(), tc.client.end());
    const auto got = RunProgram(argv, "GET /hello HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(got.out.find("hello over tcp+tls") != std::string::npos, tc.ok) << got.out;
    if (tc.ok) {
      // A body that ends with the connection ends with close_notify, not a bare end of the stream.
      const auto big = RunProgram(argv, "GET /big HTTP/1.0\r\n\r\n");
      EXPECT_NE(big.out.find(std::string(10000, 'j')), std::string::npos);
      EXPECT_EQ(big.out.find("unexpected eof"), std::string::npos) << big.out.substr(big.out.size() - 300);
    }
  }
}

TEST(OpenSSLServerTest, ClientVerifiesAndPresentsCertificates) {
  struct Case {
    const char* name;
    std::vector<std::string> server;
    std::function<void(TLSClientConfig&)> client;
    bool ok;
  };
  const auto with_cert = [](TLSClientConfig& c) {
    c.configure_session = [](TLSSessionSettings& s) {
      return s.SetCertificate(P().client.cert_pem, P().client.key_pem);
    };
  };
  const std::vector<Case> cases = {
      {"verified", {}, [](TLSClientConfig&) {}, true},
      {"server below the client's minimum",
       {"-tls1_2"},
       [](TLSClientConfig& c) { c.min_version = kTLS13; },
       false},
      {"TLS 1.2 server", {"-tls1_2"}, [](TLSClientConfig&) {}, true},
      {"client certificate required, none given", {"-Verify", "1"}, [](TLSClientConfig&) {}, false},
      {"client certificate required and given", {"-Verify", "1"}, with_cert, true},
      {"wrong name", {}, [](TLSClientConfig& c) { c.server_name = "other.test"; }, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const int port = FreePort();
    std::vector<std::string> argv = {"openssl", "s_server",    "-accept", std::to_string(port),
                                     "-cert",   P().cert_file, "-key",    P().key_file,
                                     "-CAfile", P().ca_file,   "-www",    "-verify_return_error"};
    argv.insert(argv.end(), tc.server.begin(), tc.server.end());
    Background server(argv);
    ASSERT_TRUE(server.WaitForPort(port)) << server.Log();
    TLSClientConfig config{.server_name = "localhost", .root_cas = {P().ca.cert_pem}};
    tc.client(config);
    Client client(NewTransport({.tls = NewTLSClientContext(config).value()}));
    auto resp = client.Get(Context::Background(), "https://127.0.0.1:" + std::to_string(port) + "/");
    bool ok = resp.has_value() && resp->status_code == 200;
    if (ok) {
      auto body = io::ReadAll(*resp->body);
      ok = body.has_value() && body->find("Verification error") == std::string::npos &&
           (tc.server.empty() || tc.server.front() != "-Verify" ||
            body->find("Client certificate") != std::string::npos);
      ASSERT_NE(resp->tls, nullptr);
      EXPECT_EQ(resp->tls->verified_chain, (std::vector<std::string>{P().server.der, P().ca.der}));
    }
    EXPECT_EQ(ok, tc.ok) << (resp ? "status " + std::to_string(resp->status_code) : resp.error().Message())
                         << "\n"
                         << server.Log();
  }
}

TEST(ProxyTest, ThroughTinyproxy) {
  TempDir dir;
  const int port = FreePort();
  const std::string conf = dir.Write("tinyproxy.conf", "Port " + std::to_string(port) +
                                                           "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                                                           "MaxClients 20\nBasicAuth agent s3cret\n");
  Background proxy({"tinyproxy", "-d", "-c", conf});
  ASSERT_TRUE(proxy.WaitForPort(port)) << proxy.Log();
  TestServer plain(Routes());
  TestServer tls(Routes(), NewTLSListener(ListenTCP("127.0.0.1:0").value(), ServerTLS()).value());
  const auto via = [&](const std::string& proxy_url) -> ProxyFunc {
    return [u = ParseURL(proxy_url).value()](const Request&) -> Result<std::optional<URL>> {
      return std::optional<URL>(u);
    };
  };
  const std::string good = "http://agent:s3cret@127.0.0.1:" + std::to_string(port);
  const std::string anonymous = "http://127.0.0.1:" + std::to_string(port);
  const auto ctx = Context::Background();
  {
    Client client(NewTransport({.proxy = via(good)}));
    auto resp = client.Get(ctx, plain.URL("/headers"));
    ASSERT_TRUE(resp.has_value()) << resp.error().Message();
    const auto body = io::ReadAll(*resp->body).value();
    EXPECT_NE(body.find("tinyproxy"), std::string::npos) << body;  // the proxy's Via header
    EXPECT_NE(body.find("target=/headers"), std::string::npos) << body;
  }
  {
    auto tls_ctx = NewTLSClientContext({.root_cas = {P().ca.cert_pem}}).value();
    Client client(NewTransport({.proxy = via(good), .tls = tls_ctx}));
    auto resp = client.Get(ctx, "https://localhost:" + SplitHostPort(tls.addr)->second + "/hello");
    ASSERT_TRUE(resp.has_value()) << resp.error().Message() << proxy.Log();
    EXPECT_EQ(io::ReadAll(*resp->body).value(), "hello over tcp+tls");
    ASSERT_NE(resp->tls, nullptr);
    EXPECT_TRUE(resp->tls->verified);
  }
  {
    // A websocket through the proxy's tunnel.
    ServerConfig echo;
    echo.handler = [](ResponseWriter& w, Request& r) {
      auto ws = Upgrade(w, r);
      if (!ws) return;
      if (auto m = (*ws)->Read(r.ctx)) (void)(*ws)->Write(r.ctx, m->type, "echo:" + m->data);
      (void)(*ws)->Close(r.ctx);
    };
    TestServer ws_server(std::move(echo));
    auto ws =
        DialWebSocket(ctx, "ws://" + ws_server.addr + "/", {.transport = NewTransport({.proxy = via(good)})});
    ASSERT_TRUE(ws.has_value()) << ws.error().Message();
    ASSERT_TRUE((*ws)->Write(ctx, MessageType::kText, "x").has_value());
    auto m = (*ws)->Read(ctx);
    ASSERT_TRUE(m.has_value()) << m.error().Message();
    EXPECT_EQ(m->data, "echo:x");
  }
  {
    Client client(NewTransport({.proxy = via(anonymous)}));
    auto resp = client.Get(ctx, plain.URL("/headers"));
    ASSERT_TRUE(resp.has_value());
    EXPECT_EQ(resp->status_code, 407);
    auto tunnel = Client(NewTransport({.proxy = via(anonymous)}))
                      .Get(ctx, "https://localhost:" + SplitHostPort(tls.addr)->second + "/hello");
    ASSERT_FALSE(tunnel.has_value());
    EXPECT_NE(tunnel.error().Message().find("407"), std::string::npos) << tunnel.error().Message();
  }
}

}  // namespace
}  // namespace platform::http
