// The agent, unit and registration endpoints: status, environment, the units and their commands, public
// keys, standby, the settings pull, the identifiers and the registration with its metadata.
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ovmera/internal/cmd/version.h"
#include "ovmera/internal/comm/routes.h"
#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/kit/kit.h"
#include "platform/text.h"

namespace ovmera::comm {

namespace {

using platform::Error;

// The unit of the managed-machine service; its own registration requests skip its metadata.
constexpr std::string_view kBrimwald = "brimwald";
// Sent to the units after every registration change.
constexpr std::string_view kDeleteAgentEvent = "delete_agent";

bool isAdmin(const std::optional<Claims>& claims) {
  if (!claims) return false;
  for (const auto& p : claims->Scope) {
    if (p.Role == "local_admin") return true;
  }
  return false;
}

// A caller without "local_admin" may speak only for the unit its token was issued to.
std::optional<Error> checkUnitCaller(const ctx& c, const std::string& name) {
  if (isAdmin(c.claims) || (c.claims && c.claims->Subject == name)) return std::nullopt;
  return errAccessDenied();
}

UnitEnvironment unitEnvironment(const std::string& name) {
  return {.workingDirectory = fs::UnitStateDir(name),
          .libraryDirectory = fs::UnitLibDir(name),
          .logDirectory = fs::UnitLogDir(name),
          .configDirectory = fs::UnitCfgDir(name),
          .tempDirectory = fs::UnitTempDir(name)};
}

struct zmqClient {
  std::string publicKey;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("publicKey", &zmqClient::publicKey));
  }
};

// The metadata member "zmqClient" {"publicKey": K} becomes "zmq_agent_public_key": K unless that is set.
platform::Result<void> moveZmqClientKey(kit::RawJson& metadata) {
  const auto it = metadata.find("zmqClient");
  if (it == metadata.end() || it->is_null()) return {};
  zmqClient client;
  PLATFORM_TRY(kit::UnmarshalRawJson(*it, client, nullptr));
  if (metadata.contains("zmq_agent_public_key") || !it->is_object()) return {};
  metadata["zmq_agent_public_key"] = client.publicKey;
  metadata.erase("zmqClient");
  return {};
}

std::map<std::string, nlohmann::json> membersOf(const kit::RawJson& object) {
  std::map<std::string, nlohmann::json> out;
  if (object.is_object()) {
    for (const auto& [key, value] : object.items()) out.emplace(key, value);
  }
  return out;
}

}  // namespace

AgentEnvironment GetAgentEnvironment(const ExternalProxy* proxy) {
  AgentEnvironment env{.homeDirectory = fs::DataDir(),
                       .workingDirectory = fs::StateDir(),
                       .logDirectory = fs::LogDir(),
                       .tempDirectory = fs::TempDir(),
                       .configPath = fs::ConfigFile(),
                       .ipcPath = fs::IpcPath()};
  // Shown without login: a proxy password never leaves in the clear.
  if (proxy != nullptr) {
    env.proxy = {.http = platform::text::MaskURLPassword(proxy->HTTP),
                 .https = platform::text::MaskURLPassword(proxy->HTTPS),
                 .noProxy = proxy->NoProxy};
  }
  return env;
}

handlerResult restApi::getStatus(ctx& c) const {
  const auto uptime = std::chrono::system_clock::now() - startTime;
  Status status{.version = cmd::Version(),
                .build = cmd::BuildNumber(),
                .runtime = cmd::RuntimeVersion(),
                .uptime = UptimeText(std::chrono::duration_cast<std::chrono::nanoseconds>(uptime)),
                .startTime = StartTimeText(startTime),
                .location = baseAddr(),
                .pid = static_cast<std::int64_t>(::getpid()),
                .state = apis.Units->State(c.r->ctx)};
  return {jsonOf(std::move(status)), std::nullopt};
}

