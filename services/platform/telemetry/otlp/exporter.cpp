/*
 * Reads exporter settings from the environment and runs the retry loop shared by the HTTP and gRPC
 * senders. A sender passes SendWithRetry a callback that makes one attempt; the loop looks at the
 * returned Attempt to finish or to wait and call again. RetryDelay gives the length of that wait,
 * and a longer one asked for by the collector wins. Settings that do not parse are reported and
 * skipped, so SettingsFromEnvironment still returns usable defaults for them.
 */
#include "platform/telemetry/otlp/exporter.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "platform/format.h"
#include "platform/http/url.h"
#include "platform/text.h"
#include "platform/telemetry/detail/text.h"
#include "platform/telemetry/error_handler.h"
#include "platform/telemetry/otlp/detail/sender.h"

namespace platform::telemetry::otlp {

Duration RetryDelay(const RetrySettings& retry, int attempt) {
  Duration d = retry.initial_interval;
  // Doubling stops once the cap is reached, so a high attempt number adds no rounds. With 5 s and
  // a cap of 30 s, attempt 3 goes 5, 10, 20, 40 and the next line cuts it to 30 s.
  for (int i = 0; i < attempt && d < retry.max_interval; ++i) d *= 2;
  d = std::min(d, retry.max_interval);
  // The distribution below needs an upper bound that is not negative; a zero interval means
  // retrying without a wait.
  if (d <= Duration::zero()) return Duration::zero();
  // Jitter spreads the retries of many exporters that failed together.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<Duration::rep> cut(0, d.count() / 5);
  return d - Duration(cut(engine));
}

namespace {

std::string SignalVariable(Signal signal, std::string_view name) {
  static constexpr const char* kSignals[] = {"TRACES_", "METRICS_", "LOGS_"};
  // The array is indexed by the enum's value, so its order must follow Signal.
  return std::string("OTEL_EXPORTER_OTLP_") + kSignals[static_cast<int>(signal)] + std::string(name);
}

// The signal's own variable, else the general one.
std::optional<std::string> Variable(Signal signal, std::string_view name) {
  if (auto v = telemetry::detail::Env(SignalVariable(signal, name).c_str())) return v;
  return telemetry::detail::Env(("OTEL_EXPORTER_OTLP_" + std::string(name)).c_str());
}

const char* DefaultPath(Signal signal) {
  static constexpr const char* kPaths[] = {"/v1/traces", "/v1/metrics", "/v1/logs"};
  return kPaths[static_cast<int>(signal)];
}

}  // namespace

ExporterSettings SettingsFromEnvironment(Signal signal, Transport transport) {
  ExporterSettings s;
  // Looked up without Variable because the code below must know which of the two variables
  // answered.
  const auto own_endpoint = telemetry::detail::Env(SignalVariable(signal, "ENDPOINT").c_str());
  if (auto endpoint = own_endpoint ? own_endpoint : telemetry::detail::Env("OTEL_EXPORTER_OTLP_ENDPOINT")) {
    auto url = http::ParseURL(*endpoint);
    if (!url || url->host.empty()) {
      HandleError(Errorf("otlp: endpoint %q from the environment is not a URL", *endpoint));
    } else {
      s.endpoint = url->Host();
      s.insecure = url->scheme == "http";
      if (transport == Transport::kHTTP) {
        std::string path = url->path;
        if (!own_endpoint) {
          while (!path.empty() && path.back() == '/') path.pop_back();
          path += DefaultPath(signal);
        }
        s.url_path = path;
      }
    }
  }
  if (auto headers = Variable(signal, "HEADERS")) {
    for (auto item : telemetry::detail::SplitList(*headers, ',')) {
      const auto eq = item.find('=');
      // The split is at the first '=', so a value may itself contain '='. A missing '=' and a
      // failed decoding both end up as nullopt, and the other items are still read.
      auto value = eq == std::string_view::npos ? std::nullopt : telemetry::detail::PercentDecode(item.substr(eq + 1));
      if (!value) {
        HandleError(Errorf("otlp: header %q from the environment is not name=value", std::string(item)));
        continue;
      }
      s.headers.emplace_back(std::string(telemetry::detail::TrimSpace(item.substr(0, eq))), *value);
    }
  }
  if (auto ms = Variable(signal, "TIMEOUT")) {
    char* end = nullptr;
    const long long n = std::strtoll(ms->c_str(), &end, 10);
    // The whole text must be a positive number: "10s" stops at the 's', and an empty text yields
    // 0, so both are rejected.
    if (end && *end == '\0' && n > 0) {
      s.timeout = std::chrono::milliseconds(n);
    } else {
      HandleError(Errorf("otlp: timeout %q from the environment is not a number of milliseconds", *ms));
    }
  }
  if (transport == Transport::kGRPC) {
    // This comes after the endpoint and so overrides what its scheme chose; a value other than
    // "true", in whatever case, turns TLS on.
    if (auto insecure = Variable(signal, "INSECURE")) s.insecure = text::ToLower(*insecure) == "true";
  }
  return s;
}

namespace detail {

const Error ErrExporterShutdown = Error::New("otlp: exporter is shut down");

Result<void> SendWithRetry(const Context& ctx, Duration timeout, const RetrySettings& retry,
                           const std::function<Attempt(const Context&)>& attempt) {
  // One bounded context covers all attempts and the waits between them. A timeout of zero or less
  // adds no limit beyond the caller's own.
  auto [bounded, cancel] = timeout > Duration::zero() ? WithTimeout(ctx, timeout) : WithCancel(ctx);
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0;; ++n) {
    Attempt a = attempt(bounded);
    if (a.result || !a.retryable || !retry.enabled) {
      cancel();
      return a.result;
    }
    const Duration wait = std::max(RetryDelay(retry, n), a.retry_after);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Gives up before sleeping when the wait would end past the elapsed limit. The caller then
    // gets the last attempt's error, which says more than a bare timeout.
    if (elapsed + wait > retry.max_elapsed_time || bounded.WaitFor(wait)) {
      cancel();
      return a.result;
    }
  }
}

}  // namespace detail

}  // namespace platform::telemetry::otlp
