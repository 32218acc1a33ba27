// Figures of the program's runtime: processors, threads, memory and the collector a managed runtime would
// have. They are read only when the meter collects, never on measured paths.
//
// A C++ process has no garbage collector and no bridge into foreign code, so its collection figures are
// zero and those samples are not supported; its live tasks are the process's threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include "platform/error.h"
#include "platform/telemetry/metric.h"

namespace tolvik::metric {

// Shared by the names of the runtime instruments.
inline constexpr const char* kRuntimeMetricPrefix = "process.runtime.cpp";

struct GCStats {
  std::int64_t PauseTotalNs = 0;  // total pause time of all collections
};

struct MemStats {
  std::int64_t Sys = 0;           // all memory obtained from the system
  std::int64_t HeapSys = 0;       // heap memory obtained from the system
  std::int64_t HeapAlloc = 0;     // bytes of live heap objects
  std::int64_t HeapIdle = 0;      // heap memory not in use
  std::int64_t HeapReleased = 0;  // heap memory given back to the system
  std::int64_t StackInuse = 0;
  std::int64_t StackSys = 0;
};

enum class SampleKind { kLiveTasks, kHeapGoal, kGCAutomatic, kGCForced, kProcessorLimit, kForeignCalls };

struct Sample {
  SampleKind kind;
  std::optional<std::int64_t> value;  // empty: the runtime does not support this sample
};

// Where the figures come from; tests substitute their own.
class RuntimeFigures {
 public:
  virtual ~RuntimeFigures() = default;
  virtual std::int64_t LogicalCPUs() = 0;
  virtual void ReadGCStats(GCStats& out) = 0;
  virtual void ReadMemStats(MemStats& out) = 0;
  // Fills the value of each sample it supports and clears the others.
  virtual void ReadSamples(std::span<Sample> samples) = 0;
};

// The figures of this process: its CPU affinity, /proc/self/status and the allocator's statistics.
std::shared_ptr<RuntimeFigures> ProcessRuntimeFigures();

namespace detail {
struct RuntimeState;
}

struct RuntimeMetrics {
  std::shared_ptr<platform::telemetry::Meter> meter;
  std::shared_ptr<platform::telemetry::Int64ObservableGauge> logicalCPUs;
  std::shared_ptr<platform::telemetry::Int64ObservableGauge> liveTasks;
  std::shared_ptr<platform::telemetry::Int64ObservableGauge> memory;
  std::shared_ptr<platform::telemetry::Int64ObservableGauge> heap;
  std::shared_ptr<platform::telemetry::Int64ObservableGauge> stack;
  std::shared_ptr<platform::telemetry::Int64ObservableCounter> gcCalls;
  std::shared_ptr<platform::telemetry::Int64ObservableCounter> gcDuration;
  std::shared_ptr<platform::telemetry::Int64ObservableCounter> foreignCalls;
  std::shared_ptr<platform::telemetry::Int64ObservableGauge> processorLimit;
  std::shared_ptr<detail::RuntimeState> state;  // the statistics records, their locks and the samples
  std::vector<std::unique_ptr<platform::telemetry::Registration>> registrations;
};

// Creates the nine runtime instruments and registers the collection-time, memory and sample callbacks; the
// first failure: "init runtime metrics: %w".
platform::Result<std::shared_ptr<RuntimeMetrics>> NewRuntimeMetrics(
    std::shared_ptr<platform::telemetry::Meter> meter,
    std::shared_ptr<RuntimeFigures> figures = ProcessRuntimeFigures());

// The attribute "memory.usage" and the attribute "call.type".
platform::telemetry::KeyValue MemoryUsage(std::string value);
platform::telemetry::KeyValue GCCallType(std::string value);

}  // namespace tolvik::metric
