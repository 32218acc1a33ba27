/*
 * Runs a managed unit's process through one worker thread that starts, attaches, restarts and
 * stops it. Public calls put requests into mailbox queues through handOver; watcher threads,
 * timers and health checks add their own events, and work acts on one ready event at a time.
 * Callers that want the outcome wait on readyBarrier_ or stoppedBarrier_, which they must fetch
 * before handing over the action. unit_ and process_ are guarded by lock_, the mailbox by mbx_,
 * and neither lock is taken while the other is held; state_ belongs to the worker alone.
 */
#include "ovmera/internal/units/managed.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/units/health.h"
#include "ovmera/internal/units/procpath/procpath.h"
#include "platform/http/url.h"

namespace ovmera::units {

using platform::Context;
using platform::Error;
using platform::Fail;
using platform::Result;

// The exchange lets the first caller through alone; later closes return at once, so the first
// outcome stays. That is why renewReadyBarrier may close a barrier that a ready unit has already
// released without handing its waiters an error.
void barrier::Close(std::optional<Error> err) {
  int open = 0;
  if (!closed_.compare_exchange_strong(open, 1)) return;
  std::lock_guard lock(mu_);
  err_ = std::move(err);
  released_ = true;
  cv_.notify_all();
}

void barrier::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return released_; });
}

// True when released, false when the context ended first. A context does not wake cv_, so the wait
// is cut into slices of 10 ms and the context is looked at between them. A barrier already
// released gives true even under a cancelled context.
bool barrier::Wait(const Context& ctx) const {
  std::unique_lock lock(mu_);
  while (!released_) {
    if (ctx.Done()) return false;
    cv_.wait_for(lock, std::chrono::milliseconds(10));
  }
  return true;
}

std::optional<Error> barrier::GetError() const {
  Wait();
  std::lock_guard lock(mu_);
  return err_;
}

std::string actionToString(int code) {
  switch (code) {
    case 1:
      return "start";
    case 2:
      return "stop";
    case 3:
      return "kill";
    case 4:
      return "attach";
    default:
      return platform::Sprintf("unknown action %d", code);
  }
}

std::string workerStateToString(int state) {
  switch (state) {
    case 0:
      return "stopped";
    case 1:
      return "running";
    case 2:
      return "restarting";
    default:
      return platform::Sprintf("unknown state %d", state);
  }
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Never destroyed, since detached threads may still use them while the process exits. start
// recognises errStoppedByAction through platform::Is and turns it into a conflict.
const Error& errShutDown = *new Error(Error::New("unit is already shut down"));
const Error& errStoppedByAction = *new Error(Error::New("stopped by action"));
// What a synchronous start or stop may wait beyond the unit's own time-outs.
constexpr auto kSyncGrace = std::chrono::seconds(1);

}  // namespace

// Reads the file in pieces of 64 KiB and gives the digest as lower-case hex, two digits a byte, so
// that byte 10 becomes "0a". verifyChecksum compares this text exactly.
Result<std::string> fileDigest(const std::string& path, HashAlg alg) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return Fail(platform::Errorf("open file %s: %v", path, std::string(std::strerror(errno))));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), alg == HashAlg::kSHA256 ? EVP_sha256() : EVP_sha1(), nullptr);
  char buf[64 * 1024];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) EVP_DigestUpdate(md.get(), buf, n);
  // fread gives 0 both at the end and on an error; ferror tells them apart and has to be asked
  // before fclose ends the stream.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Fail(platform::Errorf("read file %s: %v", path, "read error"));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += platform::Sprintf("%02x", static_cast<unsigned>(digest[i]));
  return hex;
}

