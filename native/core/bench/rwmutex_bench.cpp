// LockRead/UnlockRead pairs of Common::RWMutex beside an SRWLOCK's shared acquire and release, on 1 and 8
// threads in this process; prints the time per pair and the ratio.
#include <windows.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "common/rwmutex.h"

namespace {

constexpr int kPairs = 200000;

template <typename Body>
double NanosecondsPerPair(int threads, Body body) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back([&] {
    for (int i = 0; i < kPairs; ++i) body();
  });
  for (auto& worker : workers) worker.join();
  QueryPerformanceCounter(&end);
  return (end.QuadPart - start.QuadPart) * 1e9 / frequency.QuadPart / (double(kPairs) * threads);
}

}  // namespace

int main() {
  Common::RWMutex lock;
  SRWLOCK srw = SRWLOCK_INIT;
  for (int threads : {1, 8}) {
    const double ours = NanosecondsPerPair(threads, [&] {
      lock.LockRead();
      lock.UnlockRead();
    });
    const double system = NanosecondsPerPair(threads, [&] {
      AcquireSRWLockShared(&srw);
      ReleaseSRWLockShared(&srw);
    });
    std::printf("%d thread(s): RWMutex %.1f ns, SRWLOCK %.1f ns, ratio %.2f\n", threads, ours, system,
                ours / system);
  }
  return 0;
}
