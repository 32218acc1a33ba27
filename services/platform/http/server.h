// The HTTP/1.1 server of the service programs.
//
// A Server serves any number of listeners (TCP, TLS, Unix sockets, or listeners of the caller's own) with
// one handler. Network I/O runs on the program's network threads, one per core; a handler runs on the
// network thread that read its request, with no hand-off, and may block: while it waits (RunTask, a body
// read, a call of the HTTP client, any platform::BlockingSection) or runs long, another thread does that
// thread's network work. At most max_handlers run at once; requests beyond that bound wait on the network
// side, holding no thread; so does a request body within its bound, read whole before its handler runs (a
// chunked one where the bound is the route's, or when it is a form), within the bodies' budget (BodyBudget)
// and in a buffer that grows only with what came. A connection whose body is still coming
// so counts as waiting for a request when the connection bound needs room, and every body read keeps a
// minimum pace (body_grace, min_body_rate). A handler that answers without reading the rest of its body
// loses the connection after the answer, unless the connection already holds that rest: no thread waits
// for a body its handler did not want. A handler gets a ResponseWriter and the Request: it sets headers,
// writes the status, then streams the body (chunked when no Content-Length was set and the body does not fit
// the first buffer); a response the handler has not begun to send when it returns goes out from the network
// side in one write. A handler may take the connection over (websocket, CONNECT) with Hijack: its thread
// then leaves the bound at once, and is the hijacker's.
// A handler that waits for something that completes on its own (an exchange with another server) may Defer
// its response instead of waiting: it returns at once, its thread goes on with other work, and whoever
// completes the wait finishes the response with Resume. The request holds no handler place meanwhile: the
// rest runs on the thread that resumes it.
//
//   auto later = w.Defer();                 // null: this writer cannot; wait as usual
//   StartExchange(..., [later](Result<Response> res) {
//     later->Resume([res = std::move(res)](ResponseWriter& w, Request& r) { Reply(w, r, res); });
//   });
//   return;
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/conn.h"
#include "platform/http/header.h"
#include "platform/http/message.h"
#include "platform/io.h"

