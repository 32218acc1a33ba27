/*
 * Counts heap allocations by replacing the global operator new and delete, and reads processor
 * time for this process or for another. The new operators add to one shared atomic counter, which
 * Cost::Self pairs with getrusage times. Cost::Process takes its times from /proc instead and
 * leaves the allocation count at zero. Both give running totals, so a caller subtracts an earlier
 * sample from a later one.
 */
#include "bench/cost.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Constant-initialized, so allocations made by other static initializers are counted too.
std::atomic<std::uint64_t> allocations{0};

void* Allocate(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here, so zero becomes one
  // byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t n, std::align_val_t a) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t align = static_cast<std::size_t>(a);
  // The size is rounded up to a multiple of the alignment for aligned_alloc: 100 bytes at
  // alignment 64 become 128.
  if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
  throw std::bad_alloc();
}

// utime + stime of /proc/pid/stat in seconds, and its parent; false when it is gone.
bool ProcessTimes(int pid, double& seconds, int& parent) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // The command name may hold spaces: the fields start after its closing parenthesis.
  const std::string stat(buf);
  // Searching from the end matters because the name may itself contain a parenthesis.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  char state = 0;
  unsigned long utime = 0, stime = 0;
  // Starred fields are skipped and not counted, so a full match is 4: state, parent, utime and
  // stime.
  if (std::sscanf(stat.c_str() + close + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state,
                  &parent, &utime, &stime) != 4) {
    return false;
  }
  // Clock ticks to seconds: 250 ticks at 100 per second give 2.5.
  seconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return true;
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
// Every delete can use free, since malloc and aligned_alloc memory are both released by it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace dirlink::bench {

std::uint64_t Allocations() { return allocations.load(std::memory_order_relaxed); }

Cost Cost::Self() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(u.ru_utime) + seconds(u.ru_stime), Allocations()};
}

Cost Cost::Process(int pid) {
  Cost c;
  int parent = 0;
  if (!ProcessTimes(pid, c.cpu_seconds, parent)) return c;
  if (DIR* d = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(d)) {
      const int child = std::atoi(e->d_name);
      double seconds = 0;
      // Names that are not numbers give 0 from atoi and are passed over. Only direct children are
      // added, not grandchildren.
      if (child > 0 && child != pid && ProcessTimes(child, seconds, parent) && parent == pid)
        c.cpu_seconds += seconds;
    }
    ::closedir(d);
  }
  return c;
}

}  // namespace dirlink::bench
