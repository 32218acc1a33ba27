// The local server's CONNECT forward proxy as outside clients meet it: curl (-p -x, and over the local
// socket) and raw loopback connections as clients; an echo server (in this process, or node's in its own)
// and openssl s_server with the test PKI as targets; the settings read from forward-proxy.yaml in the data
// folder.
#include <filesystem>
#include <fstream>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovmera/internal/comm/proxy.h"
#include "ovmera/internal/comm/server.h"
#include "ovmera/internal/comm/tests/server_fixture.h"
#include "ovmera/internal/fs/fs.h"
#include "peers.h"
#include "platform/http/conn.h"

namespace ovmera::comm {
namespace {

using platform::Context;
using testing::Echo;
using testing::Pin;
using testing::PKIFile;
using testing::ServerFixture;
using testing::Shell;
using testing::SServer;

TEST(ForwardProxy, IsFromLocalhost) {
  const struct {
    std::string remote;
    bool local;
  } cases[] = {
      {"127.0.0.1:5000", true}, {"127.8.9.10:1", true},  {"[::1]:443", true}, {"10.0.0.1:80", false},
      {"127.0.0.1", false},     {"localhost:80", false}, {"", false},         {"[::ffff:10.1.1.1]:1", false},
  };
  for (const auto& c : cases) {
    platform::http::Request r;
    r.remote_addr = c.remote;
    EXPECT_EQ(isFromLocalhost(r), c.local) << c.remote;
  }
}

class ForwardProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::SetHome(f.dir.string()));
    settings = fs::DataFile("forward-proxy.yaml");
    std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
    auto cfg = f.Config();
    cfg.ProxySettings.LoadFwdProxy = FwdProxyFileLoader();
    cfg.ProxySettings.Logger = f.logger;
    server = PLATFORM_TRY_OR_FAIL(NewHTTPServer(cfg));
    ASSERT_TRUE(server->Bind());
    ASSERT_TRUE(server->ServeAsync());
    proxy = server->Location();
  }
  void TearDown() override { server->Shutdown(Context::Background()); }

  platform::Result<void> Reload(const std::string& yaml) {
    std::ofstream(settings, std::ios::trunc) << yaml;
    return server->routingProxy().reload();
  }
  // The CONNECT reply code curl saw for target (host:port), the request through the tunnel being plain HTTP.
  std::string ConnectCode(const std::string& target) {
    return Shell("curl -s -o /dev/null -m 5 -w '%{http_connect}' -p -x " + proxy + " http://" + target + "/")
        .out;
  }

  std::string Lines() const {
    std::string all;
    for (const auto& l : f.logger->lines()) all += l + "\n";
    return all;
  }

  ServerFixture f;
  std::string settings;
  std::unique_ptr<HTTPServer> server;
  std::string proxy;
  Echo echo;
};

