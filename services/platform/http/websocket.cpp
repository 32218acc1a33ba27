/*
 * Runs websockets over Boost.Beast for callers that block: each operation is started on the
 * connection's strand while the calling thread waits in Await. Accept checks a server request,
 * takes over its connection and lets Beast answer the handshake. Upgrade then keeps Beast's stream
 * in a WebSocketImpl, while UpgradeDirect takes the transport back out and hands it to
 * NewServerWebSocket. DialWebSocket is the client side: it gets a connection from the transport's
 * dialer, performs the handshake and checks the subprotocol the server chose. Streams are held by
 * shared pointers, because work posted to the strand may run after the websocket object is gone.
 */
#include "platform/http/websocket.h"

#include <boost/beast/websocket.hpp>

#include "platform/format.h"
#include "platform/http/detail/dialer.h"
#include "platform/http/detail/stream.h"

namespace platform::http {

namespace detail {

// The server's side of a websocket read and written on the calling threads straight on conn
// (websocket_conn.cpp); ahead: what the client sent after its handshake request.
std::unique_ptr<WebSocket> NewServerWebSocket(std::unique_ptr<Conn> conn, std::string ahead,
                                              std::size_t read_limit, std::string subprotocol);

// Lets Beast's websocket time-outs close the transport.
void beast_close_socket(AnyStream& s) {
  s.impl().Close();
}

}  // namespace detail

namespace {

using namespace detail;
namespace websocket = boost::beast::websocket;

// 16 MiB, for callers that leave the read limit at zero.
constexpr std::size_t kDefaultReadLimit = 16 << 20;
constexpr std::size_t kWriteBufferBytes = 64 << 10;
constexpr std::size_t kReadBufferBytes = 64 << 10;

// Returned after a 400 answer: the method is not GET, the upgrade headers are missing, or the key
// is empty.
const Error& ErrNotWebSocket = detail::Sentinel("websocket: the client is not using the websocket protocol");
// Returned after a 403 answer, when check_origin turned the request down.
const Error& ErrBadOrigin = detail::Sentinel("websocket: request origin not allowed");

// Splits a comma-separated header value into its trimmed parts.
std::vector<std::string> Tokens(const Header& h, std::string_view name) {
  std::vector<std::string> out;
  // A header given several times reads as one list: "a, b" and then "c" give a, b, c. Empty parts,
  // as in "a,,b", are dropped.
  for (const auto& v : h.Values(name)) {
    std::string_view rest = v;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view part = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      if (!part.empty()) out.emplace_back(part);
    }
  }
  return out;
}

using Stream = websocket::stream<AnyStream>;

// Closes the transport under s from its strand; s stays alive until then.
void CloseLater(const Strand& strand, std::shared_ptr<Stream> s) {
  // Beast's stream must not be used from two threads at once, so the close is posted instead of
  // done on the calling thread. The task owns a reference, which lets a destructor use this as
  // well.
  asio::post(strand, [s = std::move(s)] { s->next_layer().impl().Close(); });
}

// A websocket stream over raw with the settings of this layer.
std::shared_ptr<Stream> NewStream(const Strand& strand, std::unique_ptr<StreamImpl> raw,
                                  std::size_t read_limit) {
  auto s = std::make_shared<Stream>(AnyStream(strand, std::move(raw)));
  // Beast takes a maximum of zero as no limit at all, so zero is replaced here instead of being
  // passed on.
  s->read_message_max(read_limit > 0 ? read_limit : kDefaultReadLimit);
  // One frame per message, written (and masked, on the client side) in large pieces: each write of the
  // transport can cost a thread hop when it is a caller's connection.
  s->auto_fragment(false);
  s->write_buffer_bytes(kWriteBufferBytes);
  return s;
}

// A websocket on a Beast stream. Write, Ping and Close take turns through write_mu_, while Read
// takes no lock and may run beside one of them. Two Reads at once are not allowed, as they would
// share read_buffer_ and Beast permits one pending read per stream.
class WebSocketImpl final : public WebSocket {
 public:
  // For a connection whose handshake is still to come (DialWebSocket); the other constructor takes
  // a stream that Accept has already prepared.
  WebSocketImpl(Strand strand, std::unique_ptr<StreamImpl> raw, ConnInfo info, std::size_t read_limit)
      : WebSocketImpl(strand, NewStream(strand, std::move(raw), read_limit), std::move(info)) {}
  WebSocketImpl(Strand strand, std::shared_ptr<Stream> s, ConnInfo info)
      : strand_(strand), s_(std::move(s)), info_(std::move(info)) {}
  // Closes the transport without a closing handshake; callers who want the peer to get a code and
  // reason call Close first.
  ~WebSocketImpl() override { CloseLater(strand_, s_); }

