#include "platform/http/conn.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/concurrency/blocking.h"
#include "platform/format.h"
#include "platform/http/detail/listener.h"
#include "platform/http/detail/socket_io.h"
#include "platform/http/errors.h"

namespace platform::http {

namespace asio = boost::asio;
using detail::Connection;
using detail::error_code;
using detail::Strand;

namespace detail {

Result<std::shared_ptr<Connection>> AcceptBlocking(NativeListener& l) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    error_code ec;
    std::shared_ptr<Connection> conn;
  };
  auto st = std::make_shared<State>();
  l.AsyncAccept([st](error_code ec, std::shared_ptr<Connection> c) {
    std::lock_guard lock(st->mu);
    st->ec = ec;
    st->conn = std::move(c);
    st->done = true;
    st->cv.notify_all();
  });
  BlockingSection waiting;
  std::unique_lock lock(st->mu);
  st->cv.wait(lock, [&] { return st->done; });
  if (st->ec) return Fail(NetError(st->ec));
  return std::move(st->conn);
}

}  // namespace detail

namespace {

template <class Protocol>
class SocketListener final : public Listener, public detail::NativeListener {
 public:
  using Acceptor = typename Protocol::acceptor;

  struct State {
    Strand strand = detail::NewStrand();
    Acceptor acceptor{strand};
    Duration keep_alive{0};
  };

  SocketListener(std::shared_ptr<State> st, std::string addr, std::string unlink_path)
      : st_(std::move(st)), addr_(std::move(addr)), unlink_path_(std::move(unlink_path)) {}
  ~SocketListener() override { (void)Close(); }

  void AsyncAccept(detail::AcceptHandler h) override {
    asio::post(st_->strand, [st = st_, h = std::move(h)]() mutable {
      Strand strand = detail::NewStrand();
      st->acceptor.async_accept(
          strand.get_inner_executor(),
          [st, strand, h = std::move(h)](error_code ec, typename Protocol::socket s) mutable {
            if (ec) return h(ec, nullptr);
            if constexpr (std::is_same_v<Protocol, asio::ip::tcp>) {
              if (st->keep_alive > Duration::zero()) SetKeepAlive(s, st->keep_alive);
              h({}, std::make_shared<Connection>(strand, detail::NewTcpStream(strand, std::move(s))));
            } else {
              h({}, std::make_shared<Connection>(strand, detail::NewUnixStream(strand, std::move(s))));
            }
          });
    });
  }

  Result<std::unique_ptr<Conn>> Accept() override {
    auto c = PLATFORM_TRY(detail::AcceptBlocking(*this));
    return std::unique_ptr<Conn>(std::make_unique<detail::StreamConn>(std::move(c)));
  }

  Result<void> Close() override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return Fail(ErrClosed);
      closed_ = true;
    }
    // Wait for the acceptor to close so that the address is free when Close returns.
    auto r = detail::Await(
        st_->strand, nullptr, std::nullopt, [] {},
        [st = st_](auto handler) {
          error_code ec;
          st->acceptor.close(ec);
          handler(error_code(), 0);
        });
    if (!unlink_path_.empty()) ::unlink(unlink_path_.c_str());
    if (!r) return Fail(r.error());
    return {};
  }

  std::string Addr() const override { return addr_; }
  std::string Network() const override { return std::is_same_v<Protocol, asio::ip::tcp> ? "tcp" : "unix"; }

 private:
  static void SetKeepAlive(asio::ip::tcp::socket& s, Duration period) {
    error_code ec;
    s.set_option(asio::socket_base::keep_alive(true), ec);
    const int secs = static_cast<int>(
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(period).count()));
    ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof(secs));
    ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof(secs));
  }

  std::shared_ptr<State> st_;
  std::string addr_;
  std::string unlink_path_;
  std::mutex mu_;
  bool closed_ = false;
};

