/*
 * Answers questions about the tenant tree over one websocket that many callers share. A caller
 * numbers its request, hands it to the worker and blocks on a reply slot. The worker's main thread
 * connects, reconnects and expires requests; while a connection lasts, a sender thread writes
 * requests and a receiver thread matches replies to callers by number. Requests taken without a
 * connection wait in a list that only the main thread uses, and sent ones in a map under a mutex.
 * The worker must be started before the first request, since handing over waits for it.
 */
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/context.h"
#include "platform/format.h"
#include "platform/http/client.h"
#include "platform/http/websocket.h"
#include "sevrane/tenants/tenants.h"

namespace sevrane::tenants {

namespace {

using Clock = std::chrono::steady_clock;
using platform::Result;
using platform::Sprintf;

constexpr std::string_view kWorker = "tenants: worker";
// Bounds the websocket opening handshake; the worker takes no request meanwhile.
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);

// Where one requester's single reply arrives.
class ReplySlot {
 public:
  // The value is stored under the lock, so a reply that comes before the caller starts waiting is
  // not lost.
  void Deliver(Result<std::string> value) {
    {
      std::lock_guard lock(mu_);
      value_ = std::move(value);
    }
    cv_.notify_one();
  }
  // Has no time limit of its own: it relies on the worker to deliver a reply or an error. It moves
  // the value out, so it is to be called once.
  Result<std::string> Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result<std::string>> value_;
};

// The id is repeated as the first word of data and comes back at the start of the reply. The
// deadline holds both before and after sending.
struct Req {
  std::uint64_t id = 0;
  std::string data;
  std::shared_ptr<ReplySlot> rep;
  Clock::time_point deadline;
};

// A hand-over queue without a buffer: Put returns once a taker has the request.
class HandOff {
 public:
  void Put(Req req) {
    // The offer lives on the putter's stack and the queue holds only its address; Put must
    // therefore not return before a taker has removed it.
    Offer offer{std::move(req)};
    std::unique_lock lock(mu_);
    offered_.push_back(&offer);
    takers_.notify_one();
    offer.done.wait(lock, [&] { return offer.taken; });
  }
  // The next request, or none once until has passed or Wake was called.
  std::optional<Req> Take(Clock::time_point until) {
    std::unique_lock lock(mu_);
    takers_.wait_until(lock, until, [this] { return !offered_.empty() || woken_; });
    // A wake is remembered until one Take uses it up, even if nobody was waiting when it came. A
    // request that is present at the same time is still handed out.
    woken_ = false;
    if (offered_.empty()) return std::nullopt;
    Offer* offer = offered_.front();
    offered_.pop_front();
    Req req = std::move(offer->req);
    offer->taken = true;
    // Notified with the lock held: the putter cannot return, and so destroy this condition
    // variable, until the lock is released.
    offer->done.notify_one();
    return req;
  }
  void Wake() {
    std::lock_guard lock(mu_);
    woken_ = true;
    takers_.notify_all();
  }

 private:
  struct Offer {
    Req req;
    bool taken = false;
    std::condition_variable done;  // the putter's own: taking wakes no other putter
  };
  std::mutex mu_;
  std::condition_variable takers_;
  std::deque<Offer*> offered_;
  bool woken_ = false;
};

struct RepWaiter {
  std::shared_ptr<ReplySlot> rep;
  Clock::time_point expires;
};

// Keeps malformed replies short in the log: 33 bytes become the first 32 and "...".
std::string Cut(std::string_view s) {
  return s.size() > 32 ? std::string(s.substr(0, 32)) + "..." : std::string(s);
}

// How often the loops look at the close flag of the worker's owner.
constexpr auto kCloseCheck = std::chrono::milliseconds(50);

// Owns the connection and its threads. Whoever removes a request from pending_ or repWaiters_
// delivers its result, which keeps two threads from answering the same one.
class Worker {
 public:
  explicit Worker(RemoteDescriptorConfig c) : c_(std::move(c)) {}

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  // Ends the worker with its owner: the connection is closed and what waits gets an error.
  void Close() {
    // Set before the wake, so that a loop woken by it finds the flag up.
    closed_ = true;
    queue_.Wake();
    // pending_ belongs to the main loop, so it may be touched here only after the thread has
    // ended. A worker that was never started has nothing to join.
    if (thread_.joinable()) thread_.join();
    for (auto& req : pending_) Deliver(req.rep, platform::Failf("%v: closed", kWorker));
    pending_.clear();
  }
  void Submit(Req req) { queue_.Put(std::move(req)); }
  bool IsReady() const { return isReady_.load() == 1; }

