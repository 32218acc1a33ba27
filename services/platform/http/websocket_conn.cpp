// The websocket client over a caller's connection: the handshake with Beast's HTTP messages, then frames read
// and written on the calling threads straight on the connection.
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>

#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>

#include "platform/format.h"
#include "platform/http/errors.h"
#include "platform/http/websocket.h"
#include "platform/text.h"

namespace platform::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using error_code = boost::system::error_code;

// 16 << 20 is 16,777,216 bytes; it applies when the caller's limit is 0.
constexpr std::size_t kDefaultReadLimit = 16 << 20;
// Serves three uses: the size of one buffered read, the size from which take bypasses the buffer,
// and the largest payload piece send builds at once. The constructor makes buf_ at least this big,
// which take relies on.
constexpr std::size_t kReadSize = 64 << 10;

// Values from 8 up are control frames, and readMessage tells them from data frames by that
// comparison alone, so the numbers must stay as the protocol has them.
enum Opcode : unsigned char { kCont = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// A Conn as Beast's synchronous stream, for the handshake.
class syncConn {
 public:
  explicit syncConn(Conn& c) : c_(c) {}
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    // Reads once, into the first buffer that has room, and may return less than was asked for.
    // With no room anywhere it returns 0 without an error.
    for (const auto b : beast::buffers_range_ref(buffers)) {
      if (b.size() == 0) continue;
      auto n = c_.Read(std::span(static_cast<char*>(b.data()), b.size()));
      if (!n) {
        // The connection's own error is dropped here. The handshake reports this code's text
        // instead, or the context's error if the context has ended.
        ec = boost::asio::error::connection_reset;
        return 0;
      }
      // Conn signals the end of the stream by a count of 0, whereas Beast expects an error code
      // for it.
      if (*n == 0) ec = boost::asio::error::eof;
      return *n;
    }
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    return orThrow([&](error_code& ec) { return read_some(buffers, ec); });
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    // Joins head and body buffers so that they go out in one Write. A successful Write is taken to
    // have sent all of it.
    const std::string data = beast::buffers_to_string(buffers);
    if (!c_.Write(data)) {
      ec = boost::asio::error::connection_reset;
      return 0;
    }
    return data.size();
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return orThrow([&](error_code& ec) { return write_some(buffers, ec); });
  }

 private:
  // Beast's synchronous streams need each call in two forms, with an error code and throwing; this
  // builds the second from the first.
  template <class F>
  static std::size_t orThrow(F f) {
    error_code ec;
    const std::size_t n = f(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  Conn& c_;
};

// Masks (or unmasks) n bytes that start at a frame's first payload byte, eight at a time: in place, or from
// src into p, where the payload stands at offset `from` of its frame.
void maskBytes(char* p, const char* src, std::size_t n, const std::array<unsigned char, 4>& key,
               std::size_t from = 0) {
  std::uint64_t word;
  unsigned char k8[8];
  // Repeats the 4-byte key twice, turned to the phase of `from`: with from = 5 the word starts at
  // key[1]. As 8 is a multiple of 4, the same word fits every later step.
  for (std::size_t i = 0; i < 8; ++i) k8[i] = key[(from + i) & 3];
  std::memcpy(&word, k8, 8);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, src + i, 8);
    v ^= word;
    std::memcpy(p + i, &v, 8);
  }
  // The last n % 8 bytes: for n = 19 the words cover bytes 0 to 15 and this loop 16 to 18.
  for (; i < n; ++i) p[i] = static_cast<char>(src[i] ^ key[(from + i) & 3]);
}
void maskBytes(char* p, std::size_t n, const std::array<unsigned char, 4>& key) { maskBytes(p, p, n, key); }

