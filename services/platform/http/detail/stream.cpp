#include "platform/http/detail/stream.h"

#include <atomic>

#include <openssl/ssl.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "platform/concurrency/blocking.h"
#include "platform/format.h"
#include "platform/http/errors.h"

namespace platform::http {

const Error& ErrTimeout = detail::Sentinel("i/o timeout");
const Error& ErrClosed = detail::Sentinel("use of closed network connection");
const Error& ErrConnectionRefused = detail::Sentinel("connection refused");

}  // namespace platform::http

namespace platform::http::detail {

namespace {

// The network side: one io_context per core the process may run on (its "processor"), each run by one thread
// at a time, so that a connection's work stays on one thread. Handlers run on these threads too, inline, with
// no hand-off. A thread whose handler waits (a blocking section, or a handler that runs long without
// returning) gives its processor up: a standby thread takes it over meanwhile, or a new one when none stands
// by; when the waiter comes back and its handler returns, one of the two stands by, to end when idle.
// The threads stop when the process exits, before OpenSSL's and the other libraries' clean-up, so that
// connections still closing then do not touch what is already gone; what is left undone then is left.
class Runtime final : public BlockingObserver {
 public:
  Runtime() {
    // OpenSSL registers its exit handler at its first use: make that happen before ours, which then runs
    // first.
    OPENSSL_init_ssl(0, nullptr);
    // The cores the process may run on (its affinity, not the machine's count), two to eight.
    cpu_set_t set;
    CPU_ZERO(&set);
    const unsigned cores = sched_getaffinity(0, sizeof(set), &set) == 0
                               ? static_cast<unsigned>(CPU_COUNT(&set))
                               : std::thread::hardware_concurrency();
    const unsigned n = std::clamp(cores, 2u, 8u);
    std::lock_guard lock(mu_);
    for (unsigned i = 0; i < n; ++i) {
      procs_.push_back(std::make_unique<Processor>());
      SpawnLocked(*procs_.back());
    }
    std::thread([this] { Monitor(); }).detach();
  }

  asio::io_context& First() { return procs_.front()->io; }
  // The processors in turn, for new connections.
  asio::io_context& Next() {
    return procs_[next_.fetch_add(1, std::memory_order_relaxed) % procs_.size()]->io;
  }

  // A handler's run on this network thread begins and ends; when it runs longer than kLongRun without
  // returning, this thread's processor goes to another one, as when it waits.
  // on_wait, when set, is called once should the handler wait or run long (from another thread for the
  // latter), never after EndInline has returned.
  void BeginInline(const WaitHook* on_wait) {
    Worker* w = self;
    if (w == nullptr) return;
    w->since.store(Now(), std::memory_order_relaxed);
    if (on_wait != nullptr) w->hook.store(on_wait);
    if (monitor_parked_.load(std::memory_order_relaxed)) WakeMonitor();
  }
  void EndInline() {
    Worker* w = self;
    if (w == nullptr) return;
    w->since.store(0, std::memory_order_relaxed);
    if (w->hook.exchange(nullptr) == nullptr) {
      // The monitor may be calling it: it sets hook_calls before it takes the hook.
      while (w->hook_calls.load() != 0) std::this_thread::yield();
    }
    Reacquire(*w);
  }

  // This network thread's processor; null on other threads.
  asio::io_context* Here() const {
    const Worker* w = self;
    return w == nullptr ? nullptr : &w->proc.load()->io;
  }
  bool Inline() const {
    const Worker* w = self;
    return w != nullptr && w->since.load(std::memory_order_relaxed) != 0;
  }

  void Enter() override {
    if (self != nullptr) Release(*self);
  }
  void Leave() override {
    Worker* w = self;
    if (w == nullptr) return;
    Reacquire(*w);
    if (w->since.load(std::memory_order_relaxed) != 0) w->since.store(Now(), std::memory_order_relaxed);
  }

