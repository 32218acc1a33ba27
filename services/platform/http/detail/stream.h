// Private: the network threads, the threads that may block, and the type-erased byte streams that the
// server, the client and the websocket layer run Beast over.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/conn.h"
#include "platform/http/message.h"

namespace platform::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;

// A sentinel error that is never destroyed: network and handler threads may still use it while the
// process exits.
inline const Error& Sentinel(std::string text) {
  return *new Error(Error::New(std::move(text)));
}

// The network side: an io_context per core, each run by one network thread at a time, started on first use.
// IO() is the first of them; a strand from NewStrand() belongs to each in turn (a connection's work stays on
// one thread).
asio::io_context& IO();
using Strand = asio::strand<asio::io_context::executor_type>;
Strand NewStrand();
// A new strand of this network thread's processor (its connection's work then stays on this thread); of the
// next one in turn when called elsewhere.
Strand LocalStrand();

struct WaitHook {
  void (*fn)(void*);
  void* arg;
};
// A scope in which a network thread runs a handler, outside any strand: another thread stands in for it
// should the handler wait or run long, and on_wait (when given) is called then, at most once.
class InlineRun {
 public:
  explicit InlineRun(const WaitHook* on_wait = nullptr);
  ~InlineRun();
  InlineRun(const InlineRun&) = delete;
  InlineRun& operator=(const InlineRun&) = delete;
};

// Whether this thread runs a handler inline (within an InlineRun on a network thread): a wait here gives the
// thread's processor to another thread meanwhile, so the handler may block.
bool InInlineRun();

// Runs fn on a thread that may block (handlers, blocking readers and writers of callers' own). The one
// place to switch to a shared worker pool.
void RunBlocking(std::move_only_function<void()> fn);

using IoHandler = asio::any_completion_handler<void(error_code, std::size_t)>;
using WaitHandler = asio::any_completion_handler<void(error_code)>;

// One connection's transport: a socket, a TLS session over another transport, or a caller's Conn. Every
// call is made on the connection's strand.
class StreamImpl {
 public:
  virtual ~StreamImpl() = default;
  virtual void AsyncReadSome(asio::mutable_buffer b, IoHandler h) = 0;
  virtual void AsyncWriteSome(asio::const_buffer b, IoHandler h) = 0;
  // Completes when bytes can be read or the peer closed; CancelWait aborts it.
  virtual void AsyncWaitReadable(WaitHandler h) = 0;
  virtual void CancelWait() = 0;
  // Closes at once; pending operations complete with operation_aborted.
  virtual void Close() = 0;
  // Ends the sending side in good order (TLS close_notify, TCP FIN) and completes once the peer has ended
  // its side too, reading and dropping what it still sends; Close follows either way.
  virtual void AsyncShutdown(WaitHandler h) = 0;
  virtual const ConnInfo& Info() const = 0;
  // The socket underneath (for a look at its state); -1 for other transports.
  virtual int NativeHandle() { return -1; }
  // The socket whose bytes are this transport's own (no TLS or other layer between); -1 when there is none.
  virtual int PlainSocket() { return -1; }
  // Writes what the socket takes at once from any thread, when no other write is in progress; the bytes
  // written (0 for transports that cannot).
  virtual std::size_t TryWriteNow(std::string_view) { return 0; }
  // Bytes that went through the socket underneath past this transport (read and written on a caller's
  // thread), for the layers that count them.
  virtual void CountDirect(std::size_t /*read*/, std::size_t /*written*/) {}
};

// A socket of the connection on strand (made on the strand or on its io_context).
std::unique_ptr<StreamImpl> NewTcpStream(const Strand& strand, asio::ip::tcp::socket socket);
std::unique_ptr<StreamImpl> NewUnixStream(const Strand& strand, asio::local::stream_protocol::socket socket);
// Serves a caller's blocking Conn: each read and write runs on a blocking thread.
std::unique_ptr<StreamImpl> NewConnStream(const Strand& strand, std::unique_ptr<Conn> conn);

