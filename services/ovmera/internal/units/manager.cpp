#include "ovmera/internal/units/manager.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/units/managed.h"
#include "ovmera/internal/units/unmanaged.h"
#include "platform/concurrency/err_group.h"
#include "platform/http/url.h"

namespace ovmera::units {

using platform::Context;
using platform::Error;
using platform::Fail;
using platform::Result;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kBrimwald = "brimwald";

std::shared_ptr<log::Logger> onChannel(const std::shared_ptr<log::Logger>& logger, std::string_view name) {
  if (const auto* ops = dynamic_cast<const log::channelOperations*>(logger.get()))
    return ops->WithChannel(name);
  return logger;
}

// A key printed with its field names.
std::string keyText(const unitKey& key) {
  return platform::Sprintf("{name:%s external:%t}", key.name, key.external);
}

dto::Unit routingRecord(const Unit& u) {
  dto::Unit r{.UnitKey = routingKey(u.Key()), .OnDemandStart = u.OnDemandStart, .Routes = u.Routes};
  for (const auto& t : u.Throttling) r.Throttling.push_back({t.Locations, t.Limit, t.Interval});
  r.AuthzPassThrough = u.Authz.PassThrough;
  return r;
}

// Tasks on threads of their own; wait joins them all.
class taskSet {
 public:
  taskSet() = default;
  taskSet(const taskSet&) = delete;
  taskSet& operator=(const taskSet&) = delete;
  ~taskSet() { wait(); }
  template <class F>
  void go(F f) {
    threads_.emplace_back(std::move(f));
  }
  void wait() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

// Runs the hook for the unit before each spawn of its program.
class readiedProcessControl final : public processControl {
 public:
  readiedProcessControl(std::shared_ptr<processControl> procs,
                        std::function<Result<void>(const std::string&)> beforeStart)
      : procs_(std::move(procs)), beforeStart_(std::move(beforeStart)) {}
  Result<std::shared_ptr<process>> spawn(const std::string& command, const std::vector<std::string>& args,
                                         const procAttr& attr) override {
    PLATFORM_TRY(beforeStart_(attr.unit));
    return procs_->spawn(command, args, attr);
  }
  Result<std::shared_ptr<process>> attach(int pid) override { return procs_->attach(pid); }

