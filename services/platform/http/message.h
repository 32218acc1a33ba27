// Requests and responses with streaming bodies.
//
// A body is a platform::io::Reader read once; its length is known or -1. A client request whose body may be
// sent again (after a redirect, or when a kept-alive connection was closed under it) carries get_body, a
// factory of fresh copies, or a body that can seek back. The request's context ends when its caller goes
// away: on a server, when the client disconnects or the server shuts down; on a client, when the caller
// cancels or the client's time-out passes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/conn.h"
#include "platform/http/header.h"
#include "platform/http/url.h"
#include "platform/io.h"

namespace platform::http {

// The connection a request arrived on, kept in the request's context by the server.
struct ConnInfo {
  std::string network;  // "tcp", "unix", ...
  std::string local_addr;
  std::string remote_addr;
  std::optional<PeerCredentials> peer;  // local sockets
  std::shared_ptr<const TLSState> tls;  // TLS connections
};
inline const ContextKey<ConnInfo> kConnInfo{"http-conn-info"};

// "http: request body too large": ReadBody met a body longer than the request's bound.
extern const Error& ErrBodyTooLarge;
// The bound of a request body that the server reads whole, unless its configuration sets another.
inline constexpr std::int64_t kDefaultMaxBodyBytes = 1 << 20;

using BodyFactory = std::function<Result<std::unique_ptr<io::Reader>>()>;

struct Request {
  std::string method = "GET";
  // Server: the target, a target in origin form completed with the Host header and the connection's scheme
  // (https over TLS, else http).
  URL url;
  int proto_major = 1;
  int proto_minor = 1;
  Header header;
  // The Host header: received (server), or to send instead of the URL's host (client).
  std::string host;
  // Null: no body.
  std::unique_ptr<io::Reader> body;
  // The body's length; -1 when it is not known in advance (sent chunked).
  std::int64_t content_length = 0;
  // Client: fresh copies of the body for sending it again.
  BodyFactory get_body;
  // Close the connection after this exchange.
  bool close = false;
  // Server: the bound ReadBody keeps to (the server's max_body_bytes); negative: none.
  std::int64_t max_body_bytes = kDefaultMaxBodyBytes;
  // Server: the whole body is in memory (read before the handler ran, or there is none).
  bool body_held = false;
  // Client: a body of unknown length is sent by a task of its own while the response is read, so that both
  // can stream at once (tunnels); the transport takes the body from the request. Otherwise the whole body
  // is sent before the response is read.
  bool full_duplex = false;
  // Server: the peer's address and the target as received.
  std::string remote_addr;
  std::string request_uri;
  Context ctx = Context::Background();

  const ConnInfo* Connection() const { return ctx.Value(kConnInfo); }
  const TLSState* TLS() const;
};

struct Response {
  int status_code = 0;
  std::string status;  // "200 OK"
  int proto_major = 1;
  int proto_minor = 1;
  Header header;
  // Never null. Reading it to its end or closing it releases the connection.
  std::unique_ptr<io::ReadCloser> body;
  // -1 when not known.
  std::int64_t content_length = -1;
  // The trailer: before the body is read, the names the "Trailer" header announced, without values; once
  // the body was read to its end, every trailer field received as well (announced or not), with values.
  std::shared_ptr<Header> trailer = std::make_shared<Header>();
  std::shared_ptr<const TLSState> tls;
  // The URL of the request that this response answers (the last one after redirects).
  URL url;
};

// A request with a body held in memory (none when empty); it may be sent again.
Result<Request> NewRequest(const Context& ctx, std::string_view method, std::string_view url,
                           std::string body = {});
// A request with a streamed body of the given length (-1: unknown).
Result<Request> NewStreamRequest(const Context& ctx, std::string_view method, std::string_view url,
                                 std::unique_ptr<io::Reader> body, std::int64_t content_length);

// Reads the whole request body, but no more than r.max_body_bytes: a declared length over the bound fails at
// once with ErrBodyTooLarge without reading, a longer body of unknown length as soon as it passes the bound.
// Either way r.close is set: the rest is not read and the connection is not reused.
Result<std::string> ReadBody(Request& r);

// r's body within r.max_body_bytes for a handler that streams it, failing as ReadBody does: at the first
// read when the declared length is over the bound, else once the bytes read pass it.
class BoundedBodyReader final : public io::Reader {
 public:
  explicit BoundedBodyReader(Request& r) : r_(r) {}
  Result<std::size_t> Read(std::span<char> out) override;

 private:
  Request& r_;
  std::int64_t got_ = 0;
};

// "OK" for 200, "Not Found" for 404, an empty text for codes without a name.
std::string StatusText(int code);

// Whether the request asks for a websocket (Connection lists "upgrade", Upgrade lists "websocket").
bool IsWebSocketUpgrade(const Request& r);

}  // namespace platform::http