namespace {

// "%s://localhost:%s" for a location whose host part has no host name.
Result<std::string> normalizeLocation(const std::string& location) {
  auto url = PLATFORM_TRY(platform::http::ParseURL(location));
  if (url.host.empty() && !location.empty()) return url.scheme + "://localhost:" + url.port;
  return location;
}

// A hand-over to the worker: the sender waits until the worker has taken it.
template <class T>
struct slot {
  T value;
  bool taken = false;
};

// Must be held by a shared_ptr: the worker, sender and watcher threads are detached and keep the
// object alive through shared_from_this.
class managedControlImpl final : public managedControl,
                                 public std::enable_shared_from_this<managedControlImpl> {
 public:
  managedControlImpl(Unit unit, std::shared_ptr<log::Logger> logger, storage::Storage& files,
                     std::shared_ptr<Notifier> reporter, std::shared_ptr<processControl> procs,
                     std::function<std::string()> location, std::shared_ptr<Forwarder> services,
                     clockFunc now)
      : unit_(std::move(unit)),
        location_(std::move(location)),
        logger_(std::move(logger)),
        storage_(files),
        reporter_(std::move(reporter)),
        procs_(std::move(procs)),
        services_(std::move(services)),
        policy_(unit_.RestartPolicy, logger_, std::move(now)) {
    unit_.State = "stopped";
    // Nothing runs yet, so a synchronous stop finds this barrier released and need not wait for an
    // exit.
    stoppedBarrier_->Close(std::nullopt);
  }

  Result<void> startup() override {
    logger_->Infof("starting up unit");
    int idle = 0;
    if (!isBusy_.compare_exchange_strong(idle, 1)) return Fail(Error::New("unit is already started"));
    bool onDemand = false;
    {
      std::lock_guard lock(lock_);
      // The process file is loaded before the worker exists, since the first action, a start or an
      // attach, decides from unit_.Pid whether there is a process to take over.
      loadProc(storage_, *logger_, unit_);
      onDemand = unit_.OnDemandStart;
    }
    auto self = shared_from_this();
    std::thread([self] { self->work(); }).detach();
    // An on-demand unit only takes over a process that still runs; any other is started, which
    // tries the same take-over first.
    sendAsync(onDemand ? action::attach : action::start);
    return {};
  }

  Result<void> shutdown(const Context& ctx) override {
    logger_->Infof("shutting unit down");
    int busy = 1;
    if (!isBusy_.compare_exchange_strong(busy, 0)) return Fail(errShutDown);
    {
      std::lock_guard lock(mbx_);
      interrupt_ = true;
    }
    cv_.notify_all();
    // done_ closes after interruptAction has brought the unit down. If the context ends first,
    // deadline_ cuts short the kill-timeout wait in stopUnit, and the second wait here has no
    // limit.
    if (!done_.Wait(ctx)) {
      logger_->Warnf("shutdown: context exceeded, force stop");
      {
        std::lock_guard lock(mbx_);
        deadline_ = true;
      }
      cv_.notify_all();
      done_.Wait();
    }
    return {};
  }

  Result<void> enable() override { return handOver(disables_, false, Context::Background()); }
  Result<void> disable() override { return handOver(disables_, true, Context::Background()); }

  Result<void> start(bool async, const Context& ctx) override {
    if (async) {
      sendAsync(action::start);
      return {};
    }
    logger_->Debugf("synchronous start");
    // Fetched before the action is handed over: a failing start replaces readyBarrier_, and a
    // caller who fetched it afterwards would wait on the next attempt's barrier and miss the
    // error.
    auto ready = currentBarrier(readyBarrier_);
    // A unit that never comes up (restarting for good, say) keeps no caller past its startup timeout.
    const auto timeout = policy().StartupTimeout + kSyncGrace;
    auto [bounded, cancel] = platform::WithTimeout(ctx, timeout);
    const auto waited = [&]() -> Result<void> {
      PLATFORM_TRY(handOver(actions_, static_cast<int>(action::start), bounded));
      if (!ready->Wait(bounded)) return Fail(*bounded.Err());
      return {};
    }();
    cancel();
    if (!waited) {
      // bounded also ends with ctx, so ctx itself is asked: after the caller's own cancellation
      // the result comes back as it is, and the bound running out becomes a server-unavailable
      // error.
      if (ctx.Done()) return waited;
      return Fail(errors::ServerUnavailablef("unit did not start within %v", timeout));
    }
    if (auto err = ready->GetError()) {
      if (platform::Is(*err, errStoppedByAction)) {
        return Fail(errors::ActionConflict(platform::Errorf("start: %w", *err)));
      }
      return Fail(*err);
    }
    return {};
  }
  Result<void> stop(bool async, const Context& ctx) override { return syncStop(action::stop, async, ctx); }
  Result<void> kill(bool async, const Context& ctx) override { return syncStop(action::kill, async, ctx); }

  Unit data() const override {
    std::lock_guard lock(lock_);
    return unit_;
  }

  Result<void> update(const ovmera::Unit& report) override {
    ovmera::Unit r = report;
    // Normalised here, so that a location that does not parse is the reporter's error and does not
    // reach the worker.
    r.location = PLATFORM_TRY(normalizeLocation(r.location));
    return handOver(infos_, std::move(r), Context::Background());
  }

  // ---- Requests to the running unit

  void notifyOnRequest(const Context& ctx) override {
    std::shared_ptr<barrier> ready;
    {
      std::lock_guard lock(lock_);
      log::WithRequestID(logger_, ctx)->Debugf("on request: unit state %s", unit_.State);
      // A request breaks a run of inactive reports: isInactive in startHealthcheck then has to see
      // two new ones before the unit is stopped.
      inactive_ = false;
      if (unit_.State != "ready") sendAsync(action::start);
      ready = readyBarrier_;
    }
    (void)ready->Wait(ctx);
  }

  Result<void> notifyOnUpdate(const Context& ctx, const configurations& configs) override {
    std::string location;
    std::string endpoint;
    std::string state;
    std::shared_ptr<barrier> ready;
    {
      std::lock_guard lock(lock_);
      location = unit_.Location;
      endpoint = unit_.ConfigurationEndpoint;
      state = unit_.State;
      ready = readyBarrier_;
    }
    if (endpoint.empty()) {
      logger_->Warnf("notification endpoint is not specified, restart unit");
      if (!isActive(state)) {
        logger_->Infof("unit isn't in active state, do nothing");
        return {};
      }
      // A failed stop is only logged, and the start is tried all the same.
      if (auto r = stop(false, ctx); !r) logger_->Errorf("stopping unit: %v", r.error());
      if (auto r = start(false, ctx); !r) logger_->Errorf("starting unit: %v", r.error());
      return {};
    }
    if (state != "ready") return {};
    // State "ready" and the barrier's release are set under one hold of lock_, so this does not
    // block once the state was read as "ready".
    if (auto err = ready->GetError()) {
      logger_->Debugf("do nothing, unit starting error: %v", *err);
      return {};
    }
    return sendConfigurationNotification(ctx, *services_, location + endpoint, configs);
  }

  Result<void> notifyNetworkAvailable(const Context& ctx) override {
    std::string url;
    std::string name;
    {
      std::lock_guard lock(lock_);
      if (unit_.NetworkAvailableNotificationEndpoint.empty()) return {};
      if (unit_.State == "ready") url = unit_.Location + unit_.NetworkAvailableNotificationEndpoint;
      name = unit_.Name;
    }
    if (url.empty()) {
      logger_->Warnf("skip network-is-available notification: unit isn't in ready state");
      return {};
    }
    if (auto sent = units::notifyNetworkAvailable(ctx, *services_, url); !sent)
      return Fail(errors::Wrapf(sent.error(), "network-is-available notification for '%s'", name));
    return {};
  }

  Result<void> setStandby(const Context& ctx, bool standby) override {
    std::unique_lock lock(lock_);
    // With no endpoint or an inactive unit only the flag is recorded, and startProcess refuses to
    // start while it is set. A "starting" or "running" unit cannot be told yet, so the call fails
    // and the flag stays as it was. A ready unit is asked first, and the flag changes only when
    // the request succeeded.
    if (unit_.StandbyEndpoint.empty() || !isActive(unit_.State)) {
      unit_.ActualStandby = standby;
    } else if (unit_.State != "ready") {
      return Fail(errors::ServerUnavailablef("managed unit '%s' isn't ready", unit_.Name));
    } else {
      const auto url = unit_.Location + unit_.StandbyEndpoint;
      const auto message = platform::Sprintf(
          standby ? "switch to standby mode unit '%s'" : "switch to ready mode unit '%s'", unit_.Name);
      // The request runs without lock_, since getLocation, data and the worker need the lock and
      // would stand still until the unit answered.
      lock.unlock();
      if (auto sent = sendUnitStandbyRequest(ctx, *services_, url, standby); !sent)
        return Fail(errors::Wrap(sent.error(), message));
      lock.lock();
      unit_.ActualStandby = standby;
    }
    lock.unlock();
    // Leaving standby brings up a unit that was kept down; for one already running the worker
    // drops the start.
    if (!standby) sendAsync(action::start);
    return {};
  }

  Result<void> event(const Context& ctx, const std::string& name) override {
    std::string endpoint;
    std::string state;
    std::string location;
    std::string unit;
    {
      std::lock_guard lock(lock_);
      endpoint = unit_.EventEndpoint;
      state = unit_.State;
      location = unit_.Location;
      unit = unit_.Name;
    }
    if (endpoint.empty() || !isActive(state)) return {};
    // Without a reported location the path alone would reach the agent core's own routes.
    if (location.empty()) {
      logger_->Debugf("skip event %s: unit has not reported its location", name);
      return {};
    }
    if (auto sent = sendEventRequest(ctx, *services_, location + endpoint, name); !sent)
      return Fail(platform::Errorf("failed to send event request %s to %s: %w", name, unit, sent.error()));
    return {};
  }

  Result<std::optional<nlohmann::json>> getMetadata(const Context& ctx, std::string_view type) override {
    return requestMetadata(
        ctx, *services_, data(), type, [this] { return getLocation(); },
        "getting %v metadata of managed unit %s instance");
  }

  Result<void> sendMetadata(const Context& ctx, std::string_view type,
                            const nlohmann::json& metadata) override {
    return deliverMetadata(
        ctx, *services_, data(), type, metadata, [this] { return getLocation(); },
        "sending %v metadata to managed unit %s instance");
  }

  Result<std::string> getLocation() const override {
    std::lock_guard lock(lock_);
    if (unit_.State != "ready") return Fail(unitOffline());
    return unit_.Location;
  }

 private:
  static bool isActive(const std::string& state) {
    return state == "ready" || state == "starting" || state == "running";
  }

  // ---- Hand-overs

  template <class T>
  Result<void> handOver(std::deque<std::shared_ptr<slot<T>>>& queue, T value, const Context& ctx) {
    // The slot is shared by sender and worker, so it stays valid whichever lets go first. Success
    // means that the request was taken, not that it was carried out; who needs the outcome waits
    // on a barrier.
    auto s = std::make_shared<slot<T>>(slot<T>{std::move(value)});
    std::unique_lock lk(mbx_);
    if (ended_) return Fail(errShutDown);
    queue.push_back(s);
    cv_.notify_all();
    while (!s->taken) {
      // Giving up removes the slot under mbx_, so a request whose sender got an error is not
      // carried out later. taken is tested first, so a request that was taken succeeds even if the
      // context has just ended.
      if (ended_ || ctx.Done()) {
        std::erase(queue, s);
        if (ended_) return Fail(errShutDown);
        return Fail(*ctx.Err());
      }
      taken_.wait_for(lk, 10ms);
    }
    return {};
  }

  // Called with mbx_ held and a non-empty queue. The senders share taken_, so all of them are
  // woken and each looks at its own slot.
  template <class T>
  T take(std::deque<std::shared_ptr<slot<T>>>& queue) {
    auto s = queue.front();
    queue.pop_front();
    s->taken = true;
    taken_.notify_all();
    return std::move(s->value);
  }

  // The hand-over blocks until the worker takes it, hence a thread of its own: notifyOnRequest
  // calls this with lock_ held, and the worker may need lock_ before it gets to the next request.
  // The thread keeps the object alive, and the hand-over's result is dropped.
  void sendAsync(action a) {
    auto self = shared_from_this();
    std::thread([self, a] {
      self->logger_->Debugf("send action=%s", actionToString(static_cast<int>(a)));
      (void)self->handOver(self->actions_, static_cast<int>(a), Context::Background());
    }).detach();
  }

  Result<void> syncStop(action a, bool async, const Context& ctx) {
    if (async) {
      sendAsync(a);
      return {};
    }
    logger_->Debugf(a == action::kill ? "synchronous kill" : "synchronous stop");
    // Fetched first, as in start: runAction installs a new barrier when it begins a run, and this
    // call is to wait for the present one.
    auto stopped = currentBarrier(stoppedBarrier_);
    // The kill timeout, the kill and the end of the output copy.
    const auto timeout = policy().KillTimeout + kOutputDrainBound + kSyncGrace;
    auto [bounded, cancel] = platform::WithTimeout(ctx, timeout);
    const auto waited = [&]() -> Result<void> {
      PLATFORM_TRY(handOver(actions_, static_cast<int>(a), bounded));
      if (!stopped->Wait(bounded)) return Fail(*bounded.Err());
      return {};
    }();
    cancel();
    if (!waited && !ctx.Done()) return Fail(errors::ServerUnavailablef("unit did not stop within %v", timeout));
    return waited;
  }

  RestartPolicy policy() const {
    std::lock_guard lock(lock_);
    return unit_.RestartPolicy;
  }

  std::shared_ptr<barrier> currentBarrier(const std::shared_ptr<barrier>& which) {
    std::lock_guard lock(lock_);
    return which;
  }

  // ---- The worker

  enum class source { interrupt, stopped, startupTimer, restartTimer, info, health, disable, action };

  // Each round collects the sources that have something, picks one at random and handles it; the
  // rest stay in place for later rounds, so a busy source does not shut out the others. The cases
  // release mbx_ before they act, because the steps lock it again themselves and senders would be
  // held up meanwhile.
  void work() {
    logger_->Debugf("start worker");
    std::mt19937 rng(std::random_device{}());
    for (;;) {
      std::unique_lock lk(mbx_);
      std::vector<source> ready;
      const auto now = Clock::now();
      if (interrupt_) ready.push_back(source::interrupt);
      // Both numbers are 0 when nothing is watched, which would look like an exit without the
      // second test.
      if (exited_ == watchGen_ && watchGen_ != 0) ready.push_back(source::stopped);
      if (startupTimer_ && *startupTimer_ <= now) ready.push_back(source::startupTimer);
      if (restartTimer_ && *restartTimer_ <= now) ready.push_back(source::restartTimer);
      if (!infos_.empty()) ready.push_back(source::info);
      if (!healthEvents_.empty()) ready.push_back(source::health);
      if (!disables_.empty()) ready.push_back(source::disable);
      if (!actions_.empty()) ready.push_back(source::action);
      if (ready.empty()) {
        // Sleeps until the nearer timer, or an hour at most; whatever the reason for waking, the
        // sources are collected afresh.
        auto until = now + 1h;
        if (startupTimer_) until = std::min(until, *startupTimer_);
        if (restartTimer_) until = std::min(until, *restartTimer_);
        cv_.wait_until(lk, until);
        continue;
      }
      const source chosen = ready[std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(rng)];
      if (chosen == source::interrupt) break;
      switch (chosen) {
        case source::stopped: {
          const std::string ended = exitText_;
          takeExit();
          lk.unlock();
          logger_->Debugf("worker: stopped event");
          logger_->Warnf("worker: unit process ended (%s), restarting by its restart policy", ended);
          stopHealthcheck();
          resetState("stopped");
          reportOffline();
          scheduleRestart();
          break;
        }
        case source::startupTimer: {
          startupTimer_.reset();
          lk.unlock();
          const auto timeout = unit_.RestartPolicy.StartupTimeout;
          logger_->Debugf("worker: stop unit after startup timeout %v", timeout);
          // stopAction sets state_ to 0 and gives waiting starts the timeout error.
          // scheduleRestart has to come after it, because the state_ of 2 it sets for a pending
          // restart would be overwritten.
          stopAction(platform::Errorf("stopped after startup timeout %v", timeout), false);
          scheduleRestart();
          break;
        }
        case source::restartTimer: {
          restartTimer_.reset();
          lk.unlock();
          logger_->Debugf("worker: restart unit after timeout");
          restartAction();
          break;
        }
        case source::info: {
          auto report = take(infos_);
          lk.unlock();
          logger_->Debugf("worker: update info location=%s", report.location);
          updateInfoAction(report);
          break;
        }
        case source::health: {
          const int event = take(healthEvents_);
          lk.unlock();
          logger_->Debugf("worker: healthcheck command %d", event);
          processHealthcheckEvent(event);
          break;
        }
        case source::disable: {
          const bool disabled = take(disables_);
          lk.unlock();
          logger_->Debugf(disabled ? "worker: unit was disabled" : "worker: unit was enabled");
          std::lock_guard lock(lock_);
          unit_.Disabled = disabled;
          storeProc(storage_, *logger_, unit_);
          break;
        }
        case source::action: {
          // A burst collapses into its last action; an attach never cancels a start, which attaches too. A
          // stop or kill followed by a start still runs first while the unit runs: a synchronous stop waits
          // for the unit to stop.
          const auto isStop = [](int x) {
            return x == static_cast<int>(action::stop) || x == static_cast<int>(action::kill);
          };
          // The queue "stop, start" gives stopFirst = stop and a = start, and "start, stop" gives
          // a = stop alone. "start, attach" stays a start, and "stop, start, stop" ends as one
          // stop, since the later stop clears stopFirst.
          int a = take(actions_);
          std::optional<int> stopFirst;
          while (!actions_.empty()) {
            const int next = take(actions_);
            if (isStop(next)) {
              stopFirst.reset();
            } else if (isStop(a)) {
              stopFirst = a;
            }
            a = next == static_cast<int>(action::attach) && a == static_cast<int>(action::start) ? a : next;
          }
          lk.unlock();
          if (stopFirst && state_ != 0) handleAction(*stopFirst);
          handleAction(a);
          break;
        }
        case source::interrupt:
          break;
      }
    }
    logger_->Debugf("worker: interrupt event");
    interruptAction();
    {
      std::lock_guard lk(mbx_);
      // From here on hand-overs fail with errShutDown, and the waiting ones are woken to fail too.
      // done_ closes after that, so shutdown returns only with the unit down.
      ended_ = true;
    }
    taken_.notify_all();
    done_.Close(std::nullopt);
    logger_->Debugf("stop worker");
  }

  // Called with mbx_ held: the exit of the watched process is taken.
  void takeExit() { exited_ = 0, watchGen_ = 0; }

  void handleAction(int a) {
    logger_->Debugf("worker: new action=%s, state=%s", actionToString(a), workerStateToString(state_));
    switch (a) {
      case 1:
        runAction(false);
        break;
      case 4:
        runAction(true);
        break;
      case 2:
        stopAction(errStoppedByAction, false);
        break;
      case 3:
        stopAction(errStoppedByAction, true);
        break;
      default:
        logger_->Warnf("worker: unknown action=%d", a);
    }
  }

  void runAction(bool attachOnly) {
    // Also true while a restart is pending (state_ 2), so a start does not shorten the restart
    // delay.
    if (state_ != 0) {
      logger_->Debugf("worker: unit is already running");
      return;
    }
    if (attachProcess()) {
      state_ = 1;
      std::string location;
      {
        std::lock_guard lock(lock_);
        stoppedBarrier_ = std::make_shared<barrier>();
        location = unit_.Location;
        // With a recorded location the unit is taken as ready at once. Without one its state stays
        // "running", and postAction arms the startup timer while the unit's report is awaited.
        if (!location.empty()) {
          unit_.State = "ready";
          // Under the lock: whoever reads "ready" finds the routes online.
          reportOnline(location);
          startHealthcheck();
        }
        // Online before a waiting start learns that the unit is up.
        readyBarrier_->Close(std::nullopt);
      }
      postAction();
      return;
    }
    if (attachOnly) {
      postAction();
      return;
    }
    if (auto spawned = startProcess(); !spawned) {
      logger_->Errorf("worker: start unit: %v", spawned.error());
      // Waiting starts get this error, and the next attempt finds a fresh barrier. state_ is still
      // 0, so a new start is let through.
      renewReadyBarrier(spawned.error());
      postAction();
      return;
    }
    state_ = 1;
    {
      std::lock_guard lock(lock_);
      stoppedBarrier_ = std::make_shared<barrier>();
    }
    postAction();
  }

  bool attachProcess() {
    int pid = 0;
    std::string cmd;
    platform::Time started{};
    {
      std::lock_guard lock(lock_);
      pid = unit_.Pid;
      cmd = unit_.Cmd;
      started = unit_.StartTime;
    }
    logger_->Debugf("attach process pid:%d", pid);
    if (pid == 0) return false;
    auto proc = procs_->attach(pid);
    Result<std::string> exe = proc ? (*proc)->exe() : Result<std::string>(Fail(proc.error()));
    if (!exe) {
      logger_->Warnf("attach to process: %v", exe.error());
      // Forgetting the pid, in the process file as well, keeps the next start from trying the same
      // process again.
      resetState("stopped");
      return false;
    }
    if (!executableMatches(cmd, *exe)) {
      if (logger_->Level() <= log::Level::Debug) {
        logger_->Warnf("%s", platform::Sprintf("%s, expected:'%s', actual:'%s'",
                                               "attach to process: process has wrong executable", cmd, *exe));
      } else {
        logger_->Warnf("%s", "attach to process: process has wrong executable");
      }
      resetState("stopped");
      return false;
    }
    // The id may be another's by now: the process is the unit's only when it started when the unit's did
    // and runs as the agent core does.
    if (auto mismatch = notTheUnits(**proc, started)) {
      logger_->Warnf("attach to process: %s", *mismatch);
      resetState("stopped");
      return false;
    }
    std::lock_guard lock(lock_);
    unit_.State = "running";
    process_ = *proc;
    return true;
  }

  // How far the start read from the system may lie from the one recorded when the unit was started.
  static constexpr auto kStartTimeSlack = std::chrono::seconds(5);

  // Why proc, found under the unit's recorded pid, is not the process that started at started, or none.
  static std::optional<std::string> notTheUnits(process& proc, platform::Time started) {
    auto start = proc.startTime();
    if (!start) return start.error().Message();
    // With a recorded start of 12:00:00, a system start of 12:00:04 passes, while 12:00:06 and
    // 11:59:54 do not. Without a recorded start no process passes.
    if (started == platform::Time{} || *start - started > kStartTimeSlack ||
        started - *start > kStartTimeSlack)
      return "process has another start time";
    auto users = proc.users();
    if (!users) return users.error().Message();
    const uid_t core = ::geteuid();
    if (users->real != core || users->effective != core) return "process has another owner";
    return std::nullopt;
  }

  // exe may carry one more extension than cmd: "/opt/u/app" matches "/opt/u/app.exe", as exe's
  // last extension added to cmd gives exe. A dot before the last slash, as in "/opt/u.d/app",
  // belongs to a directory and is not taken for an extension.
  static bool executableMatches(const std::string& cmd, const std::string& exe) {
    if (exe == cmd) return true;
    const auto slash = exe.rfind('/');
    const auto dot = exe.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return exe == cmd + exe.substr(dot);
  }

  Result<void> startProcess() {
    Unit u;
    {
      std::lock_guard lock(lock_);
      // 409: the unit stands in the way of the start, not the caller.
      if (unit_.Disabled)
        return Fail(errors::ActionConflict(Error::New("starting disabled unit is forbidden")));
      if (unit_.ActualStandby) return Fail(Error::New("starting unit in standby mode is forbidden"));
      unit_.State = "starting";
      // A copy, so that the digest and the spawn, which can take long, run without lock_.
      u = unit_;
    }
    if (auto ok = verifyChecksum(u); !ok) {
      // Left at "starting", the unit would count as active in isActive although nothing runs.
      setState("stopped");
      return ok;
    }
    const procAttr attr{.cwd = fs::UnitStateDir(u.Name),
                        .unit = u.Name,
                        .idpName = fs::ServiceName(),
                        .ipcPath = "\\\\.\\pipe\\" + fs::IpcName(),
                        .location = location_()};
    auto proc = procs_->spawn(u.Cmd, u.Args, attr);
    if (!proc) {
      setState("stopped");
      return Fail(platform::Errorf("spawn process: %v", proc.error()));
    }
    logger_->Infof("process started, pid=%d", (*proc)->pid());
    std::lock_guard lock(lock_);
    process_ = *proc;
    unit_.Pid = (*proc)->pid();
    unit_.State = "running";
    // Taken after the spawn and so slightly later than the system's own start time;
    // kStartTimeSlack lets notTheUnits accept the gap.
    unit_.StartTime = std::chrono::system_clock::now();
    storeProc(storage_, *logger_, unit_);
    return {};
  }

  Result<void> verifyChecksum(const Unit& u) {
    // An empty sum turns the check off. Otherwise the texts are compared as they stand, so the sum
    // has to be in lower-case hex.
    if (u.Checksum.Sum.empty()) {
      logger_->Warnf("checksum verification disabled");
      return {};
    }
    auto digest = PLATFORM_TRY(fileDigest(u.Cmd, u.newHash));
    if (digest != u.Checksum.Sum) return Fail(Error::New("invalid checksum"));
    return {};
  }

  void postAction() {
    std::shared_ptr<process> proc;
    bool running = false;
    {
      std::lock_guard lock(lock_);
      // Only "running" needs the timer: a "ready" unit has already given its location. After a
      // failed start, or an attach that found nothing, state_ is not 1 and nothing is watched.
      running = unit_.State == "running";
      proc = process_;
    }
    if (running) {
      logger_->Debugf("worker: start stopTimer, timeout %v", unit_.RestartPolicy.StartupTimeout);
      std::lock_guard lk(mbx_);
      startupTimer_ = Clock::now() + unit_.RestartPolicy.StartupTimeout;
    }
    if (state_ == 1 && proc) watch(proc);
  }

  // A watcher task: the process's exit is handed to the worker's current stopped-event queue, unless the
  // worker has moved on to a fork by then.
  // output: the started process whose output copy a fork took over; it ends with the fork.
  void watch(const std::shared_ptr<process>& proc, std::shared_ptr<process> output = nullptr) {
    // A new watch gets a higher number and replaces the one before. Say the start gives 1 and a
    // fork 2: when the parent exits, its watcher finds watchGen_ 2 instead of 1 and only logs,
    // while the fork's exit sets exited_ to 2 and wakes the worker.
    std::uint64_t gen = 0;
    {
      std::lock_guard lk(mbx_);
      gen = ++lastGen_;
      watchGen_ = gen;
    }
    auto self = shared_from_this();
    std::thread([self, proc, gen, output = std::move(output)] {
      const std::string how = proc->wait();
      if (output) output->endOutput();
      std::unique_lock lk(self->mbx_);
      if (self->watchGen_ != gen) {
        lk.unlock();
        self->logger_->Debugf("parent process terminated, pid=%d", proc->pid());
        return;
      }
      self->exited_ = gen;
      self->exitText_ = platform::Sprintf("pid=%d, %s", proc->pid(), how);
      self->cv_.notify_all();
    }).detach();
  }

  void updateInfoAction(const ovmera::Unit& report) {
    {
      std::lock_guard lock(lock_);
      // Reports count only between the spawn or take-over and "ready"; one that comes after the
      // unit is up, or after it has stopped, is dropped.
      if (unit_.State != "running") {
        logger_->Debugf("worker: update failed, unit is not in running state (%s)",
                        workerStateToString(state_));
        return;
      }
    }
    if (report.pid != 0) {
      const int pid = static_cast<int>(report.pid);
      logger_->Infof("worker: attach to fork pid=%d", pid);
      auto fork = attachFork(pid);
      if (!fork) {
        logger_->Errorf("worker: failed to attach to fork with pid=%d", pid);
        // stopUnit waits for a watched process to exit, so the restart scheduled below does not
        // run beside the one that sent the report.
        stopUnit(false);
        resetState("stopped");
        reportOffline();
        scheduleRestart();
        return;
      }
      // The process file names the fork now, so that a later take-over finds its start.
      const auto forkStart = (*fork)->startTime();
      std::shared_ptr<process> parent;
      {
        std::lock_guard lock(lock_);
        logger_->Debugf("wait for parent process, pid=%d", unit_.Pid);
        // attachFork compares against unit_.Pid, so the fork's pid may be stored only after that
        // check; a further fork is then measured against this one.
        unit_.Pid = pid;
        if (forkStart) unit_.StartTime = *forkStart;
        parent = process_;
        if (parent) parent->handOver();  // the fork writes on into the parent's output
        process_ = *fork;
        storeProc(storage_, *logger_, unit_);
      }
      logger_->Infof("worker: attached to fork, pid=%d", pid);
      watch(*fork, std::move(parent));
    }
    // A report may bring a pid alone: the unit then stays "running" and the startup timer keeps
    // counting.
    if (!report.location.empty()) {
      {
        std::lock_guard lk(mbx_);
        startupTimer_.reset();
      }
      {
        std::lock_guard lock(lock_);
        unit_.Location = report.location;
        unit_.State = "ready";
        storeProc(storage_, *logger_, unit_);
        startHealthcheck();
        // Still under the lock: whoever reads "ready" finds the routes online.
        reportOnline(report.location);
        readyBarrier_->Close(std::nullopt);
      }
    }
  }

  // A fork is taken over only when it is in the unit's process group or a child of its process, and runs
  // the unit's program.
  Result<std::shared_ptr<process>> attachFork(int pid) {
    int parent = 0;
    std::string cmd;
    {
      std::lock_guard lock(lock_);
      parent = unit_.Pid;
      cmd = unit_.Cmd;
    }
    if (!sameFamily(pid, parent)) {
      return Fail(platform::Errorf("process %d is not of the unit's process group", pid));
    }
    auto proc = PLATFORM_TRY(procs_->attach(pid));
    auto exe = PLATFORM_TRY(proc->exe());
    if (!executableMatches(cmd, exe))
      return Fail(Error::New("attach to process: process has wrong executable"));
    return proc;
  }

  static bool sameFamily(int pid, int parent) {
    auto stat = procpath::ProcessStatOf(pid);
    // pgrp equals the unit's pid only when that process leads its group; a grandchild then passes
    // as long as it stays in the group.
    return stat && (stat->ppid == parent || stat->pgrp == parent);
  }

  void stopAction(const Error& reason, bool kill) {
    if (state_ == 0) {
      logger_->Debugf("worker: unit already stopped");
      return;
    }
    // The order matters: polling ends before the process is stopped, so the unit's last moments do
    // not count as failures. The barriers are closed last, so a caller back from a synchronous
    // stop finds the state stored and the unit already reported offline.
    unscheduleNextStart();
    stopHealthcheck();
    stopUnit(kill);
    resetState("stopped");
    reportOffline();
    setWorkerStoppedState(reason);
  }

  void stopUnit(bool kill) {
    std::shared_ptr<process> proc;
    {
      std::lock_guard lock(lock_);
      proc = process_;
    }
    if (!proc) {
      logger_->Debugf("process is nil");
      return;
    }
    const auto killTimeout = unit_.RestartPolicy.KillTimeout;
    bool killed = kill;
    if (kill) {
      if (auto r = proc->kill(); !r) logger_->Errorf("kill unit: %v", r.error());
    } else {
      if (auto r = proc->stop(); !r) logger_->Errorf("stop unit: %v", r.error());
      // A zero KillTimeout skips the escalation, and the stop just waits for the exit below. With
      // 10 s, the kill follows after 10 s unless the exit comes first or shutdown sets deadline_.
      if (killTimeout != Duration::zero()) {
        std::unique_lock lk(mbx_);
        const auto until = Clock::now() + killTimeout;
        for (;;) {
          if (exited_ == watchGen_ && watchGen_ != 0) {
            // The exit is taken here, or the worker would later see it as an unexpected end and
            // schedule a restart.
            takeExit();
            return;
          }
          if (deadline_) {
            lk.unlock();
            logger_->Warnf("kill unit after deadline");
            break;
          }
          if (Clock::now() >= until) {
            lk.unlock();
            logger_->Warnf("kill unit after timeout");
            break;
          }
          cv_.wait_until(lk, until);
        }
        if (auto r = proc->kill(); !r) logger_->Errorf("kill unit: %v", r.error());
        killed = true;
      }
    }
    (void)killed;
    std::unique_lock lk(mbx_);
    if (watchGen_ == 0) return;  // nobody watches it: nothing to wait for
    cv_.wait(lk, [&] { return exited_ == watchGen_; });
    takeExit();
  }

  void resetState(const std::string& state) {
    logger_->Debugf("set state %s", state);
    std::lock_guard lock(lock_);
    unit_.Pid = 0;
    process_.reset();
    unit_.Location.clear();
    unit_.StartTime = {};
    unit_.State = state;
    storeProc(storage_, *logger_, unit_);
  }

  void setState(const std::string& state) {
    std::lock_guard lock(lock_);
    unit_.State = state;
  }

  // Closing and replacing happen under one hold of lock_, so a caller gets either the old barrier
  // with its outcome or the new one for the next attempt.
  void renewReadyBarrier(const Error& err) {
    std::lock_guard lock(lock_);
    readyBarrier_->Close(err);
    readyBarrier_ = std::make_shared<barrier>();
  }

  // Ends a run for both kinds of waiter: waiting starts get the reason, waiting stops are
  // released. Callers set the unit's state first, so that whoever is released finds it settled.
  void setWorkerStoppedState(const Error& reason) {
    {
      std::lock_guard lk(mbx_);
      startupTimer_.reset();
    }
    state_ = 0;
    renewReadyBarrier(reason);
    std::lock_guard lock(lock_);
    stoppedBarrier_->Close(std::nullopt);
  }

  void reportOnline(const std::string& location) {
    if (auto r = reporter_->Online(routingKey(unit_.Key()), location); !r)
      logger_->Errorf("worker: report online: %v", r.error());
  }
  void reportOffline() {
    if (auto r = reporter_->Offline(routingKey(unit_.Key())); !r)
      logger_->Errorf("worker: report offline: %v", r.error());
  }

  // ---- Restart policy

  void scheduleRestart() {
    // The policy gives a delay or an error, and an error ends in "failed". While state_ is 2, a
    // stop cancels the pending start, whereas a further start is ignored.
    auto delay = policy_.scheduleRestart();
    if (!delay) {
      failUnit(delay.error());
      return;
    }
    {
      std::lock_guard lk(mbx_);
      restartTimer_ = Clock::now() + *delay;
    }
    state_ = 2;
  }

  void unscheduleNextStart() {
    if (state_ != 2) return;
    {
      std::lock_guard lk(mbx_);
      restartTimer_.reset();
    }
    policy_.unscheduled();
  }

  // The state is "failed" before the barrier tells a waiting start why.
  void failUnit(const Error& err) {
    resetState("failed");
    setWorkerStoppedState(err);
  }

  void restartAction() {
    state_ = 1;
    if (auto spawned = startProcess(); !spawned) {
      logger_->Errorf("restart unit: %v", spawned.error());
      // A failed spawn is not scheduled again: the unit stays down and waiting starts get the
      // error.
      setWorkerStoppedState(spawned.error());
    }
    postAction();
  }

  // ---- Health checks

  // Called with lock_ held.
  void startHealthcheck() {
    const auto& hc = unit_.Healthcheck;
    if (hc.Endpoint.empty()) {
      logger_->Infof("healthcheck is disabled");
      return;
    }
    const std::string path = unit_.Location + hc.Endpoint;
    logger_->Infof("start healthcheck @%s", path);
    // Weak, because the unit holds the health check and the callbacks point back at the unit;
    // strong pointers would keep both alive.
    std::weak_ptr<managedControlImpl> weak = weak_from_this();
    auto offer = [weak](const Context& ctx, int event) {
      auto self = weak.lock();
      // stopHealthcheck cancels ctx, which frees a check waiting here for a worker that is itself
      // waiting for that check to end.
      return self && self->handOver(self->healthEvents_, event, ctx).has_value();
    };
    auto onDemand = [weak] {
      auto self = weak.lock();
      if (!self) return false;
      std::lock_guard lock(self->lock_);
      return self->unit_.OnDemandStart;
    };
    auto isInactive = [weak](bool reported) {
      auto self = weak.lock();
      if (!self) return false;
      std::lock_guard lock(self->lock_);
      // The first inactive report sets inactive_ and gives false, the second gives true and clears
      // it. The reports active, inactive, inactive thus give false, false, true.
      if (self->inactive_ && reported) {
        self->inactive_ = false;
        return true;
      }
      self->inactive_ = reported;
      return false;
    };
    healthcheck_ = units::startHealthcheck(
        Context::Background(), hc.Interval, hc.Timeout, path, services_, logger_,
        managedHealthcheckCallback(logger_, hc.MaxFailures, offer, onDemand, isInactive));
  }

  void stopHealthcheck() {
    std::shared_ptr<healthcheck> hc;
    {
      std::lock_guard lock(lock_);
      // Moved out so that the wait below runs without lock_: onDemand and isInactive take that
      // lock inside a check, and neither side would go on if it were held here.
      hc = std::move(healthcheck_);
    }
    if (!hc) return;
    logger_->Infof("stop healthcheck");
    hc->Close();
    hc->Done().Wait();
    logger_->Infof("healthcheck stopped");
  }

  void processHealthcheckEvent(int event) {
    if (state_ != 1) {
      logger_->Infof("worker: unit is not in running state");
      return;
    }
    stopHealthcheck();
    stopUnit(false);
    resetState("stopped");
    reportOffline();
    // Event 0 leaves the unit stopped and tells waiting starts why; any other event goes through
    // the restart policy.
    if (event == 0) {
      setWorkerStoppedState(Error::New("stopped by healthcheck"));
    } else {
      scheduleRestart();
    }
  }

  void interruptAction() {
    if (state_ == 0) {
      logger_->Debugf("worker: unit already stopped");
      return;
    }
    unscheduleNextStart();
    stopHealthcheck();
    stopUnit(false);
    resetState("stopped");
    setWorkerStoppedState(Error::New("stopped by interrupt signal"));
    std::lock_guard lock(lock_);
    // setWorkerStoppedState has just installed an open barrier, and the worker ends after this;
    // releasing the barrier keeps those who fetch it from waiting for a start that will not come.
    readyBarrier_->Close(std::nullopt);
  }

  // Guarded by lock_.
  Unit unit_;
  std::shared_ptr<process> process_;
  bool inactive_ = false;
  std::shared_ptr<barrier> readyBarrier_ = std::make_shared<barrier>();
  std::shared_ptr<barrier> stoppedBarrier_ = std::make_shared<barrier>();
  std::shared_ptr<healthcheck> healthcheck_;
  mutable std::mutex lock_;

  // 1 from startup to shutdown; the exchanges make a second startup or a second shutdown in a row
  // fail.
  std::atomic<int> isBusy_{0};
  std::function<std::string()> location_;
  std::shared_ptr<log::Logger> logger_;
  storage::Storage& storage_;
  std::shared_ptr<Notifier> reporter_;
  std::shared_ptr<processControl> procs_;
  std::shared_ptr<Forwarder> services_;
  barrier done_;

  // The mailbox, guarded by mbx_.
  std::mutex mbx_;
  std::condition_variable cv_;     // the worker waits on it
  std::condition_variable taken_;  // senders wait on it
  bool interrupt_ = false;
  bool deadline_ = false;
  bool ended_ = false;
  std::deque<std::shared_ptr<slot<int>>> actions_;
  std::deque<std::shared_ptr<slot<bool>>> disables_;
  std::deque<std::shared_ptr<slot<ovmera::Unit>>> infos_;
  std::deque<std::shared_ptr<slot<int>>> healthEvents_;
  std::uint64_t lastGen_ = 0;
  std::uint64_t watchGen_ = 0;  // the stopped-event queue of the watched process; 0: none
  std::uint64_t exited_ = 0;    // the queue whose process has exited
  std::string exitText_;        // how it ended
  std::optional<Clock::time_point> startupTimer_;
  std::optional<Clock::time_point> restartTimer_;

  // The worker's own.
  int state_ = 0;
  restartPolicy policy_;
};

}  // namespace

std::shared_ptr<managedControl> newManagedUnit(Unit unit, std::shared_ptr<log::Logger> logger,
                                               storage::Storage& files, std::shared_ptr<Notifier> reporter,
                                               std::shared_ptr<processControl> procs,
                                               std::function<std::string()> location,
                                               std::shared_ptr<Forwarder> services, clockFunc now) {
  // files is kept by reference, so it must outlive the unit and its detached threads.
  return std::make_shared<managedControlImpl>(std::move(unit), std::move(logger), files, std::move(reporter),
                                              std::move(procs), std::move(location), std::move(services),
                                              std::move(now));
}

}  // namespace ovmera::units
