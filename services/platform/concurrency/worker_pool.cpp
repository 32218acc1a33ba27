#include "platform/concurrency/worker_pool.h"

#include <algorithm>
#include <utility>

namespace platform {

const Error ErrPoolClosed = Error::New("worker pool closed");

namespace {
thread_local const WorkerPool* current_pool = nullptr;
}  // namespace

bool WorkerPool::OnPoolThread() const {
  return current_pool == this;
}

WorkerPool::WorkerPool(std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Loop(); });
  } catch (...) {
    // Joinable threads must not be destroyed: stop the ones that started before passing the failure on.
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

Result<void> WorkerPool::Submit(Job job) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail(ErrPoolClosed);
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
  return {};
}

void WorkerPool::Loop() {
  current_pool = this;
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closed and drained
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // the job's captures go before the lock is taken again
    lock.lock();
  }
}

WorkerPool& BlockingPool() {
  static WorkerPool* pool = new WorkerPool(
      std::max<std::size_t>(8, 2 * static_cast<std::size_t>(std::thread::hardware_concurrency())));
  return *pool;
}

}  // namespace platform
