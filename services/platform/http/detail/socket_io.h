// Private: the client's reads and writes of a plain socket, done on the calling thread.
//
// A request sent by one thread and answered to it needs no network thread: the thread writes the socket and
// waits for the answer with poll(2) itself, which spares two thread hand-offs per operation. Only the
// connection's one user at the time does this; the descriptor stays open while it does, since only that user
// closes the connection.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/http/detail/stream.h"

namespace platform::http::detail {

// The socket under c when the bytes on it are the connection's own (no TLS or other layer between); -1
// otherwise.
int PlainSocketOf(Connection& c);

// A plain socket of the client's own, which the network threads do not watch: the thread using it reads and
// writes it with SocketOps, and nothing wakes elsewhere when bytes arrive on it.
class RawSocket {
 public:
  explicit RawSocket(int fd) : fd_(fd) {}
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  int fd() const { return fd_; }
  // The bytes read ahead of what was consumed.
  beast::flat_buffer& buffer() { return buffer_; }
  // Ends both directions at once, which ends a wait on the socket; the descriptor is closed with the object.
  void Shutdown();
  // Hands the socket and the bytes read ahead to a connection of the network threads (for streams both
  // ways and other protocols), on the calling network thread's processor when there is one; this object holds
  // nothing afterwards.
  Result<std::shared_ptr<Connection>> ToConnection();

 private:
  int fd_;
  beast::flat_buffer buffer_;
};

// The address of a literal IP address and port number; nullopt for a name (or a service name as port).
std::optional<asio::ip::tcp::endpoint> LiteralEndpoint(const std::string& host, const std::string& port);

// Connects to address ("host:port" for "tcp", a socket path for "unix") within ctx; a name is resolved on
// the network threads, the connection is a RawSocket.
Result<std::unique_ptr<RawSocket>> DialRaw(const Context& ctx, std::string_view network,
                                           std::string_view address);

// One blocking operation on a socket, bounded by a deadline and by ctx: when ctx ends during it, the socket
// is shut down, which ends any wait on it (the connection is of no further use) and the operation reports
// ctx's error. A SyncReadStream for Beast's blocking parsers.
class SocketOp {
 public:
  // wait_first: the first read waits before it reads (for an answer that cannot be there yet).
  // report_wait: a wait is a BlockingSection.
  SocketOp(int fd, const Context* ctx, std::optional<TimePoint> deadline, bool wait_first = false,
           bool report_wait = false);
  ~SocketOp();
  SocketOp(const SocketOp&) = delete;
  SocketOp& operator=(const SocketOp&) = delete;

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    return ReadSome(FirstBuffer<asio::mutable_buffer>(buffers), ec);
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    return ReadSomeOrThrow(*this, buffers);
  }

  std::size_t ReadSome(asio::mutable_buffer b, error_code& ec);
  // Connects the socket, a non-blocking one, to addr.
  error_code Connect(const sockaddr* addr, socklen_t len);
  // Writes all of pieces, in as few system calls as the socket takes them; pieces is used up.
  error_code WriteAll(std::span<iovec> pieces);

  // Whether ctx ended the operation.
  bool Aborted() const;
  // The error of a failed operation: ctx's when it ended it, ErrTimeout past the deadline, else ec's.
  Error ErrorOf(const error_code& ec) const;

 private:
  struct Abort;
  // From here on the context's end shuts the socket down, which ends a wait on it.
  void Arm();
  // Waits until fd is ready for events, or the deadline passes.
  bool Wait(short events, error_code& ec);

  int fd_;
  const Context* ctx_;
  std::optional<TimePoint> deadline_;
  bool wait_first_;
  bool report_wait_;
  std::shared_ptr<Abort> abort_;
  DoneRegistration registration_;
};

}  // namespace platform::http::detail