// inner with look (network, remote address, a tap over its bytes and its end), for TapConn and TapListener.
std::unique_ptr<StreamImpl> NewTapStream(const Strand& strand, std::unique_ptr<StreamImpl> inner,
                                         ConnLook look);

template <class Buffer, class Sequence>
Buffer FirstBuffer(const Sequence& buffers) {
  for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
    Buffer b(*it);
    if (b.size() > 0) return b;
  }
  return Buffer();
}

// The read_some of Beast's SyncReadStream that throws, over the one of s that reports through an error code.
template <class Stream, class Buffers>
std::size_t ReadSomeOrThrow(Stream& s, const Buffers& buffers) {
  error_code ec;
  const std::size_t n = s.read_some(buffers, ec);
  if (ec) throw boost::system::system_error(ec);
  return n;
}

// The stream type that Beast's algorithms and Asio's SSL layer see: a strand and a StreamImpl.
class AnyStream {
 public:
  using executor_type = Strand;
  // Asio's SSL layer asks for the lowest layer; this stream is its own.
  using lowest_layer_type = AnyStream;

  AnyStream(Strand strand, std::unique_ptr<StreamImpl> impl)
      : strand_(std::move(strand)), impl_(std::move(impl)) {}
  AnyStream(AnyStream&&) = default;
  AnyStream& operator=(AnyStream&&) = default;

  executor_type get_executor() const noexcept { return strand_; }
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }
  StreamImpl& impl() const { return *impl_; }
  // Gives the transport to another layer (TLS, websocket); this stream is empty afterwards.
  std::unique_ptr<StreamImpl> Release() { return std::move(impl_); }
  bool released() const { return impl_ == nullptr; }

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const MutableBufferSequence& b) {
          impl_->AsyncReadSome(FirstBuffer<asio::mutable_buffer>(b), IoHandler(std::move(handler)));
        },
        token, buffers);
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBufferSequence& b) {
          impl_->AsyncWriteSome(FirstBuffer<asio::const_buffer>(b), IoHandler(std::move(handler)));
        },
        token, buffers);
  }

 private:
  Strand strand_;
  std::unique_ptr<StreamImpl> impl_;
};

// Websocket teardown over AnyStream: the transport is closed, as for a plain socket.
void teardown(beast::role_type role, AnyStream& stream, error_code& ec);
template <class Handler>
void async_teardown(beast::role_type, AnyStream& stream, Handler&& handler) {
  stream.impl().Close();
  asio::post(stream.get_executor(),
             [h = std::forward<Handler>(handler)]() mutable { std::move(h)(error_code()); });
}

// The state an operation run from a blocking thread reports into.
struct AwaitState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  error_code ec;
  std::size_t n = 0;
  int aborted_by = 0;  // 1: the context ended, 2: the deadline passed

  void Complete(error_code e, std::size_t count) {
    {
      std::lock_guard lock(mu);
      ec = e;
      n = count;
      done = true;
    }
    cv.notify_all();
  }
};

namespace bhttp = boost::beast::http;
using Clock = Context::Clock;

// Largest header block of a request or response unless configured otherwise.
inline constexpr std::int64_t kDefaultMaxHeaderBytes = 1 << 20;

// from + d, or no deadline for a d that is not positive.
inline std::optional<TimePoint> After(TimePoint from, Duration d) {
  if (d <= Duration::zero()) return std::nullopt;
  return from + std::chrono::duration_cast<Clock::duration>(d);
}

// The peer closed its side (a TLS peer possibly without saying so).
bool IsEndOfStream(const error_code& ec);
// The error of a failed network operation.
Error NetError(const error_code& ec);

// Blocks until st completes. When ctx ends or the deadline passes first, abort() runs (it must make the
// operation complete soon, e.g. by closing the stream) and the result is ctx's error or ErrTimeout.
Result<std::size_t> WaitFor(const std::shared_ptr<AwaitState>& st, const Context* ctx,
                            std::optional<TimePoint> deadline, std::function<void()> abort);