// A caller's connection with another look, counted by its tap.
class TappedConn final : public WrappedConn {
 public:
  TappedConn(std::unique_ptr<Conn> inner, ConnLook look)
      : WrappedConn(std::move(inner)), look_(std::move(look)) {}
  ~TappedConn() override { Closed(); }

  Result<std::size_t> Read(std::span<char> buffer) override {
    auto n = inner_->Read(buffer);
    if (n && *n > 0 && look_.tap) look_.tap->Read(*n);
    return n;
  }
  Result<std::size_t> Write(std::string_view data) override {
    auto n = inner_->Write(data);
    if (n && *n > 0 && look_.tap) look_.tap->Written(*n);
    return n;
  }
  Result<void> Close() override {
    Closed();
    return inner_->Close();
  }
  std::string Network() const override { return look_.network.empty() ? inner_->Network() : look_.network; }
  std::string RemoteAddr() const override {
    return look_.remote_addr.empty() ? inner_->RemoteAddr() : look_.remote_addr;
  }

 private:
  void Closed() {
    if (look_.tap && !closed_.exchange(true)) look_.tap->Closed();
  }

  ConnLook look_;
  std::atomic<bool> closed_{false};
};

class TappedListener final : public Listener, public detail::NativeListener {
 public:
  TappedListener(std::unique_ptr<Listener> inner, ListenerTap tap)
      : inner_(std::move(inner)),
        native_(dynamic_cast<detail::NativeListener*>(inner_.get())),
        tap_(std::move(tap)) {}

  Result<std::unique_ptr<Conn>> Accept() override {
    auto c = inner_->Accept();
    if (!c) {
      if (tap_.failed) tap_.failed(c.error());
      return c;
    }
    return TapConn(std::move(*c), Look());
  }
  void AsyncAccept(detail::AcceptHandler h) override {
    if (native_ == nullptr) {
      // A caller's listener: accept on a blocking thread.
      detail::RunBlocking([this, h = std::move(h)]() mutable {
        auto c = Accept();
        if (!c) return h(asio::error::operation_aborted, nullptr);
        h({}, detail::ConnectionOf(std::move(*c)));
      });
      return;
    }
    native_->AsyncAccept([this, h = std::move(h)](error_code ec, std::shared_ptr<Connection> c) mutable {
      if (ec) {
        if (tap_.failed) tap_.failed(detail::NetError(ec));
        return h(ec, nullptr);
      }
      h({}, detail::TapConnection(c, Look()));
    });
  }
  std::shared_ptr<detail::ServerTLS> TLSSettings() const override {
    return native_ != nullptr ? native_->TLSSettings() : nullptr;
  }
  Result<void> Close() override { return inner_->Close(); }
  std::string Addr() const override { return inner_->Addr(); }
  std::string Network() const override { return inner_->Network(); }

 private:
  ConnLook Look() const { return tap_.accepted ? tap_.accepted() : ConnLook{}; }

  std::unique_ptr<Listener> inner_;
  detail::NativeListener* native_;
  ListenerTap tap_;
};

std::string ErrText(const error_code& ec) {
  return ec.message();
}

}  // namespace

