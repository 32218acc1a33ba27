#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/etc/manager.h"
#include "platform/format.h"
#include "platform/record.h"

namespace ovmera::etc {
namespace {

using platform::Context;
using platform::Fail;
using namespace std::chrono_literals;

constexpr std::string_view kEnsure = "ensure agent registration";
constexpr std::string_view kDeleting = "deleting agent registration";
constexpr std::string_view kRepeating = "repeating registration";
constexpr std::string_view kAgentInfo = "get registered agent info";

// Sets the flag back to 0 on every way out.
struct Claim {
  std::atomic<std::uint32_t>& flag;
  bool held;
  explicit Claim(std::atomic<std::uint32_t>& f) : flag(f) {
    std::uint32_t expected = 0;
    held = flag.compare_exchange_strong(expected, 1);
  }
  ~Claim() {
    if (held) flag.store(0);
  }
};

Result<std::string> localTimezone() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return api::FormatTimezone(static_cast<int>(local.tm_gmtoff));
}

bool sameVersion(const std::optional<kit::Version>& a, const std::optional<kit::Version>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

std::string versionText(const std::optional<kit::Version>& v) {
  return v ? v->String() : std::string();
}

std::string joined(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? " " : "") + names[i];
  return text + "]";
}

}  // namespace

Manager::Manager(std::shared_ptr<Units> units, std::shared_ptr<log::Logger> logger,
                 std::shared_ptr<storage::Storage> storage, ManagerOptions options)
    : storage_(std::move(storage)),
      logger_(logger->WithField("module", "etc")),
      units_(std::move(units)),
      options_(std::move(options)) {
  logger_->Infof("create settings manager");
  const auto defaulted = [this](platform::Duration& d, platform::Duration def, std::string_view format) {
    if (d == platform::Duration{}) {
      d = def;
      logger_->Infof(format, d);
    }
  };
  defaulted(options_.pullInterval, 1h, "use default pull interval %v");
  defaulted(options_.pullTimeout, 30s, "use default pull timeout %v");
  defaulted(options_.registrationUpdateDelay, 30s, "use default registration update delay %v");
  defaulted(options_.registrationUpdateTimeout, 30s, "use default registration update timeout %v");
}

void Manager::Wire(std::shared_ptr<idp::IDP> idp, std::shared_ptr<Notifier> reporter,
                   std::shared_ptr<comm::Forwarder> services) {
  idp_ = std::move(idp);
  reporter_ = std::move(reporter);
  services_ = std::move(services);
}

Manager::~Manager() {
  {
    std::lock_guard lock(mu_);
    regCnc_();
  }
  std::vector<std::thread> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.join();
}

void Manager::spawn(std::function<void()> task) {
  std::lock_guard lock(tasksMu_);
  tasks_.emplace_back(std::move(task));
}

Identity Manager::GetID(const Context&) {
  std::lock_guard lock(mu_);
  return {regData_.ID, regData_.Resource, regData_.Oauth.Client.ID};
}

bool Manager::repeatingRegistration() const {
  std::lock_guard lock(mu_);
  return repeatingRegistrationInProgress_;
}