 private:
  // One connection attempt.
  std::unique_ptr<platform::http::WebSocket> Connect() {
    // The token is kept across connections and fetched again only when it has expired at the time
    // of a connection attempt.
    if (c_.JwtProvider && (!token_ || token_->Expires < std::chrono::system_clock::now())) {
      auto token = c_.JwtProvider->GetToken(platform::Context::Background(), {});
      if (!token) {
        c_.LogErrorf(Sprintf("%v: get token, error: %v", kWorker, token.error()));
        return nullptr;
      }
      token_ = std::move(*token);
    }
    auto resolved = c_.AddressResolver ? c_.AddressResolver(c_.Address) : Result<std::string>(c_.Address);
    if (!resolved) {
      c_.LogErrorf(Sprintf("tenants: worker: resolve address, error: %v", resolved.error()));
      return nullptr;
    }
    // The resolver may answer with an http address or a bare host; both are turned into a
    // websocket address here.
    const std::string address = WebSocketAddress(*resolved);
    c_.LogInfof(Sprintf("%s: connecting to server @ %s (%s)", kWorker, address, c_.Address));
    platform::http::WebSocketDialOptions options;
    options.header.Set("authorization", token_ ? token_->Data : std::string());
    options.transport = direct_;
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kHandshakeTimeout);
    auto ws = platform::http::DialWebSocket(ctx, address, options);
    cancel();
    if (!ws) {
      c_.LogErrorf(Sprintf("%v: connection failed, error: %v", kWorker, ws.error()));
      return nullptr;
    }
    c_.LogInfof(Sprintf("%s: connected to server @ %s (%s)", kWorker, address, c_.Address));
    return std::move(*ws);
  }

  void Deliver(const std::shared_ptr<ReplySlot>& rep, Result<std::string> value) {
    rep->Deliver(std::move(value));
  }