  void Stop() {
    std::vector<std::thread> ended;
    {
      std::unique_lock lock(mu_);
      // Set before the processors stop, so that no thread leaving its loop for that takes itself for one
      // that ends while the process goes on.
      stopping_ = true;
      for (auto& p : procs_) p->io.stop();
      if (retired_.joinable()) ended.push_back(std::move(retired_));
      standby_cv_.notify_all();
      monitor_cv_.notify_all();
      // Threads inside a handler that waits are not waited for; exit from a network thread leaves that one.
      auto settled = [&] {
        return std::ranges::all_of(workers_, [](const auto& w) {
          return w.get() == self || w->finished || (!w->held && !w->standing);
        });
      };
      const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!settled() && std::chrono::steady_clock::now() < bound) {
        done_cv_.wait_for(lock, std::chrono::milliseconds(10));
      }
      for (auto& w : workers_) {
        if (w->finished) {
          ended.push_back(std::move(w->thread));
        } else {
          w->left = true;
          w->thread.detach();
        }
      }
    }
    // Joined, so that their thread-local clean-up is over before the libraries' own.
    for (auto& t : ended) t.join();
  }

 private:
  struct Processor {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    // The threads running it now: one, but for a moment when a waiting one comes back.
    std::atomic<int> active{0};
  };
  struct Worker {
    // The processor it runs or ran last.
    std::atomic<Processor*> proc{nullptr};
    // When its handler started running (or came back from waiting); 0 outside a handler.
    std::atomic<std::int64_t> since{0};
    // It counts among the threads running its processor.
    std::atomic<bool> held{true};
    // What to call when its handler waits; hook_calls counts callers that may hold it.
    std::atomic<const WaitHook*> hook{nullptr};
    std::atomic<int> hook_calls{0};
    // Under mu_: its thread, whether it stands by, whether it has left its loop while stopping, whether Stop
    // has left it running.
    std::thread thread;
    bool standing = false;
    bool finished = false;
    bool left = false;
  };
  static constexpr std::int64_t kLongRun = 10'000'000;  // ns
  static constexpr auto kIdleEnd = std::chrono::seconds(30);

  static std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  void SpawnLocked(Processor& p) {
    p.active.fetch_add(1);
    auto w = std::make_shared<Worker>();
    w->proc = &p;
    workers_.push_back(w);
    w->thread = std::thread([this, w] { Loop(w); });
  }

  // w's thread gives its processor up: a standby thread or a new one runs it meanwhile.
  void Release(Worker& w) {
    w.hook_calls.fetch_add(1);
    if (const WaitHook* h = w.hook.exchange(nullptr)) h->fn(h->arg);
    w.hook_calls.fetch_sub(1);
    if (!w.held.exchange(false)) return;
    Processor& p = *w.proc;
    if (p.active.fetch_sub(1) > 1) return;
    std::lock_guard lock(mu_);
    if (stopping_) return;
    if (standby_ > wanted_.size()) {
      wanted_.push_back(&p);
      standby_cv_.notify_one();
    } else {
      SpawnLocked(p);
    }
  }
  void Reacquire(Worker& w) {
    if (!w.held.exchange(true)) w.proc.load()->active.fetch_add(1);
  }

  // A handler that throws loses its own operation, never the thread and the connections it serves.
  void Loop(std::shared_ptr<Worker> w) {
    self = w.get();
    SetThreadBlockingObserver(this);
    for (;;) {
      // The monitor may have given the processor away just as this thread's handler returned.
      if (!w->held.load(std::memory_order_relaxed)) Reacquire(*w);
      if (w->proc.load()->active.load(std::memory_order_relaxed) > 1 && !StandBy(*w)) break;
      asio::io_context& io = w->proc.load()->io;
      if (io.stopped()) break;
      try {
        io.run_one();
      } catch (...) {
      }
    }
    w->held = false;
    std::unique_lock lock(mu_);
    if (stopping_) {
      // Ending now would run its thread-local clean-up (OpenSSL's among it) while the libraries clean up or
      // after: a thread that Stop has left waits for the process to end instead.
      if (w->left) done_cv_.wait(lock, [] { return false; });
      w->finished = true;  // Stop joins it
      done_cv_.notify_all();
      return;
    }
    // Each thread that ends joins the one that ended before it, and Stop the last: none is still ending
    // (running its thread-local clean-up) when the libraries clean up at exit.
    std::thread before = std::exchange(retired_, std::move(w->thread));
    std::erase(workers_, w);
    lock.unlock();
    if (before.joinable()) before.join();
  }

