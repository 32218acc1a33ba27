// WebSocket connections, on Beast: a server handler upgrades its request; a client dials a ws:// or wss://
// URL over the connections of an HTTP transport (TLS, Unix sockets and proxies as the transport has them).
//
// Reads and writes block. One reader and one writer may work at once from two threads. Pings from the peer
// are answered while reading. A context that ends during a call ends the whole connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/http/conn.h"
#include "platform/http/header.h"
#include "platform/http/message.h"
#include "platform/http/server.h"

namespace platform::http {

enum class MessageType { kText, kBinary };

struct WebSocketMessage {
  MessageType type = MessageType::kText;
  std::string data;
};

// The close code and reason the peer sent, as the error of reads after a close.
struct CloseError final : ErrorImpl {
  CloseError(int c, std::string r) : code(c), reason(std::move(r)) {}
  std::string Message() const override;
  int code;
  std::string reason;
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // The next whole message. After the peer closed, fails with a CloseError.
  virtual Result<WebSocketMessage> Read(const Context& ctx) = 0;
  virtual Result<void> Write(const Context& ctx, MessageType type, std::string_view data) = 0;
  virtual Result<void> Ping(const Context& ctx, std::string_view payload = {}) = 0;
  // Sends a close frame and waits (bounded by ctx) for the peer's; the connection is closed afterwards.
  // Does nothing after an earlier Close, or once a read has met the peer's close frame (the read answered
  // it).
  virtual Result<void> Close(const Context& ctx, int code = 1000, std::string_view reason = {}) = 0;
  // The subprotocol both sides agreed on, or an empty text.
  virtual const std::string& Subprotocol() const = 0;
  virtual const ConnInfo& Connection() const = 0;
  // Closes the connection at once, from any thread, without a close handshake; calls in progress fail.
  virtual void Abort() {}
  // A read deadline on the connection itself, for later reads: a read past it fails (and ends the
  // websocket). False when the connection cannot take one; then a read's context bounds it.
  virtual bool SetReadDeadline(std::optional<TimePoint>) { return false; }
};

// A client handshake the server answered without upgrading: "websocket: bad handshake: <status> <reason>".
struct HandshakeError final : ErrorImpl {
  std::string Message() const override;
  int status = 0;
  std::string reason;
  Header header;
  std::string body;  // at most its first 1,024 bytes
};

struct UpgradeOptions {
  // Offered by the server in order of preference; the first the client also asks for is chosen.
  std::vector<std::string> subprotocols;
  // Whether to accept the request's Origin; null: any.
  std::function<bool(const Request&)> check_origin;
  // Largest message read; 0: 16 MiB.
  std::size_t read_limit = 0;
  // Pings an idle peer and closes the connection when it stays silent this long; 0: 5 minutes.
  Duration idle_timeout{0};
  Header response_header;
};

// Answers a websocket handshake request and takes over its connection. A request that is not one is
// answered 400 (403 for a refused origin) and fails.
Result<std::unique_ptr<WebSocket>> Upgrade(ResponseWriter& w, Request& r, const UpgradeOptions& options = {});

// Upgrade's handshake, with the same reply, after which reads and writes run on the calling threads straight
// on the connection taken over, as HandshakeWebSocket's do: for a server whose own threads read and write the
// websocket for its whole life. There is no idle time-out; pings are answered while reading.
Result<std::unique_ptr<WebSocket>> UpgradeDirect(ResponseWriter& w, Request& r,
                                                 const UpgradeOptions& options = {});

struct WebSocketDialOptions {
  Header header;
  std::vector<std::string> subprotocols;
  // Makes the connection (TLS, Unix socket, proxy); null: a transport with default settings.
  std::shared_ptr<HTTPTransport> transport;
  std::size_t read_limit = 0;
  // When set, receives the headers of the server's upgrade reply.
  Header* response_header = nullptr;
};

// Connects to a ws:// or wss:// (or http:// and https://) URL and runs the client handshake.
Result<std::unique_ptr<WebSocket>> DialWebSocket(const Context& ctx, std::string_view url,
                                                 const WebSocketDialOptions& options = {});

// Runs the client handshake of url over a connection the caller made (options.transport is not used) and
// keeps it: reads and writes then run on the calling threads straight on conn, with no network thread
// between, which a caller's connection would otherwise cost at every read and write. ctx bounds the
// handshake only.
Result<std::unique_ptr<WebSocket>> HandshakeWebSocket(const Context& ctx, std::unique_ptr<Conn> conn,
                                                      std::string_view url,
                                                      const WebSocketDialOptions& options = {});

}  // namespace platform::http