  // Fails what has passed its deadline, first the unsent requests, then those waiting for a reply.
  void Sweep(Clock::time_point now) {
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->deadline < now) {
        c_.LogDebugf(Sprintf("%v: pending request timed out, id %v", kWorker, it->id));
        Deliver(it->rep, platform::Failf("%v: request timed out before it was sent", kWorker));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    // Collected under the lock and answered after it, so logging and delivery do not hold up the
    // sender and the receiver.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<ReplySlot>>> expired;
    {
      std::lock_guard lock(mutex_);
      for (auto it = repWaiters_.begin(); it != repWaiters_.end();) {
        if (it->second.expires < now) {
          expired.emplace_back(it->first, std::move(it->second.rep));
          it = repWaiters_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& [id, rep] : expired) {
      c_.LogDebugf(Sprintf("%v: request timed out, id %v", kWorker, id));
      Deliver(rep, platform::Failf("%v: request timed out", kWorker));
    }
  }

  void Run() {
    // Sweeps are one request time-out apart, so a request can outlive its deadline. With 5 s, one
    // made 0.1 s after a sweep expires at 5.1 s, just misses the sweep at 5 s and fails at the one
    // at 10 s.
    auto next_tick = Clock::now() + c_.RequestTimeout;
    auto tick = [&] {
      const auto now = Clock::now();
      if (now >= next_tick) {
        Sweep(now);
        next_tick = now + c_.RequestTimeout;
      }
    };
    while (!closed_) {
      auto ws = Connect();
      isReady_ = ws ? 1 : 0;
      auto reconnect_at = Clock::now() + c_.ReconnectDelay;
      while (!ws) {
        if (closed_) return;
        // Requests are taken even without a connection; otherwise their callers would stay in the
        // hand-over, where no sweep reaches them. The wait ends at the next sweep, the next
        // attempt or the next look at the close flag, whichever is first.
        auto req = queue_.Take(std::min({next_tick, reconnect_at, Clock::now() + kCloseCheck}));
        if (req) pending_.push_back(std::move(*req));
        tick();
        if (Clock::now() >= reconnect_at) {
          if (c_.ReconnectGauge) c_.ReconnectGauge->IncWithFields();
          ws = Connect();
          isReady_ = ws ? 1 : 0;
          // Counted from the end of the attempt, so a slow failure is still followed by the full
          // delay.
          reconnect_at = Clock::now() + c_.ReconnectDelay;
        }
      }
      Serve(std::move(ws), tick, next_tick);
      // Runs after Serve has joined the sender, and before the next connection or the end of the
      // loop, so these requests are either sent again or failed by Close.
      Reclaim();
    }
  }

  // Runs one connection until either thread ends or the worker is closed. Both threads use this
  // function's locals by reference, so it must join them before it returns.
  template <class Tick>
  void Serve(std::unique_ptr<platform::http::WebSocket> ws, Tick& tick, Clock::time_point& next_tick) {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    std::atomic<bool> stop{false};
    std::mutex ended_mu;
    std::condition_variable ended_cv;
    int ended = 0;
    auto end = [&] {
      std::lock_guard lock(ended_mu);
      ++ended;
      ended_cv.notify_all();
    };
    // The waiting requests now belong to the sender. The sweep sees them again once they are
    // registered as waiting for a reply.
    std::deque<Req> pending = std::move(pending_);
    pending_.clear();
    std::thread sender([&, pending = std::move(pending)]() mutable {
      Send(*ws, ctx, stop, std::move(pending));
      end();
    });
    std::thread receiver([&] {
      Receive(*ws, ctx, stop);
      end();
    });
    {
      std::unique_lock lock(ended_mu);
      while (ended == 0 && !closed_) {
        ended_cv.wait_until(lock, std::min(next_tick, Clock::now() + kCloseCheck), [&] { return ended > 0; });
        // The tick may log and deliver, so the lock is released for it and an ending thread can
        // report meanwhile.
        lock.unlock();
        tick();
        lock.lock();
      }
    }
    // The flag goes up first, so that whatever the wake and the cancel interrupt finds it set.
    // Without the wake the sender could stay in Take for up to an hour.
    stop = true;
    queue_.Wake();
    cancel();  // ends a read or write in progress
    sender.join();
    receiver.join();
    // The close gets a context of its own, as the connection's is already cancelled, and at most a
    // second, so a silent server cannot hold up reconnecting for long.
    auto [cctx, ccancel] = platform::WithTimeout(platform::Context::Background(), std::chrono::seconds(1));
    if (auto closed = ws->Close(cctx); !closed) {
      c_.LogErrorf(Sprintf("%v: closing connection, error: %v", kWorker, closed.error()));
    }
    ccancel();
  }

  void SendOne(platform::http::WebSocket& ws, const platform::Context& ctx, Req& req) {
    c_.LogDebugf(Sprintf("%v: sending request, id: %v", kWorker, req.id));
    {
      // Registered before writing, because the reply can arrive before Write returns and would
      // then find no waiter.
      std::lock_guard lock(mutex_);
      repWaiters_[req.id] = RepWaiter{req.rep, req.deadline};
    }
    auto written = ws.Write(ctx, platform::http::MessageType::kText, req.data);
    if (written) return;
    c_.LogDebugf(Sprintf("%v: failed to send request, id: %v", kWorker, req.id));
    // The receiver or a sweep may have taken the waiter during the write and answered it; only if
    // it was still registered is the error delivered here.
    bool registered = false;
    {
      std::lock_guard lock(mutex_);
      registered = repWaiters_.erase(req.id) > 0;
    }
    if (registered) Deliver(req.rep, platform::Fail(written.error()));
  }

  void Send(platform::http::WebSocket& ws, const platform::Context& ctx, std::atomic<bool>& stop,
            std::deque<Req> pending) {
    c_.LogInfof(Sprintf("%v: entering request sending loop", kWorker));
    // Requests left from the time without a connection go out before new ones are taken.
    for (auto& req : pending) SendOne(ws, ctx, req);
    while (!stop) {
      auto req = queue_.Take(Clock::now() + std::chrono::hours(1));
      if (!req) continue;
      if (stop) {
        // Taken while stopping: it waits for the next connection.
        std::lock_guard lock(stopping_mu_);
        stopping_.push_back(std::move(*req));
        break;
      }
      SendOne(ws, ctx, *req);
    }
    c_.LogInfof(Sprintf("%v: exiting request sending loop by stop request", kWorker));
  }

  // Reads messages of the form "<id> <payload>" until a read fails or stop is set. Malformed ones
  // are logged and skipped without ending the connection.
  void Receive(platform::http::WebSocket& ws, const platform::Context& ctx, std::atomic<bool>& stop) {
    c_.LogInfof(Sprintf("%v: entering reply receiving loop", kWorker));
    for (;;) {
      if (stop) {
        c_.LogInfof(Sprintf("%v: exiting reply receiving loop by stop request", kWorker));
        return;
      }
      auto msg = ws.Read(ctx);
      // A failed read ends the connection. No reply can come for what was sent on it, so every
      // registered waiter gets the error now instead of at its deadline.
      if (!msg) {
        platform::Error err = platform::As<platform::http::CloseError>(msg.error())
                                  ? platform::Error::New("server closed the connection")
                                  : msg.error();
        c_.LogErrorf(Sprintf("%v: recv error, %v", kWorker, err));
        std::map<std::uint64_t, RepWaiter> taken;
        {
          std::lock_guard lock(mutex_);
          taken.swap(repWaiters_);
        }
        for (auto& [id, waiter] : taken) Deliver(waiter.rep, platform::Fail(err));
        c_.LogInfof(Sprintf("%v: exiting reply receiving loop by error", kWorker));
        return;
      }
      if (msg->type != platform::http::MessageType::kText) continue;
      const std::string_view data = msg->data;
      const auto space = data.find(' ');
      if (space == std::string_view::npos) {
        c_.LogErrorf(Sprintf("%v: bad reply, malformed message: %v", kWorker, Cut(data)));
        continue;
      }
      std::uint64_t id = 0;
      const auto head = data.substr(0, space);
      auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), id);
      // The whole first word must be a number: for "12x" parsing stops at the x, and the message
      // is refused rather than taken for request 12.
      if (ec != std::errc() || end != head.data() + head.size() || head.empty()) {
        c_.LogErrorf(Sprintf("%v: bad reply, invalid request id, error: %v", kWorker,
                             Sprintf("strconv.ParseUint: parsing %q: invalid syntax", head)));
        continue;
      }
      std::optional<RepWaiter> waiter;
      {
        std::lock_guard lock(mutex_);
        if (auto it = repWaiters_.find(id); it != repWaiters_.end()) {
          waiter = std::move(it->second);
          repWaiters_.erase(it);
        }
      }
      // The waiter is gone once its request has timed out or failed, so a late reply is only
      // logged.
      if (!waiter) {
        c_.LogErrorf(Sprintf("%v: got reply to timed out request, id %v", kWorker, id));
        continue;
      }
      c_.LogDebugf(Sprintf("%v: got reply to request, id %v", kWorker, id));
      // The payload keeps its leading blank: "7 /c:acme/" delivers " /c:acme/". The parsers start
      // at the first '/', so it does no harm.
      Deliver(waiter->rep, std::string(data.substr(space)));
    }
  }