  // Leaves the processor to the other thread running it; waits until a processor wants this thread (true)
  // or it has been idle long enough to end (false).
  bool StandBy(Worker& w) {
    Processor& p = *w.proc;
    // What this thread's last handler deferred went to the processor's queue without waking anyone: a
    // wake-up makes the other thread run it.
    asio::post(p.io, [] {});
    std::unique_lock lock(mu_);
    int n = p.active.load();
    do {
      if (n <= 1) return true;  // the other one has given it up meanwhile
    } while (!p.active.compare_exchange_weak(n, n - 1));
    w.held = false;
    ++standby_;
    w.standing = true;
    const bool wanted = standby_cv_.wait_for(lock, kIdleEnd, [&] { return !wanted_.empty() || stopping_; });
    --standby_;
    if (stopping_) return false;  // still standing by for Stop, which waits for it to end
    w.standing = false;
    if (!wanted) return false;
    w.proc = wanted_.front();
    wanted_.pop_front();
    w.held = true;
    w.proc.load()->active.fetch_add(1);
    return true;
  }

  // Takes the processor of a thread whose handler has run for long: it may wait in a way nobody reported.
  void Monitor() {
    std::unique_lock lock(mu_);
    int quiet = 0;
    while (!stopping_) {
      if (quiet > 100) {
        monitor_parked_ = true;
        monitor_cv_.wait(lock, [&] { return !monitor_parked_ || stopping_; });
        quiet = 0;
        continue;
      }
      monitor_cv_.wait_for(lock, std::chrono::nanoseconds(kLongRun));
      const std::int64_t now = Now();
      bool busy = false;
      std::vector<std::shared_ptr<Worker>> late;
      for (auto& w : workers_) {
        const std::int64_t since = w->since.load(std::memory_order_relaxed);
        if (since == 0) continue;
        busy = true;
        if (now - since >= kLongRun && w->held.load()) late.push_back(w);
      }
      quiet = busy ? 0 : quiet + 1;
      lock.unlock();
      for (auto& w : late) Release(*w);
      lock.lock();
    }
  }
  void WakeMonitor() {
    std::lock_guard lock(mu_);
    monitor_parked_ = false;
    monitor_cv_.notify_one();
  }

  static inline thread_local Worker* self = nullptr;

  std::vector<std::unique_ptr<Processor>> procs_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> monitor_parked_{false};
  std::mutex mu_;
  std::condition_variable standby_cv_;
  std::condition_variable monitor_cv_;
  std::condition_variable done_cv_;
  std::vector<std::shared_ptr<Worker>> workers_;
  // The thread that ended last while the process went on, until the next one or Stop joins it.
  std::thread retired_;
  // Processors that lost their thread, for the standby threads to take.
  std::deque<Processor*> wanted_;
  std::size_t standby_ = 0;
  bool stopping_ = false;
};

Runtime* TheRuntime() {
  static Runtime* runtime = [] {
    auto* r = new Runtime();  // never destroyed: objects of the program may refer to it until the end
    std::atexit([] { TheRuntime()->Stop(); });
    return r;
  }();
  return runtime;
}

// Threads that may block: one per task in flight, kept a while when idle.
class BlockingThreads {
 public:
  void Run(std::move_only_function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
      if (queue_.size() > idle_) {
        std::thread([this] { Loop(); }).detach();
        return;
      }
    }
    cv_.notify_one();  // outside the lock: the thread woken does not wait for it
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      const bool got = cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !queue_.empty(); });
      --idle_;
      if (!got) return;
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        fn();
      } catch (...) {
        // The task's own business; the thread goes on serving others.
      }
      fn = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> queue_;
  std::size_t idle_ = 0;
};

template <class Endpoint>
std::string EndpointText(const Endpoint& e) {
  if constexpr (std::is_same_v<Endpoint, asio::ip::tcp::endpoint>) {
    return JoinHostPort(e.address().to_string(), std::to_string(e.port()));
  } else {
    return std::string(e.path());
  }
}

// The socket runs on the bare io_context and every completion is bound to the connection's strand: Asio then
// dispatches it to the strand directly, with none of the type-erased executors (and their allocations) that
// a socket on the strand costs each operation.
template <class Socket>
Socket OnLoop(const Strand& strand, Socket socket) {
  if (socket.get_executor().template target<asio::io_context::executor_type>() != nullptr ||
      !socket.is_open())
    return socket;
  error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  const auto fd = socket.release(ec);
  Socket out(strand.get_inner_executor());
  if (!ec) out.assign(protocol, fd, ec);
  return out;
}

