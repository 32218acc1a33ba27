#include "ovmera/internal/comm/apn/egress.h"

#include <algorithm>

namespace ovmera::comm::apn {

void egressQueue::Settle(item* it, decltype(item::state) state) {
  std::condition_variable* cv = it->cv;
  std::lock_guard lock(*it->mu);
  it->state = state;
  cv->notify_all();
}

egressQueue::Put egressQueue::Offer(packet p, std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                    const std::function<bool()>& stop, const Until& until) {
  item it{std::move(p), lock.mutex(), &cv};
  {
    std::lock_guard q(mu_);
    if (closed_) return Put::kClosed;
    items_.push_back(&it);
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
    const auto pos = std::find(items_.begin(), items_.end(), &it);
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

egressQueue::Taken egressQueue::Take(std::optional<platform::http::TimePoint> timer, bool honour_stop) {
  item* it = nullptr;
  Taken out{Took::kPacket, {}};
  {
    std::unique_lock lock(mu_);
    const auto ready = [&] { return !items_.empty() || (honour_stop && stopped_); };
    // A due timer comes before waiting packets, so a busy stream still sends its heartbeats.
    if (timer && !(honour_stop && stopped_) && platform::http::TimePoint::clock::now() >= *timer) {
      return {Took::kTimer, {}};
    }
    if (timer) {
      if (!cv_.wait_until(lock, *timer, ready)) return {Took::kTimer, {}};
    } else {
      cv_.wait(lock, ready);
    }
    if (honour_stop && stopped_) return {Took::kStop, {}};
    it = items_.front();
    items_.pop_front();
    out.p = std::move(it->p);
  }
  Settle(it, item::kTaken);
  return out;
}

void egressQueue::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  cv_.notify_all();
}

void egressQueue::Close() {
  std::deque<item*> left;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    left.swap(items_);
  }
  for (item* it : left) Settle(it, item::kClosed);
}

}  // namespace ovmera::comm::apn
