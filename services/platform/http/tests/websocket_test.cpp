/*
 * Runs an echoing websocket server and talks to it over real sockets, checking subprotocol choice,
 * close codes, refusals, limits, deadlines, TLS and Unix sockets. EchoConfig builds the server's
 * handler and EchoRoundTrip is the client's half of the same agreement: a reply is the
 * subprotocol, a colon and the message. The parameterised tests repeat over two clients and two
 * server modes, while the plain tests choose their own setup.
 */
#include "platform/http/websocket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "test_certs.h"
#include "test_server.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

// Echoes every message until the client closes; "close" makes the server close with code 4000. direct: the
// server's websocket is read and written on the handler's thread.
ServerConfig EchoConfig(UpgradeOptions options = {.subprotocols = {"v2", "v1"}}, bool direct = false) {
  ServerConfig c;
  // options and direct are captured by value, because the handler runs after EchoConfig has
  // returned.
  c.handler = [options, direct](ResponseWriter& w, Request& r) {
    auto ws = direct ? UpgradeDirect(w, r, options) : Upgrade(w, r, options);
    // The upgrade has already answered a refused request, so the handler must not write a reply of
    // its own.
    if (!ws) return;
    const auto ctx = Context::Background();
    for (;;) {
      auto m = (*ws)->Read(ctx);
      // A read error of whatever kind ends the handler, be it the client's close or a message over
      // read_limit.
      if (!m) return;
      if (m->data == "close") {
        (void)(*ws)->Close(ctx, 4000, "asked to");
        return;
      }
      // With v2 agreed, "hello" comes back as "v2:hello"; with no subprotocol it comes back as
      // ":hello".
      if (!(*ws)->Write(ctx, m->type, (*ws)->Subprotocol() + ":" + m->data)) return;
    }
  };
  return c;
}

// want_prefix includes the colon. An ASSERT in this helper returns from the helper alone, so the
// calling test carries on after a failure here.
void EchoRoundTrip(WebSocket& ws, const std::string& want_prefix) {
  const auto ctx = Context::Background();
  ASSERT_TRUE(ws.Write(ctx, MessageType::kText, "hello").has_value());
  auto m = ws.Read(ctx);
  ASSERT_TRUE(m.has_value()) << m.error().Message();
  EXPECT_EQ(m->type, MessageType::kText);
  EXPECT_EQ(m->data, want_prefix + "hello");
  // 300000 bytes exceed the 65535 that a frame's 16-bit length can hold, so a single frame needs
  // the 64-bit form.
  const std::string big(300000, '\x01');
  ASSERT_TRUE(ws.Write(ctx, MessageType::kBinary, big).has_value());
  m = ws.Read(ctx);
  ASSERT_TRUE(m.has_value()) << m.error().Message();
  EXPECT_EQ(m->type, MessageType::kBinary);
  EXPECT_EQ(m->data, want_prefix + big);
  ASSERT_TRUE(ws.Ping(ctx, "p").has_value());
}

// Both clients: the one on the network threads, and the one over a connection the caller dialled; against
// both servers: on the network threads, and direct.
enum class ClientKind { kNetworkThreads, kCallersConn };
class WebSocketClients : public ::testing::TestWithParam<std::tuple<ClientKind, bool>> {
 protected:
  static bool Direct() { return std::get<1>(GetParam()); }
  Result<std::unique_ptr<WebSocket>> DialTo(const TestServer& srv, const WebSocketDialOptions& options = {}) {
    const auto ctx = Context::Background();
    const std::string url = "ws://" + srv.addr + "/ws";
    if (std::get<0>(GetParam()) == ClientKind::kNetworkThreads) return DialWebSocket(ctx, url, options);
    // The caller's connection is moved into the handshake, so the test has nothing left to close.
    auto conn = PLATFORM_TRY(Dial(ctx, "tcp", srv.addr));
    return HandshakeWebSocket(ctx, std::move(conn), url, options);
  }
};
// Two client kinds times two server modes: each TEST_P runs four times.
INSTANTIATE_TEST_SUITE_P(Kinds, WebSocketClients,
                         ::testing::Combine(::testing::Values(ClientKind::kNetworkThreads,
                                                              ClientKind::kCallersConn),
                                            ::testing::Bool()));

TEST_P(WebSocketClients, EchoWithSubprotocolAndCloseCodes) {
  TestServer srv(EchoConfig({.subprotocols = {"v2", "v1"}}, Direct()));
  const auto ctx = Context::Background();
  Header reply;
  // The client's order is the reverse of the server's; with equal orders a match would not show
  // whose preference counted.
  auto ws = DialTo(srv, {.subprotocols = {"v1", "v2"}, .response_header = &reply});
  ASSERT_TRUE(ws.has_value()) << ws.error().Message();
  EXPECT_EQ((*ws)->Subprotocol(), "v2");  // the server's preference wins
  EXPECT_EQ(reply.Get("Sec-WebSocket-Protocol"), "v2");
  EchoRoundTrip(**ws, "v2:");
  ASSERT_TRUE((*ws)->Write(ctx, MessageType::kText, "close").has_value());
  // The server answers "close" with a close frame and no echo, so this read has to fail with the
  // code and reason it sent.
  auto end = (*ws)->Read(ctx);
  ASSERT_FALSE(end.has_value());
  const auto* ce = As<CloseError>(end.error());
  ASSERT_NE(ce, nullptr) << end.error().Message();
  EXPECT_EQ(ce->code, 4000);
  EXPECT_EQ(ce->reason, "asked to");

  // A client-side close ends the server's loop cleanly.
  auto ws2 = DialTo(srv);
  ASSERT_TRUE(ws2.has_value());
  EXPECT_EQ((*ws2)->Subprotocol(), "");
  EXPECT_TRUE((*ws2)->Close(ctx).has_value());
}