template <class Socket>
class SocketStream final : public StreamImpl {
 public:
  SocketStream(Strand strand, Socket socket)
      : strand_(std::move(strand)), socket_(OnLoop(strand_, std::move(socket))) {
    error_code ec;
    if constexpr (std::is_same_v<Socket, asio::ip::tcp::socket>) {
      info_.network = "tcp";
      socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    } else {
      info_.network = "unix";
      struct ucred cred {};
      socklen_t len = sizeof(cred);
      if (::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
        info_.peer = PeerCredentials{cred.pid, cred.uid, cred.gid};
      }
    }
    auto local = socket_.local_endpoint(ec);
    if (!ec) info_.local_addr = EndpointText(local);
    auto remote = socket_.remote_endpoint(ec);
    if (!ec) info_.remote_addr = EndpointText(remote);
    if constexpr (!std::is_same_v<Socket, asio::ip::tcp::socket>) {
      // An unnamed client socket has no path; name the peer by its process.
      if (info_.remote_addr.empty() && info_.peer) info_.remote_addr = Sprintf("@%d", info_.peer->pid);
    }
  }

  void AsyncReadSome(asio::mutable_buffer b, IoHandler h) override {
    socket_.async_read_some(b, Bound(std::move(h)));
  }
  void AsyncWriteSome(asio::const_buffer b, IoHandler h) override {
    socket_.async_write_some(b, Bound(std::move(h)));
  }
  // The reactor may report a socket readable that has nothing to read (a readiness event already used by a
  // read): such a report is not passed on, so that a read after the wait never blocks.
  void AsyncWaitReadable(WaitHandler h) override {
    wait_cancelled_ = false;
    WaitReadable(std::move(h));
  }
  void CancelWait() override {
    wait_cancelled_ = true;
    wait_signal_.emit(asio::cancellation_type::all);
  }
  void Close() override {
    std::lock_guard lock(close_mu_);
    error_code ec;
    socket_.shutdown(Socket::shutdown_both, ec);
    socket_.close(ec);
  }
  // The lock keeps the descriptor from being closed (and its number given to another socket) meanwhile.
  std::size_t TryWriteNow(std::string_view data) override {
    std::lock_guard lock(close_mu_);
    if (!socket_.is_open()) return 0;
    const ssize_t n = ::send(socket_.native_handle(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  const ConnInfo& Info() const override { return info_; }
  int NativeHandle() override { return socket_.is_open() ? socket_.native_handle() : -1; }
  int PlainSocket() override { return NativeHandle(); }
  void AsyncShutdown(WaitHandler h) override {
    error_code ec;
    socket_.shutdown(Socket::shutdown_send, ec);
    if (ec) return asio::post(strand_, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
    Drain(std::make_shared<std::array<char, 4096>>(), std::move(h));
  }

 private:
  // h on the connection's strand, with the cancellation slot it carries.
  auto Bound(IoHandler h) {
    auto slot = h.get_cancellation_slot();
    return asio::bind_cancellation_slot(
        slot, asio::bind_executor(strand_, [h = std::move(h)](error_code ec, std::size_t n) mutable {
          std::move(h)(ec, n);
        }));
  }

  void WaitReadable(WaitHandler h) {
    socket_.async_wait(Socket::wait_read,
                       asio::bind_cancellation_slot(
                           wait_signal_.slot(),
                           asio::bind_executor(strand_, [this, h = std::move(h)](error_code ec) mutable {
                             if (!ec && wait_cancelled_) ec = asio::error::operation_aborted;
                             if (!ec && !Readable()) return WaitReadable(std::move(h));
                             std::move(h)(ec);
                           })));
  }

  // Bytes or the end of the stream wait to be read.
  bool Readable() {
    char c;
    const ssize_t n = ::recv(socket_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }

  void Drain(std::shared_ptr<std::array<char, 4096>> scratch, WaitHandler h) {
    auto* buf = scratch.get();
    socket_.async_read_some(
        asio::buffer(*buf),
        asio::bind_executor(strand_, [this, scratch = std::move(scratch), h = std::move(h)](
                                         error_code ec, std::size_t) mutable {
          if (ec) return std::move(h)(ec == asio::error::eof ? error_code() : ec);
          Drain(std::move(scratch), std::move(h));
        }));
  }

  Strand strand_;
  Socket socket_;
  ConnInfo info_;
  asio::cancellation_signal wait_signal_;
  bool wait_cancelled_ = false;
  std::mutex close_mu_;
};

error_code ToErrorCode(const Result<std::size_t>& r, bool reading) {
  if (!r) {
    if (Is(r.error(), ErrTimeout)) return asio::error::timed_out;
    if (Is(r.error(), ErrClosed)) return asio::error::operation_aborted;
    return asio::error::connection_reset;
  }
  if (reading && *r == 0) return asio::error::eof;
  return {};
}

class ConnStream final : public StreamImpl {
 public:
  ConnStream(Strand strand, std::unique_ptr<Conn> conn)
      : strand_(std::move(strand)), conn_(std::move(conn)), ahead_(std::make_shared<Ahead>()) {
    ahead_->pollable = dynamic_cast<PollableConn*>(conn_.get());
    info_.network = conn_->Network();
    info_.local_addr = conn_->LocalAddr();
    info_.remote_addr = conn_->RemoteAddr();
    info_.peer = conn_->Peer();
    if (const TLSState* tls = conn_->TLS()) info_.tls = std::make_shared<TLSState>(*tls);
  }

  void AsyncReadSome(asio::mutable_buffer b, IoHandler h) override {
    if (b.size() == 0)
      return asio::post(strand_, [h = std::move(h)]() mutable { std::move(h)(error_code(), 0); });
    if (ahead_->reading || ahead_->pollable) {
      ahead_->read_buffer = b;
      ahead_->read.swap(h);
      if (ahead_->pollable) Poll(conn_, ahead_, strand_);
      return;
    }
    if (!ahead_->bytes.empty() || ahead_->ec) return ahead_->Serve(strand_, b, std::move(h));
    RunBlocking([conn = conn_, strand = strand_, b, h = std::move(h)]() mutable {
      auto r = conn->Read(std::span(static_cast<char*>(b.data()), b.size()));
      const error_code ec = ToErrorCode(r, true);
      const std::size_t n = r ? *r : 0;
      asio::post(strand, [h = std::move(h), ec, n]() mutable { std::move(h)(ec, n); });
    });
  }
  void AsyncWriteSome(asio::const_buffer b, IoHandler h) override {
    if (ahead_->pollable) {
      if (auto r =
              ahead_->pollable->TryWrite(std::string_view(static_cast<const char*>(b.data()), b.size()))) {
        const error_code ec = ToErrorCode(*r, false);
        const std::size_t n = *r ? **r : 0;
        return asio::post(strand_, [h = std::move(h), ec, n]() mutable { std::move(h)(ec, n); });
      }
    }
    RunBlocking([conn = conn_, strand = strand_, b, h = std::move(h)]() mutable {
      auto r = conn->Write(std::string_view(static_cast<const char*>(b.data()), b.size()));
      const error_code ec = ToErrorCode(r, false);
      const std::size_t n = r ? *r : 0;
      asio::post(strand, [h = std::move(h), ec, n]() mutable { std::move(h)(ec, n); });
    });
  }
  // A caller's Conn cannot be watched without reading: the wait reads ahead on a blocking thread and ends
  // with what it got (bytes, or the end of the stream), kept for the reads that follow. A cancelled wait
  // leaves that read running; the next read takes its result.
  void AsyncWaitReadable(WaitHandler h) override {
    if (!ahead_->bytes.empty() || ahead_->ec) {
      return asio::post(strand_, [h = std::move(h)]() mutable { std::move(h)(error_code()); });
    }
    // Boost 1.81's move assignment of a completion handler recurses without end: swap instead.
    h.swap(ahead_->wait);
    if (ahead_->pollable) return Poll(conn_, ahead_, strand_);
    if (ahead_->reading) return;
    ahead_->reading = true;
    RunBlocking([conn = conn_, strand = strand_, ahead = ahead_]() mutable {
      auto got = std::make_shared<std::string>(kReadAhead, '\0');
      auto r = conn->Read(std::span(got->data(), got->size()));
      const error_code ec = ToErrorCode(r, true);
      got->resize(r ? *r : 0);
      asio::post(strand, [strand, ahead, got, ec] { ahead->Arrived(strand, *got, ec); });
    });
  }
  void CancelWait() override {
    if (ahead_->wait) {
      asio::post(strand_,
                 [h = std::move(ahead_->wait)]() mutable { std::move(h)(asio::error::operation_aborted); });
      ahead_->wait = nullptr;
    }
  }
  // A caller's Close may block (a tunnel channel hands its close to the tunnel's writer): it runs off the
  // network thread, which would otherwise stall every connection it serves.
  void Close() override {
    CancelWait();
    RunBlocking([conn = conn_] { (void)conn->Close(); });
  }
  void AsyncShutdown(WaitHandler h) override {
    asio::post(strand_, [h = std::move(h)]() mutable { std::move(h)(error_code()); });
  }
  const ConnInfo& Info() const override { return info_; }

 private:
  static constexpr std::size_t kReadAhead = 16 * 1024;

  // What a readiness wait read ahead, and the read that waits for it; on the strand.
  struct Ahead {
    PollableConn* pollable = nullptr;  // the connection's, when it has it
    bool reading = false;
    std::string bytes;
    error_code ec;
    WaitHandler wait;
    IoHandler read;
    asio::mutable_buffer read_buffer;

    void Arrived(const Strand& strand, const std::string& got, error_code e) {
      reading = false;
      bytes.append(got);
      if (got.empty()) ec = e;
      if (read) {
        IoHandler h;
        h.swap(read);
        Serve(strand, read_buffer, std::move(h));
      }
      if (wait) {
        WaitHandler h;
        h.swap(wait);
        std::move(h)(error_code());
      }
    }
    // A read from what is kept: bytes first, then the end that followed them.
    void Serve(const Strand& strand, asio::mutable_buffer b, IoHandler h) {
      std::size_t n = 0;
      error_code e;
      if (!bytes.empty()) {
        n = asio::buffer_copy(b, asio::buffer(bytes));
        bytes.erase(0, n);
      } else {
        e = ec;
      }
      asio::post(strand, [h = std::move(h), e, n]() mutable { std::move(h)(e, n); });
    }
  };

  // A connection that reads without waiting: the read or the readiness wait that waits completes on the
  // strand once the connection says it can, with no blocking thread. The connection's callback holds
  // neither it nor this stream.
  static void Poll(const std::shared_ptr<Conn>& conn, const std::shared_ptr<Ahead>& ahead,
                   const Strand& strand) {
    if (ahead->read) {
      auto r = ahead->pollable->TryRead(
          std::span(static_cast<char*>(ahead->read_buffer.data()), ahead->read_buffer.size()));
      if (r) {
        const error_code ec = ToErrorCode(*r, true);
        const std::size_t n = *r ? **r : 0;
        IoHandler h;
        h.swap(ahead->read);
        asio::post(strand, [h = std::move(h), ec, n]() mutable { std::move(h)(ec, n); });
      }
    }
    if (!ahead->read && !ahead->wait) return;
    ahead->pollable->NotifyReadable(
        [weak_conn = std::weak_ptr<Conn>(conn), weak = std::weak_ptr<Ahead>(ahead), strand] {
          asio::post(strand, [weak_conn, weak, strand] {
            auto conn = weak_conn.lock();
            auto ahead = weak.lock();
            if (!conn || !ahead) return;
            if (ahead->wait && !ahead->read) {
              WaitHandler h;
              h.swap(ahead->wait);
              return std::move(h)(error_code());
            }
            Poll(conn, ahead, strand);
          });
        });
  }

  Strand strand_;
  std::shared_ptr<Conn> conn_;
  ConnInfo info_;
  std::shared_ptr<Ahead> ahead_;
};

// Another transport with another look: counts what passes through it and its end for the tap.
class TapStream final : public StreamImpl {
 public:
  TapStream(Strand strand, std::unique_ptr<StreamImpl> inner, ConnLook look)
      : strand_(std::move(strand)),
        inner_(std::move(inner)),
        tap_(std::move(look.tap)),
        info_(inner_->Info()) {
    if (!look.network.empty()) info_.network = std::move(look.network);
    if (!look.remote_addr.empty()) info_.remote_addr = std::move(look.remote_addr);
  }
  ~TapStream() override { Closed(); }

  void AsyncReadSome(asio::mutable_buffer b, IoHandler h) override {
    inner_->AsyncReadSome(b, Counted(std::move(h), &ConnTap::Read));
  }
  void AsyncWriteSome(asio::const_buffer b, IoHandler h) override {
    inner_->AsyncWriteSome(b, Counted(std::move(h), &ConnTap::Written));
  }
  void AsyncWaitReadable(WaitHandler h) override { inner_->AsyncWaitReadable(std::move(h)); }
  void CancelWait() override { inner_->CancelWait(); }
  void Close() override {
    inner_->Close();
    Closed();
  }
  void AsyncShutdown(WaitHandler h) override { inner_->AsyncShutdown(std::move(h)); }
  const ConnInfo& Info() const override { return info_; }
  int NativeHandle() override { return inner_->NativeHandle(); }
  int PlainSocket() override { return inner_->PlainSocket(); }
  std::size_t TryWriteNow(std::string_view data) override {
    const std::size_t n = inner_->TryWriteNow(data);
    if (n > 0 && tap_) tap_->Written(n);
    return n;
  }
  void CountDirect(std::size_t read, std::size_t written) override {
    if (tap_ && read > 0) tap_->Read(read);
    if (tap_ && written > 0) tap_->Written(written);
    inner_->CountDirect(read, written);
  }

 private:
  // h, on the strand with its cancellation slot, after the tap has counted the bytes.
  IoHandler Counted(IoHandler h, void (ConnTap::*count)(std::size_t)) {
    if (!tap_) return h;
    auto slot = h.get_cancellation_slot();
    return IoHandler(asio::bind_cancellation_slot(
        slot, asio::bind_executor(
                  strand_, [tap = tap_, count, h = std::move(h)](error_code ec, std::size_t n) mutable {
                    if (n > 0) ((*tap).*count)(n);
                    std::move(h)(ec, n);
                  })));
  }
  void Closed() {
    if (tap_ && !closed_.exchange(true)) tap_->Closed();
  }

  Strand strand_;
  std::unique_ptr<StreamImpl> inner_;
  std::shared_ptr<ConnTap> tap_;
  ConnInfo info_;
  std::atomic<bool> closed_{false};
};

}  // namespace

asio::io_context& IO() {
  return TheRuntime()->First();
}

Strand NewStrand() {
  return asio::make_strand(TheRuntime()->Next());
}

InlineRun::InlineRun(const WaitHook* on_wait) {
  TheRuntime()->BeginInline(on_wait);
}

InlineRun::~InlineRun() {
  TheRuntime()->EndInline();
}

Strand LocalStrand() {
  if (asio::io_context* here = TheRuntime()->Here()) return asio::make_strand(*here);
  return NewStrand();
}

bool InInlineRun() {
  return TheRuntime()->Inline();
}

void RunBlocking(std::move_only_function<void()> fn) {
  static BlockingThreads* threads = new BlockingThreads();  // lives as long as the process
  threads->Run(std::move(fn));
}

std::unique_ptr<StreamImpl> NewTcpStream(const Strand& strand, asio::ip::tcp::socket socket) {
  return std::make_unique<SocketStream<asio::ip::tcp::socket>>(strand, std::move(socket));
}

std::unique_ptr<StreamImpl> NewUnixStream(const Strand& strand, asio::local::stream_protocol::socket socket) {
  return std::make_unique<SocketStream<asio::local::stream_protocol::socket>>(strand, std::move(socket));
}

std::unique_ptr<StreamImpl> NewConnStream(const Strand& strand, std::unique_ptr<Conn> conn) {
  return std::make_unique<ConnStream>(strand, std::move(conn));
}

std::unique_ptr<StreamImpl> NewTapStream(const Strand& strand, std::unique_ptr<StreamImpl> inner,
                                         ConnLook look) {
  return std::make_unique<TapStream>(strand, std::move(inner), std::move(look));
}

void teardown(beast::role_type, AnyStream& stream, error_code& ec) {
  stream.impl().Close();
  ec = {};
}

bool IsEndOfStream(const error_code& ec) {
  return ec == asio::error::eof || ec == ssl::error::stream_truncated;
}

Error NetError(const error_code& ec) {
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return ErrClosed;
  if (ec == asio::error::timed_out) return ErrTimeout;
  if (ec == asio::error::eof) return ErrUnexpectedEOF;
  if (ec == asio::error::connection_refused) return Error::Wrap(ec.message(), ErrConnectionRefused);
  return Errorf("%s", ec.message());
}

Result<std::size_t> WaitFor(const std::shared_ptr<AwaitState>& st, const Context* ctx,
                            std::optional<TimePoint> deadline, std::function<void()> abort) {
  DoneRegistration reg;
  if (ctx != nullptr) {
    reg = ctx->OnDone([st, abort] {
      {
        std::lock_guard lock(st->mu);
        if (st->done || st->aborted_by != 0) return;
        st->aborted_by = 1;
      }
      abort();
    });
  }
  BlockingSection waiting;
  std::unique_lock lock(st->mu);
  if (deadline) {
    if (!st->cv.wait_until(lock, *deadline, [&] { return st->done; })) {
      if (st->aborted_by == 0) {
        st->aborted_by = 2;
        lock.unlock();
        abort();
        lock.lock();
      }
    }
  }
  st->cv.wait(lock, [&] { return st->done; });
  const int aborted_by = st->aborted_by;
  const error_code ec = st->ec;
  const std::size_t n = st->n;
  lock.unlock();
  reg.Reset();
  if (aborted_by == 1) return Fail(ctx->Err().value_or(ErrCanceled));
  if (aborted_by == 2) return Fail(ErrTimeout);
  if (ec) return Fail(NetError(ec));
  return n;
}

void Connection::CloseGracefullyAsync(Duration bound) {
  asio::post(strand_, [self = shared_from_this(), bound] {
    if (self->stream_.released()) return;
    auto timer = std::make_shared<asio::steady_timer>(self->strand_);
    timer->expires_after(std::chrono::duration_cast<Clock::duration>(bound));
    timer->async_wait([self, timer](error_code ec) {
      if (!ec) self->CloseNow();
    });
    self->stream_.impl().AsyncShutdown([self, timer](error_code) {
      timer->cancel();
      self->CloseNow();
    });
  });
}

void Connection::CloseAsync() {
  asio::post(strand_, [self = shared_from_this()] { self->CloseNow(); });
}

Result<void> Connection::WriteAll(std::string_view data, const Context* ctx,
                                  std::optional<TimePoint> deadline) {
  if (data.empty()) return {};
  PLATFORM_TRY(Await(ctx, deadline, [this, data](auto handler) {
    asio::async_write(stream_, asio::buffer(data.data(), data.size()), std::move(handler));
  }));
  return {};
}

StreamConn::~StreamConn() {
  if (c_) (void)Close();
}

std::shared_ptr<Connection> StreamConn::Release() {
  std::lock_guard lock(mu_);
  closed_ = true;
  return std::move(c_);
}

Result<std::size_t> StreamConn::Read(std::span<char> buffer) {
  std::optional<TimePoint> deadline;
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail(ErrClosed);
    deadline = read_deadline_;
  }
  if (c_->buffer().size() > 0) return c_->TakeAhead(buffer);
  if (buffer.empty()) return 0;
  if (deadline && *deadline <= TimePoint::clock::now()) return Fail(ErrTimeout);
  return c_->Await(nullptr, deadline, [this, buffer](auto handler) {
    c_->stream().async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                 [handler = std::move(handler)](error_code ec, std::size_t n) mutable {
                                   if (IsEndOfStream(ec)) ec = {};
                                   handler(ec, n);
                                 });
  });
}

Result<std::size_t> StreamConn::Write(std::string_view data) {
  std::optional<TimePoint> deadline;
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail(ErrClosed);
    deadline = write_deadline_;
  }
  if (deadline && *deadline <= TimePoint::clock::now()) return Fail(ErrTimeout);
  // The only writer: a socket takes what it can from this thread, the network thread sends the rest.
  const std::size_t sent = c_->stream().released() ? 0 : c_->stream().impl().TryWriteNow(data);
  PLATFORM_TRY(c_->WriteAll(data.substr(sent), nullptr, deadline));
  return data.size();
}

Result<void> StreamConn::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail(ErrClosed);
    closed_ = true;
  }
  c_->CloseAsync();
  return {};
}

void StreamConn::SetReadDeadline(std::optional<TimePoint> t) {
  std::lock_guard lock(mu_);
  read_deadline_ = t;
}

void StreamConn::SetWriteDeadline(std::optional<TimePoint> t) {
  std::lock_guard lock(mu_);
  write_deadline_ = t;
}

std::shared_ptr<Connection> ConnectionOf(std::unique_ptr<Conn> conn) {
  if (auto* own = dynamic_cast<StreamConn*>(conn.get())) return own->Release();
  Strand strand = NewStrand();
  return std::make_shared<Connection>(strand, NewConnStream(strand, std::move(conn)));
}

std::shared_ptr<Connection> TapConnection(const std::shared_ptr<Connection>& c, ConnLook look) {
  auto tapped = std::make_shared<Connection>(
      c->strand(), NewTapStream(c->strand(), c->stream().Release(), std::move(look)));
  if (const std::size_t n = c->buffer().size(); n > 0) {
    tapped->buffer().commit(asio::buffer_copy(tapped->buffer().prepare(n), c->buffer().data()));
    c->buffer().clear();
  }
  return tapped;
}

}  // namespace platform::http::detail