// One end of an open websocket. readMessage assembles messages from frames it gets through take,
// and send builds every outgoing frame, including the pongs and close replies that reading causes.
// The read position and closeErr_ have no lock, so only one thread may read at a time; write_mu_
// orders the writers, the reading thread among them.
class connWebSocket final : public WebSocket {
 public:
  // server: frames come in masked and go out unmasked (the client's side is the other way round).
  connWebSocket(std::unique_ptr<Conn> conn, std::string ahead, std::size_t limit, std::string subprotocol,
                bool server)
      : conn_(std::move(conn)),
        buf_(new char[std::max(kReadSize, ahead.size())]),
        end_(ahead.size()),
        limit_(limit > 0 ? limit : kDefaultReadLimit),
        subprotocol_(std::move(subprotocol)),
        server_(server) {
    // The handshake may have read past its own end. Those bytes are the peer's first frames, and
    // with end_ set to their count take hands them out before it reads the connection.
    std::memcpy(buf_.get(), ahead.data(), ahead.size());
    info_.network = conn_->Network();
    info_.local_addr = conn_->LocalAddr();
    info_.remote_addr = conn_->RemoteAddr();
    if (const TLSState* tls = conn_->TLS()) info_.tls = std::make_shared<TLSState>(*tls);
  }
  // A context's callback may still share conn_, so letting go of the pointer alone might not close
  // the connection.
  ~connWebSocket() override { Abort(); }

  Result<WebSocketMessage> Read(const Context& ctx) override {
    // The peer's close is final: later reads repeat its error and leave the closed connection
    // alone.
    if (closeErr_) return Fail(*closeErr_);
    // The context's end closes the connection, which ends the read.
    auto watch = ctx.OnDone(aborter());
    auto m = readMessage();
    // A read broken by the context fails with some connection error, so the context's own error is
    // reported in its place. A message that was complete by then is still returned.
    if (!m && ctx.Err()) {
      Abort();
      return Fail(Errorf("websocket: %w", *ctx.Err()));
    }
    return m;
  }

  Result<void> Write(const Context& ctx, MessageType type, std::string_view data) override {
    auto watch = ctx.OnDone(aborter());
    return send(type == MessageType::kText ? kText : kBinary, data);
  }

  Result<void> Ping(const Context& ctx, std::string_view payload) override {
    auto watch = ctx.OnDone(aborter());
    // A control frame carries at most 125 bytes, and readMessage refuses longer ones. A longer
    // payload is cut without an error.
    return send(kPing, payload.substr(0, std::min<std::size_t>(payload.size(), 125)));
  }

  Result<void> Close(const Context& ctx, int code, std::string_view reason) override {
    std::string payload;
    // The code goes first, high byte first: 1000 is 0x03E8, sent as 03 E8. That leaves 123 of the
    // 125 bytes for the reason.
    payload.push_back(static_cast<char>((code >> 8) & 0xff));
    payload.push_back(static_cast<char>(code & 0xff));
    payload.append(reason.substr(0, std::min<std::size_t>(reason.size(), 123)));
    auto sent = send(kClose, payload);
    // The peer's close ends the reads; other messages before it are dropped.
    while (sent && !closeErr_) {
      if (!Read(ctx)) break;
    }
    Abort();
    // Tells only whether the close frame was sent; a peer that did not answer in time is not
    // reported.
    return sent;
  }

  const std::string& Subprotocol() const override { return subprotocol_; }
  const ConnInfo& Connection() const override { return info_; }
  void Abort() override { aborter()(); }
  bool SetReadDeadline(std::optional<TimePoint> t) override {
    conn_->SetReadDeadline(t);
    return true;
  }