  const std::shared_ptr<Stream>& stream() const { return s_; }
  const Strand& strand() const { return strand_; }
  // Set before the websocket is handed to its user, so subprotocol_ needs no lock.
  void set_subprotocol(std::string p) { subprotocol_ = std::move(p); }

  Result<WebSocketMessage> Read(const Context& ctx) override {
    // Kept from message to message with room for a large read: each read of the transport can cost a
    // thread hop when it is a caller's connection.
    auto buffer = read_buffer_;
    // Drops the previous message, or the part of one that a failed read left, but keeps the
    // memory. The earlier message was copied out when it was returned.
    buffer->consume(buffer->size());
    if (buffer->capacity() < kReadBufferBytes) buffer->reserve(kReadBufferBytes);
    // Shared with the completion handler, so the flag stays valid for as long as the handler does.
    auto text = std::make_shared<bool>(false);
    PLATFORM_TRY(Run(ctx, [s = s_, buffer, text](auto handler) {
      // The message type is taken from the stream on the strand, before handler reports the end of
      // the read. Asking for it later from the calling thread could race with other work on the
      // stream.
      s->async_read(*buffer, [s, text, handler = std::move(handler)](error_code ec, std::size_t n) mutable {
        *text = s->got_text();
        handler(ec, n);
      });
    }));
    return WebSocketMessage{*text ? MessageType::kText : MessageType::kBinary,
                            beast::buffers_to_string(buffer->data())};
  }

  // The data is not copied: Beast reads from the caller's memory, which has to stay unchanged and
  // alive until the write has ended.
  Result<void> Write(const Context& ctx, MessageType type, std::string_view data) override {
    std::lock_guard lock(write_mu_);  // one message at a time, whole
    PLATFORM_TRY(Run(ctx, [s = s_, type, data](auto handler) {
      // The type is a setting of the stream, not of a single write. Setting it in the same strand
      // task, under the lock, keeps another writer from changing it in between.
      s->text(type == MessageType::kText);
      s->async_write(asio::buffer(data.data(), data.size()), std::move(handler));
    }));
    return {};
  }

  Result<void> Ping(const Context& ctx, std::string_view payload) override {
    std::lock_guard lock(write_mu_);
    // A control frame carries at most 125 bytes and ping_data holds no more, so a payload of 200
    // bytes is sent as its first 125.
    const auto cut = payload.substr(0, std::min<std::size_t>(payload.size(), 125));
    const websocket::ping_data data(cut.data(), cut.size());
    PLATFORM_TRY(Run(ctx, [s = s_, data](auto handler) {
      // Run expects a byte count, which a ping does not have, hence the 0. Success means the ping
      // was sent, not that a pong came back.
      s->async_ping(data, [handler = std::move(handler)](error_code ec) mutable { handler(ec, 0); });
    }));
    return {};
  }

  // Sends a close frame unless the closing handshake has already begun, waits for that to end, and
  // then closes the transport whatever the result.
  Result<void> Close(const Context& ctx, int code, std::string_view reason) override {
    std::lock_guard lock(write_mu_);
    websocket::close_reason cr(static_cast<websocket::close_code>(code));
    // The status code takes two of the 125 bytes of a control frame, which leaves 123 for the
    // reason.
    const auto cut = reason.substr(0, std::min<std::size_t>(reason.size(), 123));
    cr.reason.assign(cut.data(), cut.size());
    auto r = Run(ctx, [s = s_, cr, closed = closed_](auto handler) {
      // After an earlier Close, or a read that met the peer's close frame, there is nothing left
      // to send and the call succeeds. The flag is set before async_close starts, so a later Close
      // can't start a second one.
      if (*closed) return handler(error_code(), 0);
      *closed = true;
      s->async_close(cr, [handler = std::move(handler)](error_code ec) mutable { handler(ec, 0); });
    });
    CloseLater(strand_, s_);
    // A close frame from the peer is the end that was asked for, so a CloseError counts as
    // success.
    if (!r && !As<CloseError>(r.error())) return Fail(r.error());
    return {};
  }

