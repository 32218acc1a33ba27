#include "platform/http/server.h"

#include <malloc.h>
#include <sys/resource.h>

#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "platform/format.h"
#include "platform/http/detail/listener.h"
#include "platform/http/detail/tls.h"
#include "platform/text.h"

namespace platform::http {

const Error& ErrServerClosed = detail::Sentinel("http: Server closed");
const Error& ErrHijacked = detail::Sentinel("http: connection has been hijacked");
const Error& ErrNotHijackable = detail::Sentinel("http: response writer cannot hand over its connection");

namespace {

using namespace detail;

const Error& ErrBodyNotAllowed =
    detail::Sentinel("http: request method or response status code does not allow body");
const Error& ErrContentLength = detail::Sentinel("http: wrote more than the declared Content-Length");
const Error& ErrBodyAfterHandler = detail::Sentinel("http: invalid Read on closed Body");
const Error& ErrRefused = detail::Sentinel("http: request refused, its answer already sent");

constexpr std::size_t kWriteBuffer = 4096;
// Room for a read beyond what the parser holds.
constexpr std::size_t kReadAhead = 64 * 1024;
constexpr int kDefaultMaxHandlers = 128;
// A deferred exchange older than this watches for its client going away.
constexpr auto kWatchAfter = std::chrono::milliseconds(10);
// The first room for a body read before its handler runs; it grows with what comes.
constexpr std::size_t kBodyRoom = 16 * 1024;

// The pace of one request body: a credit of waiting time, the grace at first, that every byte received adds
// 1/rate to, up to the grace again, and that waiting for bytes spends. A burst buys no more than the grace:
// over any stretch of waiting the body brings at least rate bytes for each second beyond the grace.
class BodyPace {
 public:
  BodyPace() = default;
  BodyPace(Duration grace, std::int64_t rate)
      : grace_(std::chrono::duration_cast<Clock::duration>(grace)), credit_(grace_), rate_(rate) {}
  // The latest end of a wait that starts now; none without a minimum rate.
  std::optional<TimePoint> Deadline(TimePoint now) const {
    if (rate_ <= 0) return std::nullopt;
    return now + credit_;
  }
  // A wait from `from` until now brought n bytes.
  void Waited(TimePoint from, std::size_t n) {
    if (rate_ <= 0) return;
    const auto earned = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(n) / static_cast<double>(rate_)));
    credit_ = std::min(grace_, credit_ - (Clock::now() - from) + earned);
  }

 private:
  Clock::duration grace_{0};
  Clock::duration credit_{0};
  std::int64_t rate_ = 0;
};

// A request whose body is an HTML form.
bool IsForm(const Request& r) {
  const std::string type = r.header.Get("Content-Type");
  const std::string_view media = std::string_view(type).substr(0, type.find(';'));
  return EqualFold(text::TrimSpace(media), "application/x-www-form-urlencoded");
}

// The sooner of two deadlines, either possibly none.
std::optional<TimePoint> Sooner(std::optional<TimePoint> a, std::optional<TimePoint> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// "Mon, 02 Jan 2006 15:04:05 GMT", made once a second per thread.
const std::string& HTTPDate() {
  thread_local std::time_t last = 0;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = buf;
    last = now;
  }
  return text;
}

// extra: further header lines, each ending in CRLF.
std::string SimpleResponse(int status, std::string_view extra = {}) {
  const std::string text = Sprintf("%d %s", status, StatusText(status));
  return Sprintf(
      "HTTP/1.1 %s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %d\r\n%sConnection: "
      "close\r\n\r\n%s",
      text, text.size(), extra, text);
}

// When a body finds no room in the budget: the budget frees up as bodies end, within seconds.
constexpr std::string_view kBodyRetryAfter = "Retry-After: 1\r\n";

// The parser refused what the client sent (not a short or cut read).
bool IsMalformed(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::partial_message;
}

// Longest field name or value a request may carry; a longer one is answered 431. Beast's own fields and the
// websocket handshake hold no more.
constexpr std::size_t kMaxFieldBytes = 65533;

// The request parser: builds the Request's head directly and hands body bytes to the buffer set by SetOut.
// Refuses what could let a request be read two ways: a Transfer-Encoding that does not end in chunked, a
// second Host and a second Authorization.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  explicit RequestParser(std::int64_t max_header_bytes)
      : trailer_room_(max_header_bytes), header_span_(max_header_bytes) {
    header_limit(static_cast<std::uint32_t>(std::min<std::int64_t>(max_header_bytes, UINT32_MAX)));
    body_limit(boost::none);
  }

  Request& request() { return req_; }
  bool has_host() const { return has_host_; }
  // Where the next body bytes go; got() counts those stored there.
  void SetOut(std::span<char> out) {
    out_ = out;
    got_ = 0;
  }
  std::size_t got() const { return got_; }

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int version,
                       error_code&) override {
    req_.method.assign(method.data(), method.size());
    req_.request_uri.assign(target.data(), target.size());
    req_.proto_major = version / 10;
    req_.proto_minor = version % 10;
  }
  void on_response_impl(int, beast::string_view, int, error_code& ec) override {
    ec = bhttp::error::bad_version;
  }

  void on_field_impl(bhttp::field f, beast::string_view name, beast::string_view value,
                     error_code& ec) override {
    if (name.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
      ec = bhttp::error::header_limit;
      return;
    }
    // A folded value (obsolete line folding, RFC 9112 section 5.2) is one that Beast joined in a buffer of
    // its own: every other value lies in the header block just after its name.
    const char* after_name = name.data() + name.size();
    if (!value.empty() && (value.data() < after_name || value.data() - after_name > header_span_)) {
      ec = bhttp::error::bad_value;
      return;
    }
    if (header_done_) {
      // Trailers are not kept; their size is bounded as the header block's is.
      trailer_room_ -= static_cast<std::int64_t>(name.size() + value.size() + 4);
      if (trailer_room_ < 0) ec = bhttp::error::header_limit;
      return;
    }
    if (f == bhttp::field::host) {
      // Two Host fields, or one with a list, name two targets (RFC 9112 section 3.2).
      if (has_host_ || std::string_view(value.data(), value.size()).find(',') != std::string_view::npos) {
        ec = bhttp::error::bad_value;
        return;
      }
      req_.host.assign(value.data(), value.size());
      has_host_ = true;
      return;
    }
    if (f == bhttp::field::transfer_encoding) transfer_encoding_ = true;
    if (f == bhttp::field::authorization && ++authorizations_ > 1) {
      ec = bhttp::error::bad_value;
      return;
    }
    req_.header.Add(std::string_view(name.data(), name.size()), std::string(value.data(), value.size()));
  }

  void on_header_impl(error_code& ec) override {
    header_done_ = true;
    // Any other transfer coding leaves the body's end unknown (RFC 9112 section 6.3).
    if (transfer_encoding_ && !chunked()) ec = bhttp::error::bad_transfer_encoding;
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, error_code& ec) override {
    return Store(std::string_view(body.data(), body.size()), ec);
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
    return Store(std::string_view(body.data(), body.size()), ec);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t Store(std::string_view body, error_code& ec) {
    const std::size_t n = std::min(body.size(), out_.size() - got_);
    std::memcpy(out_.data() + got_, body.data(), n);
    got_ += n;
    if (n < body.size()) ec = bhttp::error::need_buffer;
    return n;
  }

  Request req_;
  bool has_host_ = false;
  bool header_done_ = false;
  bool transfer_encoding_ = false;
  int authorizations_ = 0;
  std::int64_t trailer_room_;
  // How far a value may lie behind its name in the header block.
  std::int64_t header_span_;
  std::span<char> out_;
  std::size_t got_ = 0;
};

}  // namespace

class Session;

// A handler's run; false when its thread left the pool (a hijacked connection).
using Task = std::move_only_function<bool()>;

int DefaultMaxConnections() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 2, 16, 1 << 20));
}

struct BodyBudget::Impl {
  std::int64_t max = 0;
  std::atomic<std::int64_t> held{0};
  // Bytes given back since free memory last went back to the system.
  std::atomic<std::int64_t> freed{0};