Result<Registration> Manager::EnsureRegistration(const Context& ctx, std::string_view authorization,
                                                 const RegistrationRequest& request,
                                                 const nlohmann::json& clientMetadata, bool fromBrimwald) {
  auto logger = log::WithRequestID(logger_, ctx);
  Claim claim(registrationInProgress_);
  if (!claim.held) {
    return Fail(errors::Wrap(errors::ServerUnavailablef("another registration is in progress"), kEnsure));
  }
  auto result = [&]() -> Result<Registration> {
    if (storage_->ReadOnly()) return Fail(storage::ErrReadOnly);
    reg::Data data;
    std::optional<kit::Version> localVersion;
    {
      std::lock_guard lock(mu_);
      data = regData_.Clone();
      localVersion = installerVersion();
    }
    if (request.clean) {
      reg::Data kept;
      kept.ID = data.ID;
      kept.Resource = data.Resource;
      data = std::move(kept);
    }
    if (kit::IsZero(request)) {
      logger->Infof("%s: using existing reg data", kEnsure);
    } else {
      reg::Registration r;
      r.IsCloud = request.cloud;
      r.Origin = request.origin;
      r.Server = request.server;
      r.ClusterID = request.clusterId;
      r.TenantID = request.tenantId;
      r.DeploymentTag = request.deploymentTag;
      r.OauthClientSecret = request.oauthClientSecret;
      r.ClientMetadata =
          clientMetadata.is_object() && clientMetadata.empty() ? kit::RawJson() : clientMetadata;
      data.Registration = std::move(r);
    }
    data.Registration.InstallerVersion = localVersion;
    auto zone = localTimezone();
    if (!zone) return Fail(errors::Wrap(errors::BugError(zone.error()), "formatting timezone"));
    data.Registration.Timezone = *zone;
    logger->Infof("%s: registering on %s, cloud=%t, tenant='%s', origin='%s', clusterID='%s', clean=%t",
                  kEnsure, data.Registration.Server, data.Registration.IsCloud, data.Registration.TenantID,
                  data.Registration.Origin, data.Registration.ClusterID, request.clean);

    kit::RawJson metadata = kit::RawJson::object();
    if (!data.Registration.ClientMetadata.is_null() && !data.Registration.ClientMetadata.empty()) {
      PLATFORM_TRY(reg::ValidateMetadata(data.Registration.ClientMetadata));
      metadata = data.Registration.ClientMetadata;
    }
    auto unitMetadata = PLATFORM_TRY(units_->GetRegistrationMetadata(ctx, fromBrimwald));
    data.Registration.Units.clear();
    for (const auto& entry : unitMetadata) {
      if (entry.Unit.External) continue;
      data.Registration.Units.push_back({entry.Unit.Name});
      if (!entry.Data) continue;
      const auto context = platform::Sprintf("validating metadata of unit %v", entry.Unit.Name);
      if (auto valid = reg::ValidateMetadata(*entry.Data); !valid)
        return Fail(errors::Wrap(valid.error(), context));
      auto merged = kit::MergeRawJsons(metadata, *entry.Data);
      if (!merged) return Fail(errors::Wrap(merged.error(), context));
      metadata = std::move(*merged);
    }
    if (data.ID.empty()) return Fail(platform::Errorf("agent id not specified"));

    auto state = PLATFORM_TRY(
        reg::Setup(ctx, authorization, std::move(metadata), options_.transport, data, options_.protocol));
    if (request.clean) {
      PLATFORM_TRY(state.CheckRegister(ctx));
      reg::Data old;
      {
        std::lock_guard lock(mu_);
        old = regData_.Clone();
      }
      logger->Infof("%s: deleting old registration with %s", kEnsure, old.Registration.Server);
      PLATFORM_TRY(deleteRegistration(ctx, logger, "", false, false, fromBrimwald));
    }
    auto done = PLATFORM_TRY(state.Register(ctx));
    std::vector<Unit> external;
    for (auto& service : done.units) {
      Unit unit;
      unit.name = service.Name;
      unit.external = true;
      unit.routes = service.Routes;
      unit.location = service.Location;
      external.push_back(std::move(unit));
    }
    PLATFORM_TRY(processRegistration(ctx, external, true, fromBrimwald, done.data));

    const auto& r = done.data.Registration;
    Registration out = Registration::From(r);
    logger->Infof("%v completed successfully for tenant '%s'", kEnsure, r.TenantID);
    return out;
  }();
  if (!result) {
    auto err = errors::Wrap(result.error(), kEnsure);
    logger->Errorf("%s failed: %v", kEnsure, err);
    return Fail(std::move(err));
  }
  logger->Infof("%s finished successfully", kEnsure);
  return result;
}

Result<Registration> Manager::EnsureRegistration(const Context& ctx, std::string_view authorization,
                                                 const RegistrationRequest& request,
                                                 const std::map<std::string, nlohmann::json>& clientMetadata,
                                                 bool fromBrimwald) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : clientMetadata) object[key] = value;
  return EnsureRegistration(ctx, authorization, request, object, fromBrimwald);
}

Result<void> Manager::processRegistration(const Context& ctx, const std::vector<Unit>& externalUnits,
                                          bool updateRoles, bool fromBrimwald, const reg::Data& data) {
  // reg.yml first: the credentials the server issued are kept even when a later step fails.
  platform::CancelFunc previous;
  {
    std::lock_guard lock(mu_);
    PLATFORM_TRY(storeRegData(data));
  }
  if (reporter_)
    PLATFORM_TRY(reporter_->Registered(ctx, data, updateRoles, onDeleteRegistration(fromBrimwald)));
  PLATFORM_TRY(units_->SetExternalUnits(ctx, externalUnits));
  {
    std::lock_guard lock(mu_);
    previous = newRegistrationContext();
  }
  PullAsync(ctx);
  if (auto sent = units_->SendRegistrationMetadata(ctx, data.Registration.Metadata, fromBrimwald); !sent) {
    logger_->Warnf("%v", sent.error());
  }
  previous();
  return {};
}

platform::CancelFunc Manager::newRegistrationContext() {
  platform::CancelFunc previous = std::move(regCnc_);
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  regCtx_ = ctx;
  regCnc_ = std::move(cancel);
  startPullLoop(ctx);
  return previous;
}

