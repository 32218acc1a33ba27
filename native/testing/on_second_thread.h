// Test helper: runs a function on a second thread and waits for it, answering what it answers. A thread that
// does not come back within the limit means a lock was left held or a wait never ends: the test program
// writes the given line and ends with status 3, as it could never join the thread.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <utility>

namespace native_testing {

template <typename Fn>
auto OnSecondThread(Fn fn, std::chrono::seconds limit = std::chrono::seconds(30),
                    const char* stuck = "the second thread did not come back: a lock is still held")
    -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto done = task.get_future();
  std::thread thread(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "%s\n", stuck);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  thread.join();
  return done.get();
}

}  // namespace native_testing