  bool Take(std::int64_t n) {
    std::int64_t h = held.load();
    do {
      if (n > max - h) return false;
    } while (!held.compare_exchange_weak(h, h + n));
    return true;
  }
  // The allocator keeps what bodies freed for reuse, much of it in the middle of its heaps: once a quarter
  // of the budget went since the last time, what is free goes back to the system.
  void Give(std::int64_t n) {
    held.fetch_sub(n);
    const std::int64_t due = std::max<std::int64_t>(max / 4, 1 << 20);
    if (freed.fetch_add(n) + n >= due && freed.exchange(0) >= due) ::malloc_trim(0);
  }
};

BodyBudget::BodyBudget(std::int64_t max) : impl_(std::make_shared<Impl>()) {
  impl_->max = max > 0 ? max : kDefaultBodyBudget;
}

std::int64_t BodyBudget::Max() const {
  return impl_->max;
}

std::int64_t BodyBudget::Held() const {
  return impl_->held.load();
}

namespace {

// What one body took of the budget, given back when it goes.
class BodyCharge {
 public:
  BodyCharge() = default;
  explicit BodyCharge(std::shared_ptr<BodyBudget::Impl> budget) : budget_(std::move(budget)) {}
  BodyCharge(BodyCharge&& o) noexcept : budget_(o.budget_), n_(std::exchange(o.n_, 0)) {}
  BodyCharge& operator=(BodyCharge&& o) noexcept {
    if (this != &o) {
      Reset();
      budget_ = o.budget_;
      n_ = std::exchange(o.n_, 0);
    }
    return *this;
  }
  ~BodyCharge() { Reset(); }
  // Takes n bytes more; false when the budget has no room for them.
  bool Grow(std::int64_t n) {
    if (n <= 0) return true;
    if (!budget_->Take(n)) return false;
    n_ += n;
    return true;
  }
  void Reset() {
    if (n_ > 0) budget_->Give(std::exchange(n_, 0));
  }

 private:
  std::shared_ptr<BodyBudget::Impl> budget_;
  std::int64_t n_ = 0;
};

// A body read ahead, as its handler gets it: seekable, holding its part of the budget until it goes.
class HeldBody final : public io::ReadSeeker {
 public:
  HeldBody(std::string data, BodyCharge charge) : charge_(std::move(charge)), data_(std::move(data)) {}
  Result<std::size_t> Read(std::span<char> out) override { return data_.Read(out); }
  Result<std::int64_t> Seek(std::int64_t offset, io::Whence whence) override {
    return data_.Seek(offset, whence);
  }

 private:
  // Given back after the text is freed (members go in reverse order).
  BodyCharge charge_;
  io::StringReader data_;
};

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  explicit Impl(ServerConfig c) : config(std::move(c)) {
    if (!config.bodies) config.bodies = std::make_shared<BodyBudget>();
    if (config.max_header_bytes <= 0) config.max_header_bytes = kDefaultMaxHeaderBytes;
    if (config.max_connections <= 0) config.max_connections = DefaultMaxConnections();
    if (config.max_body_bytes == 0) config.max_body_bytes = kDefaultMaxBodyBytes;
    if (config.max_handlers <= 0) config.max_handlers = kDefaultMaxHandlers;
    auto or_default = [&](Duration& d, Duration fallback) {
      if (d <= Duration::zero()) d = config.read_timeout > Duration::zero() ? config.read_timeout : fallback;
    };
    or_default(config.read_header_timeout, kDefaultReadHeaderTimeout);
    or_default(config.idle_timeout, kDefaultIdleTimeout);
    if (config.body_grace <= Duration::zero()) config.body_grace = kDefaultBodyGrace;
    if (config.min_body_rate == 0) config.min_body_rate = kDefaultMinBodyRate;
    std::tie(base, cancel_all) = WithCancel(Context::Background());
  }

  void StartSession(std::shared_ptr<Connection> c, std::shared_ptr<detail::ServerTLS> tls);
  // Runs fn on this network thread (strand's) once the strand's work in hand is done when fewer than
  // max_handlers run, else queues it (no thread waits for it).
  // A free slot is taken without a lock; only a request that finds none takes the queue's.
  void Dispatch(const detail::Strand& strand, Task fn) {
    if (!TakeSlot()) {
      {
        std::lock_guard lock(mu);
        waiting.push_back(std::move(fn));
        queued.store(waiting.size());
      }
      // Every slot may have come free between the look and the push.
      fn = TakeQueued();
      if (!fn) return;
    }
    // The task holds its session, which holds the server: no count of the server's own is taken (every
    // network thread would contend for it).
    asio::defer(strand.get_inner_executor(),
                [this, fn = std::move(fn)]() mutable { RunHandlers(std::move(fn)); });
  }
  bool TakeSlot() {
    std::size_t n = running.load();
    const auto max = static_cast<std::size_t>(config.max_handlers);
    do {
      if (n >= max) return false;
    } while (!running.compare_exchange_weak(n, n + 1));
    return true;
  }
  // With a slot taken for it, the first queued handler; nullptr when none waits or no slot is free.
  Task TakeQueued() {
    while (queued.load() > 0 && TakeSlot()) {
      {
        std::lock_guard lock(mu);
        if (!waiting.empty()) return PopLocked();
      }
      running.fetch_sub(1);
    }
    return nullptr;
  }
  Task PopLocked() {
    auto fn = std::move(waiting.front());
    waiting.pop_front();
    queued.store(waiting.size());
    return fn;
  }
  // Runs fn, then the queued handlers while there are any, on this thread. Once the last task is gone, the
  // server may be too.
  void RunHandlers(Task fn) {
    for (;;) {
      if (!fn()) return;
      fn = Next();
      if (!fn) return;
    }
  }
  // A handler slot is free: the next queued handler, or nullptr (the slot is given back).
  Task Next() {
    if (queued.load() > 0) {
      std::lock_guard lock(mu);
      if (!waiting.empty()) return PopLocked();
    }
    running.fetch_sub(1);
    // One queued after the look above finds the slot given back.
    return TakeQueued();
  }
  // A handler took its connection over (its thread is the hijacker's now and leaves the bound), or a
  // deferred rest ended: its place goes to the next request waiting.
  void LeavePool() {
    if (auto fn = Next()) {
      asio::post(detail::IO(), [self = shared_from_this(), fn = std::move(fn)]() mutable {
        self->RunHandlers(std::move(fn));
      });
    }
  }
  void Remove(Session* s) {
    std::lock_guard lock(mu);
    if (sessions.erase(s) > 0) evicting -= closing.erase(s);
    hijacked.erase(s);
    cv.notify_all();
  }
  // The connection given up for a new one stays: it took a request meanwhile.
  void Spared(Session* s) {
    std::lock_guard lock(mu);
    evicting -= closing.erase(s);
  }
  // Called with mu held, at the connection bound: the open connection that has waited longest for a
  // request, marked as closing; null when every connection is busy.
  std::shared_ptr<Session> EvictLocked();
  // Called with mu held: the open connection that has waited longest for a request and since when (its
  // WaitingSince), unmarked; null when every connection is busy.
  std::pair<std::shared_ptr<Session>, std::int64_t> OldestWaitingLocked();
  // Called with mu held: the connections that count towards the bound.
  std::size_t OpenLocked() const {
    const std::size_t gone = hijacked.size() + evicting;
    return sessions.size() > gone ? sessions.size() - gone : 0;
  }
  // Shutdown no longer waits for the session; Close still ends its connection.
  void Hijacked(Session* s) {
    std::lock_guard lock(mu);
    if (sessions.contains(s)) hijacked.insert(s);
    cv.notify_all();
  }
  // Called with mu held.
  bool OnlyHijackedLeft() const { return sessions.size() == hijacked.size(); }
  void AcceptLoop(std::shared_ptr<Listener> listener, detail::NativeListener* native,
                  std::shared_ptr<detail::AwaitState> done, Duration backoff);

  ServerConfig config;
  Context base;
  CancelFunc cancel_all;
  std::atomic<bool> shutting_down{false};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Listener>> listeners;
  std::map<Session*, std::shared_ptr<Session>> sessions;
  std::set<Session*> hijacked;  // of sessions
  // Sessions given up for new ones and not gone yet; they do not count towards the bound.
  std::set<Session*> closing;
  std::size_t evicting = 0;
  // Handler slots taken; the length of waiting, for a look without the lock (both sequentially consistent:
  // a request queued as a slot is given back is seen by one side or the other).
  std::atomic<std::size_t> running{0};
  std::atomic<std::size_t> queued{0};
  std::deque<Task> waiting;

