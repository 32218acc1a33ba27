// Connections and listeners: the byte streams that the HTTP server serves and the HTTP client dials.
//
// A Conn is a blocking, two-way byte stream (a TCP or Unix socket, a TLS session, or any stream a caller
// makes, such as a tunnel channel). One reader and one writer may use it at once from two threads; Close
// unblocks both. Connections made here are backed by the program's network threads; a Conn of the
// caller's own is served and dialled as well.
#pragma once

#include <sys/types.h>
#include <chrono>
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
#include "platform/hostport.h"
#include "platform/io.h"

namespace platform::http {

// "i/o timeout": a read or write deadline passed.
extern const Error& ErrTimeout;
// "use of closed network connection".
extern const Error& ErrClosed;
// "connection refused": the peer refused a connection; dial errors wrap it.
extern const Error& ErrConnectionRefused;

using TimePoint = Context::Clock::time_point;

// The peer of a local (Unix domain) socket, from the kernel.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The state of an established TLS session.
struct TLSState {
  std::uint16_t version = 0;  // 0x0303 for TLS 1.2, 0x0304 for TLS 1.3
  std::string cipher_suite;   // OpenSSL's name of the suite
  std::string server_name;    // SNI sent (client side) or received (server side)
  std::string negotiated_protocol;
  bool resumed = false;  // an earlier session was resumed
  // The certificates the peer presented, leaf first, DER encoded, as sent.
  std::vector<std::string> peer_certificates;
  // The chain that verification built, DER encoded, from the peer's leaf to the trust anchor (included);
  // empty when the chain was not verified. A client's resumed session reports the chain of the connection
  // that made it; a server's resumed session reports none.
  std::vector<std::string> verified_chain;
  // Whether the peer's chain verified against the trusted authorities (false when verification was off or
  // the peer sent no certificate).
  bool verified = false;
};

class Conn : public io::Reader, public io::Writer, public io::Closer {
 public:
  // "tcp", "unix", or the network of a caller's own connection.
  virtual std::string Network() const = 0;
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
  // The peer's credentials on a local socket.
  virtual std::optional<PeerCredentials> Peer() const { return std::nullopt; }
  // The TLS session, when the connection is one.
  virtual const TLSState* TLS() const { return nullptr; }
  // Deadlines for later reads and writes; std::nullopt removes them. A passed deadline fails the operation
  // with ErrTimeout.
  virtual void SetDeadline(std::optional<TimePoint> t) {
    SetReadDeadline(t);
    SetWriteDeadline(t);
  }
  virtual void SetReadDeadline(std::optional<TimePoint> t) = 0;
  virtual void SetWriteDeadline(std::optional<TimePoint> t) = 0;
};

// What a Conn of the caller's own may offer besides: reads and writes that never wait, so that the server
// and the client serve it on their network threads instead of handing each read and write to a thread that
// may block. Deadlines are the server's and the client's business then.
class PollableConn {
 public:
  virtual ~PollableConn() = default;
  // A read that does not wait: std::nullopt when it would (bytes, the end or an error otherwise).
  virtual std::optional<Result<std::size_t>> TryRead(std::span<char> buffer) = 0;
  // A write that does not wait: std::nullopt, with nothing written, when it would.
  virtual std::optional<Result<std::size_t>> TryWrite(std::string_view data) = 0;
  // Calls fn once, from any thread and with no lock of the connection held, when a TryRead would not wait
  // (at once when that holds already); a later call replaces an fn not yet called.
  virtual void NotifyReadable(std::function<void()> fn) = 0;
};

// A connection that passes every operation to the connection it wraps; wrappers override what they add.
class WrappedConn : public Conn {
 public:
  explicit WrappedConn(std::unique_ptr<Conn> inner) : inner_(std::move(inner)) {}
  Result<std::size_t> Read(std::span<char> buffer) override { return inner_->Read(buffer); }
  Result<std::size_t> Write(std::string_view data) override { return inner_->Write(data); }
  Result<void> Close() override { return inner_->Close(); }
  std::string Network() const override { return inner_->Network(); }
  std::string LocalAddr() const override { return inner_->LocalAddr(); }
  std::string RemoteAddr() const override { return inner_->RemoteAddr(); }
  std::optional<PeerCredentials> Peer() const override { return inner_->Peer(); }
  const TLSState* TLS() const override { return inner_->TLS(); }
  void SetDeadline(std::optional<TimePoint> t) override { inner_->SetDeadline(t); }
  void SetReadDeadline(std::optional<TimePoint> t) override { inner_->SetReadDeadline(t); }
  void SetWriteDeadline(std::optional<TimePoint> t) override { inner_->SetWriteDeadline(t); }