 private:
  std::shared_ptr<processControl> procs_;
  std::function<Result<void>(const std::string&)> beforeStart_;
};

}  // namespace

ovmera::Unit convertUnit(const Unit& unit) {
  ovmera::Unit u;
  u.name = unit.Name;
  u.external = unit.External;
  u.onDemandStart = unit.OnDemandStart;
  u.disabled = unit.Disabled;
  u.state = UnitState(unit.State);
  u.standby = unit.ActualStandby;
  u.location = unit.Location;
  u.pid = unit.Pid;
  u.routes = unit.Routes;
  u.healthcheck = {.timeout = unit.Healthcheck.Timeout,
                   .interval = unit.Healthcheck.Interval,
                   .maxFailures = unit.Healthcheck.MaxFailures,
                   .endpoint = unit.Healthcheck.Endpoint};
  u.uptime = unit.Uptime();
  return u;
}

Manager::Manager(ManagerConfig cfg, std::shared_ptr<processControl> procs)
    : procs_(std::move(procs)), cfg_(std::move(cfg)) {}

Manager::~Manager() = default;

void Manager::Wire(std::shared_ptr<Notifier> reporter, std::shared_ptr<Forwarder> services,
                   std::function<void(const platform::Context&)> onUnitsReload,
                   std::function<Result<void>(const std::string& unit)> beforeStart) {
  reporter_ = std::move(reporter);
  services_ = std::move(services);
  onUnitsReload_ = std::move(onUnitsReload);
  beforeStart_ = beforeStart;
  if (beforeStart) procs_ = std::make_shared<readiedProcessControl>(procs_, std::move(beforeStart));
}

Result<std::shared_ptr<Manager>> NewManager(bool interactive, std::function<std::string()> location,
                                            std::shared_ptr<log::Logger> logger, storage::Storage& files,
                                            platform::Duration requestTimeout, std::int64_t stdMaxFileSize) {
  logger->Infof("create unit manager");
  auto unitsLogger = onChannel(logger, "units")->WithField("module", "units");
  (void)onChannel(unitsLogger, "external");
  if (requestTimeout == platform::Duration::zero()) requestTimeout = 30s;
  ManagerConfig cfg{.Interactive = interactive,
                    .Location = std::move(location),
                    .Logger = std::move(unitsLogger),
                    .Storage = &files,
                    .RequestTimeout = requestTimeout,
                    .StdMaxFileSize = stdMaxFileSize};
  return std::make_shared<Manager>(std::move(cfg),
                                   std::make_shared<osProcessControl>(interactive, stdMaxFileSize));
}

std::vector<unitKey> Manager::keysLocked() const {
  std::vector<unitKey> keys;
  for (const auto& [key, control] : units_) keys.push_back(key);
  return keys;
}

std::shared_ptr<unitControl> Manager::newControl(const Unit& unit) {
  std::shared_ptr<log::Logger> logger =
      unit.External
          ? onChannel(cfg_.Logger, "external")->WithField("unit", unit.Name)->WithField("external", true)
          : onChannel(cfg_.Logger, unit.Name)->WithField("unit", unit.Name);
  if (!unit.Cmd.empty()) {
    return newManagedUnit(unit, logger, *cfg_.Storage, reporter_, procs_, cfg_.Location,
                          forwarderOrRefusal(services_));
  }
  return newUnmanagedUnit(unit, logger, reporter_, forwarderOrRefusal(services_));
}

Result<void> Manager::Startup() {
  if (auto r = Reload(Context::Background()); !r) {
    cfg_.Logger->Errorf("cannot start unit manager: %v", r.error());
    return r;
  }
  cfg_.Logger->Infof("unit manager started");
  return {};
}

Result<void> Manager::Reload(const Context& ctx) {
  const auto logger = log::WithRequestID(cfg_.Logger, ctx);
  const auto wrap = [](const Error& err) { return Fail(errors::Wrap(err, "update unit configurations")); };
  taskSet tasks;
  {
    std::lock_guard lock(lock_);
    logger->Infof("update unit configurations");
    auto diff = loadUnitsDiff(*cfg_.Storage, keysLocked());
    if (!diff) return wrap(diff.error());
    std::vector<std::function<void()>> noted;
    const auto shutdownTask = [logger](std::shared_ptr<unitControl> control, std::string text) {
      if (auto r = control->shutdown(Context::Background()); !r)
        logger->Errorf("unit %s shutdown: %v", text, r.error());
    };
    // A managed unit is readied as it enters the table, not only before its program starts: its own key
    // pair then signs for it also while it waits for its first request, or stays disabled.
    const auto startupTask = [logger, ready = beforeStart_](std::shared_ptr<unitControl> control,
                                                            std::string text) {
      if (ready && !control->data().Cmd.empty()) {
        if (auto r = ready(control->data().Name); !r) logger->Errorf("unit %s: %v", text, r.error());
      }
      if (auto r = control->startup(); !r) logger->Errorf("unit %s startup: %v", text, r.error());
    };
    for (const Unit& removed : diff->removed) {
      const auto it = units_.find(removed.Key());
      if (it == units_.end()) continue;
      auto control = it->second;
      const std::string text = control->data().String();
      logger->Infof("remove unit %s", text);
      noted.emplace_back([=] { shutdownTask(control, text); });
      if (auto r = reporter_->Deleted(routingKey(removed.Key())); !r) return wrap(r.error());
      units_.erase(it);
    }
    for (const Unit& added : diff->added) {
      const std::string text = added.String();
      logger->Infof("add unit %s", text);
      auto control = newControl(added);
      units_[added.Key()] = control;
      if (auto r = reporter_->Added(routingRecord(added)); !r) return wrap(r.error());
      noted.emplace_back([=] { startupTask(control, text); });
    }
    for (const Unit& kept : diff->kept) {
      const std::string text = kept.String();
      auto& slot = units_[kept.Key()];
      if (slot && equalUnits(slot->data(), kept)) {
        logger->Debugf("unit %s was not changed", text);
        continue;
      }
      logger->Infof("update unit %s", text);
      auto old = slot;
      auto control = newControl(kept);
      slot = control;
      if (auto r = reporter_->Deleted(routingKey(kept.Key())); !r) return wrap(r.error());
      if (auto r = reporter_->Added(routingRecord(kept)); !r) return wrap(r.error());
      noted.emplace_back([=] {
        if (old) shutdownTask(old, text);
        startupTask(control, text);
      });
    }
    for (auto& task : noted) tasks.go(std::move(task));
  }
  if (onUnitsReload_) onUnitsReload_(ctx);
  tasks.wait();
  logger->Infof("update unit configurations done");
  return {};
}

Result<void> Manager::Shutdown(const Context& ctx) {
  cfg_.Logger->Infof("unit manager shutdown");
  taskSet tasks;
  {
    std::lock_guard lock(lock_);
    for (const auto& [key, control] : units_) {
      const std::string text = control->data().String();
      if (auto r = reporter_->Deleted(routingKey(key)); !r)
        cfg_.Logger->Errorf("reporting on unit %s deletion: %v", text, r.error());
      tasks.go([this, control, text, ctx] {
        if (auto r = control->shutdown(ctx); !r)
          cfg_.Logger->Errorf("unit %s, shutdown: %v", text, r.error());
      });
    }
    units_.clear();
  }
  tasks.wait();
  cfg_.Logger->Infof("unit manager turned off");
  return {};
}

std::vector<Unit> Manager::GetUnits(const Context&) const {
  std::lock_guard lock(lock_);
  std::vector<Unit> out;
  for (const auto& [key, control] : units_) out.push_back(control->data());
  return out;
}

std::pair<ovmera::Unit, bool> Manager::GetUnit(const Context&, const dto::UnitKey& key) const {
  std::lock_guard lock(lock_);
  const auto it = units_.find({key.Name, key.External});
  if (it == units_.end()) return {ovmera::Unit{}, false};
  return {convertUnit(it->second->data()), true};
}

bool Manager::IsUnit(const dto::UnitKey& key) const {
  std::lock_guard lock(lock_);
  return units_.contains({key.Name, key.External});
}

Result<void> Manager::withUnit(const std::string& name, bool external,
                               const std::function<Result<void>(unitControl&)>& operation) {
  std::shared_ptr<unitControl> control;
  {
    std::lock_guard lock(lock_);
    if (const auto it = units_.find({name, external}); it != units_.end()) control = it->second;
  }
  if (!control) {
    cfg_.Logger->Errorf("failed to find unit %s", keyText({name, external}));
    return Fail(errors::NotFoundf("unit not found"));
  }
  return operation(*control);
}

Result<void> Manager::Enable(const Context&, const std::string& name) {
  return withUnit(name, false, [](unitControl& c) { return c.enable(); });
}
Result<void> Manager::Disable(const Context&, const std::string& name) {
  return withUnit(name, false, [](unitControl& c) { return c.disable(); });
}
Result<void> Manager::Start(const Context& ctx, const std::string& name, bool async) {
  return withUnit(name, false, [&](unitControl& c) { return c.start(async, ctx); });
}
Result<void> Manager::Stop(const Context& ctx, const std::string& name, bool async) {
  return withUnit(name, false, [&](unitControl& c) { return c.stop(async, ctx); });
}
Result<void> Manager::Kill(const Context& ctx, const std::string& name, bool async) {
  return withUnit(name, false, [&](unitControl& c) { return c.kill(async, ctx); });
}

Result<void> Manager::UpdateUnit(const Context& ctx, const std::string& name, const ovmera::Unit& report,
                                 std::string_view callerUnit) {
  if (callerUnit != name) {
    log::WithRequestID(cfg_.Logger, ctx)->Warnf("unit %q reported for unit %q", callerUnit, name);
    return Fail(errors::AccessDenied(platform::Errorf("the caller is not unit %s", name)));
  }
  return withUnit(name, false, [&](unitControl& c) { return c.update(report); });
}

void Manager::OnRequestCallback(const Context& ctx, const dto::UnitKey& key) {
  std::shared_ptr<unitControl> control;
  {
    std::lock_guard lock(lock_);
    if (const auto it = units_.find({key.Name, key.External}); it != units_.end()) control = it->second;
  }
  if (!control) {
    log::WithRequestID(cfg_.Logger, ctx)
        ->Warnf("onRequestCallback: unit %s not found", keyText({key.Name, key.External}));
    return;
  }
  control->notifyOnRequest(ctx);
}

Result<void> Manager::addUnit(const Context& ctx, const Unit& unit) {
  {
    std::unique_lock lock(lock_);
    if (const auto it = units_.find(unit.Key()); it != units_.end()) {
      auto existing = it->second;
      lock.unlock();
      if (existing->data().Location == unit.Location) return {};
      return Fail(platform::Errorf("unit %s already exists", unit.Name));
    }
    PLATFORM_TRY(storeUnit(*cfg_.Storage, unit));
  }
  if (auto r = Reload(ctx); !r) {
    log::WithRequestID(cfg_.Logger, ctx)->Errorf("fail to reload on unit adding: %v", r.error());
    std::lock_guard lock(lock_);
    if (auto erased = eraseUnit(*cfg_.Storage, unit); !erased)
      cfg_.Logger->Errorf("rollback unit adding: %v", erased.error());
    return r;
  }
  return {};
}

Result<void> Manager::AttachUnmanagedUnit(const Context& ctx, const std::string& location) {
  const auto wrap = [](const Error& err) { return Fail(errors::Wrap(err, "attaching unit")); };
  if (location.empty()) return wrap(errors::BadArgf("location is not specified"));
  auto parsed = platform::http::ParseURL(location);
  if (!parsed) return Fail(errors::Wrap(parsed.error(), "unable to parse url"));
  std::string text = location;
  if (parsed->path.empty()) text += "/unit";
  parsed = platform::http::ParseURL(text);
  if (!parsed) return Fail(errors::Wrap(parsed.error(), "unable to parse url"));
  auto described = attachUnit(ctx, *forwarderOrRefusal(services_), *parsed,
                              cfg_.Location ? cfg_.Location() : std::string());
  if (!described) return wrap(described.error());
  Unit unit{.Name = described->name,
            .External = described->external,
            .Routes = described->routes.value_or(std::vector<std::string>{}),
            .Location = described->location};
  unit.Healthcheck = {.Timeout = described->healthcheck.timeout,
                      .Interval = described->healthcheck.interval,
                      .MaxFailures = described->healthcheck.maxFailures,
                      .Endpoint = described->healthcheck.endpoint};
  auto normalized = normalizeUnit(std::move(unit));
  if (!normalized) return wrap(normalized.error());
  if (auto r = addUnit(ctx, *normalized); !r) return wrap(r.error());
  return {};
}

Result<void> Manager::SetExternalUnits(const Context& ctx, const std::vector<ovmera::Unit>& units) {
  const auto wrap = [](const Error& err) { return Fail(errors::Wrap(err, "set external units")); };
  // The names become file names: a bad one changes nothing.
  for (const auto& record : units) {
    if (auto plain = fs::CheckFileName(record.name); !plain) return wrap(plain.error());
  }
  std::lock_guard lock(lock_);
  std::vector<std::pair<unitKey, std::shared_ptr<unitControl>>> old;
  for (const auto& [key, control] : units_) {
    if (!key.external) continue;
    if (auto r = eraseUnit(*cfg_.Storage, control->data()); !r) return wrap(r.error());
    old.emplace_back(key, control);
  }
  std::vector<Unit> added;
  for (const auto& record : units) {
    Unit u{.Name = record.name,
           .External = true,
           .Routes = record.routes.value_or(std::vector<std::string>{}),
           .Location = record.location};
    if (auto r = storeUnit(*cfg_.Storage, u); !r) return wrap(r.error());
    added.push_back(std::move(u));
  }
  for (const auto& [key, control] : old) {
    (void)reporter_->Deleted(routingKey(key));
    (void)control->shutdown(ctx);
    units_.erase(key);
  }
  for (const Unit& u : added) {
    (void)reporter_->Added(dto::Unit{.UnitKey = routingKey(u.Key()), .Routes = u.Routes});
    auto control = newControl(u);
    (void)control->startup();
    units_[u.Key()] = control;
  }
  return {};
}

// ---- Fan-outs over all units

ovmera::State Manager::State(const Context&) const {
  std::lock_guard lock(lock_);
  int inStandby = 0;
  int ready = 0;
  for (const auto& [key, control] : units_) {
    if (key.external) continue;
    (control->data().ActualStandby ? inStandby : ready) += 1;
  }
  if (inStandby == 0 && ready == 0) return standby_ ? kStateStandby : kStateReady;
  if (inStandby == 0) return kStateReady;
  return ready > 0 ? kStateMixed : kStateStandby;
}

Result<void> Manager::SetStandby(const Context& ctx, bool standby) {
  std::vector<std::shared_ptr<unitControl>> controls;
  {
    std::lock_guard lock(lock_);
    if (standbyInProgress_) return Fail(errors::ServerUnavailablef("mode switching is in progress"));
    standbyInProgress_ = true;
    for (const auto& [key, control] : units_)
      if (!key.external) controls.push_back(control);
  }
  std::mutex mu;  // guards failure and rollback
  std::optional<Error> failure;
  std::vector<std::shared_ptr<unitControl>> rollback;
  {
    taskSet tasks;
    for (const auto& control : controls) {
      tasks.go([&, control] {
        auto r = control->setStandby(ctx, standby);
        std::lock_guard guard(mu);
        if (!r) {
          if (!failure) failure = r.error();
          cfg_.Logger->Errorf(
              standby ? "switching to standby state failed: %v" : "switching to ready state failed: %v",
              r.error());
        } else if (standby) {
          rollback.push_back(control);
        }
      });
    }
  }
  if (failure && standby && !rollback.empty()) {
    cfg_.Logger->Warnf("roll units back to ready state");
    auto [rctx, cancel] = platform::WithTimeout(Context::Background(), 30s);
    {
      taskSet tasks;
      for (const auto& control : rollback) {
        tasks.go([&, control] {
          if (auto r = control->setStandby(rctx, false); !r)
            cfg_.Logger->Errorf("rollback to ready state failed: %v", r.error());
        });
      }
    }
    cancel();
  }
  std::lock_guard lock(lock_);
  standbyInProgress_ = false;
  if (failure) return Fail(errors::Wrap(*failure, "switching the standby mode"));
  standby_ = standby;
  return {};
}

void Manager::Event(const Context& ctx, const std::string& name) {
  cfg_.Logger->Debugf("sending event %v", name);
  taskSet tasks;
  {
    std::lock_guard lock(lock_);
    for (const auto& [key, control] : units_) {
      tasks.go([this, control, ctx, name] {
        if (auto r = control->event(ctx, name); !r)
          cfg_.Logger->Errorf("failed to send event: %v", r.error());
      });
    }
  }
}

Result<void> Manager::NotifyOnUpdate(const Context& ctx, const std::string& name,
                                     const configurations& configs) {
  auto [dctx, cancel] = platform::WithTimeout(ctx, cfg_.RequestTimeout);
  auto result = withUnit(name, false, [&](unitControl& c) { return c.notifyOnUpdate(dctx, configs); });
  cancel();
  return result;
}

void Manager::NotifyUnitsNetworkAvailable(const Context& ctx) {
  taskSet tasks;
  {
    std::lock_guard lock(lock_);
    for (const auto& [key, control] : units_) {
      if (key.external) continue;
      tasks.go([this, control, ctx] {
        if (auto r = control->notifyNetworkAvailable(ctx); !r) cfg_.Logger->Errorf("%v", r.error());
      });
    }
  }
}

Result<void> Manager::sendMetadata(const Context& ctx, std::string_view type, const nlohmann::json& metadata,
                                   bool fromBrimwald) {
  const std::string context = platform::Sprintf("sending %s metadata", type);
  platform::ErrGroup group(ctx);
  std::optional<Error> unsupported;
  {
    std::lock_guard lock(lock_);
    for (const auto& [key, control] : units_) {
      if (fromBrimwald && key.name == kBrimwald) continue;
      auto hook = metadataHook(control->data(), type, false);
      if (!hook) {
        unsupported = errors::BugError(hook.error());
        break;
      }
      auto op = std::dynamic_pointer_cast<metadataOperator>(control);
      if (hook->empty() || !op) continue;
      group.Go([op, type = std::string(type), &metadata](const Context& gctx) {
        return op->sendMetadata(gctx, type, metadata);
      });
    }
  }
  auto result = group.Wait();
  if (unsupported) return Fail(errors::Wrap(*unsupported, context));
  if (!result) return Fail(errors::Wrap(result.error(), context));
  return {};
}

Result<std::vector<UnitMetadata>> Manager::getMetadata(const Context& ctx, std::string_view type,
                                                       bool fromBrimwald) {
  const std::string context = platform::Sprintf("getting %s metadata", type);
  auto [cctx, cancel] = platform::WithCancel(ctx);
  std::vector<UnitMetadata> list;
  std::mutex mu;
  std::condition_variable reported;
  std::vector<std::optional<Error>> outcomes;  // one per finished task
  std::optional<Error> unsupported;
  std::size_t started = 0;
  taskSet tasks;
  {
    std::lock_guard lock(lock_);
    list.reserve(units_.size());
    for (const auto& [key, control] : units_) {
      list.push_back({control->data(), std::nullopt});
      if (fromBrimwald && key.name == kBrimwald) continue;
      auto hook = metadataHook(list.back().Unit, type, true);
      if (!hook) {
        unsupported = errors::BugError(hook.error());
        break;
      }
      auto op = std::dynamic_pointer_cast<metadataOperator>(control);
      if (hook->empty() || !op) continue;
      UnitMetadata& entry = list.back();
      entry.Data = nlohmann::json::object();
      ++started;
      tasks.go([&, op, ctx = cctx, type = std::string(type)] {
        auto got = op->getMetadata(ctx, type);
        std::optional<Error> failure;
        if (got && got->has_value()) {
          entry.Data = std::move(**got);
        } else if (!got) {
          failure = got.error();
          cfg_.Logger->Errorf("%s: %v", context, got.error());
        }
        std::lock_guard guard(mu);
        outcomes.push_back(std::move(failure));
        reported.notify_all();
      });
    }
  }
  std::optional<Error> first;
  {
    std::unique_lock guard(mu);
    for (std::size_t taken = 0; taken < started; ++taken) {
      reported.wait(guard, [&] { return outcomes.size() > taken; });
      if (outcomes[taken] && !first) {
        first = outcomes[taken];
        cfg_.Logger->Infof("%s: close requests", context);
        cancel();
      }
    }
  }
  tasks.wait();
  cancel();
  if (unsupported) return Fail(errors::Wrap(*unsupported, context));
  if (first) return Fail(errors::Wrap(*first, context));
  return list;
}

Result<void> Manager::SendRegistrationMetadata(const Context& ctx, const nlohmann::json& metadata,
                                               bool fromBrimwald) {
  return sendMetadata(ctx, kMetadataRegistration, metadata, fromBrimwald);
}
Result<void> Manager::SendUnregistrationMetadata(const Context& ctx, const nlohmann::json& metadata,
                                                 bool fromBrimwald) {
  return sendMetadata(ctx, kMetadataUnregistration, metadata, fromBrimwald);
}
Result<std::vector<UnitMetadata>> Manager::GetRegistrationMetadata(const Context& ctx, bool fromBrimwald) {
  return getMetadata(ctx, kMetadataRegistration, fromBrimwald);
}
Result<std::vector<UnitMetadata>> Manager::GetUnregistrationMetadata(const Context& ctx, bool fromBrimwald) {
  return getMetadata(ctx, kMetadataUnregistration, fromBrimwald);
}

}  // namespace ovmera::units