  // Deferred exchanges: one still waiting after kWatchAfter gets the watch for its client that a handler
  // gets when it waits; a shorter one finds a client gone when it writes its answer.
  void WatchLater(std::shared_ptr<Session> s);
  void Unwatch(Session* s);
  void WatchDue();
  std::mutex watch_mu;
  std::vector<std::pair<std::shared_ptr<Session>, TimePoint>> unwatched;  // under watch_mu
  bool watch_armed = false;                                                // under watch_mu
  asio::steady_timer watch_timer{detail::IO()};
};

namespace {

class Writer;
class Body;
struct Exchange;
class DeferredImpl;

}  // namespace

// One connection: reads requests on the network threads, runs each handler on a blocking thread.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // Defined after Exchange, which the members hold by pointer.
  Session(std::shared_ptr<Server::Impl> srv, std::shared_ptr<Connection> c,
          std::shared_ptr<detail::ServerTLS> tls);
  ~Session();

  void Start() {
    asio::post(c_->strand(), [self = shared_from_this()] {
      if (self->tls_) return self->Handshake();
      self->Begin();
    });
  }

  // Closes the connection when no request is in progress on it.
  // A request whose body is still being read ahead is in progress here: it is let finish.
  void CloseIfIdle() {
    asio::post(c_->strand(), [self = shared_from_this()] {
      if (self->state_ == ConnState::kNew || self->state_ == ConnState::kIdle) self->c_->CloseNow();
    });
  }
  // CloseIfIdle for a connection given up for a new one; one that took a request meanwhile is spared.
  void Evict() {
    asio::post(c_->strand(), [self = shared_from_this()] {
      if (self->Waiting()) return self->c_->CloseNow();
      self->srv_->Spared(self.get());
    });
  }
  // Start for a connection over the bound: it is answered 503 and closed.
  void Refuse() {
    refused_ = true;
    waiting_.store(false, std::memory_order_relaxed);
    Start();
  }
  // Since when the connection waits for a request; nullopt while one is in progress (or it was refused).
  // Read by other threads, from the values Notify publishes.
  std::optional<std::int64_t> WaitingSince() const {
    if (!waiting_.load(std::memory_order_relaxed)) return std::nullopt;
    return waiting_since_.load(std::memory_order_relaxed);
  }
  void ForceClose() { c_->CloseAsync(); }

 private:
  friend class http::Writer;
  friend class http::Body;
  friend class http::DeferredImpl;
  friend struct Server::Impl;

  // On the strand, for the connection bound: no request of the connection is in a handler's hands (none
  // came yet, the last one is done, or the next one's body is still being read first).
  bool Waiting() const {
    return state_ == ConnState::kNew || state_ == ConnState::kIdle ||
           (prereading_ && state_ == ConnState::kActive);
  }

  std::optional<TimePoint> HeaderDeadline(TimePoint from) const {
    const auto& cfg = srv_->config;
    return After(from, cfg.read_header_timeout);
  }

  // ---- network threads (strand) ----

  // The connection's one deadline. Arm and Disarm only note it: the timer is set again only for a sooner
  // deadline, and when it fires before a later one it waits on. A request costs no timer call.
  void Arm(std::optional<TimePoint> deadline) {
    deadline_ = deadline;
    if (!deadline || (timer_pending_ && timer_expiry_ <= *deadline)) return;
    timer_expiry_ = *deadline;
    timer_pending_ = true;
    timer_.expires_at(*deadline);  // a wait already pending ends with a generation of the past
    timer_.async_wait(
        [self = shared_from_this(), gen = ++timer_gen_](error_code ec) { self->OnTimer(gen, ec); });
  }
  void OnTimer(std::uint64_t gen, error_code ec) {
    if (gen != timer_gen_) return;
    timer_pending_ = false;
    if (ec || !deadline_) return;
    if (Clock::now() >= *deadline_) return c_->CloseNow();
    Arm(deadline_);
  }
  void Disarm() { deadline_.reset(); }
  // For good: the connection ends or another owner takes it.
  void StopTimer() {
    deadline_.reset();
    timer_pending_ = false;
    ++timer_gen_;
    timer_.cancel();
  }

  void Handshake() {
    auto raw = c_->stream().Release();
    c_ = std::make_shared<Connection>(c_->strand(), tls_->Wrap(c_->strand(), std::move(raw)));
    // The handshake counts towards the first request's header time-out, and is bounded even without one.
    const auto now = Clock::now();
    const auto bound = now + std::chrono::duration_cast<Clock::duration>(tls_->HandshakeTimeout());
    const auto header = HeaderDeadline(now);
    Arm(header ? std::min(*header, bound) : bound);
    detail::AsyncServerHandshake(c_, [self = shared_from_this()](error_code ec) {
      self->Disarm();
      if (ec) return self->CloseNow();
      self->Begin();
    });
  }

  void Begin() {
    info_ = c_->info();
    // Bounds what a request may make the server hold beyond its header block (an endless trailer).
    c_->buffer().max_size(static_cast<std::size_t>(srv_->config.max_header_bytes) + kReadAhead);
    const ConnInfo& info = info_;
    conn_ctx_ = WithValue(srv_->base, kConnInfo, info);
    if (srv_->config.conn_context) conn_ctx_ = srv_->config.conn_context(conn_ctx_, info);
    // The connection's own layer: its requests' contexts hang from it, not all from the server's.
    conn_ctx_ = WithCancel(conn_ctx_).first;
    Notify(ConnState::kNew);
    if (refused_) return Reject(503);
    WaitRequest();
  }

  void Notify(ConnState s) {
    state_ = s;
    const bool waiting = !refused_ && (s == ConnState::kNew || s == ConnState::kIdle);
    if (waiting) waiting_since_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    waiting_.store(waiting, std::memory_order_relaxed);
    if (srv_->config.conn_state) srv_->config.conn_state(info_, s);
  }

  // Waits for the first byte of the next request (the idle wait of a kept-alive connection).
  void WaitRequest() {
    if (srv_->shutting_down) return CloseNow();
    if (c_->buffer().size() > 0) return ReadHeader(Clock::now());
    const auto& cfg = srv_->config;
    const auto now = Clock::now();
    Arm(first_ ? HeaderDeadline(now) : After(now, cfg.idle_timeout));
    c_->stream().async_read_some(c_->buffer().prepare(kWriteBuffer),
                                 [self = shared_from_this()](error_code ec, std::size_t n) {
                                   self->Disarm();
                                   self->c_->buffer().commit(n);
                                   if (ec) return self->CloseNow();
                                   self->ReadHeader(Clock::now());
                                 });
  }

  void ReadHeader(TimePoint start) {
    if (state_ != ConnState::kActive) Notify(ConnState::kActive);
    first_ = false;
    request_start_ = start;
    parser_.emplace(srv_->config.max_header_bytes);
    // A head already read whole (the common case) is parsed here, with no further round through the loop.
    if (auto& ahead = c_->buffer(); ahead.size() > 0) {
      error_code ec;
      ahead.consume(parser_->put(ahead.data(), ec));
      if (ec != bhttp::error::need_more) return OnHeader(ec);
    }
    Arm(HeaderDeadline(start));
    bhttp::async_read_header(c_->stream(), c_->buffer(), *parser_,
                             [self = shared_from_this()](error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(error_code ec) {
    Disarm();
    if (ec == bhttp::error::header_limit) return Reject(431);
    if (ec) {
      if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted ||
          detail::IsEndOfStream(ec) ||
          ec.category() != bhttp::make_error_code(bhttp::error::bad_method).category()) {
        return CloseNow();
      }
      return Reject(400);
    }
    if (!BuildRequest(req_)) return Reject(400);
    // A body past what the request's route takes is refused before anything of it is read.
    if (const auto& bound = srv_->config.body_limit) {
      if (const std::int64_t max = bound(req_); max != 0) req_.max_body_bytes = max;
      if (req_.max_body_bytes >= 0 && req_.content_length > req_.max_body_bytes) return Reject(413);
    }
    pace_ = BodyPace(srv_->config.body_grace, srv_->config.min_body_rate);
    if (parser_->is_done() || !ReadsBodyFirst()) return Dispatch();
    // A body of a declared length takes it from the budget before any of it is read.
    if (!parser_->chunked() && !charge_.Grow(req_.content_length)) return Reject(503, kBodyRetryAfter);
    // The body is read here: a slow client holds no handler place, and until its body is in, the
    // connection counts as one that waits for a request.
    first_body_.clear();
    prereading_ = true;
    waiting_since_.store(request_start_.time_since_epoch().count(), std::memory_order_relaxed);
    waiting_.store(true, std::memory_order_relaxed);
    // The client that asked whether to send its body is told to: the body is read before any handler looks.
    if (req_.proto_minor >= 1 && EqualFold(req_.header.Get("Expect"), "100-continue")) {
      req_.header.Del("Expect");
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      Arm(After(request_start_, srv_->config.read_timeout));
      return asio::async_write(c_->stream(), asio::buffer(kContinue.data(), kContinue.size()),
                               [self = shared_from_this()](error_code ec, std::size_t) {
                                 self->Disarm();
                                 if (ec) return self->CloseNow();
                                 self->ReadBodyFirst(0);
                               });
    }
    ReadBodyFirst(0);
  }

  // Whether the request's body is read whole before its handler runs: one within its bound, unless the
  // handler is to see the head first. A chunked one is read so where the route's bound holds for handlers
  // too (body_limit), or when it is a form: others may stream both ways with their answer.
  bool ReadsBodyFirst() const {
    const auto& cfg = srv_->config;
    if (req_.max_body_bytes < 0 || (cfg.handler_first && cfg.handler_first(req_))) return false;
    if (parser_->chunked()) return cfg.body_limit || IsForm(req_);
    // One larger than the whole budget could never be held: its handler streams it.
    return req_.content_length <= req_.max_body_bytes && req_.content_length <= cfg.bodies->Max();
  }

  // Reads the body into first_body_, whose room grows with what came, unfilled: a head that announces much
  // costs little until its bytes do come. A chunked body takes what its room grows to from the budget, and
  // is refused past its bound (413) or when the budget has no room (503).
  void ReadBodyFirst(std::size_t have) {
    if (parser_->is_done()) {
      Disarm();
      first_body_.resize(have);
      return Dispatch();
    }
    const std::int64_t max = req_.max_body_bytes;
    if (static_cast<std::int64_t>(have) > max) {
      Disarm();
      DropBody();
      return Reject(413);
    }
    if (have == first_body_.size()) {
      const bool chunked = parser_->chunked();
      const auto end = static_cast<std::size_t>(chunked ? max + 1 : req_.content_length);
      const std::size_t room = std::min(end, std::max(2 * have, kBodyRoom));
      if (chunked && !charge_.Grow(static_cast<std::int64_t>(room - have))) {
        Disarm();
        DropBody();
        return Reject(503, kBodyRetryAfter);
      }
      // Pages that the body's bytes do not reach are never touched.
      first_body_.resize_and_overwrite(room, [](char*, std::size_t n) { return n; });
    }
    const auto start = Clock::now();
    Arm(Sooner(After(request_start_, srv_->config.read_timeout), pace_.Deadline(start)));
    parser_->SetOut(std::span(first_body_).subspan(have));
    bhttp::async_read_some(c_->stream(), c_->buffer(), *parser_,
                           [self = shared_from_this(), have, start](error_code ec, std::size_t) {
                             if (ec == bhttp::error::need_buffer) ec = {};
                             const std::size_t got = self->parser_->got();
                             self->pace_.Waited(start, got);
                             if (!ec) return self->ReadBodyFirst(have + got);
                             self->Disarm();
                             self->DropBody();
                             if (IsMalformed(ec)) return self->Reject(400);
                             self->CloseNow();
                           });
  }

  void Dispatch() {
    if (std::exchange(prereading_, false)) waiting_.store(false, std::memory_order_relaxed);
    if (srv_->config.write_timeout > Duration::zero()) header_done_at_ = Clock::now();
    std::tie(request_ctx_, request_cancel_) = WithCancel(conn_ctx_);
    peer_gone_ = false;
    watch_stopped_ = false;
    ++request_gen_;
    srv_->Dispatch(c_->strand(), [self = shared_from_this()] { return self->Serve(); });
  }

  // Answers a request that cannot be served, then gives the client a moment to read the answer before
  // the connection closes (closing with unread input would reset it).
  void Reject(int status, std::string_view extra = {}) {
    auto text = std::make_shared<std::string>(SimpleResponse(status, extra));
    asio::async_write(c_->stream(), asio::buffer(*text),
                      [self = shared_from_this(), text](error_code ec, std::size_t) {
                        if (ec) return self->CloseNow();
                        self->Arm(Clock::now() + std::chrono::milliseconds(500));
                        self->Discard();
                      });
  }
  // A body read ahead and given up: its memory and its part of the budget go.
  void DropBody() {
    first_body_ = std::string();
    charge_.Reset();
  }
  void Discard() {
    c_->buffer().clear();
    c_->stream().async_read_some(c_->buffer().prepare(kWriteBuffer),
                                 [self = shared_from_this()](error_code ec, std::size_t) {
                                   if (ec) return self->CloseNow();
                                   self->Discard();
                                 });
  }

  void CloseNow() {
    if (state_ == ConnState::kClosed || state_ == ConnState::kHijacked) return;
    c_->CloseNow();
    StopTimer();
    Notify(ConnState::kClosed);
    srv_->Remove(this);
  }
  // After a whole response, the client gets the chance to read it all before the connection ends.
  void CloseAfterResponse() {
    if (state_ == ConnState::kClosed || state_ == ConnState::kHijacked) return;
    StopTimer();
    Notify(ConnState::kClosed);
    c_->CloseGracefullyAsync(std::chrono::milliseconds(500));
    srv_->Remove(this);
  }

  // The watch for a client that goes away while its handler runs: readable with no request in progress
  // means more data (kept for the next request) or the end of the connection.
  // Only for a handler that waits or runs long: a quick one is done before a watch would tell anything.
  // From the handler's thread or one standing in for it, while the handler runs.
  void StartWatch() {
    asio::post(c_->strand(), [self = shared_from_this(), gen = request_gen_] { self->StartWatchHere(gen); });
  }
  void StartWatchHere(std::uint64_t gen) {
    if (gen != request_gen_ || !parser_->is_done() || watching_ || watch_stopped_) return;
    watching_ = true;
    {
      auto self = shared_from_this();
      c_->stream().impl().AsyncWaitReadable([self](error_code ec) {
        if (ec || self->watch_stopped_) return self->WatchEnded();
        self->c_->stream().async_read_some(self->c_->buffer().prepare(kWriteBuffer),
                                           [self](error_code ec, std::size_t n) {
                                             self->c_->buffer().commit(n);
                                             if (ec) {
                                               self->peer_gone_ = true;
                                               self->request_cancel_();
                                             }
                                             self->WatchEnded();
                                           });
      });
    }
  }
  void WatchEnded() {
    watching_ = false;
    for (auto& h : watch_waiters_) h(error_code(), 0);
    watch_waiters_.clear();
  }
  // Blocks until no watch runs; none starts again for this request.
  void StopWatch() {
    (void)detail::Await(
        c_->strand(), nullptr, std::nullopt, [] {},
        [self = shared_from_this()](auto handler) {
          self->watch_stopped_ = true;
          if (!self->watching_) return handler(error_code(), 0);
          self->watch_waiters_.emplace_back(std::move(handler));
          self->c_->stream().impl().CancelWait();
        });
  }

  // The end of a request, on the strand once its handler returned: stops the watch, writes what the handler
  // left (the whole response when it sent nothing yet), then waits for the next request or closes.
  void AfterHandler(bool keep, std::optional<TimePoint> write_deadline) {
    watch_stopped_ = true;
    if (watching_) {
      watch_waiters_.emplace_back([self = shared_from_this(), keep, write_deadline](error_code, std::size_t) {
        self->AfterHandler(keep, write_deadline);
      });
      return c_->stream().impl().CancelWait();
    }
    if (state_ == ConnState::kClosed) return;
    keep = keep && !peer_gone_ && !srv_->shutting_down;
    const std::size_t sent = std::exchange(out_sent_, 0);
    if (sent >= out_.size()) return Continue(keep);
    Arm(write_deadline);
    asio::async_write(c_->stream(), asio::buffer(out_.data() + sent, out_.size() - sent),
                      [self = shared_from_this(), keep](error_code ec, std::size_t) {
                        self->Disarm();
                        if (ec) return self->CloseNow();
                        self->Continue(keep);
                      });
  }
  void Continue(bool keep) {
    if (!keep) return CloseAfterResponse();
    Notify(ConnState::kIdle);
    WaitRequest();
  }

  // ---- handler threads ----

  bool Serve();
  bool BuildRequest(Request& r);
  // Runs fn as a handler of the exchange in hand: a throw loses the connection, with a 500 when nothing
  // was sent yet.
  template <class Fn>
  void RunHandler(Fn&& fn);
  // After the handler (or a deferred rest) returned: runs a rest already given, or leaves the exchange to
  // its Resume (its handler place is given up), or ends it (Complete). True when the thread's handler place
  // is free for the next request, false when a hijacker took the thread (the place went with the hijack).
  bool AfterRun();
  // Ends the exchange: finishes the response, hands the connection back to the network side; false when a
  // hijacker took the thread.
  bool Complete();
  // Takes what the connection holds of the request body the handler left unread, without waiting for more;
  // whether that was the rest of it. Only while no network thread reads the connection (a handler runs or
  // just ended, and the body is not read whole: no watch runs).
  bool PassHeldBody();
  std::shared_ptr<Deferred> MakeDeferred();
  // A deferred rest, after its handler returned, on the thread that resumed it.
  void RunRest(Deferred::Rest rest);

  std::shared_ptr<Server::Impl> srv_;
  std::shared_ptr<Connection> c_;
  std::shared_ptr<detail::ServerTLS> tls_;
  asio::steady_timer timer_;
  std::uint64_t timer_gen_ = 0;
  std::optional<TimePoint> deadline_;
  bool timer_pending_ = false;
  TimePoint timer_expiry_;
  std::optional<RequestParser> parser_;
  Request req_;
  // The body buffer of the exchange's writer, kept from one request to the next (before x_: it outlives the
  // writer, which gives it back).
  std::string body_buf_;
  // The exchange a handler serves now, kept from one request to the next.
  std::unique_ptr<Exchange> x_;
  // A body read before the handler runs, and what it took of the budget.
  std::string first_body_;
  BodyCharge charge_;
  // A response sent whole after its handler, and how much of it went out from the handler's thread.
  std::string out_;
  std::size_t out_sent_ = 0;
  ConnState state_ = ConnState::kNew;
  bool refused_ = false;
  // The request's body is being read before its handler runs.
  bool prereading_ = false;
  // The pace of the request body in hand: read ahead on the strand, then by the handler's thread.
  BodyPace pace_;
  // What Notify publishes for the connection bound: a new connection (TLS handshake included) waits.
  std::atomic<bool> waiting_{true};
  std::atomic<std::int64_t> waiting_since_{Clock::now().time_since_epoch().count()};
  // The connection's details, kept: a hijacker may take the transport away.
  ConnInfo info_;
  Context conn_ctx_;
  bool first_ = true;
  TimePoint request_start_;
  Context request_ctx_;
  CancelFunc request_cancel_;
  TimePoint header_done_at_;
  // Counts the requests handed to handlers.
  std::uint64_t request_gen_ = 0;
  bool peer_gone_ = false;
  // The exchange in hand runs on a handler place (given back at a hijack or a deferral).
  bool holds_place_ = false;
  bool watching_ = false;
  bool watch_stopped_ = false;
  std::vector<std::move_only_function<void(error_code, std::size_t)>> watch_waiters_;
};

namespace {

// The request body, read from the connection by the handler's thread.
class Body final : public io::Reader {
 public:
  Body(Session* s, std::optional<TimePoint> deadline, bool expect_continue, Writer* w)
      : s_(s), deadline_(deadline), expect_continue_(expect_continue), w_(w) {}

  Result<std::size_t> Read(std::span<char> out) override;
  void Detach() { s_ = nullptr; }
  bool Done() const { return s_ == nullptr || s_->parser_->is_done(); }
  // A read failed: the connection is not reused.
  bool Failed() const { return failed_.has_value(); }

 private:
  Session* s_;
  std::optional<TimePoint> deadline_;
  bool expect_continue_;
  Writer* w_;
  std::optional<Error> failed_;
};

// What the handler gets as req.body: the session's body, shared so that replacing req.body frees nothing the
// session still uses.
class SharedBody final : public io::Reader {
 public:
  explicit SharedBody(std::shared_ptr<Body> body) : body_(std::move(body)) {}
  Result<std::size_t> Read(std::span<char> out) override { return body_->Read(out); }

 private:
  std::shared_ptr<Body> body_;
};

class Writer final : public ResponseWriter {
 public:
  Writer(Session* s, const Request& r, std::optional<TimePoint> deadline, bool can_defer)
      : s_(s),
        req_(r),
        head_(r.method == "HEAD"),
        http10_(r.proto_minor == 0),
        can_defer_(can_defer),
        deadline_(deadline),
        buf_(std::move(s->body_buf_)) {
    close_ = r.close || s->srv_->config.disable_keep_alives;
    buf_.clear();
  }
  ~Writer() override {
    // The session's buffer again, unless a large write left it large.
    if (buf_.capacity() <= 4 * kWriteBuffer) s_->body_buf_ = std::move(buf_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  http::Header& Header() override { return header_; }

  void WriteHeader(int status) override {
    if (hijacked_ || wrote_header_) return;
    if (status < 100 || status > 999) status = 500;
    if (status < 200) return;  // informational answers are not sent by handlers
    status_ = status;
    wrote_header_ = true;
    body_allowed_ = status != 204 && status != 304;
    if (const auto& values = header_.Values("Content-Length"); !values.empty() && !values.front().empty()) {
      const std::string& cl = values.front();
      char* end = nullptr;
      const long long n = std::strtoll(cl.c_str(), &end, 10);
      if (*end == '\0' && n >= 0) declared_ = n;
    }
  }

  Result<std::size_t> Write(std::string_view data) override {
    if (hijacked_) return Fail(ErrHijacked);
    if (!wrote_header_) WriteHeader(200);
    if (data.empty()) return 0;
    if (!body_allowed_) return Fail(ErrBodyNotAllowed);
    if (head_) {
      // The body of an answer to HEAD is not sent; its length is, when the handler wrote it all at once.
      written_ += static_cast<std::int64_t>(data.size());
      return data.size();
    }
    if (declared_ >= 0 && written_ + static_cast<std::int64_t>(data.size()) > declared_)
      return Fail(ErrContentLength);
    if (error_) return Fail(*error_);
    written_ += static_cast<std::int64_t>(data.size());
    buf_.append(data);
    if (buf_.size() >= kWriteBuffer) PLATFORM_TRY(Send(false));
    return data.size();
  }

  Result<void> Flush() override {
    if (hijacked_) return Fail(ErrHijacked);
    if (!wrote_header_) WriteHeader(200);
    return Send(false);
  }

  Result<std::unique_ptr<Conn>> Hijack() override {
    if (hijacked_) return Fail(ErrHijacked);
    if (wrote_header_ && !committed_) PLATFORM_TRY(Send(false));
    s_->StopWatch();
    hijacked_ = true;
    s_->srv_->Hijacked(s_);
    // The hijacker's thread leaves the bound now, not when the handler returns: a connection taken over
    // for good (a websocket) must not hold a place that other requests wait for.
    if (std::exchange(s_->holds_place_, false)) s_->srv_->LeavePool();
    return std::unique_ptr<Conn>(std::make_unique<detail::StreamConn>(s_->c_));
  }

  std::shared_ptr<Deferred> Defer() override {
    if (!std::exchange(can_defer_, false) || hijacked_) return nullptr;
    return s_->MakeDeferred();
  }

  // Completes the response after the handler; false when the connection cannot be reused. With out, a
  // response not yet begun is left there whole for the caller to send.
  bool Finish(std::string* out) {
    if (hijacked_) return false;
    if (!wrote_header_) WriteHeader(200);
    if (out != nullptr && !committed_ && !error_) {
      out->clear();
      Head(true, *out);
      AppendBody(true, *out);
      committed_ = true;
    } else {
      (void)Send(true);
    }
    if (body_allowed_ && !head_ && declared_ >= 0 && written_ < declared_) close_ = true;
    return !close_ && !error_;
  }

  bool hijacked() const { return hijacked_; }
  std::optional<TimePoint> deadline() const { return deadline_; }
  bool wrote_header() const { return wrote_header_; }
  bool committed() const { return committed_; }
  // For a 100 Continue before the handler answers.
  Result<void> Raw(std::string_view data) { return s_->c_->WriteAll(data, nullptr, deadline_); }
  void Abandon() { close_ = true; }
  // Answers status in the handler's place when nothing was sent yet; the handler's own answer is dropped.
  void Refuse(int status) {
    if (hijacked_ || committed_) return;
    auto r = Raw(SimpleResponse(status));
    wrote_header_ = committed_ = close_ = true;
    body_allowed_ = false;
    error_ = r ? Error(ErrRefused) : r.error();
  }
  void Reset500() {
    header_ = http::Header();
    buf_.clear();
    wrote_header_ = false;
    declared_ = -1;
    written_ = 0;
    close_ = true;
    WriteHeader(500);
  }

 private:
  Result<void> Send(bool final) {
    if (error_) return Fail(*error_);
    std::string out;
    if (!committed_) {
      Head(final, out);
      committed_ = true;
    }
    AppendBody(final, out);
    auto r = s_->c_->WriteAll(out, nullptr, deadline_);
    if (!r) {
      error_ = r.error();
      close_ = true;
    }
    return r;
  }

  // Appends the buffered body to out (as a chunk when chunked) and empties the buffer; with final, the
  // last chunk and the trailer.
  void AppendBody(bool final, std::string& out) {
    if (chunked_) {
      if (!buf_.empty()) {
        out.append(Sprintf("%x\r\n", buf_.size()));
        out.append(buf_);
        out.append("\r\n");
      }
      if (final) {
        out.append("0\r\n");
        AppendTrailer(out);
        out.append("\r\n");
      }
    } else {
      out.append(buf_);
    }
    buf_.clear();
  }

  // Trailer fields: the values, at the end, of the names the "Trailer" header announced, and those of the
  // fields named kTrailerPrefix + name, which need no announcement.
  void AppendTrailer(std::string& out) const {
    auto field = [&](std::string_view name, std::span<const std::string> values) {
      for (const auto& v : values) out.append(name).append(": ").append(v).append("\r\n");
    };
    for (const auto& name : header_.Names("Trailer")) field(name, header_.Values(name));
    for (const auto& [name, values] : header_) {
      if (IsTrailerKey(name)) field(CanonicalHeaderKey(name.substr(kTrailerPrefix.size())), values);
    }
  }
  static bool IsTrailerKey(std::string_view name) { return name.starts_with(kTrailerPrefix); }
  bool HasTrailer() const {
    if (header_.Has("Trailer")) return true;
    return std::any_of(header_.begin(), header_.end(), [](const auto& f) { return IsTrailerKey(f.first); });
  }

  // Appends the status line and the header block to out.
  void Head(bool final, std::string& out) {
    // Content-Length and Date, when the server adds them, go out with the handler's fields in name order,
    // as if they were among them.
    std::string length;
    auto set_length = [&](std::int64_t n) {
      if (header_.Has("Content-Length")) return header_.Set("Content-Length", std::to_string(n));
      length = std::to_string(n);
    };
    if (head_) {
      if (body_allowed_ && declared_ < 0 && final && written_ > 0) set_length(written_);
    } else if (body_allowed_ && declared_ < 0) {
      // A trailer needs the chunked coding, however short the body.
      if (final && (http10_ || !HasTrailer())) {
        set_length(static_cast<std::int64_t>(buf_.size()));
      } else if (!http10_) {
        chunked_ = true;
        header_.Del("Content-Length");
        header_.Set("Transfer-Encoding", "chunked");
      } else {
        close_ = true;  // an HTTP/1.0 body of unknown length ends with the connection
      }
    }
    const bool says_close = header_.HasToken("Connection", "close");
    if (says_close || req_.close) close_ = true;
    if (s_->srv_->shutting_down) close_ = true;
    if (close_ && !says_close) header_.Set("Connection", "close");
    std::pair<std::string_view, std::string_view> added[] = {
        {"Content-Length", length}, {"Date", header_.Has("Date") ? std::string_view() : HTTPDate()}};
    using namespace std::string_view_literals;
    if (status_ == 200) {
      out.append("HTTP/1.1 200 OK\r\n"sv);
    } else {
      out.append("HTTP/1.1 "sv).append(std::to_string(status_)).append(" "sv).append(StatusText(status_));
      out.append("\r\n"sv);
    }
    auto field = [&](std::string_view name, std::string_view value) {
      out.append(name).append(": "sv).append(value).append("\r\n"sv);
    };
    auto added_before = [&](std::string_view name) {
      for (auto& [n, v] : added) {
        if (!v.empty() && n < name) {
          field(n, v);
          v = {};
        }
      }
    };
    for (const auto& [name, values] : header_) {
      if (IsTrailerKey(name)) continue;
      added_before(name);
      for (const auto& v : values) field(name, v);
    }
    added_before("\x7f");
    out.append("\r\n"sv);
  }

  Session* s_;
  const Request& req_;
  http::Header header_;
  bool head_;
  bool http10_;
  bool can_defer_;
  std::optional<TimePoint> deadline_;
  int status_ = 200;
  bool wrote_header_ = false;
  bool committed_ = false;
  bool body_allowed_ = true;
  bool chunked_ = false;
  bool close_ = false;
  bool hijacked_ = false;
  std::int64_t declared_ = -1;
  std::int64_t written_ = 0;
  std::string buf_;
  std::optional<Error> error_;
};

// Hands a deferred rest over between its handler's return and Resume, whichever comes second runs it.
struct DeferState {
  std::mutex mu;
  bool returned = false;
  bool resumed = false;
  std::optional<Deferred::Rest> pending;
};

// A request being served: what its handler and a deferred rest see.
struct Exchange {
  Request req;
  std::optional<Writer> w;
  Body* body = nullptr;
  std::shared_ptr<Body> body_owner;
  CancelFunc cancel;
  std::shared_ptr<DeferState> deferred;
};

}  // namespace

Session::Session(std::shared_ptr<Server::Impl> srv, std::shared_ptr<Connection> c,
                 std::shared_ptr<detail::ServerTLS> tls)
    : srv_(std::move(srv)),
      c_(std::move(c)),
      tls_(std::move(tls)),
      timer_(c_->strand()),
      charge_(srv_->config.bodies->impl_) {}

Session::~Session() = default;

namespace {

class DeferredImpl final : public Deferred {
 public:
  DeferredImpl(std::shared_ptr<Session> s, std::shared_ptr<DeferState> st)
      : s_(std::move(s)), st_(std::move(st)) {}
  ~DeferredImpl() override { Resume([](ResponseWriter&, Request&) {}); }

  void Resume(Rest rest) override {
    {
      std::lock_guard lock(st_->mu);
      if (std::exchange(st_->resumed, true)) return;
      if (!st_->returned) {
        st_->pending.emplace(std::move(rest));
        return;
      }
    }
    s_->RunRest(std::move(rest));
  }

 private:
  std::shared_ptr<Session> s_;
  std::shared_ptr<DeferState> st_;
};

Result<std::size_t> Body::Read(std::span<char> out) {
  if (s_ == nullptr) return Fail(ErrBodyAfterHandler);
  // The connection gave out (its peer went, it kept no pace): reading again would wait for nothing.
  if (failed_) return Fail(*failed_);
  auto& p = *s_->parser_;
  if (p.is_done()) return 0;
  if (out.empty()) return 0;
  if (expect_continue_) {
    expect_continue_ = false;
    if (!w_->wrote_header()) PLATFORM_TRY(w_->Raw("HTTP/1.1 100 Continue\r\n\r\n"));
  }
  for (;;) {
    p.SetOut(out);
    Session* s = s_;
    // Set on the strand; shared, as a wait cut short by its deadline may end before the read does.
    auto malformed = std::make_shared<std::atomic<bool>>(false);
    const auto start = Clock::now();
    auto r = s->c_->Await(nullptr, Sooner(deadline_, s->pace_.Deadline(start)), [s, malformed](auto handler) {
      bhttp::async_read_some(s->c_->stream(), s->c_->buffer(), *s->parser_,
                             [handler = std::move(handler), malformed](error_code ec, std::size_t n) mutable {
                               if (ec == bhttp::error::need_buffer) ec = {};
                               *malformed = IsMalformed(ec);
                               handler(ec, n);
                             });
    });
    const std::size_t n = p.got();
    s->pace_.Waited(start, n);
    if (!r) {
      // A body the parser refuses is the client's fault, whatever the handler makes of the failed read.
      if (*malformed) w_->Refuse(400);
      w_->Abandon();
      failed_ = Is(r.error(), ErrTimeout) || Is(r.error(), ErrClosed)
                    ? r.error()
                    : Errorf("http: read request body: %w", r.error());
      return Fail(*failed_);
    }
    if (n > 0) return n;
    if (p.is_done()) {
      s_->StartWatch();
      return 0;
    }
  }
}

}  // namespace

bool Session::BuildRequest(Request& r) {
  r = std::move(parser_->request());
  if (r.proto_minor >= 1 && !parser_->has_host()) return false;
  const std::string_view target = r.request_uri;
  if (r.method == "CONNECT" && !target.starts_with("/")) {
    auto hp = SplitHostPort(target);
    if (!hp) return false;
    r.url.host = hp->first;
    r.url.port = hp->second;
  } else if (target == "*") {
    r.url.path = "*";
  } else {
    auto u = ParseURL(target);
    if (!u) return false;
    r.url = std::move(*u);
    // A target in origin form: the URL is completed from the Host header and the connection's scheme.
    if (r.url.host.empty()) {
      if (auto hp = SplitHostPort(r.host)) {
        r.url.host = hp->first;
        r.url.port = hp->second;
      } else {
        r.url.host = r.host;
      }
      if (!r.url.host.empty() && r.url.scheme.empty()) r.url.scheme = info_.tls ? "https" : "http";
    }
  }
  if (parser_->chunked()) {
    r.content_length = -1;
  } else if (auto cl = parser_->content_length()) {
    r.content_length = static_cast<std::int64_t>(*cl);
  } else {
    r.content_length = 0;
  }
  r.close = !parser_->keep_alive();
  r.max_body_bytes = srv_->config.max_body_bytes;
  r.remote_addr = info_.remote_addr;
  return true;
}

bool Session::Serve() {
  holds_place_ = true;
  if (!x_) x_ = std::make_unique<Exchange>();
  Exchange& x = *x_;
  // req_ is left moved from: the next request's head is moved into it whole.
  x.req = std::move(req_);
  Request& req = x.req;
  const auto& cfg = srv_->config;
  req.ctx = request_ctx_;
  x.cancel = request_cancel_;
  bool expect_continue = false;
  if (const auto& expect = req.header.Values("Expect"); !expect.empty()) {
    expect_continue = EqualFold(expect.front(), "100-continue") && req.proto_minor >= 1;
    req.header.Del("Expect");
  }
  const bool body_read = parser_->is_done();
  Writer& w = x.w.emplace(this, req, After(header_done_at_, cfg.write_timeout), body_read);
  x.body = nullptr;
  if (body_read) {
    req.body = std::make_unique<HeldBody>(std::move(first_body_), std::move(charge_));
    req.body_held = true;
    first_body_ = std::string();
  } else {
    // The session keeps the body alive itself: a handler may replace or drop req.body, and what is held of
    // the body is still passed over and the body detached below.
    x.body_owner = std::make_shared<Body>(this, After(request_start_, cfg.read_timeout), expect_continue, &w);
    x.body = x.body_owner.get();
    req.body = std::make_unique<SharedBody>(x.body_owner);
  }
  RunHandler([&] { cfg.handler(w, req); });
  return AfterRun();
}

template <class Fn>
void Session::RunHandler(Fn&& fn) {
  Writer& w = *x_->w;
  try {
    const detail::WaitHook on_wait{[](void* s) { static_cast<Session*>(s)->StartWatch(); }, this};
    detail::InlineRun run(&on_wait);
    fn();
  } catch (...) {
    // A handler that throws loses its connection; the client sees a 500 when nothing was sent yet.
    if (!w.hijacked() && !w.committed()) w.Reset500();
    w.Abandon();
  }
}

std::shared_ptr<Deferred> Session::MakeDeferred() {
  x_->deferred = std::make_shared<DeferState>();
  return std::make_shared<DeferredImpl>(shared_from_this(), x_->deferred);
}

bool Session::AfterRun() {
  Exchange& x = *x_;
  if (auto st = std::exchange(x.deferred, nullptr)) {
    std::optional<Deferred::Rest> rest;
    {
      std::lock_guard lock(st->mu);
      rest = std::exchange(st->pending, std::nullopt);
      // A client that goes away meanwhile ends the request's context, which ends what the rest waits for.
      // Noted before Resume may run the rest, which takes the note back.
      if (!rest) srv_->WatchLater(shared_from_this());
      st->returned = true;
    }
    // The wait holds no handler place: this thread goes on with the next request.
    if (!rest) {
      holds_place_ = false;
      return true;
    }
    RunHandler([&] { (*rest)(*x.w, x.req); });
  }
  if (!Complete()) return false;
  return std::exchange(holds_place_, false);
}

void Session::RunRest(Deferred::Rest rest) {
  Exchange& x = *x_;
  srv_->Unwatch(this);
  // Runs on the thread that completed the wait, which holds no handler place for it.
  RunHandler([&] { rest(*x.w, x.req); });
  (void)Complete();
}

bool Session::Complete() {
  Exchange& x = *x_;
  Writer& w = *x.w;
  Request& req = x.req;
  Body* body = x.body;
  const auto& cfg = srv_->config;
  std::exchange(x.cancel, CancelFunc())();

  if (w.hijacked()) {
    if (body != nullptr) body->Detach();
    x.w.reset();
    x.body_owner.reset();
    x.req = Request();
    asio::post(c_->strand(), [self = shared_from_this()] {
      self->StopTimer();
      self->Notify(ConnState::kHijacked);
      self->srv_->Remove(self.get());
    });
    return false;
  }
  // What the connection already holds of a body the handler left unread is passed over; the rest is not
  // waited for on this thread: the connection ends after the answer instead.
  if (body != nullptr && !body->Done() && !body->Failed() && !req.close && !PassHeldBody()) w.Abandon();
  // The session's buffer (its capacity kept from one response to the next) holds what goes out whole; the
  // network threads send it.
  std::string& out = out_;
  out.clear();
  // A handler that set req.close (ReadBody past its bound) leaves the rest of the body unread.
  bool keep = w.Finish(&out) && !req.close;
  if (body != nullptr) body->Detach();
  keep = keep && !cfg.disable_keep_alives;
  const auto deadline = w.deadline();
  // Done with before the network side may start on the next request.
  x.w.reset();
  x.body_owner.reset();
  x.req = Request();
  // The client has its answer without waiting for a network thread; what the socket does not take now,
  // the network threads send.
  if (!out.empty()) out_sent_ = c_->stream().impl().TryWriteNow(out);
  // On the connection's own network thread with its strand free, the strand's work runs here and now.
  asio::dispatch(c_->strand(),
                 [self = shared_from_this(), keep, deadline] { self->AfterHandler(keep, deadline); });
  return true;
}

bool Session::PassHeldBody() {
  auto& held = c_->buffer();
  char scratch[16 * 1024];
  while (!parser_->is_done() && held.size() > 0) {
    parser_->SetOut(scratch);
    error_code ec;
    const std::size_t used = parser_->put(held.data(), ec);
    held.consume(used);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec || (used == 0 && parser_->got() == 0)) break;
  }
  return parser_->is_done();
}

void Server::Impl::WatchLater(std::shared_ptr<Session> s) {
  std::lock_guard lock(watch_mu);
  unwatched.emplace_back(std::move(s), Clock::now());
  if (std::exchange(watch_armed, true)) return;
  watch_timer.expires_after(kWatchAfter);
  watch_timer.async_wait([self = shared_from_this()](error_code) { self->WatchDue(); });
}

void Server::Impl::Unwatch(Session* s) {
  std::lock_guard lock(watch_mu);
  auto it = std::find_if(unwatched.begin(), unwatched.end(), [s](const auto& e) { return e.first.get() == s; });
  if (it == unwatched.end()) return;
  *it = std::move(unwatched.back());
  unwatched.pop_back();
}

void Server::Impl::WatchDue() {
  std::vector<std::shared_ptr<Session>> due;
  {
    std::lock_guard lock(watch_mu);
    const auto limit = Clock::now() - kWatchAfter;
    for (std::size_t i = 0; i < unwatched.size();) {
      if (unwatched[i].second > limit) {
        ++i;
        continue;
      }
      due.push_back(std::move(unwatched[i].first));
      unwatched[i] = std::move(unwatched.back());
      unwatched.pop_back();
    }
    watch_armed = !unwatched.empty();
    if (watch_armed) {
      watch_timer.expires_after(kWatchAfter);
      watch_timer.async_wait([self = shared_from_this()](error_code) { self->WatchDue(); });
    }
  }
  for (auto& s : due) s->StartWatch();
}

std::pair<std::shared_ptr<Session>, std::int64_t> Server::Impl::OldestWaitingLocked() {
  std::shared_ptr<Session> oldest;
  std::int64_t since = 0;
  for (const auto& [p, s] : sessions) {
    if (closing.contains(p) || hijacked.contains(p)) continue;
    if (const auto t = s->WaitingSince(); t && (!oldest || *t < since)) {
      oldest = s;
      since = *t;
    }
  }
  return {std::move(oldest), since};
}

std::shared_ptr<Session> Server::Impl::EvictLocked() {
  auto oldest = OldestWaitingLocked().first;
  if (oldest) {
    closing.insert(oldest.get());
    ++evicting;
  }
  return oldest;
}

struct ConnectionBudget::Impl {
  int max = 0;
  // Taken before any server's mu, never after one.
  std::mutex mu;
  std::vector<std::weak_ptr<Server::Impl>> servers;

  std::vector<std::shared_ptr<Server::Impl>> Servers() {
    std::vector<std::shared_ptr<Server::Impl>> live;
    std::erase_if(servers, [&](const auto& w) {
      auto s = w.lock();
      if (!s) return true;
      live.push_back(std::move(s));
      return false;
    });
    return live;
  }
  // Called with mu held, at a new connection: whether the servers' connections leave room for it, making
  // room by closing the one that has waited longest for a request on any server (given in evicted); false
  // when every connection is busy.
  bool MakeRoomLocked(std::shared_ptr<Session>& evicted) {
    for (;;) {
      const auto all = Servers();
      std::size_t open = 0;
      std::shared_ptr<Session> oldest;
      Server::Impl* owner = nullptr;
      std::int64_t since = 0;
      for (const auto& srv : all) {
        std::lock_guard lock(srv->mu);
        open += srv->OpenLocked();
        auto [s, t] = srv->OldestWaitingLocked();
        if (s && (!oldest || t < since)) {
          oldest = std::move(s);
          owner = srv.get();
          since = t;
        }
      }
      if (open < static_cast<std::size_t>(max)) return true;
      if (!oldest) return false;
      std::lock_guard lock(owner->mu);
      // It may have gone meanwhile: then count again.
      if (!owner->sessions.contains(oldest.get()) || owner->closing.contains(oldest.get())) continue;
      owner->closing.insert(oldest.get());
      ++owner->evicting;
      evicted = std::move(oldest);
      return true;
    }
  }
};

ConnectionBudget::ConnectionBudget(int max) : impl_(std::make_shared<Impl>()) {
  impl_->max = max > 0 ? max : DefaultMaxConnections();
}

int ConnectionBudget::Max() const {
  return impl_->max;
}

void Server::Impl::StartSession(std::shared_ptr<Connection> c, std::shared_ptr<detail::ServerTLS> tls) {
  auto s = std::make_shared<Session>(shared_from_this(), std::move(c), std::move(tls));
  std::shared_ptr<Session> evicted;
  bool refuse = false;
  {
    std::unique_lock<std::mutex> shared;
    if (config.connections) shared = std::unique_lock(config.connections->impl_->mu);
    if (config.connections) refuse = !config.connections->impl_->MakeRoomLocked(evicted);
    std::lock_guard lock(mu);
    if (shutting_down) {
      s->ForceClose();
      return;
    }
    if (!config.connections && OpenLocked() >= static_cast<std::size_t>(config.max_connections)) {
      evicted = EvictLocked();
      refuse = !evicted;
    }
    sessions.emplace(s.get(), s);
  }
  if (evicted) evicted->Evict();
  if (refuse) return s->Refuse();
  s->Start();
}

void Server::Impl::AcceptLoop(std::shared_ptr<Listener> listener, detail::NativeListener* native,
                              std::shared_ptr<detail::AwaitState> done, Duration backoff) {
  native->AsyncAccept([self = shared_from_this(), listener, native, done, backoff](
                          error_code ec, std::shared_ptr<Connection> c) {
    if (!ec) {
      self->StartSession(std::move(c), native->TLSSettings());
      return self->AcceptLoop(listener, native, done, Duration::zero());
    }
    const bool temporary = ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                           ec == asio::error::connection_aborted || ec == asio::error::no_memory;
    if (!temporary || self->shutting_down) return done->Complete(self->shutting_down ? error_code() : ec, 0);
    // Out of descriptors and the like: try again after a pause that grows up to a second.
    const Duration next = std::min<Duration>(std::max<Duration>(backoff * 2, std::chrono::milliseconds(5)),
                                             std::chrono::seconds(1));
    auto timer =
        std::make_shared<asio::steady_timer>(detail::IO(), std::chrono::duration_cast<Clock::duration>(next));
    timer->async_wait([self, listener, native, done, next, timer](error_code) {
      self->AcceptLoop(listener, native, done, next);
    });
  });
}

Server::Server(ServerConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {
  if (const auto& budget = impl_->config.connections) {
    std::lock_guard lock(budget->impl_->mu);
    budget->impl_->servers.push_back(impl_);
  }
}

Server::~Server() {
  Close();
}

Result<void> Server::Serve(std::unique_ptr<Listener> l) {
  std::shared_ptr<Listener> listener(std::move(l));
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shutting_down) return Fail(ErrServerClosed);
    impl_->listeners.push_back(listener);
  }
  if (auto* native = dynamic_cast<detail::NativeListener*>(listener.get())) {
    auto done = std::make_shared<detail::AwaitState>();
    impl_->AcceptLoop(listener, native, done, Duration::zero());
    auto r = detail::WaitFor(done, nullptr, std::nullopt, [] {});
    if (impl_->shutting_down) return Fail(ErrServerClosed);
    if (!r) return Failf("http: accept: %w", r.error());
    return {};
  }
  for (;;) {
    auto c = listener->Accept();
    if (!c) {
      if (impl_->shutting_down) return Fail(ErrServerClosed);
      return Failf("http: accept: %w", c.error());
    }
    impl_->StartSession(detail::ConnectionOf(std::move(*c)), nullptr);
  }
}

Result<void> Server::Shutdown(const Context& ctx) {
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(impl_->mu);
    impl_->shutting_down = true;
    listeners.swap(impl_->listeners);
  }
  for (auto& l : listeners) (void)l->Close();
  for (;;) {
    {
      std::unique_lock lock(impl_->mu);
      if (impl_->OnlyHijackedLeft()) return {};
      for (auto& [p, s] : impl_->sessions) s->CloseIfIdle();
      impl_->cv.wait_for(lock, std::chrono::milliseconds(20));
      if (impl_->OnlyHijackedLeft()) return {};
    }
    if (ctx.Done()) break;
  }
  // The deadline passed with requests still running: end them.
  Close();
  return Fail(ctx.Err().value_or(ErrCanceled));
}

void Server::Close() {
  std::vector<std::shared_ptr<Listener>> listeners;
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(impl_->mu);
    impl_->shutting_down = true;
    listeners.swap(impl_->listeners);
    for (auto& [p, s] : impl_->sessions) sessions.push_back(s);
  }
  for (auto& l : listeners) (void)l->Close();
  impl_->cancel_all();
  for (auto& s : sessions) s->ForceClose();
}

}  // namespace platform::http
