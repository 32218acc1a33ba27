// Threads for blocking work: SQL, LDAP, crypto and file calls run here so that they never stall network I/O.
//
//   platform::WorkerPool pool(4);
//   auto ok = pool.Submit([] { ... });
//
// Most code uses the process-wide BlockingPool() through RunTask (task.h) rather than a pool of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/error.h"

namespace platform {

// "worker pool closed": Submit after the pool has begun to shut down.
extern const Error ErrPoolClosed;

class WorkerPool {
 public:
  using Job = std::move_only_function<void()>;

  // Starts the threads at once (at least one).
  explicit WorkerPool(std::size_t threads);
  // Shuts down in order: refuses new jobs, runs every job already queued, then joins the threads. Must not
  // run on one of the pool's own threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues job for the next free thread. A job must not throw: an escaping exception ends the process.
  Result<void> Submit(Job job);

  std::size_t Threads() const { return threads_.size(); }
  // Whether the calling thread is one of this pool's.
  bool OnPoolThread() const;

 private:
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

// The process-wide pool for blocking work, max(8, 2 × cores) threads, started on first use. It is never
// destroyed: work abandoned by its callers may still be running when the process exits.
WorkerPool& BlockingPool();

}  // namespace platform
