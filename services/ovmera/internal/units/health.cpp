/*
 * Polls one URL on a detached thread and turns the outcomes into decisions. startHealthcheck
 * builds the task and starts loop, which runs one check at a time; check sends the request and
 * passes the transport error or the response to a callback on the same thread. The two callback
 * factories below keep a shared failureCount, and the managed one answers errStopHealthcheck once
 * its event has been taken, which ends loop. Close only cancels; Done completes as the last step
 * of loop.
 */
#include "ovmera/internal/units/health.h"

#include <chrono>
#include <thread>
#include <utility>

#include "ovmera/internal/errors/errors.h"
#include "platform/telemetry/trace.h"
#include "tolvik/tolvik.h"

namespace ovmera::units {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using platform::Error;
using platform::Result;
namespace http = platform::http;
namespace telemetry = platform::telemetry;

class healthcheckImpl final : public healthcheck {
 public:
  healthcheckImpl(healthcheckConfig config, Context ctx, platform::CancelFunc cancel)
      : config_(std::move(config)), ctx_(std::move(ctx)), cancel_(std::move(cancel)) {
    // Done has its own context, not a child of ctx_: otherwise cancelling would complete it while
    // a check is still running.
    auto [done, finish] = platform::WithCancel(Context::Background());
    done_ = std::move(done);
    finish_ = std::move(finish);
  }
  void Close() override { cancel_(); }
  Context Done() const override { return done_; }

  void loop() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto next = start + config_.interval;
    while (!ctx_.Done()) {
      auto result = check();
      // Other errors from a check are ignored and the polling goes on.
      if (!result && platform::Is(result.error(), errStopHealthcheck)) break;
      const auto now = Clock::now();
      if (now >= next) {
        // A tick passed during the check: it is the one pending tick; the others are dropped.
        next = start + ((now - start) / config_.interval + 1) * config_.interval;
        continue;
      }
      if (ctx_.WaitFor(std::chrono::duration_cast<Duration>(next - now))) break;
      next += config_.interval;
    }
    config_.logger->Infof("healthcheck stopped");
    finish_();
  }

 private:
  // The callback runs under the span's context, which the task's cancellation ends but the check's time
  // limit does not: an event it offers after a check that timed out still reaches the worker.
  Result<void> check() {
    auto url = http::ParseURL(config_.path);
    if (!url) {
      (void)config_.callback(ctx_, url.error(), nullptr);
      return {};
    }
    telemetry::SpanStartOptions options;
    options.kind = telemetry::SpanKind::kClient;
    auto [sctx, span] = tolvik::Tracer()->Start(ctx_, "GET " + url->path, options);
    telemetry::ScopedSpan ended(span);
    Context limited = sctx;
    platform::CancelFunc cancelTimeout;
    if (config_.timeout != Duration::zero()) {
      auto [tctx, cancel] = platform::WithTimeout(sctx, config_.timeout);
      limited = std::move(tctx);
      cancelTimeout = std::move(cancel);
    }
    struct cancelAtEnd {
      platform::CancelFunc& f;
      ~cancelAtEnd() { f(); }
    } atEnd{cancelTimeout};
    auto req = http::NewRequest(limited, "GET", config_.path);
    // The callback does not hear of this; the returned error ends loop.
    if (!req) {
      span->RecordError(errStopHealthcheck);
      span->SetStatus(telemetry::StatusCode::kError, "stop healthcheck");
      config_.logger->Errorf("healthcheck: creating http request: %v", errors::BugError(req.error()));
      return platform::Fail(errStopHealthcheck);
    }
    std::optional<Error> sendErr;
    std::optional<http::Response> resp;
    if (auto r = config_.services->Forward(*req); r) {
      resp = std::move(*r);
    } else {
      sendErr = r.error();
      span->RecordError(*sendErr);
      span->SetStatus(telemetry::StatusCode::kError, sendErr->Message());
    }
    // The response lives in this frame, so the pointer is good only during the callback.
    return config_.callback(sctx, sendErr, resp ? &*resp : nullptr);
  }

  healthcheckConfig config_;
  Context ctx_;
  platform::CancelFunc cancel_;
  Context done_;
  platform::CancelFunc finish_;
};

