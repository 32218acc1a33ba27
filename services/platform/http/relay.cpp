#include "platform/http/relay.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include "platform/http/detail/stream.h"

namespace platform::http {

namespace {

using detail::Clock;
using detail::Connection;
using detail::error_code;
namespace asio = detail::asio;

constexpr std::size_t kFirstBuffer = 16 * 1024;

// One relay: both connections, one direction per connection read. A direction reads on its source's strand
// and writes on its sink's; the buffer passes between them with the work, never used by both at once.
class RelaySession final : public std::enable_shared_from_this<RelaySession> {
 public:
  RelaySession(std::shared_ptr<Connection> a, std::shared_ptr<Connection> b, RelayOptions options,
               std::function<void(RelayEnd)> done)
      : a_(std::move(a)),
        b_(std::move(b)),
        idle_(options.idle_timeout),
        timer_(a_->strand()),
        done_(std::move(done)) {
    max_ = std::max<std::size_t>(options.max_buffer, 1);
    for (auto& d : dirs_) d.buffer.resize(std::min(kFirstBuffer, max_));
    dirs_[0].from = a_.get();
    dirs_[0].to = b_.get();
    dirs_[1].from = b_.get();
    dirs_[1].to = a_.get();
  }

  void Start() {
    if (idle_ > Duration::zero())
      asio::post(a_->strand(), [self = shared_from_this()] { self->WatchIdle(); });
    for (int d = 0; d < 2; ++d) {
      asio::post(dirs_[d].from->strand(), [self = shared_from_this(), d] { self->Read(d); });
    }
  }

 private:
  struct Direction {
    Connection* from = nullptr;
    Connection* to = nullptr;
    std::vector<char> buffer;
    std::optional<Error> failure;
  };

  // On a's strand: the relay ends once neither direction has moved a byte for idle_.
  void WatchIdle() {
    if (open_.load() < 2) return;
    const auto due =
        Clock::time_point(Clock::duration(last_.load())) + std::chrono::duration_cast<Clock::duration>(idle_);
    if (Clock::now() >= due) {
      a_->CloseAsync();
      b_->CloseAsync();
      return;
    }
    timer_.expires_at(due);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->WatchIdle();
    });
  }

  // On from's strand.
  void Read(int d) {
    Direction& dir = dirs_[d];
    if (dir.from->buffer().size() > 0) {
      const std::size_t n = dir.from->TakeAhead(dir.buffer);
      return Write(d, n);
    }
    dir.from->stream().async_read_some(
        asio::buffer(dir.buffer.data(), dir.buffer.size()),
        asio::bind_executor(dir.from->strand(), [self = shared_from_this(), d](error_code ec, std::size_t n) {
          if (n > 0) return self->Write(d, n);
          if (ec && !detail::IsEndOfStream(ec)) return self->End(d, detail::NetError(ec));
          self->End(d, std::nullopt);
        }));
  }

  // On from's strand: n bytes of the buffer go out. What to's socket takes at once is written from here;
  // the rest goes out on to's strand.
  void Write(int d, std::size_t n) {
    Direction& dir = dirs_[d];
    if (idle_ > Duration::zero()) last_.store(Clock::now().time_since_epoch().count());
    const std::size_t sent = dir.to->stream().impl().TryWriteNow(std::string_view(dir.buffer.data(), n));
    if (sent == n) return Wrote(d, n);
    asio::dispatch(dir.to->strand(), [self = shared_from_this(), d, n, sent] {
      Direction& dir = self->dirs_[d];
      asio::async_write(dir.to->stream(), asio::buffer(dir.buffer.data() + sent, n - sent),
                        asio::bind_executor(dir.to->strand(), [self, d, n](error_code ec, std::size_t) {
                          if (ec) return self->End(d, detail::NetError(ec));
                          asio::dispatch(self->dirs_[d].from->strand(), [self, d, n] { self->Wrote(d, n); });
                        }));
    });
  }

  // On from's strand, the n bytes read last written: a read that filled the buffer asks for a larger one.
  void Wrote(int d, std::size_t n) {
    Direction& dir = dirs_[d];
    if (n == dir.buffer.size() && dir.buffer.size() < max_) {
      dir.buffer.resize(std::min(dir.buffer.size() * 2, max_));
    }
    Read(d);
  }

  // The first end closes both connections, which ends the other direction too.
  void End(int d, std::optional<Error> failure) {
    dirs_[d].failure = std::move(failure);
    a_->CloseAsync();
    b_->CloseAsync();
    if (open_.fetch_sub(1) != 1) return;
    if (idle_ > Duration::zero())
      asio::post(a_->strand(), [self = shared_from_this()] { self->timer_.cancel(); });
    if (done_) done_(RelayEnd{.to_b = std::move(dirs_[0].failure), .to_a = std::move(dirs_[1].failure)});
    done_ = nullptr;
  }

  std::shared_ptr<Connection> a_;
  std::shared_ptr<Connection> b_;
  std::size_t max_ = 0;
  Duration idle_;
  // When a direction last had bytes to pass on (a count of Clock ticks), and the idle watch, on a's strand.
  std::atomic<Clock::rep> last_{Clock::now().time_since_epoch().count()};
  asio::steady_timer timer_;
  std::array<Direction, 2> dirs_;
  std::atomic<int> open_{2};
  std::function<void(RelayEnd)> done_;
};

}  // namespace

void Relay(std::unique_ptr<Conn> a, std::unique_ptr<Conn> b, RelayOptions options,
           std::function<void(RelayEnd)> done) {
  auto session = std::make_shared<RelaySession>(detail::ConnectionOf(std::move(a)),
                                                detail::ConnectionOf(std::move(b)), options, std::move(done));
  session->Start();
}

}  // namespace platform::http
