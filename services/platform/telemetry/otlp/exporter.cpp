#include "platform/telemetry/otlp/exporter.h"

#include <algorithm>
#include <random>

#include "platform/telemetry/otlp/detail/sender.h"

namespace platform::telemetry::otlp {

Duration RetryDelay(const RetrySettings& retry, int attempt) {
  Duration d = retry.initial_interval;
  for (int i = 0; i < attempt && d < retry.max_interval; ++i) d *= 2;
  d = std::min(d, retry.max_interval);
  if (d <= Duration::zero()) return Duration::zero();
  // Jitter spreads the retries of many exporters that failed together.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<Duration::rep> cut(0, d.count() / 5);
  return d - Duration(cut(engine));
}

namespace detail {

const Error ErrExporterShutdown = Error::New("otlp: exporter is shut down");

Result<void> SendWithRetry(const Context& ctx, Duration timeout, const RetrySettings& retry,
                           const std::function<Attempt(const Context&)>& attempt) {
  auto [bounded, cancel] = timeout > Duration::zero() ? WithTimeout(ctx, timeout) : WithCancel(ctx);
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0;; ++n) {
    Attempt a = attempt(bounded);
    if (a.result || !a.retryable || !retry.enabled) {
      cancel();
      return a.result;
    }
    const Duration wait = RetryDelay(retry, n);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed + wait > retry.max_elapsed_time || bounded.WaitFor(wait)) {
      cancel();
      return a.result;
    }
  }
}

}  // namespace detail

}  // namespace platform::telemetry::otlp