Result<std::unique_ptr<Listener>> ListenTCP(std::string_view address, Duration keep_alive) {
  auto [host, port] = PLATFORM_TRY(SplitHostPort(address));
  unsigned long port_number = 0;
  if (!port.empty()) {
    char* end = nullptr;
    port_number = std::strtoul(port.c_str(), &end, 10);
    if (*end != '\0' || port_number > 65535) return Failf("listen tcp %s: invalid port", address);
  }
  asio::ip::address ip = asio::ip::address_v6::any();
  if (!host.empty()) {
    error_code ec;
    ip = asio::ip::make_address(host, ec);
    if (ec) {
      asio::ip::tcp::resolver resolver(detail::IO());
      auto results = resolver.resolve(host, port, ec);
      if (ec || results.empty()) return Failf("listen tcp %s: %s", address, ec ? ErrText(ec) : "no address");
      ip = results.begin()->endpoint().address();
    }
  }
  using L = SocketListener<asio::ip::tcp>;
  auto st = std::make_shared<L::State>();
  st->keep_alive = keep_alive;
  const asio::ip::tcp::endpoint endpoint(ip, static_cast<unsigned short>(port_number));
  error_code ec;
  st->acceptor.open(endpoint.protocol(), ec);
  if (!ec && ip.is_v6() && ip.is_unspecified()) st->acceptor.set_option(asio::ip::v6_only(false), ec);
  if (!ec) st->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) st->acceptor.bind(endpoint, ec);
  if (!ec) st->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Failf("listen tcp %s: %s", address, ErrText(ec));
  const auto bound = st->acceptor.local_endpoint(ec);
  std::string addr = JoinHostPort(bound.address().to_string(), std::to_string(bound.port()));
  return std::unique_ptr<Listener>(std::make_unique<L>(std::move(st), std::move(addr), ""));
}

Result<std::unique_ptr<Listener>> ListenUnix(std::string_view path_text, const UnixListenOptions& options) {
  const std::string path(path_text);
  using Local = asio::local::stream_protocol;
  error_code ec;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return Failf("listen unix %s: file exists and is not a socket", path);
    // A socket file nobody accepts on is left from an earlier run.
    Local::socket probe(detail::IO());
    probe.connect(Local::endpoint(path), ec);
    if (!ec) return Failf("listen unix %s: address already in use", path);
    ::unlink(path.c_str());
  }
  using L = SocketListener<Local>;
  auto st = std::make_shared<L::State>();
  // With a mode or an owner to set, the socket is made under a temporary name and renamed into place once
  // they are set, so that nobody reaches it with the umask's rights in between.
  const bool restrict =
      options.mode != 0 || options.uid != static_cast<uid_t>(-1) || options.gid != static_cast<gid_t>(-1);
  static std::atomic<unsigned> counter{0};
  const std::string bound = restrict ? Sprintf("%s.%d.%d.tmp", path, ::getpid(), ++counter) : path;
  ec = {};
  st->acceptor.open(Local(), ec);
  if (!ec) st->acceptor.bind(Local::endpoint(bound), ec);
  if (!ec) st->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Failf("listen unix %s: %s", path, ErrText(ec));
  const auto fail = [&](const char* what) {
    const int err = errno;
    ::unlink(bound.c_str());
    return Failf("listen unix %s: %s: %s", path, what, std::strerror(err));
  };
  if (options.mode != 0 && ::chmod(bound.c_str(), options.mode) != 0) return fail("chmod");
  if ((options.uid != static_cast<uid_t>(-1) || options.gid != static_cast<gid_t>(-1)) &&
      ::chown(bound.c_str(), options.uid, options.gid) != 0) {
    return fail("chown");
  }
  if (restrict && ::rename(bound.c_str(), path.c_str()) != 0) return fail("rename");
  return std::unique_ptr<Listener>(std::make_unique<L>(std::move(st), path, path));
}

std::unique_ptr<Conn> TapConn(std::unique_ptr<Conn> conn, ConnLook look) {
  if (conn == nullptr) return nullptr;
  if (auto* own = dynamic_cast<detail::StreamConn*>(conn.get())) {
    return std::make_unique<detail::StreamConn>(detail::TapConnection(own->Release(), std::move(look)));
  }
  return std::make_unique<TappedConn>(std::move(conn), std::move(look));
}

std::unique_ptr<Listener> TapListener(std::unique_ptr<Listener> inner, ListenerTap tap) {
  if (inner == nullptr) return nullptr;
  return std::make_unique<TappedListener>(std::move(inner), std::move(tap));
}