 public:
  // Requests the sender took while its connection was stopping; the main loop makes them pending again.
  void Reclaim() {
    std::lock_guard lock(stopping_mu_);
    for (auto& r : stopping_) pending_.push_back(std::move(r));
    stopping_.clear();
  }

 private:
  RemoteDescriptorConfig c_;
  std::thread thread_;
  std::atomic<bool> closed_{false};
  std::atomic<int> isReady_{0};
  HandOff queue_;
  // Used by connection attempts only, which all run on the main thread, hence no lock.
  std::optional<idp_token::Token> token_;
  std::deque<Req> pending_;  // the main loop's
  std::mutex mutex_;
  std::map<std::uint64_t, RepWaiter> repWaiters_;  // guarded by mutex_
  std::mutex stopping_mu_;
  // Filled by the sender and emptied by Reclaim, both under stopping_mu_.
  std::vector<Req> stopping_;
  // One transport serves all connection attempts of this worker.
  std::shared_ptr<platform::http::HTTPTransport> direct_ = platform::http::NewTransport({});
};

// Turns each question into a command, waits for its reply and parses it. Calls block, and several
// threads may make them at once, since each has its own number and slot.
class RemoteDescriptor final : public Descriptor {
 public:
  explicit RemoteDescriptor(RemoteDescriptorConfig config)
      : timeout_(config.RequestTimeout),
        barriersMode_(config.BarriersMode),
        worker_(std::make_shared<Worker>(std::move(config))) {}
  ~RemoteDescriptor() override { worker_->Close(); }
  void Start() { worker_->Start(); }