 protected:
  std::unique_ptr<Conn> inner_;
};

// What a wrapper counts on a connection that stays on the network threads' own transport: the bytes read
// and written, and its end. Called from any thread.
class ConnTap {
 public:
  virtual ~ConnTap() = default;
  virtual void Read(std::size_t n) = 0;
  virtual void Written(std::size_t n) = 0;
  // Once: when the connection is closed or dropped.
  virtual void Closed() = 0;
};

// Another look of a connection: an empty text keeps the connection's own; no tap counts nothing.
struct ConnLook {
  std::string network;
  std::string remote_addr;
  std::shared_ptr<ConnTap> tap;
};

// conn with look. A connection made here keeps its transport: the server and the client go on serving it
// from the network threads (a socket's readiness watch included), where a WrappedConn's reads and writes
// would each take a blocking thread. A caller's own connection is wrapped as a WrappedConn would be.
std::unique_ptr<Conn> TapConn(std::unique_ptr<Conn> conn, ConnLook look);

// conn read and written by the threads that call Read and Write themselves. A plain socket made here
// (dialled, accepted or taken over from the server, a tap's look kept) then has no network thread between
// those threads and the socket, which spares two thread hand-offs per operation on a connection that threads
// of its own serve for its whole life (a tunnel's reader and writer). A passed deadline fails the operation
// with ErrTimeout and leaves the connection open. Any other connection comes back as it is.
std::unique_ptr<Conn> DirectConn(std::unique_ptr<Conn> conn);

class Listener {
 public:
  virtual ~Listener() = default;
  // Blocks until a connection arrives; fails with ErrClosed once the listener is closed.
  virtual Result<std::unique_ptr<Conn>> Accept() = 0;
  virtual Result<void> Close() = 0;
  // The bound address: "host:port" for TCP, the socket path for Unix sockets.
  virtual std::string Addr() const = 0;
  virtual std::string Network() const = 0;
};

// What a tapping listener does with each accepted connection (its look) and with a failed accept.
struct ListenerTap {
  std::function<ConnLook()> accepted;
  std::function<void(const Error&)> failed;
};

// inner with the look of tap on every accepted connection. Over a listener made here (TCP, Unix, TLS) the
// result still accepts on the network threads and leaves TLS handshakes to the server.
std::unique_ptr<Listener> TapListener(std::unique_ptr<Listener> inner, ListenerTap tap);

// Makes a connection to address on network ("tcp" with "host:port", "unix" with a socket path), giving up
// when ctx ends.
using DialFunc = std::function<Result<std::unique_ptr<Conn>>(const Context& ctx, std::string_view network,
                                                             std::string_view address)>;

// The plain dialer of the package.
Result<std::unique_ptr<Conn>> Dial(const Context& ctx, std::string_view network, std::string_view address);

// Listens on "host:port" (an empty host: every address; port 0: one the system picks). Accepted
// connections send TCP keep-alive probes after keep_alive of silence (zero: none).
Result<std::unique_ptr<Listener>> ListenTCP(std::string_view address,
                                            Duration keep_alive = std::chrono::seconds(15));

struct UnixListenOptions {
  // File mode of the socket (0 leaves the process's umask). uid/gid -1 leave the owner.
  mode_t mode = 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

// Listens on a Unix domain socket at path; a stale socket file left behind (nobody accepts on it) is removed
// first, a live one fails with "address already in use". The file is removed when the listener closes.
Result<std::unique_ptr<Listener>> ListenUnix(std::string_view path, const UnixListenOptions& options = {});

// The address helpers of platform/hostport.h, as the HTTP layer has always named them.
using platform::JoinHostPort;
using platform::SplitHostPort;

}  // namespace platform::http
