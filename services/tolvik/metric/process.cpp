/*
 * Creates the uptime gauge, which computes its value whenever it is collected, and the bug
 * counter, which other code increments.
 */
#include "tolvik/metric/process.h"

#include "platform/format.h"

namespace tolvik::metric {

namespace telemetry = platform::telemetry;

platform::Result<std::shared_ptr<ProcessMetrics>> NewProcessMetrics(std::shared_ptr<telemetry::Meter> meter) {
  auto m = std::make_shared<ProcessMetrics>();
  m->meter = meter;
  m->startedAt = std::chrono::steady_clock::now();
  // The callback captures this copy rather than m, so it does not depend on how long the record
  // lives. The steady clock keeps uptime from jumping when the wall clock is adjusted.
  const auto started = m->startedAt;
  auto uptime = meter->NewFloat64ObservableGauge(
      "process.uptime",
      {.description = "Продолжительность работы сервиса",
       .unit = "s",
       .callbacks = {[started](const platform::Context&, telemetry::InstrumentObserver<double>& o) -> platform::Result<void> {
         // Counted in nanoseconds and divided as a double to keep fractions: 1500000000 ns is
         // observed as 1.5 s.
         const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
         o.Observe(static_cast<double>(elapsed.count()) / 1e9);
         return {};
       }}});
  if (!uptime) return platform::Failf("init process metrics: %w", uptime.error());
  m->uptime = *uptime;
  return m;
}

platform::Result<std::shared_ptr<BugMetrics>> NewBugMetrics(std::shared_ptr<telemetry::Meter> meter) {
  auto counter = meter->NewInt64Counter("bug.detected.count");
  if (!counter) return platform::Failf("init metrics for bugs: %w", counter.error());
  auto m = std::make_shared<BugMetrics>();
  m->meter = std::move(meter);
  m->BugCounter = *counter;
  return m;
}

}  // namespace tolvik::metric