// The handshake is written by hand so that the first frame can reach the server together with the
// request head. A server that dropped the bytes after the head would never echo them.
TEST(WebSocketTest, FrameSentWithTheHandshakeIsNotLost) {
  std::string heads[2];  // the reply heads of both servers, which are the same
  for (const bool direct : {false, true}) {
    TestServer srv(EchoConfig({.subprotocols = {"v2", "v1"}}, direct));
    auto c = Dial(Context::Background(), "tcp", srv.addr);
    ASSERT_TRUE(c.has_value());
    // The handshake and a masked text frame "hi" (mask 0) in one write.
    const std::string frame = std::string("\x81\x82\x00\x00\x00\x00", 6) + "hi";
    // The frame above has an explicit length of 6 because its head contains zero bytes, at which a
    // plain C string would end.
    ASSERT_TRUE(
        (*c)->Write("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
                    frame)
            .has_value());
    std::string got;
    (*c)->SetReadDeadline(Context::Clock::now() + 3s);
    char buf[512];
    // TCP may deliver the reply in pieces, so reading goes on until the echo shows up, the
    // deadline passes or the peer closes.
    while (got.find(":hi") == std::string::npos) {
      auto n = (*c)->Read(buf);
      if (!n || *n == 0) break;
      got.append(buf, *n);
    }
    EXPECT_NE(got.find("HTTP/1.1 101"), std::string::npos) << got;
    // The accept value depends on the request's key alone, so this fixed key has one right answer.
    EXPECT_NE(got.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << got;
    // The server's frame is unmasked: 0x81 is a final text frame and 3 the length of ":hi", whose
    // prefix is empty as no subprotocol was offered.
    EXPECT_NE(got.find(std::string("\x81\x03:hi", 5)), std::string::npos) << got;
    heads[direct] = got.substr(0, got.find("\r\n\r\n"));
  }
  EXPECT_EQ(heads[0], heads[1]);
}

TEST_P(WebSocketClients, RefusalsAndLimits) {
  TestServer srv(EchoConfig(
      {.check_origin = [](const Request& r) { return r.header.Get("Origin") != "http://evil.test"; },
       .read_limit = 1024},
      Direct()));
  const auto ctx = Context::Background();
  // A plain request is not upgraded.
  auto plain = Client(NewTransport()).Get(ctx, srv.URL("/ws"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->status_code, 400);
  Header evil;
  evil.Set("Origin", "http://evil.test");
  // The client turns the server's HTTP refusal into a HandshakeError that keeps the headers and
  // body.
  auto refused = DialTo(srv, {.header = evil});
  ASSERT_FALSE(refused.has_value());
  const auto* he = As<HandshakeError>(refused.error());
  ASSERT_NE(he, nullptr) << refused.error().Message();
  EXPECT_EQ(refused.error().Message(), "websocket: bad handshake: 403 Forbidden");
  EXPECT_EQ(he->body, "Forbidden\n");
  EXPECT_EQ(he->header.Get("Content-Type"), "text/plain; charset=utf-8");
  // A message over the server's limit ends the connection.
  auto ws = DialTo(srv);
  ASSERT_TRUE(ws.has_value());
  // 4096 bytes against a limit of 1024. The client does not know the limit, so the write succeeds
  // and the failure shows at the next read.
  ASSERT_TRUE((*ws)->Write(ctx, MessageType::kBinary, std::string(4096, 'x')).has_value());
  auto m = (*ws)->Read(ctx);
  EXPECT_FALSE(m.has_value());
  // A context that ends while reading gives up the connection.
  auto ws3 = DialTo(srv);
  ASSERT_TRUE(ws3.has_value());
  auto [short_ctx, cancel] = WithTimeout(ctx, 100ms);
  // Server and client both wait for a message here, so the 100 ms timeout is what ends the read.
  auto r = (*ws3)->Read(short_ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Message();
}

TEST(WebSocketTest, OverTLSAndUnixSockets) {
  const auto ca = testing::MakeCA("WS Root");
  const auto leaf = testing::MakeLeaf(ca, "server", {"localhost"});
  {
    // The leaf names localhost, not the address listened on, so the URL below says localhost and
    // takes just the port from srv.addr.
    auto l = NewTLSListener(ListenTCP("127.0.0.1:0").value(),
                            {.certificate = leaf.cert_pem, .private_key = leaf.key_pem});
    ASSERT_TRUE(l.has_value());
    TestServer srv(EchoConfig(), std::move(*l));
    auto transport = NewTransport({.tls = NewTLSClientContext({.root_cas = {ca.cert_pem}}).value()});
    auto ws =
        DialWebSocket(Context::Background(), "wss://localhost:" + SplitHostPort(srv.addr)->second + "/ws",
                      {.subprotocols = {"v1"}, .transport = transport});
    ASSERT_TRUE(ws.has_value()) << ws.error().Message();
    ASSERT_NE((*ws)->Connection().tls, nullptr);
    EchoRoundTrip(**ws, "v1:");
  }
  // The process id keeps parallel runs from sharing a socket file.
  const auto dir = std::filesystem::temp_directory_path() / ("ws-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    const std::string path = (dir / "ws.sock").string();
    TestServer srv(EchoConfig(), ListenUnix(path).value());
    auto ws = DialWebSocket(Context::Background(), "ws://pipe/ws",
                            {.transport = NewTransport({.unix_socket = path})});
    ASSERT_TRUE(ws.has_value()) << ws.error().Message();
    EXPECT_EQ((*ws)->Connection().network, "unix");
    EchoRoundTrip(**ws, ":");
  }
  // The block above has ended, so the server is gone before its directory is removed.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform::http