handlerResult restApi::getEnv(ctx& c) const {
  if (const std::string unit = c.queryVar("unit"); !unit.empty()) {
    if (!apis.Units->GetUnit(c.r->ctx, {unit, false}).second)
      return failed(errors::NotFoundf("unit not found"));
    return {jsonOf(unitEnvironment(unit)), std::nullopt};
  }
  const ExternalProxy* settings = connections ? &connections->Proxy : nullptr;
  AgentEnvironment agent = GetAgentEnvironment(settings);
  if (!c.queryBool("all")) return {jsonOf(std::move(agent)), std::nullopt};
  Environment env{.agent = std::move(agent)};
  for (const auto& u : apis.Units->GetUnits(c.r->ctx)) {
    if (!u.External) env.units[u.Name] = unitEnvironment(u.Name);
  }
  return {jsonOf(std::move(env)), std::nullopt};
}

handlerResult restApi::getUnits(ctx& c) const {
  platform::record::Value list = platform::record::Value::array();
  for (const auto& u : apis.Units->GetUnits(c.r->ctx)) list.push_back(UnitFileJson(u));
  // An ordered document: the records keep their field order.
  return {jsonValue{[list = std::move(list)] { return platform::DumpJson(list); }}, std::nullopt};
}

handlerResult restApi::putUnitsReload(ctx& c) const {
  if (proxy != nullptr) {
    if (auto ok = proxy->reload(); !ok) return failed(std::move(ok).error());
  }
  return resultOf(apis.Units->Reload(c.r->ctx));
}

handlerResult restApi::getUnit(ctx& c) const {
  auto [unit, found] = apis.Units->GetUnit(c.r->ctx, {c.pathVar("name"), c.queryBool("external")});
  if (!found) return failed(errors::NotFoundf("unit not found"));
  return {jsonOf(std::move(unit)), std::nullopt};
}

handlerResult restApi::putUnit(ctx& c) const {
  const std::string name = c.pathVar("name");
  if (auto denied = checkUnitCaller(c, name)) return failed(std::move(*denied));
  Unit report;
  if (auto ok = c.parseBody(report); !ok) return failed(std::move(ok).error());
  return resultOf(apis.Units->UpdateUnit(c.r->ctx, name, report));
}

handlerResult restApi::putUnitEnabled(ctx& c) const {
  return resultOf(apis.Units->Enable(c.r->ctx, c.pathVar("name")));
}

handlerResult restApi::putUnitDisabled(ctx& c) const {
  return resultOf(apis.Units->Disable(c.r->ctx, c.pathVar("name")));
}

handlerResult restApi::putUnitStarted(ctx& c) const {
  return resultOf(apis.Units->Start(c.r->ctx, c.pathVar("name"), c.queryBool("async")));
}

handlerResult restApi::putUnitStopped(ctx& c) const {
  const std::string name = c.pathVar("name");
  const bool async = c.queryBool("async");
  if (c.queryBool("force")) return resultOf(apis.Units->Kill(c.r->ctx, name, async));
  return resultOf(apis.Units->Stop(c.r->ctx, name, async));
}

handlerResult restApi::postUnitsAttached(ctx& c) const {
  Location location;
  if (auto ok = c.parseBody(location); !ok) return failed(std::move(ok).error());
  return resultOf(apis.Units->AttachUnmanagedUnit(c.r->ctx, location));
}

handlerResult restApi::putUnitPubkey(ctx& c) const {
  const std::string name = c.pathVar("name");
  if (auto denied = checkUnitCaller(c, name)) return failed(std::move(*denied));
  // The shared key is every unit's: a token signed with it, or an access token got with one, does not show
  // that the caller is this unit. Only a token signed with the unit's own key, or an administrator, sets
  // the key that checks its sign-ins.
  if (!isAdmin(c.claims)) {
    const auto [scheme, token] = parseAuth(c.r->header.Get("Authorization"));
    if (scheme != "Bearer" || !apis.Idp->SignedWithUnitKey(token, name)) return failed(errAccessDenied());
  }
  auto key = c.body();
  if (!key) return failed(std::move(key).error());
  if (auto ok = apis.Idp->SetPublicKey(c.r->ctx, name, *key); !ok) return failed(std::move(ok).error());
  return {.status = 204};
}

