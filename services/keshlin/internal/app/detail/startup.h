// The credentials store's start-up, private to internal/app: the state each phase of the start-up leaves
// for the next ones, and the phases in their order (app.cpp runs them; options.cpp, components.cpp and
// serving.cpp hold them).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keshlin/internal/decommission/controller.h"
#include "keshlin/internal/encryption/encryption.h"
#include "keshlin/internal/env/config.h"
#include "keshlin/internal/expiration/controller.h"
#include "keshlin/internal/http/server/server.h"
#include "keshlin/internal/http/transport/transport.h"
#include "keshlin/internal/logic/health/health.h"
#include "keshlin/internal/ovmera/client.h"
#include "keshlin/internal/storage/storage.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/http/router.h"
#include "sevrane/cmdenv/cmdenv.h"
#include "sevrane/idp_token/parser.h"
#include "sevrane/idp_token/provider.h"
#include "sevrane/lifecycle/lifecycle.h"
#include "sevrane/metrics/metrics.h"
#include "sevrane/tenants/tenants.h"
#include "skelmar/skelmar.h"
#include "tolvik/tolvik.h"
#include "zarn/unit_env.h"

namespace keshlin::app::detail {

inline constexpr std::string_view kVersion = "1.0.1";
inline constexpr std::string_view kBuildNumber = "1489";
inline constexpr std::string_view kProgramName = "CredentialsStore";
inline constexpr std::string_view kManufacturer = "Quenlor";
inline const std::string kServiceName = "credentials_store";

struct flagOptions {
  std::string Lookup;
  bool Version = false;
  std::string Mode = "service";
  std::vector<std::string> Config;
  bool NoAnnounce = false;
  bool NoAuthorization = false;
  bool DumpConfig = false;
  std::string ReadinessMetricsPeriod;
  bool OvmeraControl = false;
};

// A start-up that ends before serving with code, everything it had to say said: a version block, a usage
// text on the terminal, an ERROR line with fields of its own, the end of the upgrade mode.
class EarlyExit final : public platform::ErrorImpl {
 public:
  explicit EarlyExit(int code) : code(code) {}
  std::string Message() const override { return platform::Sprintf("exit %d", code); }
  int code;
};

inline std::unexpected<platform::Error> ExitWith(int code) {
  return platform::Fail(platform::Error::Make<EarlyExit>(code));
}

// The start-up in its phases, each building on what the ones before left here. A failure of a phase is
// the one ERROR line of the start-up (an EarlyExit has said what it had to).
class Startup {
 public:
  int Run(int argc, char** argv);

 private:
  platform::Result<void> Options(int argc, char** argv);
  platform::Result<void> Configuration();
  platform::Result<void> StorageAndEncryptor();
  platform::Result<void> Listener();
  platform::Result<void> OutgoingClients();
  platform::Result<void> Routes();
  platform::Result<void> Loops(const platform::Context& stop);

  std::shared_ptr<skelmar::Skelmar> ModuleLogger(std::string_view name) const {
    return logger->With("module", std::string(name));
  }

  const platform::Context ctx = platform::Context::Background();
  // The bootstrap logger until the observability root exists, the main logger afterwards.
  std::shared_ptr<skelmar::Skelmar> logger;
  // What construction opened, closed when the program ends, whichever way.
  std::shared_ptr<sevrane::lifecycle::ClosersManager> closers;

  // Options and configuration.
  std::optional<sevrane::cmdenv::CommandLineEnvironment> shipped;
  flagOptions flags;
  bool upgrade = false;
  zarn::UnitEnvBlock unit;
  env::Config config;
  std::string basePath = "/api/credentials_store";
  std::optional<tolvik::TOLVIK> root;
  std::vector<parvex::Option> parvexOptions;

  // Storage and encryptor.
  std::shared_ptr<sevrane::metrics::MetricsFactory> metrics;
  std::shared_ptr<storage::Storage> store;
  std::shared_ptr<encryption::Encryptor> encryptor;
  env::CredentialsConstraintsConfig constraints;

  // The listener.
  std::shared_ptr<platform::http::Router> router;
  std::unique_ptr<http::server::Server> server;
  std::string address;

  // Outgoing clients.
  std::shared_ptr<ovmera::Client> ovmeraClient;
  transport::Factory factory;
  std::shared_ptr<sevrane::idp_token::Provider> tokenProvider;
  std::shared_ptr<sevrane::idp_token::Parser> tokenParser;
  std::shared_ptr<sevrane::tenants::Descriptor> tenantsProvider;
  std::unique_ptr<decommission::Controller> decommissionJob;
  std::unique_ptr<expiration::Controller> expirationJob;

  // Routes.
  std::shared_ptr<logic::health::HealthChecker> checker;
};

}  // namespace keshlin::app::detail