  const std::string& Subprotocol() const override { return subprotocol_; }
  const ConnInfo& Connection() const override { return info_; }
  // Takes no lock, so it can be called while a Write or Close holds write_mu_ and waits.
  void Abort() override { CloseLater(strand_, s_); }

 private:
  // Runs op on the strand and waits; a close frame from the peer becomes a CloseError with its code.
  template <class Op>
  Result<std::size_t> Run(const Context& ctx, Op op) {
    // Belongs to this one operation, while closed_ lasts as long as the websocket. The pair tells
    // an operation that ended on a close frame from one that failed after an earlier close.
    auto closed = std::make_shared<bool>(false);
    auto r = Await(
        strand_, &ctx, std::nullopt, [strand = strand_, s = s_] { CloseLater(strand, s); },
        [op = std::move(op), closed, done = closed_](auto handler) mutable {
          // Wraps the caller's handler to note a close frame on the strand before the result is
          // passed on. If a Read ends on the peer's close with code 1001, it returns a CloseError
          // with 1001, and closed_ makes a later Close skip the closing handshake. closed_ is
          // combined with its old value, so it does not go back to false.
          op([closed, done, handler = std::move(handler)](error_code ec, std::size_t n) mutable {
            *closed = ec == websocket::error::closed;
            *done = *done || *closed;
            handler(ec, n);
          });
        });
    if (r) return r;
    if (*closed) {
      const auto& cr = s_->reason();
      return Fail(Error::Make<CloseError>(static_cast<int>(cr.code), std::string(cr.reason.c_str())));
    }
    return Fail(Errorf("websocket: %w", r.error()));
  }

  Strand strand_;
  std::shared_ptr<Stream> s_;
  ConnInfo info_;
  std::string subprotocol_;
  // Held for the whole operation, the wait included: a Ping started during a long Write goes out
  // after it.
  std::mutex write_mu_;
  // Shared with the read in progress, which writes into it and may outlast this object.
  std::shared_ptr<beast::flat_buffer> read_buffer_ = std::make_shared<beast::flat_buffer>();
  // The closing handshake has begun or ended: a Close ran, or a read answered the peer's close frame. Used
  // on the strand only.
  std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
};

}  // namespace

std::string HandshakeError::Message() const {
  return Sprintf("websocket: bad handshake: %d %s", status, reason);
}

std::string CloseError::Message() const {
  // Code 1001 without a reason reads "websocket: close 1001".
  return reason.empty() ? Sprintf("websocket: close %d", code)
                        : Sprintf("websocket: close %d %s", code, reason);
}