handlerResult restApi::putAgentStandby(ctx& c) const {
  StandbyRequest request;
  if (auto ok = c.parseBody(request); !ok) return failed(std::move(ok).error());
  if (auto ok = apis.Units->SetStandby(c.r->ctx, request.standby); !ok) {
    logger->Errorf("put standby: %v", ok.error());
    return {jsonOf(StandbyRequest{.standby = !request.standby}), std::nullopt};
  }
  return {jsonOf(request), std::nullopt};
}

handlerResult restApi::pullSettings(ctx& c) const {
  const bool force = c.queryBool("force");
  if (c.queryBool("async")) {
    apis.Settings->PullAsync(c.r->ctx);
    return {};
  }
  if (auto ok = apis.Settings->Pull(c.r->ctx, force); !ok) return failed(std::move(ok).error());
  if (auto ok = apis.Idp->UpdateRoles(c.r->ctx); !ok)
    logger->Warnf("failed to update roles on pull: %v", ok.error());
  return {};
}

handlerResult restApi::getId(ctx& c) const {
  return {jsonOf(apis.Settings->GetID(c.r->ctx)), std::nullopt};
}

handlerResult restApi::getRegistration(ctx& c) const {
  return {jsonOf(Registration::From(apis.Settings->GetRegistration(c.r->ctx).Registration)), std::nullopt};
}

handlerResult restApi::putRegistration(ctx& c) const {
  RegistrationRequest request;
  kit::RawJson metadata = kit::RawJson::object();
  if (auto ok = c.parseBodyEx(request, &metadata); !ok) return failed(std::move(ok).error());
  if (auto ok = moveZmqClientKey(metadata); !ok) return failed(std::move(ok).error());
  const bool fromBrimwald = c.r->header.Get("X-Unit-Name") == kBrimwald;
  auto registration = apis.Settings->EnsureRegistration(c.r->ctx, c.r->header.Get("X-Forward-Authorization"),
                                                        request, membersOf(metadata), fromBrimwald);
  if (!registration) return failed(std::move(registration).error());
  apis.Units->Event(c.r->ctx, kDeleteAgentEvent);
  return {jsonOf(std::move(*registration)), std::nullopt};
}

handlerResult restApi::delRegistration(ctx& c) const {
  const bool force = c.queryBool("force");
  logger->Debugf("delRegistration. force=%v", force);
  const bool fromBrimwald = c.r->header.Get("X-Unit-Name") == kBrimwald;
  if (auto ok = apis.Settings->DeleteRegistration(c.r->ctx, c.r->header.Get("X-Forward-Authorization"), force,
                                                  false, fromBrimwald);
      !ok) {
    return failed(std::move(ok).error());
  }
  apis.Units->Event(c.r->ctx, kDeleteAgentEvent);
  return {};
}

handlerResult restApi::getZeroMQ(ctx& c) const {
  const kit::RawJson metadata = apis.Settings->GetRegistration(c.r->ctx).Registration.Metadata;
  auto gateway = ZeroMQGateway::FromMetadata(metadata);
  if (!gateway) return failed(errors::Wrap(std::move(gateway).error(), "parsing registration metadata"));
  return {jsonOf(std::move(*gateway)), std::nullopt};
}

handlerResult restApi::getMetadata(ctx& c) const {
  const kit::RawJson metadata = apis.Settings->GetRegistration(c.r->ctx).Registration.Metadata;
  if (metadata.is_null()) return {jsonOf(kit::RawJson::object()), std::nullopt};
  return {jsonOf(metadata), std::nullopt};
}

}  // namespace ovmera::comm