TEST_F(ForwardProxyTest, ReplyThenRawBytesBothWays) {
  const std::string target = "127.0.0.1:" + std::to_string(echo.port());
  auto conn = PLATFORM_TRY_OR_FAIL(
      platform::http::Dial(Context::Background(), "tcp", proxy.substr(std::string("http://").size())));
  // Bytes sent right behind the request go through the tunnel first.
  const std::string hello = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\nearly";
  const std::string want = std::string("HTTP/1.1 200 OK\r\n\r\n") + "early" + "late";
  ASSERT_TRUE(conn->Write(hello));
  ASSERT_TRUE(conn->Write("late"));
  std::string got;
  char buf[256];
  while (got.size() < want.size()) {
    auto n = conn->Read(buf);
    if (!n || *n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, want);
  (void)conn->Close();

  // curl speaks TLS itself through a plain tunnel; no settings file: loopback callers reach any target.
  SServer tls("leaf.pem", "leaf.key", {"-cert_chain", PKIFile("int.pem")});
  const auto page = Shell("curl -s -m 5 --cacert " + PKIFile("ca.pem") + " -p -x " + proxy + " https://" +
                          tls.Address() + "/");
  EXPECT_NE(page.out.find("s_server"), std::string::npos) << page.out << Lines();
  EXPECT_TRUE(f.logger->has("got connect request to address '" + tls.Address() + "'"));

  // An unreachable target.
  const std::string closed = "127.0.0.1:" + std::to_string(platform::http::testing::FreePort());
  EXPECT_EQ(ConnectCode(closed), "502");
  EXPECT_TRUE(f.logger->has("http proxy: target '" + closed + "' dial error, "));
}

TEST_F(ForwardProxyTest, LocalOnlyByDefault) {
  const std::string target = "127.0.0.1:" + std::to_string(echo.port());
  const std::string overPipe = "curl -s -o /dev/null -m 2 -w '%{http_code}' --unix-socket " + f.SocketPath() +
                               " -X CONNECT --request-target " + target + " http://localhost/";
  const struct {
    std::string yaml;
    std::string pipeCode;
  } cases[] = {
      {"", "405"},
      {"whitelist-only: false\n", "405"},
      {"local-only: true\n", "405"},
      {"local-only: false\n", "200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    ASSERT_TRUE(Reload(c.yaml));
    EXPECT_EQ(Shell(overPipe).out, c.pipeCode);
    EXPECT_EQ(ConnectCode(target), "200");  // loopback callers always
  }
}

TEST_F(ForwardProxyTest, WhitelistMitmAndPins) {
  SServer tls("leaf.pem", "leaf.key", {"-cert_chain", PKIFile("int.pem")});
  const std::string echoAt = "127.0.0.1:" + std::to_string(echo.port());
  const std::string mitm = "whitelist-only: true\nwhitelist:\n  - address: " + echoAt +
                           "\n  - address: " + tls.Address() + "\n    mitm: true\n    pubkey-sha256: ";

  ASSERT_TRUE(Reload("whitelist-only: true\n"));
  EXPECT_TRUE(f.logger->has("INFO forward proxy config reloaded"));
  EXPECT_EQ(ConnectCode(echoAt), "405");

  ASSERT_TRUE(Reload(mitm + Pin("other") + "+" + Pin("int") + "\n"));
  EXPECT_EQ(ConnectCode("127.0.0.1:" + std::to_string(echo.port() + 1)), "403");  // another port
  EXPECT_EQ(ConnectCode("LOCALHOST:" + std::to_string(echo.port())), "403");
  // The client speaks plain HTTP; the agent core speaks TLS to the target, which checks its pins.
  const std::string plainGet = "curl -s -m 5 -p -x " + proxy + " http://" + tls.Address() + "/";
  EXPECT_NE(Shell(plainGet).out.find("s_server"), std::string::npos);
  EXPECT_TRUE(f.logger->has("got connect request to address '" + tls.Address() + "' [encryption enforced]"));

  ASSERT_TRUE(Reload(mitm + Pin("other") + "\n"));
  EXPECT_EQ(ConnectCode(tls.Address()), "502");
  EXPECT_TRUE(f.logger->has("httpx: peer public key mismatch"));

  // The first item with an address decides mitm, the last one its pin.
  ASSERT_TRUE(Reload(mitm + Pin("other") + "\n  - address: " + tls.Address() +
                     "\n    pubkey-sha256: " + Pin("leaf") + "\n"));
  EXPECT_EQ(f.connections->pinnedPubkey(tls.Address()), Pin("leaf"));
  EXPECT_EQ(f.connections->pinnedPubkey(echoAt), "");
  EXPECT_NE(Shell(plainGet).out.find("s_server"), std::string::npos);

  // A wrong-typed file fails the reload and keeps the settings in force.
  auto bad = Reload("local-only: maybe\nwhitelist-only: false\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind(
                "cannot load forward proxy settings, file storage load '" + settings + "'", 0),
            0u)
      << bad.error().Message();
  EXPECT_TRUE(f.logger->has("ERROR cannot load forward proxy settings, ")) << Lines();
  EXPECT_EQ(ConnectCode("LOCALHOST:" + std::to_string(echo.port())), "403");
  EXPECT_EQ(f.connections->pinnedPubkey(tls.Address()), Pin("leaf"));
}

// The threads of this process.
std::size_t Threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A raw tunnel through the proxy at address to target, its reply read; empty when refused.
std::unique_ptr<platform::http::Conn> Tunnel(const std::string& address, const std::string& target) {
  auto conn = platform::http::Dial(Context::Background(), "tcp", address);
  if (!conn) return nullptr;
  const std::string reply = "HTTP/1.1 200 OK\r\n\r\n";
  if (!(*conn)->Write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n")) return nullptr;
  std::string got;
  char c = 0;
  while (got.size() < reply.size()) {
    auto n = (*conn)->Read(std::span(&c, 1));
    if (!n || *n == 0) return nullptr;
    got += c;
  }
  return got == reply ? std::move(*conn) : nullptr;
}

// Open tunnels hold no thread: their bytes move on the network threads, and a bound refuses more with 503.
TEST_F(ForwardProxyTest, OpenTunnelsHoldNoThreads) {
  const int port = testing::FreePort();
  testing::Background echoer(
      {"node", "-e",
       "require('net').createServer(s => s.pipe(s)).listen(" + std::to_string(port) + ", '127.0.0.1')"});
  ASSERT_TRUE(echoer.WaitForPort(port)) << echoer.Log();
  const std::string target = "127.0.0.1:" + std::to_string(port);
  const std::string address = proxy.substr(std::string("http://").size());
  ASSERT_NE(Tunnel(address, target), nullptr);  // the network threads and the dialer are up

  const std::size_t before = Threads();
  std::vector<std::unique_ptr<platform::http::Conn>> open;
  for (int i = 0; i < 300; ++i) {
    open.push_back(Tunnel(address, target));
    ASSERT_NE(open.back(), nullptr) << i;
  }
  EXPECT_LE(Threads(), before + 16) << "threads before: " << before;
  for (std::size_t i = 0; i < open.size(); i += 37) {
    EXPECT_EQ(testing::RoundTrip(*open[i], "ping " + std::to_string(i)), "ping " + std::to_string(i));
  }
  open.clear();

  // A server whose bound is two tunnels: the third is refused while they are open, taken once one ends.
  auto cfg = f.Config();
  cfg.ProxySettings.MaxRelays = 2;
  auto small = PLATFORM_TRY_OR_FAIL(NewHTTPServer(cfg));
  ASSERT_TRUE(small->Bind());
  ASSERT_TRUE(small->ServeAsync());
  const std::string smallAt = small->Location().substr(std::string("http://").size());
  auto first = Tunnel(smallAt, target);
  auto second = Tunnel(smallAt, target);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Shell("curl -s -o /dev/null -m 5 -w '%{http_connect}' -p -x " + small->Location() + " http://" +
                  target + "/")
                .out,
            "503");
  EXPECT_TRUE(f.logger->has("http proxy: 2 relays open, no more are taken"));
  (void)first->Close();
  bool taken = false;
  for (int i = 0; i < 50 && !taken; ++i) {
    taken = Tunnel(smallAt, target) != nullptr;
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(taken);
  small->Shutdown(Context::Background());
}

}  // namespace
}  // namespace ovmera::comm
