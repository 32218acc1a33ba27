// Runs a function on a second thread and waits for it; a thread that does not come back within 30 seconds
// means a lock was left held: the test program ends with status 3, as it could never join the thread.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

namespace logging_testing {

inline void OnSecondThread(const std::function<void()>& fn) {
  std::packaged_task<void()> task(fn);
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "the second thread did not come back: a lock is still held\n");
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  thread.join();
  done.get();
}

}  // namespace logging_testing
