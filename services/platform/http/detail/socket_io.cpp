#include "platform/http/detail/socket_io.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/concurrency/blocking.h"
#include "platform/format.h"
#include "platform/http/errors.h"

namespace platform::http::detail {

int PlainSocketOf(Connection& c) {
  if (c.stream().released()) return -1;
  return c.stream().impl().PlainSocket();
}

namespace {

error_code LastError() {
  return error_code(errno, asio::error::get_system_category());
}

// A new non-blocking socket connected to addr within ctx.
Result<std::unique_ptr<RawSocket>> ConnectTo(const Context& ctx, const sockaddr* addr, socklen_t len) {
  const int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(NetError(LastError()));
  auto raw = std::make_unique<RawSocket>(fd);
  if (addr->sa_family != AF_UNIX) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  // A connect that waits (not one to loopback, done by the time it is looked at) hands a network thread's
  // processor to another thread meanwhile.
  SocketOp op(fd, &ctx, std::nullopt, false, /*report_wait=*/true);
  if (const error_code ec = op.Connect(addr, len); ec || op.Aborted()) {
    Error err = op.ErrorOf(ec);
    if (ec && !op.Aborted() && ec.category() == asio::error::get_system_category()) {
      return Fail(Error::Make<SyscallError>("connect", ec.value(), std::move(err)));
    }
    return Fail(std::move(err));
  }
  return raw;
}

// The addresses of host and port: a literal address as it stands, a name resolved on the network threads.
Result<std::vector<asio::ip::tcp::endpoint>> Resolve(const Context& ctx, const std::string& host,
                                                     const std::string& port) {
  if (auto literal = LiteralEndpoint(host, port)) return std::vector{*literal};
  Strand strand = NewStrand();
  auto resolver = std::make_shared<asio::ip::tcp::resolver>(strand);
  auto found = std::make_shared<std::vector<asio::ip::tcp::endpoint>>();
  auto failure = std::make_shared<error_code>();
  auto r = Await(
      strand, &ctx, std::nullopt,
      [strand, resolver] { asio::post(strand, [resolver] { resolver->cancel(); }); },
      [resolver, found, failure, host, port](auto handler) {
        resolver->async_resolve(host, port,
                                [found, failure, handler = std::move(handler)](
                                    error_code ec, asio::ip::tcp::resolver::results_type results) mutable {
                                  for (const auto& r : results) found->push_back(r.endpoint());
                                  *failure = ec;
                                  handler(ec, 0);
                                });
      });
  if (!r) {
    // A failure of the lookup itself (not the caller's context ending) is a name-resolution error.
    if (Is(r.error(), ErrCanceled) || Is(r.error(), ErrDeadlineExceeded) || ctx.Err()) return Fail(r.error());
    return Fail(Error::Make<DNSError>(host, Sprintf("lookup %s: %s", host, failure->message())));
  }
  return std::move(*found);
}

}  // namespace

std::optional<asio::ip::tcp::endpoint> LiteralEndpoint(const std::string& host, const std::string& port) {
  error_code ec;
  const auto ip = asio::ip::make_address(host, ec);
  char* end = nullptr;
  const unsigned long number = std::strtoul(port.c_str(), &end, 10);
  if (ec || port.empty() || *end != '\0' || number > 65535) return std::nullopt;
  return asio::ip::tcp::endpoint(ip, static_cast<unsigned short>(number));
}

RawSocket::~RawSocket() {
  if (fd_ >= 0) ::close(fd_);
}

void RawSocket::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Result<std::shared_ptr<Connection>> RawSocket::ToConnection() {
  sockaddr_storage local{};
  socklen_t len = sizeof(local);
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return Fail(NetError(LastError()));
  Strand strand = LocalStrand();
  error_code ec;
  std::unique_ptr<StreamImpl> impl;
  if (local.ss_family == AF_UNIX) {
    asio::local::stream_protocol::socket s(strand);
    s.assign(asio::local::stream_protocol(), fd_, ec);
    if (!ec) impl = NewUnixStream(strand, std::move(s));
  } else {
    asio::ip::tcp::socket s(strand);
    s.assign(local.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd_, ec);
    if (!ec) impl = NewTcpStream(strand, std::move(s));
  }
  if (ec) return Fail(NetError(ec));
  fd_ = -1;
  auto c = std::make_shared<Connection>(strand, std::move(impl));
  const std::size_t ahead = buffer_.size();
  c->buffer().commit(asio::buffer_copy(c->buffer().prepare(ahead), buffer_.data()));
  buffer_.consume(ahead);
  return c;
}

Result<std::unique_ptr<RawSocket>> DialRaw(const Context& ctx, std::string_view network,
                                           std::string_view address) {
  if (auto err = ctx.Err()) return Fail(*err);
  if (network == "unix") {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (address.size() >= sizeof(addr.sun_path)) return Failf("dial unix %s: the path is too long", address);
    std::memcpy(addr.sun_path, address.data(), address.size());
    auto raw = ConnectTo(ctx, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    if (!raw) return Failf("dial unix %s: %w", address, raw.error());
    return raw;
  }
  if (network != "tcp") return Failf("dial %s: unknown network", network);
  auto [host, port] = PLATFORM_TRY(SplitHostPort(address));
  auto endpoints = Resolve(ctx, host, port);
  if (!endpoints) return Failf("dial tcp %s: %w", address, endpoints.error());
  if (endpoints->empty()) return Failf("dial tcp %s: no address", address);
  // The addresses in turn, as the network threads' dialer takes them.
  Error last = Error::New("no address");
  for (const auto& e : *endpoints) {
    auto raw = ConnectTo(ctx, e.data(), static_cast<socklen_t>(e.size()));
    if (raw) return raw;
    last = raw.error();
    if (ctx.Err()) break;
  }
  return Failf("dial tcp %s: %w", address, last);
}

// Shuts the socket down when the context ends while the operation runs; ended keeps it from doing so once
// the operation is over (the descriptor may be closed and its number reused then).
struct SocketOp::Abort {
  std::mutex mu;
  int fd = -1;
  bool ended = false;
  bool fired = false;
};

SocketOp::SocketOp(int fd, const Context* ctx, std::optional<TimePoint> deadline, bool wait_first,
                   bool report_wait)
    : fd_(fd), ctx_(ctx), deadline_(deadline), wait_first_(wait_first), report_wait_(report_wait) {
  // The context's end is watched from the first wait on: a call that does not wait needs no watch, but one
  // made after the context ended fails as a wait would.
  if (ctx_ != nullptr && ctx_->Err()) Arm();
}

SocketOp::~SocketOp() {
  if (!abort_) return;
  {
    std::lock_guard lock(abort_->mu);
    abort_->ended = true;
  }
  registration_.Reset();
}

void SocketOp::Arm() {
  if (ctx_ == nullptr || abort_) return;
  abort_ = std::make_shared<Abort>();
  abort_->fd = fd_;
  registration_ = ctx_->OnDone([abort = abort_] {
    std::lock_guard lock(abort->mu);
    if (abort->ended) return;
    abort->fired = true;
    ::shutdown(abort->fd, SHUT_RDWR);
  });
}

bool SocketOp::Wait(short events, error_code& ec) {
  Arm();
  // A network thread that waits here has its other connections served by another thread meanwhile, when
  // the operation says so (the client's calls do not: a hand-off for each would cost more than it gains).
  std::optional<BlockingSection> waiting;
  if (report_wait_) waiting.emplace();
  pollfd p{fd_, events, 0};
  for (;;) {
    timespec ts{};
    timespec* timeout = nullptr;
    if (deadline_) {
      const auto left = *deadline_ - Context::Clock::now();
      if (left <= Context::Clock::duration::zero()) {
        ec = asio::error::timed_out;
        return false;
      }
      const auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
      ts.tv_sec = s.count();
      ts.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(left - s).count();
      timeout = &ts;
    }
    const int r = ::ppoll(&p, 1, timeout, nullptr);
    if (r > 0) return true;  // ready, or an error or hang-up that the next call reports
    if (r < 0 && errno != EINTR) {
      ec = error_code(errno, asio::error::get_system_category());
      return false;
    }
  }
}

std::size_t SocketOp::ReadSome(asio::mutable_buffer b, error_code& ec) {
  ec = {};
  if (b.size() == 0) return 0;
  if (std::exchange(wait_first_, false) && !Wait(POLLIN, ec)) return 0;
  for (;;) {
    const ssize_t n = ::recv(fd_, b.data(), b.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      ec = asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = error_code(errno, asio::error::get_system_category());
      return 0;
    }
    if (!Wait(POLLIN, ec)) return 0;
  }
}

error_code SocketOp::Connect(const sockaddr* addr, socklen_t len) {
  error_code ec;
  for (;;) {
    if (::connect(fd_, addr, len) == 0) return ec;
    if (errno == EINTR) continue;
    // A Unix socket whose listener's backlog is full says EAGAIN: once it may take more, it is tried again.
    if (errno == EAGAIN && addr->sa_family == AF_UNIX) {
      if (!Wait(POLLOUT, ec)) return ec;
      continue;
    }
    if (errno != EINPROGRESS) return LastError();
    break;
  }
  pollfd p{fd_, POLLOUT, 0};
  if (::poll(&p, 1, 0) <= 0 && !Wait(POLLOUT, ec)) return ec;
  int err = 0;
  socklen_t err_len = sizeof(err);
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return LastError();
  return err == 0 ? error_code() : error_code(err, asio::error::get_system_category());
}

error_code SocketOp::WriteAll(std::span<iovec> pieces) {
  error_code ec;
  while (!pieces.empty()) {
    if (pieces.front().iov_len == 0) {
      pieces = pieces.subspan(1);
      continue;
    }
    msghdr msg{};
    msg.msg_iov = pieces.data();
    msg.msg_iovlen = pieces.size();
    const ssize_t n = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return error_code(errno, asio::error::get_system_category());
      if (!Wait(POLLOUT, ec)) return ec;
      continue;
    }
    auto sent = static_cast<std::size_t>(n);
    while (sent > 0) {
      iovec& first = pieces.front();
      const std::size_t k = std::min(sent, first.iov_len);
      first.iov_base = static_cast<char*>(first.iov_base) + k;
      first.iov_len -= k;
      sent -= k;
      if (first.iov_len == 0) pieces = pieces.subspan(1);
    }
  }
  return ec;
}

bool SocketOp::Aborted() const {
  if (!abort_) return false;
  std::lock_guard lock(abort_->mu);
  return abort_->fired;
}

Error SocketOp::ErrorOf(const error_code& ec) const {
  if (Aborted()) return ctx_->Err().value_or(ErrCanceled);
  return NetError(ec);
}

namespace {

// A connection's plain socket read and written on the calling threads, through a descriptor of its own: the
// connection's may be closed on its strand (and its number given to another socket) while a thread still
// waits here, so this one stays open until the object goes. Close shuts the socket down, which ends every
// wait on it, then closes the connection.
class directConn final : public Conn {
 public:
  directConn(std::shared_ptr<Connection> c, int fd) : c_(std::move(c)), fd_(fd) {}
  ~directConn() override {
    (void)Close();
    ::close(fd_);
  }

