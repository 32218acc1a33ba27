#include "platform/http/detail/socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/http/detail/tls.h"

namespace platform::http::detail {

int PlainSocketOf(Connection& c) {
  if (c.stream().released()) return -1;
  StreamImpl& impl = c.stream().impl();
  if (dynamic_cast<TlsStream*>(&impl) != nullptr) return -1;
  return impl.NativeHandle();
}

// Shuts the socket down when the context ends while the operation runs; ended keeps it from doing so once
// the operation is over (the descriptor may be closed and its number reused then).
struct SocketOp::Abort {
  std::mutex mu;
  int fd = -1;
  bool ended = false;
  bool fired = false;
};

SocketOp::SocketOp(int fd, const Context* ctx, std::optional<TimePoint> deadline, bool wait_first)
    : fd_(fd), ctx_(ctx), deadline_(deadline), wait_first_(wait_first) {
  if (ctx_ == nullptr) return;
  abort_ = std::make_shared<Abort>();
  abort_->fd = fd;
  registration_ = ctx_->OnDone([abort = abort_] {
    std::lock_guard lock(abort->mu);
    if (abort->ended) return;
    abort->fired = true;
    ::shutdown(abort->fd, SHUT_RDWR);
  });
}

SocketOp::~SocketOp() {
  if (!abort_) return;
  {
    std::lock_guard lock(abort_->mu);
    abort_->ended = true;
  }
  registration_.Reset();
}

bool SocketOp::Wait(short events, error_code& ec) {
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

Error SocketOp::ErrorOf(const error_code& ec) const {
  if (abort_) {
    std::lock_guard lock(abort_->mu);
    if (abort_->fired) return ctx_->Err().value_or(ErrCanceled);
  }
  return NetError(ec);
}

}  // namespace platform::http::detail