// Runs op(handler) on strand and waits for it as WaitFor does.
template <class Op>
Result<std::size_t> Await(const Strand& strand, const Context* ctx, std::optional<TimePoint> deadline,
                          std::function<void()> abort, Op op) {
  auto st = std::make_shared<AwaitState>();
  asio::post(strand, [st, op = std::move(op)]() mutable {
    op([st](error_code ec, std::size_t n) { st->Complete(ec, n); });
  });
  return WaitFor(st, ctx, deadline, std::move(abort));
}

// A connection: its stream, its strand and the bytes read ahead of what was consumed.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Strand strand, std::unique_ptr<StreamImpl> impl)
      : strand_(strand), stream_(strand, std::move(impl)) {}

  const Strand& strand() const { return strand_; }
  AnyStream& stream() { return stream_; }
  beast::flat_buffer& buffer() { return buffer_; }
  const ConnInfo& info() const { return stream_.impl().Info(); }
  // Moves bytes read ahead into out, as many as fit; how many.
  std::size_t TakeAhead(std::span<char> out) {
    const std::size_t n = asio::buffer_copy(asio::buffer(out.data(), out.size()), buffer_.data());
    buffer_.consume(n);
    return n;
  }

  // Closes the stream on its strand (from any thread).
  void CloseAsync();
  // Closes the stream now (on the strand); nothing when another layer took the transport.
  void CloseNow() {
    if (!stream_.released()) stream_.impl().Close();
  }
  // Closes in good order, so that the peer reads all that was sent before it sees the end (an abrupt close
  // with unread input resets the connection, and a TLS peer wants close_notify); closes at once after bound.
  void CloseGracefullyAsync(Duration bound);
  // Runs op(handler) on the strand from a blocking thread; ctx's end or the deadline closes the connection.
  template <class Op>
  Result<std::size_t> Await(const Context* ctx, std::optional<TimePoint> deadline, Op op) {
    std::weak_ptr<Connection> weak = weak_from_this();
    return detail::Await(
        strand_, ctx, deadline,
        [weak] {
          if (auto c = weak.lock()) c->CloseAsync();
        },
        std::move(op));
  }
  // Writes all of data.
  Result<void> WriteAll(std::string_view data, const Context* ctx, std::optional<TimePoint> deadline);

 private:
  Strand strand_;
  AnyStream stream_;
  beast::flat_buffer buffer_;
};

// The public Conn over a Connection: blocking reads and writes with deadlines; bytes read ahead come first.
class StreamConn final : public Conn {
 public:
  explicit StreamConn(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
  ~StreamConn() override;

  Result<std::size_t> Read(std::span<char> buffer) override;
  Result<std::size_t> Write(std::string_view data) override;
  Result<void> Close() override;
  std::string Network() const override { return c_->info().network; }
  std::string LocalAddr() const override { return c_->info().local_addr; }
  std::string RemoteAddr() const override { return c_->info().remote_addr; }
  std::optional<PeerCredentials> Peer() const override { return c_->info().peer; }
  const TLSState* TLS() const override { return c_->info().tls.get(); }
  void SetReadDeadline(std::optional<TimePoint> t) override;
  void SetWriteDeadline(std::optional<TimePoint> t) override;

  // Gives the connection up without closing it.
  std::shared_ptr<Connection> Release();

 private:
  std::shared_ptr<Connection> c_;
  std::mutex mu_;
  std::optional<TimePoint> read_deadline_;
  std::optional<TimePoint> write_deadline_;
  bool closed_ = false;
};

// c's transport with look, taking c's bytes read ahead along; c is left empty.
std::shared_ptr<Connection> TapConnection(const std::shared_ptr<Connection>& c, ConnLook look);

// The Connection behind conn: its own when conn is a StreamConn, else one that serves conn.
std::shared_ptr<Connection> ConnectionOf(std::unique_ptr<Conn> conn);

}  // namespace platform::http::detail
