#include "ovmera/internal/comm/apn/egress.h"

#include <algorithm>
#include <variant>

namespace ovmera::comm::apn {

namespace {
// What a frame without data counts against the budget.
constexpr std::size_t kFrameCost = 64;
}  // namespace

void egressQueue::Settle(item* it, decltype(item::state) state) {
  std::condition_variable* cv = it->cv;
  std::lock_guard lock(*it->mu);
  it->state = state;
  cv->notify_all();
}

std::size_t egressQueue::Size(const packet& p) {
  if (const auto* d = std::get_if<channelDataFrame>(&p.dat)) return kFrameCost + d->Data.b.size();
  return kFrameCost;
}

bool egressQueue::FitsLocked(packet& p) {
  const std::size_t n = Size(p);
  if (bytes_ > 0 && bytes_ + n > kBudget) return false;
  bytes_ += n;
  items_.push_back({std::move(p), nullptr});
  cv_.notify_all();
  return true;
}

egressQueue::Put egressQueue::TryOffer(packet& p) {
  std::lock_guard q(mu_);
  if (closed_) return Put::kClosed;
  return FitsLocked(p) ? Put::kTaken : Put::kStopped;
}

egressQueue::Put egressQueue::Offer(packet p, std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                    const std::function<bool()>& stop, const Until& until) {
  item it{{}, lock.mutex(), &cv};
  {
    std::lock_guard q(mu_);
    if (closed_) return Put::kClosed;
    if (FitsLocked(p)) return Put::kTaken;
    it.p = std::move(p);
    items_.push_back({{}, &it});
    cv_.notify_all();
  }
  bool timed_out = false;
  while (it.state == item::kQueued && !stop()) {
    const auto deadline = until ? until() : std::nullopt;
    if (deadline && platform::http::TimePoint::clock::now() >= *deadline) {
      timed_out = true;
      break;
    }
    if (deadline) {
      cv.wait_until(lock, *deadline);
    } else {
      cv.wait(lock);
    }
  }
  if (it.state == item::kTaken) return Put::kTaken;
  if (it.state == item::kClosed) return Put::kClosed;
  {
    std::lock_guard q(mu_);
    const auto pos =
        std::find_if(items_.begin(), items_.end(), [&](const entry& e) { return e.waiter == &it; });
    if (pos != items_.end()) {
      items_.erase(pos);
      return timed_out ? Put::kTimedOut : Put::kStopped;
    }
  }
  // The writer or Close has it already and is about to say so.
  cv.wait(lock, [&] { return it.state != item::kQueued; });
  return it.state == item::kTaken ? Put::kTaken : Put::kClosed;
}

egressQueue::Put egressQueue::Offer(packet p) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  return Offer(std::move(p), lock, cv, [] { return false; });
}

bool egressQueue::WriteNow(const packet& p) {
  std::unique_lock lock(mu_);
  if (!write_ || writing_ || wanted_ || stopped_ || closed_ || !items_.empty()) return false;
  writing_ = true;
  lock.unlock();
  write_(p);
  lock.lock();
  writing_ = false;
  cv_.notify_all();
  written_.notify_all();
  return true;
}

void egressQueue::EndWrite() {
  std::lock_guard lock(mu_);
  writing_ = false;
  written_.notify_all();
}

void egressQueue::SetWriter(std::function<void(const packet&)> write) {
  std::unique_lock lock(mu_);
  written_.wait(lock, [&] { return !writing_; });
  write_ = std::move(write);
}

egressQueue::Taken egressQueue::Take(std::optional<platform::http::TimePoint> timer, bool honour_stop) {
  std::deque<entry> got;
  {
    std::unique_lock lock(mu_);
    for (;;) {
      const bool stop = honour_stop && stopped_;
      const bool due = timer && !stop && platform::http::TimePoint::clock::now() >= *timer;
      if (!writing_) {
        wanted_ = false;
        // A due timer comes before waiting packets, so a busy stream still sends its heartbeats.
        if (due) {
          writing_ = true;
          return {Took::kTimer, {}};
        }
        // What was offered before Stop still goes out.
        if (!items_.empty()) break;
        if (stop) return {Took::kStop, {}};
      } else if (due || !items_.empty()) {
        wanted_ = true;  // no producer starts another write before this one
      }
      if (timer && !due) {
        cv_.wait_until(lock, *timer);
      } else {
        cv_.wait(lock);
      }
    }
    got.swap(items_);
    bytes_ = 0;
    writing_ = true;
  }
  Taken out{Took::kPacket, {}};
  out.ps.reserve(got.size());
  for (entry& e : got) {
    if (e.waiter) {
      out.ps.push_back(std::move(e.waiter->p));
      Settle(e.waiter, item::kTaken);
    } else {
      out.ps.push_back(std::move(e.p));
    }
  }
  return out;
}

void egressQueue::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  cv_.notify_all();
}

void egressQueue::Close() {
  std::deque<entry> left;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    left.swap(items_);
    bytes_ = 0;
  }
  for (entry& e : left) {
    if (e.waiter) Settle(e.waiter, item::kClosed);
  }
}

}  // namespace ovmera::comm::apn
