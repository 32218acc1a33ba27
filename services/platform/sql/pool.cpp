// The connection pool: free connections, waiters, limits, expiry and statistics.
#include <algorithm>

#include "platform/concurrency/blocking.h"
#include "platform/format.h"
#include "platform/sql/detail/state.h"

namespace platform::sql::detail {

namespace {

constexpr int kDefaultMaxIdle = 2;
constexpr Duration kMinCleanerInterval = std::chrono::milliseconds(50);

}  // namespace

// Closes the prepared statements before the connection they belong to, and carries on past a
// failure so that nothing stays open; the first error is the one returned. A second call finds no
// statements and no connection and succeeds.
Result<void> DriverConn::CloseLocked() {
  std::optional<Error> first;
  for (auto& [id, stmt] : stmts) {
    auto r = stmt->Close();
    if (!r && !first) first = r.error();
  }
  stmts.clear();
  if (conn) {
    auto r = conn->Close();
    if (!r && !first) first = r.error();
    conn.reset();
  }
  if (first) return Fail(*first);
  return {};
}

// Close returns at once when the pool was closed before; otherwise this is where the cleaner
// thread is joined, which must happen before the members it uses go away.
DBState::~DBState() {
  (void)Close();
}

// Callers collect connections under mu and call this after letting go of it, so a slow driver
// close holds up only the connection's own mutex. A null first drops the errors.
void DBState::CloseAll(std::vector<std::shared_ptr<DriverConn>>& conns, std::optional<Error>* first) {
  for (auto& dc : conns) {
    std::lock_guard lock(dc->mu);
    auto r = dc->CloseLocked();
    if (!r && first != nullptr && !*first) *first = r.error();
  }
  conns.clear();
}

// The stored value has three meanings: 0 is unset and gives the default of 2, a negative value
// keeps no idle connections, and a positive one is the limit itself.
int DBState::MaxIdleLocked() const {
  if (max_idle_ == 0) return kDefaultMaxIdle;
  return max_idle_ < 0 ? 0 : max_idle_;
}

bool DBState::ExpiredLocked(const DriverConn& dc, Clock::time_point now) const {
  return max_lifetime_ > Duration::zero() && now - dc.created >= max_lifetime_;
}

// Gives free slots to the longest waiting requests. The slot is counted here, before the waiter
// wakes, so no other caller can take it; the waiter then opens the connection itself in Wait.
void DBState::OpenForWaitersLocked() {
  while (!waiters_.empty() && (max_open_ <= 0 || num_open_ < max_open_)) {
    auto req = waiters_.front();
    waiters_.pop_front();
    ++num_open_;
    std::lock_guard lock(req->mu);
    req->may_open = true;
    req->ready = true;
    req->cv.notify_all();
  }
}

// The caller must already have counted the slot in num_open_ and must not hold mu, which the
// failure path takes. A failed connect gives the slot back and offers it to a waiter, who could
// otherwise sleep on with room free.
Result<std::shared_ptr<DriverConn>> DBState::Connect(const Context& ctx) {
  auto conn = connector->Connect(ctx);
  if (!conn) {
    std::lock_guard lock(mu);
    --num_open_;
    OpenForWaitersLocked();
    return Fail(std::move(conn).error());
  }
  auto dc = std::make_shared<DriverConn>();
  dc->conn = std::move(*conn);
  dc->caps = ConnCaps::Of(dc->conn.get());
  dc->created = Clock::now();
  dc->returned = dc->created;
  return dc;
}

// Prepares a used connection for its next loan. Only ErrBadConn from the session reset rejects it;
// other reset errors are passed over. Newly opened connections skip this step.
Result<std::shared_ptr<Lease>> DBState::Ready(const Context& ctx, std::shared_ptr<DriverConn> dc) {
  bool bad = false;
  {
    std::lock_guard lock(dc->mu);
    if (dc->need_reset) {
      if (auto* resetter = dc->caps.resetter) {
        auto r = resetter->ResetSession(ctx);
        if (!r && Is(r.error(), driver::ErrBadConn)) bad = true;
      }
    }
  }
  auto lease = std::make_shared<Lease>(shared_from_this(), std::move(dc));
  if (bad) {
    lease->bad = true;
    return Fail(driver::ErrBadConn);
  }
  return lease;
}

Result<std::shared_ptr<Lease>> DBState::Acquire(const Context& ctx, Strategy strategy) {
  std::unique_lock lock(mu);
  if (closed_) return Fail(ErrDBClosed);
  if (auto err = ctx.Err()) return Fail(*err);
  std::vector<std::shared_ptr<DriverConn>> expired;
  std::shared_ptr<DriverConn> found;
  // Only a lifetime limit asks for the time here.
  const auto now = max_lifetime_ > Duration::zero() ? Clock::now() : Clock::time_point();
  // Takes from the back, where Release puts connections, so the most recently used one goes out
  // first and the rest can age at the front. Expired ones met on the way are set aside for
  // closing.
  while (strategy == Strategy::kCachedOrNew && !free_.empty()) {
    auto dc = std::move(free_.back());
    free_.pop_back();
    if (ExpiredLocked(*dc, now)) {
      --num_open_;
      ++max_lifetime_closed_;
      expired.push_back(std::move(dc));
      continue;
    }
    found = std::move(dc);
    break;
  }
  if (!expired.empty()) {
    // The expired connections freed slots, so waiters get them first; this caller then competes
    // for what is left once it has the lock again.
    OpenForWaitersLocked();
    lock.unlock();
    CloseAll(expired, nullptr);
    lock.lock();
  }
  if (found) {
    lock.unlock();
    return Ready(ctx, std::move(found));
  }
  // num_open_ also counts connections still being opened, so parallel callers cannot pass the
  // limit together while their connects are under way.
  if (max_open_ > 0 && num_open_ >= max_open_) return Wait(ctx, lock);
  ++num_open_;
  lock.unlock();
  auto dc = PLATFORM_TRY(Connect(ctx));
  return std::make_shared<Lease>(shared_from_this(), std::move(dc));
}

// Enters with mu held through lock and queues a request that ends in one of four ways: a
// connection from Release, a slot from OpenForWaitersLocked, an error from Close, or the end of
// the context.
Result<std::shared_ptr<Lease>> DBState::Wait(const Context& ctx, std::unique_lock<std::mutex>& lock) {
  auto req = std::make_shared<ConnRequest>();
  waiters_.push_back(req);
  ++wait_count_;
  const auto start = Clock::now();
  lock.unlock();
  {
    // The callback takes the request's mutex so that its notify cannot fall between the waiter's
    // check of the condition and its going to sleep, where it would be lost.
    auto registration = ctx.OnDone([req] {
      std::lock_guard l(req->mu);
      req->cv.notify_all();
    });
    BlockingSection waiting;
    std::unique_lock l(req->mu);
    req->cv.wait(l, [&] { return req->ready || ctx.Done(); });
  }
  lock.lock();
  wait_duration_ += Clock::now() - start;
  // Whoever serves a request removes it from the queue under mu, so being queued or not settles
  // who won when the context ends at the same moment.
  auto it = std::find(waiters_.begin(), waiters_.end(), req);
  if (it != waiters_.end()) {
    // Still queued, so the context ended before anything was handed over.
    waiters_.erase(it);
    return Fail(ctx.Err().value_or(ErrCanceled));
  }
  lock.unlock();
  std::lock_guard l(req->mu);
  if (req->err) return Fail(*req->err);
  if (auto err = ctx.Err()) {
    // Handed over just as the context ended: give it back.
    if (req->conn) {
      Release(std::move(req->conn), false);
    } else {
      // What was handed over was a slot without a connection, so only the count goes back, and the
      // next waiter may use it.
      std::lock_guard relock(mu);
      --num_open_;
      OpenForWaitersLocked();
    }
    return Fail(*err);
  }
  if (req->conn) return Ready(ctx, std::move(req->conn));
  auto dc = PLATFORM_TRY(Connect(ctx));
  return std::make_shared<Lease>(shared_from_this(), std::move(dc));
}

// A returned connection is closed if it is bad, expired or the pool is closed; otherwise it goes
// to the first waiter, then to the idle list if there is room, and is closed if there is none.
void DBState::Release(std::shared_ptr<DriverConn> dc, bool bad) {
  if (!bad) {
    std::lock_guard lock(dc->mu);
    if (auto* v = dc->caps.validator; v != nullptr && !v->IsValid()) bad = true;
    dc->need_reset = true;
    dc->returned = Clock::now();
  }
  std::vector<std::shared_ptr<DriverConn>> to_close;
  {
    std::lock_guard lock(mu);
    if (bad || closed_ || ExpiredLocked(*dc, dc->returned)) {
      if (!bad && !closed_) ++max_lifetime_closed_;
      --num_open_;
      to_close.push_back(std::move(dc));
      OpenForWaitersLocked();
    } else if (!waiters_.empty()) {
      // A direct handover leaves num_open_ alone, since the connection stays open and merely
      // changes its user.
      auto req = waiters_.front();
      waiters_.pop_front();
      std::lock_guard l(req->mu);
      req->conn = std::move(dc);
      req->ready = true;
      req->cv.notify_all();
    } else if (static_cast<int>(free_.size()) < MaxIdleLocked()) {
      free_.push_back(std::move(dc));
    } else {
      --num_open_;
      ++max_idle_closed_;
      to_close.push_back(std::move(dc));
    }
  }
  CloseAll(to_close, nullptr);
}

Result<void> DBState::Close() {
  std::vector<std::shared_ptr<DriverConn>> to_close;
  {
    std::lock_guard lock(mu);
    if (closed_) return {};
    closed_ = true;
    // Only idle connections leave the count here. Those on loan stay counted until Release sees
    // closed_ and closes them.
    num_open_ -= static_cast<int>(free_.size());
    to_close.assign(free_.begin(), free_.end());
    free_.clear();
    for (auto& req : waiters_) {
      std::lock_guard l(req->mu);
      req->err = ErrDBClosed;
      req->ready = true;
      req->cv.notify_all();
    }
    waiters_.clear();
  }
  cleaner_cv_.notify_all();
  // Joined without mu, because the cleaner needs that mutex to wake up, see closed_ and leave its
  // loop.
  if (cleaner_.joinable()) cleaner_.join();
  std::optional<Error> first;
  CloseAll(to_close, &first);
  if (first) return Fail(*first);
  return {};
}

void DBState::TrimIdleLocked(std::vector<std::shared_ptr<DriverConn>>& to_close) {
  while (static_cast<int>(free_.size()) > MaxIdleLocked()) {
    to_close.push_back(std::move(free_.front()));
    free_.pop_front();
    --num_open_;
    ++max_idle_closed_;
  }
}

void DBState::SetMaxOpen(int n) {
  std::vector<std::shared_ptr<DriverConn>> to_close;
  {
    std::lock_guard lock(mu);
    max_open_ = n < 0 ? 0 : n;
    // Keeps the idle limit within the open limit: SetMaxOpen(1) with the idle limit unset finds 2
    // > 1 and stores 1. Raising the open limit later does not bring the old idle limit back.
    if (max_open_ > 0 && MaxIdleLocked() > max_open_) max_idle_ = max_open_;
    TrimIdleLocked(to_close);
    OpenForWaitersLocked();
  }
  CloseAll(to_close, nullptr);
}

void DBState::SetMaxIdle(int n) {
  std::vector<std::shared_ptr<DriverConn>> to_close;
  {
    std::lock_guard lock(mu);
    // Zero is stored as -1, since a stored 0 would mean the default of 2.
    max_idle_ = n > 0 ? n : -1;
    if (max_open_ > 0 && MaxIdleLocked() > max_open_) max_idle_ = max_open_;
    TrimIdleLocked(to_close);
  }
  CloseAll(to_close, nullptr);
}

void DBState::SetLifetime(Duration d, bool idle) {
  std::lock_guard lock(mu);
  if (d < Duration::zero()) d = Duration::zero();
  (idle ? max_idle_time_ : max_lifetime_) = d;
  if (d > Duration::zero()) StartCleanerLocked();
  cleaner_cv_.notify_all();
}

DBStats DBState::Stats() const {
  std::lock_guard lock(mu);
  DBStats s;
  s.MaxOpenConnections = max_open_;
  s.OpenConnections = num_open_;
  s.Idle = static_cast<int>(free_.size());
  // Includes slots whose connection is still being opened.
  s.InUse = num_open_ - s.Idle;
  s.WaitCount = wait_count_;
  s.WaitDuration = wait_duration_;
  s.MaxIdleClosed = max_idle_closed_;
  s.MaxIdleTimeClosed = max_idle_time_closed_;
  s.MaxLifetimeClosed = max_lifetime_closed_;
  return s;
}

void DBState::StartCleanerLocked() {
  // One thread serves both limits. None may start after Close, which joins only once.
  if (cleaner_.joinable() || closed_) return;
  // The thread only borrows this state: the destructor closes the pool, which joins it first.
  cleaner_ = std::thread([this] { CleanerLoop(); });
}

void DBState::CleanerLoop() {
  std::unique_lock lock(mu);
  while (!closed_) {
    Duration interval = Duration::zero();
    for (Duration d : {max_lifetime_, max_idle_time_}) {
      // Sleeps for the shorter of the limits that are set: 10 minutes and 30 seconds give 30
      // seconds, while 10 ms is raised to the 50 ms minimum. With neither set, the thread waits
      // until SetLifetime or Close wakes it.
      if (d > Duration::zero() && (interval == Duration::zero() || d < interval)) interval = d;
    }
    if (interval == Duration::zero()) {
      cleaner_cv_.wait(lock);
      continue;
    }
    cleaner_cv_.wait_for(lock, std::max(interval, kMinCleanerInterval));
    if (closed_) break;
    const auto now = Clock::now();
    std::vector<std::shared_ptr<DriverConn>> to_close;
    for (auto it = free_.begin(); it != free_.end();) {
      const bool too_old = ExpiredLocked(**it, now);
      const bool too_idle = max_idle_time_ > Duration::zero() && now - (*it)->returned >= max_idle_time_;
      if (too_old || too_idle) {
        (too_old ? max_lifetime_closed_ : max_idle_time_closed_)++;
        --num_open_;
        to_close.push_back(std::move(*it));
        it = free_.erase(it);
      } else {
        ++it;
      }
    }
    if (!to_close.empty()) {
      OpenForWaitersLocked();
      lock.unlock();
      CloseAll(to_close, nullptr);
      lock.lock();
    }
  }
}

}  // namespace platform::sql::detail