// Consecutive failures of one health check.
class failureCount {
 public:
  explicit failureCount(std::int64_t maxFailures) : max_(maxFailures) {}
  // Whether the outcome is a failure; a failure is logged with the count before it and counted.
  bool failed(const log::Logger& logger, const std::optional<Error>& err, const http::Response* resp) {
    // The error is tested first because resp is null when there is one.
    if (err) {
      logger.Infof("healthcheck failed #%d: %v", count_, *err);
    } else if (resp->status_code != 200 && resp->status_code != 204) {
      logger.Infof("healthcheck failed #%d, status code: %d", count_, resp->status_code);
    } else {
      count_ = 0;
      return false;
    }
    ++count_;
    return true;
  }
  // Strictly above: with max_ 3 the fourth failure in a row passes, with 0 the first.
  bool passed() const { return count_ > max_; }

 private:
  std::int64_t max_;
  std::int64_t count_ = 0;
};

}  // namespace

// Never destroyed, so a detached health thread can still compare against it while the process
// exits.
const Error& errStopHealthcheck = *new Error(Error::New("stop healthcheck"));

std::shared_ptr<healthcheck> startHealthcheck(const Context& ctx, Duration interval, Duration timeout,
                                              std::string path, std::shared_ptr<Forwarder> services,
                                              std::shared_ptr<const log::Logger> logger,
                                              healthcheckCallback callback) {
  // Zero must be replaced too, since loop divides by the interval.
  if (interval <= Duration::zero()) {
    logger->Warnf("healthcheck interval %v is not positive, using 10s", interval);
    interval = 10s;
  }
  auto [cctx, cancel] = platform::WithCancel(ctx);
  auto hc = std::make_shared<healthcheckImpl>(
      healthcheckConfig{interval, timeout, std::move(path), std::move(services), std::move(logger),
                        std::move(callback)},
      std::move(cctx), std::move(cancel));
  // The thread holds its own reference, so the task outlives a caller that drops the handle.
  std::thread([hc] { hc->loop(); }).detach();
  return hc;
}

healthcheckCallback managedHealthcheckCallback(std::shared_ptr<const log::Logger> logger,
                                               std::int64_t maxFailures, healthEventOffer offer,
                                               std::function<bool()> onDemand,
                                               std::function<bool(bool)> isInactive) {
  // The count is held by pointer because std::function copies its target; all copies go on with
  // one count.
  auto count = std::make_shared<failureCount>(maxFailures);
  return [=](const Context& ctx, const std::optional<Error>& err, http::Response* resp) -> Result<void> {
    if (count->failed(*logger, err, resp)) {
      if (!count->passed()) return {};
      logger->Errorf("healthcheck failures > MaxFailures (%d), stop unit", maxFailures);
      // An event the worker did not take leaves the unit running: the checks go on.
      if (!offer(ctx, 1)) return {};
      return platform::Fail(errStopHealthcheck);
    }
    const bool demand = onDemand();
    logger->Debugf("healthcheck OK");
    // A unit that is not started on demand is not stopped for inactivity, so its body is left
    // unread.
    if (!demand) return {};
    auto inactive = readUnitStatus(*resp);
    if (!inactive) {
      logger->Errorf("read healthcheck response: %v", inactive.error());
      return {};
    }
    if (!isInactive(*inactive)) return {};
    logger->Infof("unit is inactive, stop");
    // Event 0 makes the worker stop the unit without scheduling a restart, whereas event 1 above
    // goes through the restart policy.
    if (!offer(ctx, 0)) return {};
    return platform::Fail(errStopHealthcheck);
  };
}

healthcheckCallback unmanagedHealthcheckCallback(std::shared_ptr<const log::Logger> logger,
                                                 std::int64_t maxFailures,
                                                 std::function<void(const std::string&)> changeState) {
  struct state {
    failureCount count;
    bool online = false;
  };
  auto s = std::make_shared<state>(state{failureCount(maxFailures)});
  // With maxFailures 2 an online unit's third failure in a row reports "stopped" and clears
  // online, so the fourth reports nothing. Failures before the first success change no state
  // either.
  return [=](const Context&, const std::optional<Error>& err, http::Response* resp) -> Result<void> {
    if (!s->count.failed(*logger, err, resp)) {
      s->online = true;
      changeState("ready");
      return {};
    }
    if (!s->online) {
      logger->Debugf("check status, unit is offline");
    } else if (s->count.passed()) {
      s->online = false;
      logger->Errorf("healthcheck failures > MaxFailures (%d)", maxFailures);
      changeState("stopped");
    }
    return {};
  };
}

}  // namespace ovmera::units
