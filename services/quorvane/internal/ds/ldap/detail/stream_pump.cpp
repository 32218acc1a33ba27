#include "quorvane/internal/ds/ldap/detail/stream_pump.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/format.h"

namespace quorvane::ds::ldap::detail {

using namespace std::chrono_literals;

namespace {
// How long closing waits for libldap's last bytes to reach the stream before it cuts the stream.
constexpr auto kDrainWait = 1s;
constexpr std::size_t kChunk = 16 * 1024;
}  // namespace

platform::Result<std::unique_ptr<StreamPump>> StreamPump::Start(std::unique_ptr<DuplexStream> stream, int* ldap_fd) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    (void)stream->Close();
    return platform::Failf("socketpair: %s", std::strerror(errno));
  }
  std::unique_ptr<StreamPump> pump(new StreamPump(std::move(stream), pair[1]));
  pump->up_ = std::thread([p = pump.get()] { p->Upstream(); });
  pump->down_ = std::thread([p = pump.get()] { p->Downstream(); });
  *ldap_fd = pair[0];
  return pump;
}

StreamPump::StreamPump(std::unique_ptr<DuplexStream> stream, int fd) : stream_(std::move(stream)), fd_(fd) {}

StreamPump::~StreamPump() {
  {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kDrainWait, [this] { return upstream_done_; });
  }
  CloseStream();
  ::shutdown(fd_, SHUT_RDWR);  // ends an upstream read that libldap's end never closed
  up_.join();
  down_.join();
  ::close(fd_);
}

void StreamPump::CloseStream() {
  {
    std::lock_guard lock(mu_);
    if (stream_closed_) return;
    stream_closed_ = true;
  }
  (void)stream_->Close();
}

void StreamPump::Upstream() {
  std::array<char, kChunk> buf;
  while (true) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view rest(buf.data(), static_cast<std::size_t>(n));
    bool failed = false;
    while (!rest.empty()) {
      auto written = stream_->Write(rest);
      if (!written || *written == 0) {
        failed = true;
        break;
      }
      rest.remove_prefix(*written);
    }
    if (failed) break;
  }
  {
    std::lock_guard lock(mu_);
    upstream_done_ = true;
  }
  cv_.notify_all();
  // libldap is gone (or the stream broke): nothing more goes either way.
  CloseStream();
}

void StreamPump::Downstream() {
  std::array<char, kChunk> buf;
  while (true) {
    auto n = stream_->Read(buf);
    if (!n || *n == 0) break;
    std::size_t off = 0;
    while (off < *n) {
      const ssize_t w = ::send(fd_, buf.data() + off, *n - off, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        off = 0;
        break;
      }
      off += static_cast<std::size_t>(w);
    }
    if (off == 0) break;
  }
  // The server's side ended: libldap reads end-of-stream and reports the connection down.
  ::shutdown(fd_, SHUT_WR);
}

}  // namespace quorvane::ds::ldap::detail