Result<std::unique_ptr<Conn>> Dial(const Context& ctx, std::string_view network, std::string_view address) {
  if (auto err = ctx.Err()) return Fail(*err);
  Strand strand = detail::NewStrand();
  if (network == "unix") {
    auto socket = std::make_shared<asio::local::stream_protocol::socket>(strand);
    auto r = detail::Await(
        strand, &ctx, std::nullopt,
        [strand, socket] {
          asio::post(strand, [socket] {
            error_code ec;
            socket->close(ec);
          });
        },
        [socket, path = std::string(address)](auto handler) {
          socket->async_connect(asio::local::stream_protocol::endpoint(path),
                                [handler = std::move(handler)](error_code ec) mutable { handler(ec, 0); });
        });
    if (!r) return Failf("dial unix %s: %w", address, r.error());
    auto c = std::make_shared<Connection>(strand, detail::NewUnixStream(strand, std::move(*socket)));
    return std::unique_ptr<Conn>(std::make_unique<detail::StreamConn>(std::move(c)));
  }
  if (network != "tcp" && network != "tcp4" && network != "tcp6")
    return Failf("dial %s: unknown network", network);
  auto [host, port] = PLATFORM_TRY(SplitHostPort(address));
  // A literal address needs no lookup: the calling thread connects the socket itself, with no round through
  // the resolver's and the network threads.
  if (detail::LiteralEndpoint(host, port)) {
    auto raw = detail::DialRaw(ctx, "tcp", address);
    if (!raw) return Fail(std::move(raw).error());
    auto c = (*raw)->ToConnection();
    if (!c) return Failf("dial tcp %s: %w", address, c.error());
    return std::unique_ptr<Conn>(std::make_unique<detail::StreamConn>(std::move(*c)));
  }
  struct Op {
    asio::ip::tcp::resolver resolver;
    asio::ip::tcp::socket socket;
    // The failure as the system gave it, for the kind of the error (guarded: a cancelled wait may return
    // before the handler runs).
    std::mutex mu;
    std::optional<Error> kind;
    explicit Op(const Strand& s) : resolver(s), socket(s) {}
    void Failed(Error e) {
      std::lock_guard lock(mu);
      kind = std::move(e);
    }
  };
  auto op = std::make_shared<Op>(strand);
  auto r = detail::Await(
      strand, &ctx, std::nullopt,
      [strand, op] {
        asio::post(strand, [op] {
          error_code ec;
          op->resolver.cancel();
          op->socket.close(ec);
        });
      },
      [op, host = host, port = port](auto handler) {
        op->resolver.async_resolve(
            host, port,
            [op, host, handler = std::move(handler)](error_code ec,
                                                     asio::ip::tcp::resolver::results_type results) mutable {
              if (ec) {
                if (ec != asio::error::operation_aborted) {
                  op->Failed(Error::Make<DNSError>(host, Sprintf("lookup %s: %s", host, ec.message())));
                }
                return handler(ec, 0);
              }
              asio::async_connect(
                  op->socket, results,
                  [op, handler = std::move(handler)](error_code ec, const asio::ip::tcp::endpoint&) mutable {
                    if (ec && ec.category() == boost::system::system_category() &&
                        ec != asio::error::operation_aborted) {
                      op->Failed(Error::Make<SyscallError>("connect", ec.value(), detail::NetError(ec)));
                    }
                    handler(ec, 0);
                  });
            });
      });
  if (!r) {
    std::lock_guard lock(op->mu);
    if (op->kind && !Is(r.error(), ErrCanceled) && !Is(r.error(), ErrDeadlineExceeded)) {
      return Failf("dial tcp %s: %w", address, *op->kind);
    }
    return Failf("dial tcp %s: %w", address, r.error());
  }
  auto c = std::make_shared<Connection>(strand, detail::NewTcpStream(strand, std::move(op->socket)));
  return std::unique_ptr<Conn>(std::make_unique<detail::StreamConn>(std::move(c)));
}

}  // namespace platform::http