namespace {

// A server handshake that Beast answered: the stream on its connection's strand, and the bytes the client
// sent after its request.
struct Accepted {
  Strand strand;
  std::shared_ptr<Stream> s;
  ConnInfo info;
  std::string subprotocol;
  // A copy: Beast gets the same bytes along with the request. Upgrade therefore ignores it, and
  // UpgradeDirect, which gives up Beast's stream, passes it on.
  std::string ahead;
};

// Answers a websocket handshake request; idle: Beast's idle time-out (none for a direct websocket).
Result<Accepted> Accept(ResponseWriter& w, Request& r, const UpgradeOptions& options, bool idle) {
  // Answers in plain HTTP, so it is used before Hijack takes the connection from w. Later failures
  // just close the transport and return an error.
  const auto refuse = [&](int status, const Error& err) -> Result<Accepted> {
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(status);
    (void)w.Write(StatusText(status) + "\n");
    return Fail(err);
  };
  if (r.method != "GET" || !IsWebSocketUpgrade(r) || r.header.Get("Sec-Websocket-Key").empty()) {
    return refuse(400, ErrNotWebSocket);
  }
  if (options.check_origin && !options.check_origin(r)) return refuse(403, ErrBadOrigin);
  // The server's order decides: with "b", "a" configured and "a, b" offered, "b" is chosen.
  // Without a match chosen stays empty and the handshake goes on without a subprotocol.
  std::string chosen;
  const auto offered = Tokens(r.header, "Sec-Websocket-Protocol");
  for (const auto& mine : options.subprotocols) {
    if (std::find(offered.begin(), offered.end(), mine) != offered.end()) {
      chosen = mine;
      break;
    }
  }
  auto conn = PLATFORM_TRY(w.Hijack());
  auto c = ConnectionOf(std::move(conn));
  const ConnInfo info = c->info();
  // Beast reads the handshake itself: the request as received, then what the client sent after it.
  std::string raw = r.method + " " + r.request_uri + " HTTP/1.1\r\nHost: " + r.host + "\r\n";
  // Repeated headers get a line for each value, so none is lost on the way to Beast.
  for (const auto& [name, values] : r.header) {
    for (const auto& v : values) raw += name + ": " + v + "\r\n";
  }
  raw += "\r\n";
  // These bytes have already been read from the transport and would not arrive again; without them
  // the client's first frames would be lost.
  std::string ahead = beast::buffers_to_string(c->buffer().data());
  raw += ahead;
  const Strand strand = c->strand();
  auto s = NewStream(strand, c->stream().Release(), options.read_limit);
  // Beast's suggested time-outs are the starting point and just the idle one changes: off when
  // idle is false, the caller's value when above zero, otherwise as suggested.
  auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
  if (!idle) {
    timeout.idle_timeout = websocket::stream_base::none();
  } else if (options.idle_timeout > Duration::zero()) {
    timeout.idle_timeout =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.idle_timeout);
  }
  Header extra = options.response_header;
  // asio::buffer points into this text without owning it; the shared pointer in the completion
  // handler keeps it alive until async_accept has ended.
  auto raw_text = std::make_shared<std::string>(std::move(raw));
  auto accepted = Await(
      strand, &r.ctx, std::nullopt, [strand, s] { CloseLater(strand, s); },
      [s, timeout, chosen, extra, raw_text](auto handler) {
        // Both options have to be in place before async_accept, which applies the time-outs and
        // calls the decorator while it builds the response.
        s->set_option(timeout);
        s->set_option(websocket::stream_base::decorator([chosen, extra](websocket::response_type& res) {
          for (const auto& [name, values] : extra) {
            // insert adds a line without replacing earlier ones, so repeated values survive. The
            // set below replaces, so the negotiated subprotocol wins over one in response_header.
            for (const auto& v : values) res.insert(name, v);
          }
          if (!chosen.empty()) res.set(bhttp::field::sec_websocket_protocol, chosen);
        }));
        s->async_accept(asio::buffer(*raw_text),
                        [raw_text, handler = std::move(handler)](error_code ec) mutable { handler(ec, 0); });
      });
  if (!accepted) {
    // The stream goes with its transport.
    CloseLater(strand, s);
    return Fail(Errorf("websocket: accept: %w", accepted.error()));
  }
  return Accepted{strand, std::move(s), info, std::move(chosen), std::move(ahead)};
}

}  // namespace

Result<std::unique_ptr<WebSocket>> Upgrade(ResponseWriter& w, Request& r, const UpgradeOptions& options) {
  auto a = PLATFORM_TRY(Accept(w, r, options, true));
  auto ws = std::make_unique<WebSocketImpl>(a.strand, std::move(a.s), std::move(a.info));
  ws->set_subprotocol(std::move(a.subprotocol));
  return std::unique_ptr<WebSocket>(std::move(ws));
}

// Uses Beast for the handshake alone. It passes idle as false, so options.idle_timeout has no
// effect on this kind of websocket.
Result<std::unique_ptr<WebSocket>> UpgradeDirect(ResponseWriter& w, Request& r,
                                                 const UpgradeOptions& options) {
  auto a = PLATFORM_TRY(Accept(w, r, options, false));
  // The transport leaves Beast's stream on the strand, where that stream's handlers run; what the client
  // sent after its request (Beast holds a copy of it) is read first.
  auto taken = std::make_shared<std::unique_ptr<StreamImpl>>();
  // Waits without a context or time limit: the task merely moves the transport out and lets go of
  // the stream, with no network traffic to wait for.
  PLATFORM_TRY(Await(
      a.strand, nullptr, std::nullopt, [] {},
      [s = std::move(a.s), taken](auto handler) mutable {
        *taken = s->next_layer().Release();
        s.reset();
        handler(error_code(), 0);
      }));
  auto c = std::make_shared<Connection>(a.strand, std::move(*taken));
  return NewServerWebSocket(std::make_unique<StreamConn>(std::move(c)), std::move(a.ahead),
                            options.read_limit, std::move(a.subprotocol));
}