  Result<Description> Self(std::string_view tenant) override {
    return ParseNameReply(PLATFORM_TRY(Do("nam", tenant)));
  }
  Result<std::vector<Description>> Parents(std::string_view tenant) override {
    // Indexed by the barriers mode, which NewRemoteDescriptor limits to 0 to 2; mode 1 sends
    // "pab".
    static constexpr const char* kCmd[] = {"par", "pab", "pax"};
    return ParseListReply(PLATFORM_TRY(Do(kCmd[barriersMode_], tenant)), "parents");
  }
  Result<std::vector<Description>> Children(std::string_view tenant) override {
    static constexpr const char* kCmd[] = {"des", "deb", "dex"};
    return ParseListReply(PLATFORM_TRY(Do(kCmd[barriersMode_], tenant)), "children");
  }
  Result<std::vector<Description>> DirectChildren(std::string_view tenant) override {
    return ParseListReply(PLATFORM_TRY(Do("chi", tenant)), "children");
  }
  bool IsReady() const override { return worker_->IsReady(); }

 private:
  Result<std::string> Do(std::string_view cmd, std::string_view tenant) {
    Req req;
    // The atomic increment gives concurrent callers different numbers, starting at 1; replies are
    // matched by them.
    req.id = ++lastReq_;
    req.data = Sprintf("%v %v %v", req.id, cmd, tenant);
    req.rep = std::make_shared<ReplySlot>();
    // Taken before the hand-over, so time spent waiting for the worker counts against the request.
    req.deadline = Clock::now() + timeout_;
    // A second reference to the slot, because req is moved into the queue.
    auto rep = req.rep;
    worker_->Submit(std::move(req));
    return rep->Wait();
  }

  std::atomic<std::uint64_t> lastReq_{0};
  platform::Duration timeout_;
  BarriersMode barriersMode_;
  // Must stay declared after timeout_ and barriersMode_: members are initialised in declaration
  // order, and this one moves the config they are read from.
  std::shared_ptr<Worker> worker_;
};

}  // namespace

// Replaces time-outs of zero or less by 5 s and 1 s, and refuses missing log functions, which the
// worker calls without checking. Token provider, address resolver and gauge may be absent.
Result<std::shared_ptr<Descriptor>> NewRemoteDescriptor(RemoteDescriptorConfig config) {
  if (config.RequestTimeout <= platform::Duration::zero()) config.RequestTimeout = std::chrono::seconds(5);
  if (config.ReconnectDelay <= platform::Duration::zero()) config.ReconnectDelay = std::chrono::seconds(1);
  if (!config.LogInfof) return platform::Failf("tenants: remote: nil info log function");
  if (config.BarriersMode > 2 || config.BarriersMode < 0) {
    return platform::Failf("tenants: remote: invalid barrier mode %v specified", config.BarriersMode);
  }
  if (!config.LogErrorf) return platform::Failf("tenants: remote: nil error log func");
  if (config.Address.size() < 5 || !config.Address.starts_with("ws://")) {
    return platform::Failf("tenants: remote: only websocket connectivity is supported, %v", config.Address);
  }
  if (!config.LogDebugf) return platform::Failf("tenants: remote: nil debug log function");
  auto d = std::make_shared<RemoteDescriptor>(std::move(config));
  // The thread starts only after every check has passed and the object is complete. The first
  // connection is made in the background, so the descriptor may not be ready yet when it is
  // returned.
  d->Start();
  return std::shared_ptr<Descriptor>(d);
}

}  // namespace sevrane::tenants