  Result<std::size_t> Read(std::span<char> buffer) override {
    if (closed_.load()) return Fail(ErrClosed);
    if (c_->buffer().size() > 0) return c_->TakeAhead(buffer);
    if (buffer.empty()) return 0;
    SocketOp op(fd_, nullptr, Deadline(read_deadline_), false, true);
    error_code ec;
    const std::size_t n = op.ReadSome(asio::buffer(buffer.data(), buffer.size()), ec);
    if (ec == asio::error::eof && !closed_.load()) return 0;
    if (ec) return Fail(ErrorOf(op, ec));
    c_->stream().impl().CountDirect(n, 0);
    return n;
  }

  Result<std::size_t> Write(std::string_view data) override {
    if (closed_.load()) return Fail(ErrClosed);
    SocketOp op(fd_, nullptr, Deadline(write_deadline_), false, true);
    iovec piece{const_cast<char*>(data.data()), data.size()};
    const error_code ec = op.WriteAll(std::span(&piece, 1));
    // What went out before a failure still counts.
    c_->stream().impl().CountDirect(0, data.size() - piece.iov_len);
    if (ec) return Fail(ErrorOf(op, ec));
    return data.size();
  }

  Result<void> Close() override {
    if (closed_.exchange(true)) return Fail(ErrClosed);
    ::shutdown(fd_, SHUT_RDWR);
    c_->CloseAsync();
    return {};
  }

