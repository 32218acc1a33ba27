#include "keshlin/internal/app/detail/startup.h"

#include <memory>
#include <string>
#include <thread>

#include "keshlin/internal/encryption/hash.h"
#include "keshlin/internal/http/handlers/handlers.h"
#include "keshlin/internal/http/server/middleware.h"
#include "keshlin/internal/http/transport/transport.h"
#include "keshlin/internal/logic/health/health.h"
#include "keshlin/internal/logic/logic.h"
#include "keshlin/internal/monitoring/handlers.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/format.h"
#include "plessor/tenant_hash.h"
#include "sevrane/cryptox/base64.h"

namespace keshlin::app::detail {

platform::Result<void> Startup::Routes() {
  // 32. Secret derivation.
  const auto& hash = config.Logic.Derivation.Hash;
  dto::HashParameters hashParameters;
  if (!hash.Salt.empty()) {
    auto salt = sevrane::cryptox::Base64Decode(hash.Salt);
    if (!salt)
      return platform::Failf("Failed to decode salt for credentials secret derivation: %s",
                             std::string("illegal base64 data"));
    // The salt is stored in a text column: bytes that are not printable text fail there on every database.
    if (!encryption::IsTextSalt(*salt))
      return platform::Failf("Failed to decode salt for credentials secret derivation: %s",
                             std::string("the decoded salt is not printable ASCII text"));
    hashParameters.Salt = *salt;
    hashParameters.SaltSize = static_cast<std::uint32_t>(salt->size());
  } else {
    hashParameters.SaltSize = hash.SaltSize == 0 ? 16 : hash.SaltSize;
    auto salt = encryption::GenerateRandomSalt(hashParameters.SaltSize);
    if (!salt)
      return platform::Failf("Failed to auto-generate salt for credentials secret derivation: %v",
                             salt.error());
    hashParameters.Salt = *salt;
  }
  hashParameters.Type = hash.Type.empty() ? "argon2i" : hash.Type;
  hashParameters.Argon2 = {
      .Iterations = hash.Argon2.Iterations == 0 ? 3u : hash.Argon2.Iterations,
      .Memory = hash.Argon2.Memory == 0 ? 65536u : hash.Argon2.Memory,
      .Parallelism = static_cast<std::uint8_t>(hash.Argon2.Parallelism == 0 ? 2 : hash.Argon2.Parallelism),
      .KeySize = hash.Argon2.KeySize == 0 ? 32u : hash.Argon2.KeySize};
  const std::uint32_t kekSize = config.Logic.Derivation.KEKSize == 0 ? 32 : config.Logic.Derivation.KEKSize;
  logger->Info(
      platform::Sprintf("derivationConfig: hash type: '%s', salt size: %d, kek size: %d, argon2 params: "
                        "{Iterations:%d Memory:%d "
                        "Parallelism:%d KeySize:%d}",
                        hashParameters.Type, hashParameters.SaltSize, kekSize,
                        hashParameters.Argon2.Iterations, hashParameters.Argon2.Memory,
                        static_cast<int>(hashParameters.Argon2.Parallelism), hashParameters.Argon2.KeySize));

  // 33. The longest TTL without a session.
  std::int64_t maxNoSessionTTL = 300;
  if (!config.Logic.MaxNoSessionTTL.empty()) {
    auto ttl = platform::ParseDuration(config.Logic.MaxNoSessionTTL);
    if (!ttl) return platform::Failf("malformed maxNoSessionTTL value '%s'", config.Logic.MaxNoSessionTTL);
    if (*ttl > platform::Duration::zero())
      maxNoSessionTTL = std::chrono::duration_cast<std::chrono::seconds>(*ttl).count();
  }

  // 34. to 36. Health checker, middleware, logic.
  checker =
      logic::health::NewChecker(store, encryptor, tenantsProvider, flags.NoAuthorization,
                                ModuleLogger("KeshlinLogicHealth"), kServiceName, config.NodeID, metrics);
  auto middlewareLogger = ModuleLogger("Middleware");
  auto middleware =
      http::server::NewMiddleware(tokenParser, kServiceName, config.NodeID, metrics, middlewareLogger);
  logger->Info(platform::Sprintf("feature TemporaryShouldBeBoundToSession: %v",
                                 config.Features.TemporaryShouldBeBoundToSession));
  std::string grantHost = config.ServiceAccount.ClientCredentialsGrantURL;
  if (grantHost.ends_with("/bc")) grantHost.resize(grantHost.size() - 3);
  logic::ServiceLogicConfig logicConfig;
  logicConfig.Storage = store;
  logicConfig.Encryptor = encryptor;
  logicConfig.TenantsProvider = tenantsProvider;
  logicConfig.HashParameters = hashParameters;
  logicConfig.KEKSize = kekSize;
  logicConfig.MaxNoSessionTTL = maxNoSessionTTL;
  logicConfig.Constraints = constraints;
  logicConfig.ForceNoAuthorization = flags.NoAuthorization;
  logicConfig.TemporaryShouldBeBoundToSession = config.Features.TemporaryShouldBeBoundToSession;
  logicConfig.OvmeraControlled = flags.OvmeraControl;
  logicConfig.Logger = ModuleLogger("Service");
  logicConfig.Transport = transport::NewTransport(factory, nullptr);
  logicConfig.ResourceManagementAddress = config.Ziri.ZiriURL;
  logicConfig.TokenProvider = tokenProvider;
  logicConfig.PremiseDeployment = config.PremiseDeployment;
  logicConfig.TenantHash = std::make_shared<plessor::TenantHash>(grantHost);
  auto service = logic::NewServiceLogic(std::move(logicConfig));
  if (!service) return platform::Failf("Service logic initialization failed: %v", service.error());

  // 37. and 38. Routes.
  handlers::LogicHandlers routes(*service, logger);
  routes.Register(basePath, {"v3", "v2", "v1"}, *middleware, *router);
  routes.RegisterPublicAPI("/api", {"v1"}, *middleware, *router);
  monitoring::StatusConsts consts{
      .Package = {.Manufacturer = std::string(kManufacturer),
                  .ServiceName = std::string(kProgramName),
                  .ServiceID = kServiceName,
                  .ServiceVersion = std::string(kVersion),
                  .Build = std::string(kBuildNumber)},
      .Runtime = {.CompilerVersion = monitoring::RuntimeVersion(), .OS = "windows", .Arch = "amd64"},
      .Server = {.Announce = !flags.NoAnnounce,
                 .DiscoveryAddress = config.Discovery.Address,
                 .Authentication = tokenParser != nullptr,
                 .Decommission = decommissionJob != nullptr,
                 .Metrics = config.Metrics.Enable},
      .API = {.Versions = {"v3", "v2"}, .LatestVersion = "v3"}};
  monitoring::NewMonitoringHandlers(checker, metrics, ModuleLogger("Monitoring"), consts)
      ->Register(config.DebugPprof, *router, basePath + "/status", basePath + "/version",
                 "/healthcheck/liveness", "/healthcheck/readiness", "/metrics");

  return {};
}

platform::Result<void> Startup::Loops(const platform::Context& stop) {
  // 39. and 40. Background loops.
  if (decommissionJob) decommissionJob->ServeDecommissionEvents(ctx);
  expirationJob->ServeExpirationLoop();
  auto [readinessStop, stopReadiness] = platform::WithCancel(ctx);
  std::thread readinessLoop;
  if (!flags.ReadinessMetricsPeriod.empty()) {
    auto period = platform::ParseDuration(flags.ReadinessMetricsPeriod);
    const platform::Duration every = period ? *period : std::chrono::seconds(5);
    logger->Info(platform::Sprintf("Explicit readiness metrics reporting loop started with period: %s",
                                   platform::FormatDuration(every)));
    readinessLoop = std::thread([stop = readinessStop, checker = checker, every] {
      logic::health::RunReadinessMetrics(stop, *checker, every);
    });
  } else {
    logger->Info("Readiness metrics will be reported only as part of external readiness check");
  }
  auto stopLoops = [&] {
    stopReadiness();
    if (readinessLoop.joinable()) readinessLoop.join();
    expirationJob->Stop();
    if (decommissionJob) decommissionJob->Stop();
  };

  // 41. Readiness at the agent core; a stop ends its retries, and the program with them.
  if (ovmeraClient) {
    if (auto ready = ovmeraClient->SendReadinessSignal(stop); !ready) {
      stopLoops();
      if (stop.Err()) {
        logger->Info("Exiting...");
        return {};
      }
      return platform::Failf("Sending readiness of ovmera was failed: %v", ready.error());
    }
  }

  // 42. Serve until the listener fails or the stop closes it.
  std::atomic<bool> stopRequested = false;
  auto closing = stop.OnDone([&] {
    stopRequested = true;
    server->Close();
  });
  auto served = server->ListenAndServe();
  closing.Reset();
  stopLoops();
  if (!served && !stopRequested) return platform::Failf("Start listen failed: %v", served.error());
  logger->Info("Exiting...");
  return {};
}

}  // namespace keshlin::app::detail