DeleteRegistrationFunc Manager::onDeleteRegistration(bool fromBrimwald) {
  return [this, fromBrimwald] {
    logger_->Infof("delete local registration signal received");
    if (auto r = DeleteRegistration(Context::Background(), "", false, true, fromBrimwald); !r) {
      logger_->Errorf("failed to delete local registration: %v", r.error());
    }
  };
}

Result<void> Manager::DeleteRegistration(const Context& ctx, std::string_view authorization, bool force,
                                         bool localOnly, bool fromBrimwald) {
  Claim claim(registrationInProgress_);
  if (!claim.held) {
    return Fail(errors::Wrap(errors::ServerUnavailablef("another unregistration is in progress"), kDeleting));
  }
  return deleteRegistration(ctx, log::WithRequestID(logger_, ctx), authorization, force, localOnly,
                            fromBrimwald);
}

Result<void> Manager::deleteRegistration(const Context& ctx, const std::shared_ptr<log::Logger>& logger,
                                         std::string_view authorization, bool force, bool localOnly,
                                         bool fromBrimwald) {
  std::vector<std::string> opts;
  if (force) opts.emplace_back("force");
  if (localOnly) opts.emplace_back("local_only");
  logger->Infof("%s: opts: %s", kDeleting, joined(opts));
  auto result = [&]() -> Result<void> {
    reg::Data data;
    {
      std::lock_guard lock(mu_);
      data = regData_.Clone();
    }
    if (data.Registration.Server.empty()) {
      logger->Infof("%s: nothing to do", kDeleting);
      return {};
    }
    if (storage_->ReadOnly()) return Fail(storage::ErrReadOnly);
    if (data.ID.empty()) return Fail(platform::Errorf("agent id not specified"));
    PLATFORM_TRY(units_->GetUnregistrationMetadata(ctx, fromBrimwald));
    if (!localOnly) {
      auto r = reg::Unregister(ctx, authorization, options_.transport, data.Registration, data.Oauth, data.ID,
                               options_.protocol);
      if (!r) {
        if (errors::IsOauth2BadClient(r.error())) {
          logger->Warnf("%v: registration is invalid", kDeleting);
        } else if (!force) {
          return Fail(r.error());
        } else {
          logger->Warnf("%v: %v", kDeleting, r.error());
          logger->Warnf("%v artifacts because the 'force' flag was specified", kDeleting);
        }
      }
    }
    return processUnregistration(ctx, logger, fromBrimwald);
  }();
  if (!result) {
    auto err = errors::Wrap(result.error(), kDeleting);
    logger->Errorf("%s failed: %v", kDeleting, err);
    return Fail(std::move(err));
  }
  logger->Infof("%s completed successfully", kDeleting);
  return {};
}

Result<void> Manager::processUnregistration(const Context& ctx, const std::shared_ptr<log::Logger>& logger,
                                            bool fromBrimwald) {
  PLATFORM_TRY(units_->SetExternalUnits(ctx, {}));
  if (reporter_) PLATFORM_TRY(reporter_->Unregistered(ctx));
  {
    std::lock_guard lock(mu_);
    reg::Data emptied = regData_.Clone();
    emptied.Registration = {};
    emptied.Oauth = {};
    regCnc_();
    regCnc_ = {};
    regCtx_.reset();
    pullChan_.reset();
    PLATFORM_TRY(storeRegData(emptied));
  }
  logger->Infof("%s %s", kDeleting, "completed successfully");
  // Outside the lock: a hook may read the registration.
  if (auto sent = units_->SendUnregistrationMetadata(ctx, nullptr, fromBrimwald); !sent) {
    logger->Warnf("%v", sent.error());
  }
  return {};
}

Result<void> Manager::ReloadRegistration() {
  logger_->Infof("%s", "reloading registration");
  auto loaded = loadAndMigrateRegistration();
  if (!loaded) return Fail(errors::Wrap(loaded.error(), "reloading registration"));
  reg::Data data = std::move(*loaded);
  const char* id = std::getenv("AGENT_GATEWAY_OAUTH_2_CLIENT_ID");
  const char* secret = std::getenv("AGENT_GATEWAY_OAUTH_2_CLIENT_SECRET");
  if (id != nullptr && secret != nullptr && *id != '\0' && *secret != '\0') {
    data.Oauth.Client.ID = id;
    data.Oauth.Client.Secret = secret;
  }
  {
    std::lock_guard lock(mu_);
    regData_ = data.Clone();
  }
  if (idp_ && !data.Oauth.Idp.Name.empty() && !data.Oauth.Idp.Addr.empty()) {
    if (auto r = idp_->SetTrustedIssuer(data.Oauth.Idp.Name, data.Oauth.Idp.Addr); !r) {
      logger_->Errorf("cannot set trusted idp: %s", r.error());
    } else {
      logger_->Infof("using trusted idp %s@%s", data.Oauth.Idp.Name, data.Oauth.Idp.Addr);
    }
  }
  if (!data.Registration.Server.empty()) {
    auto r = reporter_
                 ? reporter_->Registered(Context::Background(), data, false, onDeleteRegistration(false))
                 : Result<void>();
    if (!r) {
      logger_->Errorf("%s", r.error());
    } else {
      std::lock_guard lock(mu_);
      (void)newRegistrationContext();
    }
  }
  return {};
}