  std::string Network() const override { return c_->info().network; }
  std::string LocalAddr() const override { return c_->info().local_addr; }
  std::string RemoteAddr() const override { return c_->info().remote_addr; }
  std::optional<PeerCredentials> Peer() const override { return c_->info().peer; }
  const TLSState* TLS() const override { return nullptr; }
  void SetReadDeadline(std::optional<TimePoint> t) override { Store(read_deadline_, t); }
  void SetWriteDeadline(std::optional<TimePoint> t) override { Store(write_deadline_, t); }

 private:
  // Deadlines as clock ticks, 0 for none: set from any thread, read at the start of each operation.
  static void Store(std::atomic<Clock::rep>& to, std::optional<TimePoint> t) {
    to.store(t ? std::max<Clock::rep>(t->time_since_epoch().count(), 1) : 0);
  }
  static std::optional<TimePoint> Deadline(const std::atomic<Clock::rep>& from) {
    const Clock::rep v = from.load();
    if (v == 0) return std::nullopt;
    return TimePoint(Clock::duration(v));
  }
  Error ErrorOf(const SocketOp& op, const error_code& ec) const {
    if (closed_.load()) return ErrClosed;
    return op.ErrorOf(ec);
  }

  std::shared_ptr<Connection> c_;
  const int fd_;
  std::atomic<bool> closed_{false};
  std::atomic<Clock::rep> read_deadline_{0};
  std::atomic<Clock::rep> write_deadline_{0};
};

}  // namespace

}  // namespace platform::http::detail

namespace platform::http {

std::unique_ptr<Conn> DirectConn(std::unique_ptr<Conn> conn) {
  auto* own = dynamic_cast<detail::StreamConn*>(conn.get());
  if (own == nullptr) return conn;
  auto c = own->Release();
  if (!c) return conn;
  const int socket = detail::PlainSocketOf(*c);
  const int fd = socket < 0 ? -1 : ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::make_unique<detail::StreamConn>(std::move(c));
  return std::make_unique<detail::directConn>(std::move(c), fd);
}

}  // namespace platform::http