 private:
  // The next whole message, answering pings and the peer's close on the way.
  Result<WebSocketMessage> readMessage() {
    WebSocketMessage msg;
    bool started = false;
    for (;;) {
      // Two bytes open every frame: 81 85 is a final text frame, masked, with 5 payload bytes.
      unsigned char h[2];
      PLATFORM_TRY(take(reinterpret_cast<char*>(h), 2));
      const bool fin = (h[0] & 0x80) != 0;
      const unsigned char op = h[0] & 0x0f;
      // A client masks every frame it sends, a server none.
      const bool masked = (h[1] & 0x80) != 0;
      // The three reserved bits only have a meaning under extensions, and this reader implements
      // none.
      if ((h[0] & 0x70) != 0 || masked != server_) return fail("websocket: bad frame header");
      std::uint64_t len = h[1] & 0x7f;
      // 126 means that the length follows in 2 bytes, 127 in 8, high byte first: 126, 01, 00 gives
      // 256.
      if (len >= 126) {
        unsigned char ext[8];
        const std::size_t n = len == 126 ? 2 : 8;
        PLATFORM_TRY(take(reinterpret_cast<char*>(ext), n));
        len = 0;
        for (std::size_t i = 0; i < n; ++i) len = (len << 8) | ext[i];
      }
      std::array<unsigned char, 4> key{};
      if (masked) PLATFORM_TRY(take(reinterpret_cast<char*>(key.data()), key.size()));
      if (op >= kClose) {
        // Checked before the payload is allocated, so that it never exceeds 125 bytes.
        if (!fin || len > 125) return fail("websocket: bad control frame");
        std::string payload(len, '\0');
        PLATFORM_TRY(take(payload.data(), len));
        if (masked) maskBytes(payload.data(), payload.size(), key);
        if (op == kPing) {
          // Echoes the ping's payload. It waits for a frame another thread is writing, and a pong
          // that cannot be sent fails the read.
          PLATFORM_TRY(send(kPong, payload));
        } else if (op == kClose) {
          // The protocol's value for a close frame that carries no code.
          int code = 1005;
          std::string reason;
          if (payload.size() >= 2) {
            code = (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
            reason = payload.substr(2);
          }
          (void)send(kClose, payload.substr(0, std::min<std::size_t>(payload.size(), 2)));
          // Kept for later reads, and as the sign that ends the wait in Close.
          closeErr_ = Error::Make<CloseError>(code, reason);
          Abort();
          return Fail(*closeErr_);
        }
        // Control frames may come between the fragments of a message, so msg and started stay as
        // they are.
        continue;
      }
      if (op != kCont && op != kText && op != kBinary) return fail("websocket: bad opcode");
      // Refuses both a continuation with nothing to continue and a new message begun before the
      // last one finished.
      if ((op == kCont) != started) return fail("websocket: bad continuation");
      if (!started) msg.type = op == kText ? MessageType::kText : MessageType::kBinary;
      started = true;
      // The limit covers the whole message, not one frame: with a limit of 100 and 70 bytes
      // collected, 30 more pass and 31 fail. Subtracting rather than adding keeps a huge len from
      // wrapping round, and the test comes before any memory is taken for it.
      if (len > limit_ - std::min<std::size_t>(limit_, msg.data.size()))
        return fail("websocket: message too big");
      const std::size_t at = msg.data.size();
      text::GrowUninitialized(msg.data, at + len);  // take fills it, or the message is dropped
      PLATFORM_TRY(take(msg.data.data() + at, len));
      // Each frame has its own key, which starts afresh at the frame's first payload byte.
      if (masked) maskBytes(msg.data.data() + at, len, key);
      if (fin) return msg;
    }
  }

  // Ends the connection too: the rest of a refused frame is still unread, and a later read would
  // take it for a frame header.
  std::unexpected<Error> fail(const char* what) {
    Abort();
    return Fail(Error::New(what));
  }

  // Exactly n bytes from the connection, through the read buffer; a large rest goes straight to out.
  Result<void> take(char* out, std::size_t n) {
    while (n > 0) {
      if (pos_ == end_) {
        pos_ = end_ = 0;
        // Only with the buffer empty, or bytes would be taken out of order. For n = 100,000 with
        // 1,000 buffered, those are copied first and the other 99,000 read straight into out; if
        // 50,000 arrive, the remaining 49,000 go through the buffer.
        const bool direct = n >= kReadSize;
        auto got = direct ? conn_->Read(std::span(out, n)) : conn_->Read(std::span(buf_.get(), kReadSize));
        if (!got) return Fail(Errorf("websocket: %w", got.error()));
        // The stream ended before the n bytes were complete, or between frames without a close
        // frame.
        if (*got == 0) return Fail(Errorf("websocket: %w", ErrUnexpectedEOF));
        if (direct) {
          out += *got;
          n -= *got;
          continue;
        }
        end_ = *got;
      }
      const std::size_t k = std::min(n, end_ - pos_);
      std::memcpy(out, buf_.get() + pos_, k);
      pos_ += k;
      out += k;
      n -= k;
    }
    return {};
  }

  // One frame in one write, masked on the client's side.
  Result<void> send(unsigned char op, std::string_view payload) {
    std::array<unsigned char, 4> key{};
    if (!server_ && RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
      return Failf("websocket: no random mask");
    const char mask = server_ ? 0 : static_cast<char>(0x80);
    // Held until the last piece is written, since a pong from the reading thread must not land
    // inside another frame.
    std::lock_guard lock(write_mu_);
    std::string& f = frame_;
    f.clear();
    // The final bit is set on every frame, so a message is never sent in fragments.
    f.push_back(static_cast<char>(0x80 | op));
    const std::size_t n = payload.size();
    if (n < 126) {
      f.push_back(static_cast<char>(mask | n));
    } else if (n <= 0xffff) {
      // 300 is 0x012C and goes out as 126, 01, 2C. The mask bit shares the byte with the length
      // mark.
      f.push_back(static_cast<char>(mask | 126));
      f.push_back(static_cast<char>((n >> 8) & 0xff));
      f.push_back(static_cast<char>(n & 0xff));
    } else {
      f.push_back(static_cast<char>(mask | 127));
      // 70,000 goes out as 127 and then 00 00 00 00 00 01 11 70.
      for (int shift = 56; shift >= 0; shift -= 8)
        f.push_back(static_cast<char>((std::uint64_t{n} >> shift) & 0xff));
    }
    if (!server_) f.append(reinterpret_cast<const char*>(key.data()), key.size());
    // The payload follows the head in pieces of at most kReadSize, masked on the way on the client's side,
    // so that a large message costs one pass over its bytes and no buffer of its size; a server's large
    // payload goes out as it stands, after the head.
    if (server_ && n > kReadSize) {
      if (auto w = conn_->Write(f); !w) return Fail(Errorf("websocket: %w", w.error()));
      if (auto w = conn_->Write(payload); !w) return Fail(Errorf("websocket: %w", w.error()));
      return {};
    }
    std::size_t at = 0;
    // Runs at least once, so an empty payload still sends its head. A client's 100,000 bytes take
    // two writes: the 14-byte head with 65,536 bytes, then 34,464 masked from offset 65,536.
    do {
      const std::size_t k = std::min(n - at, kReadSize);
      const std::size_t start = f.size();
      text::GrowUninitialized(f, start + k);
      if (server_) {
        std::memcpy(f.data() + start, payload.data() + at, k);
      } else {
        maskBytes(f.data() + start, payload.data() + at, k, key, at);
      }
      at += k;
      if (auto w = conn_->Write(f); !w) return Fail(Errorf("websocket: %w", w.error()));
      f.clear();
    } while (at < n);
    return {};
  }

  // What a context's end calls: it may still run when the call it watched has returned and this object is
  // gone, so it holds the connection itself.
  std::function<void()> aborter() {
    return [conn = conn_, aborted = aborted_] {
      // The destructor, Abort and any number of contexts may call this, from different threads;
      // the exchange lets just one of them close the connection.
      if (!aborted->exchange(true)) (void)conn->Close();
    };
  }

  std::shared_ptr<Conn> conn_;
  // Bytes read and not yet taken: from pos_ to end_.
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  const std::size_t limit_;
  const std::string subprotocol_;
  std::optional<Error> closeErr_;
  // Guards frame_ and keeps the writes of one frame together on the connection.
  std::mutex write_mu_;
  std::string frame_;
  std::shared_ptr<std::atomic<bool>> aborted_ = std::make_shared<std::atomic<bool>>(false);
  ConnInfo info_;
  const bool server_;
};

}  // namespace

namespace detail {

// ahead holds bytes already read from conn, which the first reads take before any new ones.
std::unique_ptr<WebSocket> NewServerWebSocket(std::unique_ptr<Conn> conn, std::string ahead,
                                              std::size_t read_limit, std::string subprotocol) {
  return std::make_unique<connWebSocket>(DirectConn(std::move(conn)), std::move(ahead), read_limit,
                                         std::move(subprotocol), true);
}

}  // namespace detail

// Sends the upgrade request, reads only the head of the reply, checks it, and hands the connection
// with any surplus bytes to a connWebSocket. conn belongs to this call from the start, so a
// failure does not give it back.
Result<std::unique_ptr<WebSocket>> HandshakeWebSocket(const Context& ctx, std::unique_ptr<Conn> conn,
                                                      std::string_view url_text,
                                                      const WebSocketDialOptions& options) {
  auto url = PLATFORM_TRY(ParseURL(url_text));
  conn = DirectConn(std::move(conn));
  Conn* c = conn.get();
  const auto deadline = ctx.Deadline();
  if (deadline) c->SetDeadline(*deadline);
  auto watch = ctx.OnDone([c] { (void)c->Close(); });
  // Asks the context first, because a connection closed by its end shows up here as a mere read or
  // write error.
  const auto broken = [&](const Error& cause) -> Result<std::unique_ptr<WebSocket>> {
    (void)c->Close();
    if (ctx.Err()) return Fail(Errorf("websocket: handshake: %w", *ctx.Err()));
    return Fail(Errorf("websocket: handshake: %w", cause));
  };

  bhttp::request<bhttp::empty_body> req{bhttp::verb::get, url.RequestURI(), 11};
  req.set(bhttp::field::host, url.Host());
  req.set(bhttp::field::upgrade, "websocket");
  req.set(bhttp::field::connection, "Upgrade");
  beast::websocket::detail::sec_ws_key_type key;
  {
    std::array<unsigned char, 16> raw{};
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return broken(Error::New("no random key"));
    // Sized for the largest encoding, then cut to what encode wrote; 16 bytes give 24 characters.
    key.resize(beast::detail::base64::encoded_size(raw.size()));
    key.resize(beast::detail::base64::encode(key.data(), raw.data(), raw.size()));
  }
  req.set(bhttp::field::sec_websocket_key, std::string_view(key.data(), key.size()));
  req.set(bhttp::field::sec_websocket_version, "13");
  std::string protocols;
  for (const auto& p : options.subprotocols) protocols += (protocols.empty() ? "" : ", ") + p;
  if (!protocols.empty()) req.set(bhttp::field::sec_websocket_protocol, protocols);
  for (const auto& [name, values] : options.header) {
    // insert keeps several values of one name, where set would leave only the last.
    for (const auto& v : values) req.insert(name, v);
  }

  syncConn stream(*c);
  error_code ec;
  bhttp::write(stream, req, ec);
  if (ec) return broken(Error::New(ec.message()));
  beast::flat_buffer ahead;
  bhttp::response_parser<bhttp::string_body> parser;
  // Bounds the body of a refusal, which is read into memory before it is cut to 1,024 bytes.
  parser.body_limit(1 << 20);
  // Stops at the end of the head. What ahead holds beyond it after a 101 is already websocket
  // frames.
  bhttp::read_header(stream, ahead, parser, ec);
  if (ec) return broken(Error::New(ec.message()));
  auto& head = parser.get();
  if (head.result_int() != 101) {
    if (!parser.is_done()) bhttp::read(stream, ahead, parser, ec);  // a body cut short is kept as it came
    auto e = std::make_shared<HandshakeError>();
    e->status = head.result_int();
    e->reason = std::string(head.reason());
    for (const auto& f : head.base()) e->header.Add(std::string(f.name_string()), std::string(f.value()));
    e->body = parser.get().body().substr(0, 1024);
    (void)c->Close();
    return Fail(Error(std::move(e)));
  }
  beast::websocket::detail::sec_ws_accept_type accept;
  // The reply must carry the value derived from this request's key, which shows that the server
  // answered this very handshake. It is compared exactly, as case matters in base64, while the
  // upgrade name may come in any case.
  beast::websocket::detail::make_sec_ws_accept(accept, beast::string_view(key.data(), key.size()));
  if (!beast::iequals(head[bhttp::field::upgrade], "websocket") ||
      head[bhttp::field::sec_websocket_accept] != beast::string_view(accept.data(), accept.size())) {
    return broken(Error::New("bad upgrade reply"));
  }
  const std::string chosen(head[bhttp::field::sec_websocket_protocol]);
  // A server may choose none of the offers; Subprotocol then returns an empty text.
  if (!chosen.empty() && std::find(options.subprotocols.begin(), options.subprotocols.end(), chosen) ==
                             options.subprotocols.end()) {
    (void)c->Close();
    return Failf("websocket: server chose subprotocol %q that was not offered", chosen);
  }
  // Filled only once every check has passed, so a failed handshake leaves the caller's headers
  // untouched.
  if (options.response_header != nullptr) {
    for (const auto& f : head.base()) {
      options.response_header->Add(std::string(f.name_string()), std::string(f.value()));
    }
  }
  watch.Reset();
  // The handshake's deadline would otherwise stay on the connection and fail later reads and
  // writes.
  c->SetDeadline(std::nullopt);
  auto ws = std::make_unique<connWebSocket>(std::move(conn), beast::buffers_to_string(ahead.data()),
                                            options.read_limit, chosen, false);
  return std::unique_ptr<WebSocket>(std::move(ws));
}

}  // namespace platform::http
