#include "platform/concurrency/err_group.h"

#include <system_error>
#include <tuple>
#include <utility>

#include "platform/concurrency/blocking.h"
#include "platform/format.h"

namespace platform {

ErrGroup::ErrGroup(const Context& parent, std::size_t limit) : limit_(limit) {
  std::tie(ctx_, cancel_) = WithCancel(parent);
}

ErrGroup::~ErrGroup() {
  cancel_();
  (void)Wait();
}

void ErrGroup::Go(Task task) {
  std::unique_lock lock(mu_);
  JoinFinished(lock);
  if (limit_ != 0 && active_ >= limit_) {
    BlockingSection waiting;
    cv_.wait(lock, [this] { return limit_ == 0 || active_ < limit_; });
  }
  auto self = running_.emplace(running_.end());
  ++active_;
  try {
    *self = std::thread([this, self, task = std::move(task)]() mutable { Finish(self, task(ctx_)); });
  } catch (const std::system_error& e) {
    running_.erase(self);
    --active_;
    lock.unlock();
    cv_.notify_all();
    Record(Errorf("start task: %s", e.what()));
  }
}

Result<void> ErrGroup::Wait() {
  {
    // A task may start others before it returns: wait until none runs and every thread is joined.
    BlockingSection waiting;
    std::unique_lock lock(mu_);
    while (active_ > 0 || !running_.empty()) {
      cv_.wait(lock, [this] { return active_ == 0; });
      JoinFinished(lock);
    }
  }
  cancel_();
  std::lock_guard lock(mu_);
  if (first_error_) return Fail(*first_error_);
  return {};
}

void ErrGroup::Finish(Threads::iterator self, Result<void> result) {
  if (!result) Record(std::move(result).error());
  {
    std::lock_guard lock(mu_);
    ended_.push_back(self);
    --active_;
  }
  // The thread is joined only after it has returned from here, so the group outlives this call.
  cv_.notify_all();
}

void ErrGroup::Record(Error err) {
  {
    std::lock_guard lock(mu_);
    if (first_error_) return;
    first_error_ = std::move(err);
  }
  cancel_();
}

// Joins the threads whose tasks have returned, so that a group that starts many short tasks holds no more
// threads than are running.
void ErrGroup::JoinFinished(std::unique_lock<std::mutex>& lock) {
  while (!ended_.empty()) {
    std::vector<Threads::iterator> ended = std::move(ended_);
    ended_.clear();
    std::list<std::thread> joining;
    for (auto it : ended) joining.splice(joining.end(), running_, it);
    lock.unlock();
    for (auto& t : joining) t.join();
    lock.lock();
  }
}

}  // namespace platform
