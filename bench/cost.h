// What a request costs the process that serves it: processor time (user + system, from the process's own
// rusage) and allocations (a counting operator new, linked into the benchmark from dirlink_cost), and the
// processor time of another process and its children (nginx's master and workers) from /proc.
//
//   const auto before = dirlink::bench::Cost::Self();
//   ... serve N requests ...
//   const auto spent = dirlink::bench::Cost::Self() - before;  // spent.PerRequest(N)
#pragma once

#include <cstdint>

namespace dirlink::bench {

// Calls of operator new in this process since it started.
std::uint64_t Allocations();

struct Cost {
  double cpu_seconds = 0;
  std::uint64_t allocations = 0;

  // This process now.
  static Cost Self();
  // pid and its children now (no allocations: another process's are not counted).
  static Cost Process(int pid);

  Cost operator-(const Cost& o) const { return {cpu_seconds - o.cpu_seconds, allocations - o.allocations}; }
  // Microseconds of processor time per request.
  double CpuUsPer(double requests) const { return requests > 0 ? cpu_seconds * 1e6 / requests : 0; }
  double AllocationsPer(double requests) const { return requests > 0 ? allocations / requests : 0; }
};

}  // namespace dirlink::bench
