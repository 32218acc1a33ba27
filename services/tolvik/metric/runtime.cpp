/*
 * Publishes processor, thread, memory and collector figures through observable instruments.
 * NewRuntimeMetrics creates the instruments first and then registers three callbacks, each of
 * which reads a RuntimeFigures source into shared state and reports from there. The state has a
 * separate lock for each group of figures, so overlapping collections do not mix them. The default
 * source reads the CPU affinity mask, /proc/self/status and glibc's allocator statistics, and
 * leaves samples it cannot supply empty so that they are not reported.
 */
#include "tolvik/metric/runtime.h"

#include <malloc.h>
#include <sched.h>

#include <array>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/format.h"

namespace tolvik::metric {

namespace telemetry = platform::telemetry;
using platform::Context;
using platform::Result;

namespace detail {
// gc_mu guards gc, mem_mu guards mem and samples_mu guards the values in samples. The kinds in
// samples are set once here, one entry per SampleKind, and the array is reused by each collection;
// a new kind needs an entry here and a case in the sample callback.
struct RuntimeState {
  std::shared_ptr<RuntimeFigures> figures;
  std::shared_mutex gc_mu;
  GCStats gc;
  std::shared_mutex mem_mu;
  MemStats mem;
  std::mutex samples_mu;  // collections may overlap when several readers collect
  std::array<Sample, 6> samples{{{SampleKind::kLiveTasks, {}},
                                 {SampleKind::kHeapGoal, {}},
                                 {SampleKind::kGCAutomatic, {}},
                                 {SampleKind::kGCForced, {}},
                                 {SampleKind::kProcessorLimit, {}},
                                 {SampleKind::kForeignCalls, {}}}};
};
}  // namespace detail

namespace {

std::int64_t AffinityCPUs() {
  // Counts the CPUs the calling thread may run on, so a process pinned to 2 of 16 reports 2. The
  // call fails where the kernel's mask is larger than cpu_set_t; the fallback then ignores
  // affinity and may itself be 0 when the count is unknown.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  return static_cast<std::int64_t>(std::thread::hardware_concurrency());
}

// The kB figures of /proc/self/status that the metrics use, and the thread count.
struct ProcStatus {
  std::int64_t rss = 0;
  std::int64_t stack = 0;
  std::optional<std::int64_t> threads;
};

ProcStatus ReadProcStatus() {
  // If the file cannot be opened the loop does not run: the sizes stay 0 and threads stays empty,
  // which later marks the thread sample as unsupported instead of reporting zero threads.
  ProcStatus s;
  std::ifstream in("/proc/self/status");
  std::string line;
  // stoll skips the blanks after the colon and stops at the unit, so "VmRSS:   5120 kB" yields
  // 5120, which the caller turns into 5242880 bytes.
  auto number = [](const std::string& l) { return std::stoll(l.substr(l.find(':') + 1)); };
  while (std::getline(in, line)) {
    try {
      if (line.starts_with("VmRSS:")) s.rss = number(line) * 1024;
      else if (line.starts_with("VmStk:")) s.stack = number(line) * 1024;
      else if (line.starts_with("Threads:")) s.threads = number(line);
    } catch (const std::exception&) {
      // A line that does not parse leaves its figure at zero.
    }
  }
  return s;
}

class ProcessFigures final : public RuntimeFigures {
 public:
  std::int64_t LogicalCPUs() override { return AffinityCPUs(); }
  void ReadGCStats(GCStats& out) override { out = GCStats{}; }
  void ReadMemStats(MemStats& out) override {
    const ProcStatus status = ReadProcStatus();
    // arena is memory held in the malloc arenas, split into uordblks (in use) and fordblks (free);
    // hblkhd is memory mapped separately for large blocks and counts as in use. With arena 10 MB,
    // of which 7 used and 3 free, and hblkhd 5 MB, HeapSys is 15, HeapAlloc 12 and HeapIdle 3. The
    // older mallinfo has int fields that wrap on large heaps.
    const struct mallinfo2 mi = mallinfo2();
    out.Sys = status.rss;
    out.HeapSys = static_cast<std::int64_t>(mi.arena + mi.hblkhd);
    out.HeapAlloc = static_cast<std::int64_t>(mi.uordblks + mi.hblkhd);
    out.HeapIdle = static_cast<std::int64_t>(mi.fordblks);
    out.HeapReleased = 0;  // the allocator keeps no count of what it returned
    // The status file gives a single stack figure, so the used and total values are equal.
    out.StackInuse = status.stack;
    out.StackSys = status.stack;
  }
  void ReadSamples(std::span<Sample> samples) override {
    const ProcStatus status = ReadProcStatus();
    for (auto& s : samples) {
      switch (s.kind) {
        case SampleKind::kLiveTasks: s.value = status.threads; break;
        case SampleKind::kProcessorLimit: s.value = AffinityCPUs(); break;
        // Clearing matters because the caller passes the same array each time; a value left from
        // before would be reported again.
        default: s.value.reset(); break;
      }
    }
  }
};

}  // namespace

std::shared_ptr<RuntimeFigures> ProcessRuntimeFigures() { return std::make_shared<ProcessFigures>(); }

telemetry::KeyValue MemoryUsage(std::string value) { return telemetry::String("memory.usage", std::move(value)); }
telemetry::KeyValue GCCallType(std::string value) { return telemetry::String("call.type", std::move(value)); }

Result<std::shared_ptr<RuntimeMetrics>> NewRuntimeMetrics(std::shared_ptr<telemetry::Meter> meter,
                                                          std::shared_ptr<RuntimeFigures> figures) {
  auto fail = [](const platform::Error& err) { return platform::Failf("init runtime metrics: %w", err); };
  const std::string prefix = kRuntimeMetricPrefix;
  auto m = std::make_shared<RuntimeMetrics>();
  m->meter = meter;
  m->state = std::make_shared<detail::RuntimeState>();
  m->state->figures = figures;

  // Read once, so the logical CPU gauge keeps its starting value. The processor limit is sampled
  // at each collection and does follow a later change of affinity.
  const std::int64_t cpus = figures->LogicalCPUs();
  auto gauge = [&](const std::string& name, std::string unit, std::string description,
                   std::vector<telemetry::InstrumentCallback<std::int64_t>> callbacks = {}) {
    return meter->NewInt64ObservableGauge(
        name, {.description = std::move(description), .unit = std::move(unit), .callbacks = std::move(callbacks)});
  };
  auto counter = [&](const std::string& name, std::string unit, std::string description) {
    return meter->NewInt64ObservableCounter(name, {.description = std::move(description), .unit = std::move(unit)});
  };

// A macro rather than a lambda, because its return has to leave NewRuntimeMetrics itself. Commas
// in the callback list do not split the argument, since they sit inside the parentheses of
// gauge(...).
#define TOLVIK_CREATE(target, expr)    \
  do {                                 \
    auto created = (expr);             \
    if (!created) return fail(created.error()); \
    (target) = *created;               \
  } while (false)

  TOLVIK_CREATE(m->logicalCPUs,
                gauge(prefix + ".logical_cpu.count", "", "Число доступных CPU",
                      {[cpus](const Context&, telemetry::InstrumentObserver<std::int64_t>& o) -> Result<void> {
                        o.Observe(cpus);
                        return {};
                      }}));
  TOLVIK_CREATE(m->liveTasks, gauge("cpp.thread.count", "", "Число активных потоков процесса"));
  TOLVIK_CREATE(m->memory, gauge(prefix + ".memory", "By", "Общий объем используемой памяти"));
  TOLVIK_CREATE(m->heap, gauge(prefix + ".memory.heap", "By", "Объем heap"));
  TOLVIK_CREATE(m->stack, gauge(prefix + ".memory.stack", "By", "Объем стека"));
  TOLVIK_CREATE(m->gcCalls, counter(prefix + ".gc.call", "", "Число вызовов сборщика мусора"));
  TOLVIK_CREATE(m->gcDuration, counter(prefix + ".gc.duration", "ns", "Время работы сборщика мусора"));
  TOLVIK_CREATE(m->foreignCalls, counter(prefix + ".native_call", "", "Число вызовов внешнего (нативного) кода"));
  TOLVIK_CREATE(m->processorLimit,
                gauge("cpp.processor.limit", "",
                      "Число системных потоков, которые могут одновременно выполнять код программы"));
#undef TOLVIK_CREATE

  // Callbacks registered this way can feed several instruments from one read. The list names each
  // instrument the callback observes, and the handles are kept in m.
  auto register_callback = [&](telemetry::Callback cb,
                               std::vector<std::shared_ptr<const telemetry::Observable>> instruments) -> Result<void> {
    auto r = meter->RegisterCallback(std::move(cb), std::move(instruments));
    if (!r) return fail(r.error());
    m->registrations.push_back(std::move(*r));
    return {};
  };

  // The callbacks hold the state, not the record, so a collection never reaches a destroyed record.
  const std::shared_ptr<detail::RuntimeState> state = m->state;
  PLATFORM_TRY(register_callback(
      [state, duration = m->gcDuration](const Context&, telemetry::Observer& o) -> Result<void> {
        {
          // The inner block releases the exclusive lock before the shared one is taken; a thread
          // asking for both on one shared_mutex would deadlock. Another collection may refresh the
          // record in between, in which case this one reports the newer figures, still from one
          // complete read. The memory callback works the same way.
          std::unique_lock lock(state->gc_mu);  // syncGCStat
          state->figures->ReadGCStats(state->gc);
        }
        std::shared_lock lock(state->gc_mu);
        o.ObserveInt64(*duration, state->gc.PauseTotalNs);
        return {};
      },
      {m->gcDuration}));

  PLATFORM_TRY(register_callback(
      [state, memory = m->memory, heap = m->heap, stack = m->stack](const Context&,
                                                                     telemetry::Observer& o) -> Result<void> {
        {
          std::unique_lock lock(state->mem_mu);  // syncMemoryStat
          state->figures->ReadMemStats(state->mem);
        }
        std::shared_lock lock(state->mem_mu);
        const MemStats& s = state->mem;
        o.ObserveInt64(*memory, s.Sys);
        // The attribute keeps the heap figures apart as separate series of one gauge; the sample
        // callback adds a further one, "goal".
        o.ObserveInt64(*heap, s.HeapSys, {MemoryUsage("reserved")});
        o.ObserveInt64(*heap, s.HeapAlloc, {MemoryUsage("allocated")});
        o.ObserveInt64(*heap, s.HeapIdle, {MemoryUsage("idle")});
        o.ObserveInt64(*heap, s.HeapReleased, {MemoryUsage("released")});
        o.ObserveInt64(*stack, s.StackInuse, {MemoryUsage("used")});
        o.ObserveInt64(*stack, s.StackSys, {MemoryUsage("total")});
        return {};
      },
      {m->memory, m->heap, m->stack}));

  PLATFORM_TRY(register_callback(
      [state, tasks = m->liveTasks, heap = m->heap, calls = m->gcCalls, foreign = m->foreignCalls,
       limit = m->processorLimit](const Context&, telemetry::Observer& o) -> Result<void> {
        // Held through both the read and the loop, because ReadSamples writes into the shared
        // array that the loop then walks.
        std::lock_guard lock(state->samples_mu);
        state->figures->ReadSamples(state->samples);
        int observed = 0;
        for (const Sample& s : state->samples) {
          if (!s.value) continue;
          ++observed;
          switch (s.kind) {
            case SampleKind::kLiveTasks: o.ObserveInt64(*tasks, *s.value); break;
            case SampleKind::kHeapGoal: o.ObserveInt64(*heap, *s.value, {MemoryUsage("goal")}); break;
            case SampleKind::kGCAutomatic: o.ObserveInt64(*calls, *s.value, {GCCallType("automatic")}); break;
            case SampleKind::kGCForced: o.ObserveInt64(*calls, *s.value, {GCCallType("forced")}); break;
            case SampleKind::kProcessorLimit: o.ObserveInt64(*limit, *s.value); break;
            case SampleKind::kForeignCalls: o.ObserveInt64(*foreign, *s.value); break;
          }
        }
        // Reached only when the source supports none of the samples. ProcessFigures does not get
        // here, as it fills in the processor limit on each read.
        if (observed == 0) return platform::Failf("no metrics supported");
        return {};
      },
      {m->liveTasks, m->heap, m->gcCalls, m->foreignCalls, m->processorLimit}));
  return m;
}

}  // namespace tolvik::metric