void Manager::repeatRegistration() {
  if (storage_->ReadOnly()) {
    logger_->Warnf("%s canceled: storage is read only", kRepeating);
    return;
  }
  Context regCtx;
  {
    std::lock_guard lock(mu_);
    if (repeatingRegistrationInProgress_) return;
    repeatingRegistrationInProgress_ = true;
    if (!regCtx_) {
      // No registration context after a failed start-up notification: a cancellable one of its own.
      (void)newRegistrationContext();
    }
    regCtx = *regCtx_;
  }
  spawn([this, regCtx] {
    logger_->Infof("%s started", kRepeating);
    for (;;) {
      if (GetRegistration().Registration.Server.empty()) {
        logger_->Infof("%s canceled: agent was unregistered", kRepeating);
        break;
      }
      auto [ctx, cancel] = platform::WithTimeout(regCtx, options_.registrationUpdateTimeout);
      auto r = EnsureRegistration(ctx, "", {}, nlohmann::json(), false);
      cancel();
      if (r) {
        logger_->Infof("%s finished successfully", kRepeating);
        break;
      }
      logger_->Errorf("%s failed: %v", kRepeating, r.error());
      if (regCtx.WaitFor(options_.registrationUpdateDelay)) {
        logger_->Infof("%s canceled: agent was unregistered", kRepeating);
        break;
      }
    }
    std::lock_guard lock(mu_);
    repeatingRegistrationInProgress_ = false;
  });
}

void Manager::CheckUnitsConsistency(const Context& ctx) {
  if (storage_->ReadOnly()) return;
  reg::Data data;
  std::optional<kit::Version> localVersion;
  {
    std::lock_guard lock(mu_);
    data = regData_.Clone();
    localVersion = installerVersion();
  }
  if (data.Registration.Server.empty()) return;
  if (auto agent = GetRegisteredAgentInfo(ctx)) {
    const auto& current = agent->InstallerVersion.Current;
    if (auto v = agentVersionFromString(current.ReleaseId + "." + current.BuildNumber)) {
      data.Registration.InstallerVersion = v;
    }
    if (!agent->Software.Base.AgentUnits.empty()) {
      data.Registration.Units.clear();
      for (const auto& unit : agent->Software.Base.AgentUnits) data.Registration.Units.push_back({unit.Name});
    }
  }
  logger_->Infof("checking registration actuality");
  std::set<std::string> local;
  for (const auto& unit : units_->GetUnits(ctx)) {
    if (!unit.External) local.insert(unit.Name);
  }
  std::set<std::string> registered;
  for (const auto& unit : data.Registration.Units) registered.insert(unit.Name);
  std::vector<std::string> added, deleted;
  std::set_difference(local.begin(), local.end(), registered.begin(), registered.end(),
                      std::back_inserter(added));
  std::set_difference(registered.begin(), registered.end(), local.begin(), local.end(),
                      std::back_inserter(deleted));
  if (!added.empty() || !deleted.empty()) {
    logger_->Infof("local units was changed, added %s, deleted %s", joined(added), joined(deleted));
    repeatRegistration();
  } else if (!sameVersion(localVersion, data.Registration.InstallerVersion)) {
    logger_->Infof("local (%s) and registered (%s) installer versions are different",
                   versionText(localVersion), versionText(data.Registration.InstallerVersion));
    repeatRegistration();
  } else {
    logger_->Infof("registration is actual");
  }
}

Result<api::v2::Agent> Manager::GetRegisteredAgentInfo(const Context& ctx) {
  logger_->Debugf("%s started", kAgentInfo);
  auto result = [&]() -> Result<api::v2::Agent> {
    const reg::Data data = GetRegistration();
    auto state = PLATFORM_TRY(reg::Setup(ctx, "", nullptr, options_.transport, data, options_.protocol));
    return state.GetRegisteredAgentInfo(ctx);
  }();
  if (!result) {
    auto err = errors::Wrap(result.error(), kAgentInfo);
    logger_->Errorf("%s failed: %v", kAgentInfo, err);
    return Fail(std::move(err));
  }
  logger_->Infof("%s from agent-manager: %s", kAgentInfo, platform::ToJsonText(*result));
  logger_->Debugf("%s finished successfully", kAgentInfo);
  return result;
}

}  // namespace ovmera::etc