namespace platform::http {

// "http: Server closed": what Serve returns after Shutdown or Close.
extern const Error& ErrServerClosed;
// "http: connection has been hijacked": writes after Hijack.
extern const Error& ErrHijacked;
// "http: response writer cannot hand over its connection".
extern const Error& ErrNotHijackable;

// A response header named kTrailerPrefix + name is sent as the trailer field name after the body, without
// being announced in a "Trailer" header; fields the "Trailer" header announced are sent after the body with
// the values they have when the handler ends. Either makes the body chunked.
inline constexpr std::string_view kTrailerPrefix = "Trailer:";

class Deferred;

class ResponseWriter : public io::Writer {
 public:
  // The response headers; changes after WriteHeader are not sent.
  virtual http::Header& Header() = 0;
  // Sends the status line and the headers; later calls do nothing.
  virtual void WriteHeader(int status) = 0;
  // Writes body bytes (WriteHeader(200) first when no status was written).
  Result<std::size_t> Write(std::string_view data) override = 0;
  // Sends what is buffered now.
  virtual Result<void> Flush() = 0;
  // Takes the connection over: the server forgets it, the caller owns it (deadlines cleared). Bytes the
  // client sent after the request and the server already read come first from the returned Conn.
  virtual Result<std::unique_ptr<Conn>> Hijack() = 0;
  // The writer this one wraps, for wrappers (status recorders and the like); nullptr for the server's own.
  virtual ResponseWriter* Unwrap() { return nullptr; }
  // Lets the handler return before its response is done (see Deferred); the request, its body and this
  // writer stay valid until the rest has run. Null when that cannot be: a request body not read whole yet,
  // a second call, or a wrapper that does not pass it on (a wrapper that looks at the response once its
  // handler returns must not, or must wrap the rest as well).
  virtual std::shared_ptr<Deferred> Defer() { return nullptr; }
};

using Handler = std::function<void(ResponseWriter& w, Request& r)>;

// A response left to finish after its handler returned (ResponseWriter::Defer).
class Deferred {
 public:
  using Rest = std::move_only_function<void(ResponseWriter& w, Request& r)>;
  virtual ~Deferred() = default;
  // Runs rest with the request and its writer, then ends the exchange as if a handler had returned then.
  // Called once; it runs on the calling thread, or, when the handler has not returned yet, on the handler's
  // thread once it has. Dropping the last reference without a call ends the exchange as an empty rest would.
  virtual void Resume(Rest rest) = 0;
};

enum class ConnState { kNew, kActive, kIdle, kHijacked, kClosed };

// The bounds of a connection that waits for a request head, and of one kept alive with nothing to do, when
// neither their own time-out nor read_timeout is set.
inline constexpr Duration kDefaultReadHeaderTimeout = std::chrono::seconds(60);
inline constexpr Duration kDefaultIdleTimeout = std::chrono::seconds(120);
// The pace a request body must keep unless configured otherwise: over any stretch of the time spent waiting
// for it, kDefaultMinBodyRate bytes for each second beyond the grace.
inline constexpr Duration kDefaultBodyGrace = std::chrono::seconds(10);
inline constexpr std::int64_t kDefaultMinBodyRate = 1024;

// A bound on the connections open at once that several servers share: one descriptor budget for all of a
// program's listeners. A new connection past it closes the connection that has waited longest for a request
// on any of them; when every connection is busy, the new one is answered 503 and closed.
class ConnectionBudget {
 public:
  // max 0: DefaultMaxConnections().
  explicit ConnectionBudget(int max = 0);
  int Max() const;

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A bound on the request bodies that servers hold read ahead of their handlers, in bytes, that several
// servers may share: one memory budget for all of a program's listeners. A body of a declared length takes
// that length from it before any of it is read, a chunked one what its buffer grows to as it comes; a body
// that finds no room is answered 503 with "Retry-After" and its connection ends. What a body took is given
// back once its request is done with it, and the memory it held goes back to the system.
class BodyBudget {
 public:
  // max 0: kDefaultBodyBudget.
  explicit BodyBudget(std::int64_t max = 0);
  std::int64_t Max() const;
  // The bytes taken now.
  std::int64_t Held() const;

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

inline constexpr std::int64_t kDefaultBodyBudget = 32 << 20;

struct ServerConfig {
  Handler handler;
  // Whole request (headers and body) from its first byte; 0: no limit (the headers still have theirs).
  Duration read_timeout{0};
  // Request headers from the request's first byte; 0: read_timeout, or kDefaultReadHeaderTimeout when that
  // is 0 too.
  Duration read_header_timeout{0};
  // Response from the end of the request headers; 0: no limit.
  Duration write_timeout{0};
  // Wait for the next request on a kept-alive connection; 0: read_timeout, or kDefaultIdleTimeout when that
  // is 0 too.
  Duration idle_timeout{0};
  // The slowest request body taken: over any stretch of the time spent waiting for a body's bytes, they
  // come at min_body_rate bytes for each second beyond body_grace (a burst early on buys no more than the
  // grace); a slower client loses its connection (the handler's read fails). Time the handler spends
  // elsewhere does not count. body_grace 0: kDefaultBodyGrace; min_body_rate 0: kDefaultMinBodyRate,
  // negative: no bound.
  Duration body_grace{0};
  std::int64_t min_body_rate = 0;
  // Largest request header block; larger ones are answered 431. 0: 1 MiB.
  std::int64_t max_header_bytes = 0;
  // The bound of ReadBody (Request::max_body_bytes) for each request. 0: 1 MiB; negative: no limit. A body
  // of a declared length within it, or a chunked form, is read whole before the handler runs (a chunked form
  // past it is answered 413); a handler that reads req.body itself gets a longer one as it comes.
  std::int64_t max_body_bytes = 0;
  // When set, the bound of one request's body from its head (its route's), in place of max_body_bytes:
  // 0 keeps max_body_bytes, negative is no limit. It holds for handlers too: a declared length past it is
  // answered 413 before any handler runs, and a body within it, chunked or not, is read whole first (a
  // chunked one past it is answered 413). Without a limit the handler streams the body.
  std::function<std::int64_t(const Request& head)> body_limit;
  // When set and true for a request's head, its handler runs before any of its body is read (a request
  // without credentials, which its handler refuses unread), whatever its bound.
  std::function<bool(const Request& head)> handler_first;
  // The budget of the bodies read ahead, shared with the other servers given the same one; unset: one of
  // kDefaultBodyBudget for this server alone.
  std::shared_ptr<BodyBudget> bodies;
  // Handlers that run at once; further requests wait for one to end. 0: 128.
  int max_handlers = 0;
  // Connections open at once. A new one beyond the bound closes the connection that has waited longest
  // for a request (a kept-alive one, or a new one that sent nothing yet); when every connection is busy
  // with a request, the new one is answered 503 and closed. 0: DefaultMaxConnections().
  int max_connections = 0;
  // When set, the bound of the connections open at once in place of max_connections, shared with the other
  // servers given the same budget.
  std::shared_ptr<ConnectionBudget> connections;
  bool disable_keep_alives = false;
  // Called when a connection changes state (per-connection state of the caller, such as authentication).
  std::function<void(const ConnInfo& conn, ConnState state)> conn_state;
  // Makes the base context of each connection's requests.
  std::function<Context(const Context& base, const ConnInfo& conn)> conn_context;
};

// Half the process's descriptor limit (RLIMIT_NOFILE), at least 16: the rest is left to the program's
// other servers, files and outgoing connections.
int DefaultMaxConnections();

class Server {
 public:
  explicit Server(ServerConfig config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves the listener until Shutdown or Close (then ErrServerClosed) or until accepting fails. The
  // server owns the listener from here on.
  Result<void> Serve(std::unique_ptr<Listener> listener);
  // Stops accepting, closes idle connections, lets requests in flight finish and closes their
  // connections; when ctx ends first, closes every connection at once and returns ctx's error. Hijacked
  // connections are their owners' to end: Shutdown does not wait for them.
  Result<void> Shutdown(const Context& ctx);
  // Closes every listener and connection at once.
  void Close();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::http
