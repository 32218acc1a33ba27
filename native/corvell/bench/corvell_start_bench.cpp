// Short routines started, waited for and closed through CorvellCreateThread beside CreateThread,
// WaitForSingleObject and CloseHandle in the same process: the rate of each and their ratio. Run by hand.
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "common/unique_handle.h"
#include "corvell/corvell_api.h"

namespace {

constexpr int kRuns = 5000;

DWORD WINAPI Short(void* argument) {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(argument));
}

// Runs per second of run(i) for i below kRuns.
template <typename Run>
double Rate(Run run) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) run(i);
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  return kRuns / spent.count();
}

}  // namespace

int main() {
  int wrong = 0;
  const double pooled = Rate([&](int i) {
    CorvellThreadHandle* thread = CorvellCreateThread(Short, reinterpret_cast<void*>(std::uintptr_t(i)), 2);
    CorvellInfiniteWaitForThreadExit(thread, nullptr);
    if (CorvellGetExitCode(thread, nullptr) != DWORD(i)) ++wrong;
    CorvellCloseThread(thread);
  });
  const double plain = Rate([&](int i) {
    const Common::KernelHandle thread(
        CreateThread(nullptr, 0, Short, reinterpret_cast<void*>(std::uintptr_t(i)), 0, nullptr));
    WaitForSingleObject(thread.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeThread(thread.get(), &code) || code != DWORD(i)) ++wrong;
  });
  std::printf("corvell: %.0f runs/s\nCreateThread: %.0f runs/s\nratio corvell/CreateThread: %.2f\n", pooled,
              plain, pooled / plain);
  if (wrong != 0) {
    std::printf("%d wrong exit codes\n", wrong);
    return 1;
  }
  return 0;
}