Result<std::unique_ptr<WebSocket>> DialWebSocket(const Context& ctx, std::string_view url_text,
                                                 const WebSocketDialOptions& options) {
  auto url = PLATFORM_TRY(ParseURL(url_text));
  // The dialer is given http or https; a URL that already has one of these schemes is accepted as
  // it is.
  if (url.scheme == "ws") url.scheme = "http";
  if (url.scheme == "wss") url.scheme = "https";
  if (url.scheme != "http" && url.scheme != "https") return Failf("websocket: bad scheme %q", url.scheme);
  auto transport = options.transport ? options.transport : NewTransport();
  auto* dialer = dynamic_cast<ConnDialer*>(transport.get());
  // Not every transport can hand out a raw connection; one that does not implement ConnDialer is
  // refused before anything is dialled.
  if (dialer == nullptr) return Failf("websocket: the transport cannot make connections");
  Request req;
  req.url = url;
  req.ctx = ctx;
  auto c = PLATFORM_TRY(dialer->DialFor(req));
  const ConnInfo info = c->info();
  // Made before the handshake, so each error return below destroys ws, whose destructor closes the
  // transport.
  auto ws = std::make_unique<WebSocketImpl>(c->strand(), c->stream().Release(), info, options.read_limit);
  auto s = ws->stream();
  const Strand strand = ws->strand();
  // Beast fills this in during the handshake. It is read again after Await, for the details of a
  // refusal or for the chosen subprotocol.
  auto response = std::make_shared<websocket::response_type>();
  std::string protocols;
  // "a" and "b" become "a, b", in the caller's order.
  for (const auto& s : options.subprotocols) protocols += (protocols.empty() ? "" : ", ") + s;
  const Header extra = options.header;
  const std::string host = url.Host();
  const std::string target = url.RequestURI();
  auto r = Await(
      strand, &ctx, std::nullopt, [strand, s] { CloseLater(strand, s); },
      [s, response, protocols, extra, host, target](auto handler) {
        s->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        s->set_option(websocket::stream_base::decorator([protocols, extra](websocket::request_type& req) {
          for (const auto& [name, values] : extra) {
            for (const auto& v : values) req.insert(name, v);
          }
          if (!protocols.empty()) req.set(bhttp::field::sec_websocket_protocol, protocols);
        }));
        s->async_handshake(*response, host, target,
                           [handler = std::move(handler)](error_code ec) mutable { handler(ec, 0); });
      });
  if (!r) {
    // An HTTP answer such as 403 becomes a HandshakeError, so the caller can look at its status,
    // headers and the first 1024 bytes of its body. A 101 that still fails the handshake is
    // reported through the plain error below.
    if (response->result_int() != 0 && response->result_int() != 101) {
      auto e = std::make_shared<HandshakeError>();
      e->status = response->result_int();
      e->reason = std::string(response->reason());
      for (const auto& f : response->base())
        e->header.Add(std::string(f.name_string()), std::string(f.value()));
      e->body = response->body().substr(0, 1024);
      return Fail(Error(std::move(e)));
    }
    return Fail(Errorf("websocket: handshake: %w", r.error()));
  }
  // A server may choose none of the offered subprotocols, which leaves this empty, but a name
  // outside the offer fails the dial. When nothing was offered, any choice is an error.
  const std::string chosen(response->base()[bhttp::field::sec_websocket_protocol]);
  if (!chosen.empty() && std::find(options.subprotocols.begin(), options.subprotocols.end(), chosen) ==
                             options.subprotocols.end()) {
    return Failf("websocket: server chose subprotocol %q that was not offered", chosen);
  }
  ws->set_subprotocol(chosen);
  // Filled in on success alone; for a refused handshake the headers travel in the HandshakeError.
  if (options.response_header != nullptr) {
    for (const auto& f : response->base()) {
      options.response_header->Add(std::string(f.name_string()), std::string(f.value()));
    }
  }
  return std::unique_ptr<WebSocket>(std::move(ws));
}

}  // namespace platform::http
