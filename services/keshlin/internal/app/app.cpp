#include "keshlin/internal/app/app.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "keshlin/internal/access/model/model.h"
#include "keshlin/internal/access/tenants/tenants.h"
#include "keshlin/internal/decommission/controller.h"
#include "keshlin/internal/discovery/discovery.h"
#include "keshlin/internal/encryption/encryption.h"
#include "keshlin/internal/encryption/hash.h"
#include "keshlin/internal/env/config.h"
#include "keshlin/internal/expiration/controller.h"
#include "keshlin/internal/http/handlers/handlers.h"
#include "keshlin/internal/http/server/middleware.h"
#include "keshlin/internal/http/server/server.h"
#include "keshlin/internal/http/transport/transport.h"
#include "keshlin/internal/logic/constraints.h"
#include "keshlin/internal/logic/health/health.h"
#include "keshlin/internal/logic/logic.h"
#include "keshlin/internal/monitoring/handlers.h"
#include "keshlin/internal/ovmera/client.h"
#include "keshlin/internal/storage/factory.h"
#include "keshlin/internal/utils/utils.h"
#include "platform/concurrency/signals.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/hostport.h"
#include "platform/http/router.h"
#include "platform/record.h"
#include "plessor/tenant_hash.h"
#include "sevrane/cmdenv/cmdenv.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/idp_token/parser.h"
#include "sevrane/idp_token/provider.h"
#include "sevrane/lifecycle/lifecycle.h"
#include "sevrane/metrics/metrics.h"
#include "skelmar/skelmar.h"
#include "skelmar/std_streams.h"
#include "tolvik/tolvik.h"
#include "zarn/unit_env.h"

namespace keshlin::app {
namespace {

constexpr std::string_view kVersion = "1.0.1";
constexpr std::string_view kBuildNumber = "1489";
constexpr std::string_view kProgramName = "CredentialsStore";
constexpr std::string_view kManufacturer = "Quenlor";
const std::string kServiceName = "credentials_store";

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

std::string FormatFlags(const flagOptions& f) {
  std::string configs;
  for (const auto& c : f.Config) configs += (configs.empty() ? "" : " ") + c;
  return platform::Sprintf(
      "{Lookup:%s Version:%v Mode:%s Config:[%s] NoAnnounce:%v NoAuthorization:%v DumpConfig:%v "
      "ReadinessMetricsPeriod:%s OvmeraControl:%v}",
      f.Lookup, f.Version, f.Mode, configs, f.NoAnnounce, f.NoAuthorization, f.DumpConfig,
      f.ReadinessMetricsPeriod, f.OvmeraControl);
}

bool StdoutIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

// A start-up that ends before serving with code, everything it had to say said: a version block, a usage
// text on the terminal, an ERROR line with fields of its own, the end of the upgrade mode.
class EarlyExit final : public platform::ErrorImpl {
 public:
  explicit EarlyExit(int code) : code(code) {}
  std::string Message() const override { return platform::Sprintf("exit %d", code); }
  int code;
};

std::unexpected<platform::Error> ExitWith(int code) {
  return platform::Fail(platform::Error::Make<EarlyExit>(code));
}

std::string Lookup(const std::string& name) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  std::string addrs;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* src = a->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (::inet_ntop(a->ai_family, src, text, sizeof text) == nullptr) continue;
    addrs += (addrs.empty() ? "" : " ") + std::string(text);
  }
  if (found != nullptr) ::freeaddrinfo(found);
  const std::string error =
      rc == 0 ? "<nil>" : platform::Sprintf("lookup %s: %s", name, std::string(::gai_strerror(rc)));
  return platform::Sprintf("Addrs: [%s], %s\n", addrs, error);
}

// A boolean text as the switches take it from the environment; anything else leaves the switch alone.
void ApplySwitch(bool& flag, bool given, platform::Result<std::optional<bool>> fromEnv) {
  if (given || !fromEnv || !*fromEnv) return;
  flag = **fromEnv;
}

// Every value the configuration marks as a secret, at any depth, is masked.
std::string MaskedConfig(env::Config config) {
  platform::record::MaskSecrets(config, "*****");
  return platform::ToJsonText(config);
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

int Startup::Run(int argc, char** argv) {
  logger = skelmar::New({.Level = skelmar::LevelDebug, .Writer = skelmar::Stderr(), .UseJSONFormat = true});
  auto started = Options(argc, argv);
  if (started) started = Configuration();
  if (started) {
    closers = sevrane::lifecycle::NewClosers(logger);
    started = StorageAndEncryptor();
  }
  if (started) started = Listener();
  if (started) started = OutgoingClients();
  if (started) started = Routes();
  if (started)
    started =
        sevrane::lifecycle::RunUntilStopSignal([this](const platform::Context& stop) { return Loops(stop); });
  int code = 0;
  if (!started) {
    if (const auto* early = platform::As<EarlyExit>(started.error())) {
      code = early->code;
    } else {
      logger->Error(started.error().Message());
      code = 1;
    }
  }
  // What serves and what runs in the background goes before the storage closes under it.
  expirationJob.reset();
  decommissionJob.reset();
  server.reset();
  router.reset();
  if (closers) (void)closers->Close();
  return code;
}

platform::Result<void> Startup::Options(int argc, char** argv) {
  // 2. The shipped argument file.
  auto parsed = sevrane::cmdenv::ParseCommandLineEnvironment();
  if (!parsed) {
    if (StdoutIsTerminal()) {
      std::cout << parsed.error().Message() << "\n";
      return ExitWith(1);
    }
    return platform::Failf("Can't parse shipped configuration: %v", parsed.error());
  }
  shipped = *parsed;

  // 3. The arguments.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() && shipped) args = shipped->Argv;
  CLI::App cli{"Credentials store", std::string(kProgramName)};
  std::vector<std::string> ignored;
  cli.add_option("--lookup", flags.Lookup, "Lookup hostname");
  cli.add_flag("-v,--version", flags.Version, "Show version");
  auto* mode = cli.add_option("-m,--mode", flags.Mode, "Run mode (service | upgrade)");
  cli.add_option("-c,--config", flags.Config, "Path to configuration file");
  auto* noAnnounce =
      cli.add_flag("--no-announce", flags.NoAnnounce, "Do not announce self to discovery services");
  auto* noAuthorization = cli.add_flag("--no-authorization", flags.NoAuthorization, "Disable authorization");
  cli.add_flag("--dump-config", flags.DumpConfig, "Dump parsed config");
  cli.add_option("--readiness-metrics-period", flags.ReadinessMetricsPeriod,
                 "Period for readiness metrics report");
  cli.add_flag("--ovmera-control", flags.OvmeraControl, "Use ovmera environment");
  cli.add_option("arguments", ignored)->group("");
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    cli.parse(reversed);
  } catch (const CLI::ParseError& e) {
    const std::string text = e.get_exit_code() == 0 ? cli.help() : std::string(e.what());
    if (StdoutIsTerminal()) {
      std::cout << text << "\n";
      return ExitWith(1);
    }
    return platform::Failf("Command line flags parsing failed: %s", text);
  }
  if (mode->count() == 0) {
    if (auto fromEnv = env::EnvironmentMode()) flags.Mode = *fromEnv;
  }

  // 4. The access namespace of a unit.
  if (flags.OvmeraControl) access::model::SetAccessNamespace("local_credentials_store");

  // 5. and 6. Version block and lookup.
  if (flags.Version) {
    std::cout << "Name:         " << kProgramName << "\n"
              << "Manufacturer: " << kManufacturer << "\n"
              << "Version:      " << kVersion << "\n"
              << "Build number: " << kBuildNumber << "\n"
              << "Runtime:      " << monitoring::RuntimeVersion() << "\n"
              << "Os:           windows\n"
              << "Arch:         amd64\n";
    return ExitWith(0);
  }
  if (!flags.Lookup.empty()) {
    std::cout << Lookup(flags.Lookup);
    return ExitWith(0);
  }

  // 7. Switches from the environment.
  ApplySwitch(flags.NoAnnounce, noAnnounce->count() > 0, env::EnvironmentNoAnnounce());
  ApplySwitch(flags.NoAuthorization, noAuthorization->count() > 0, env::EnvironmentNoAuthorization());

  // 8. Mode.
  if (flags.Mode != "service" && flags.Mode != "upgrade")
    return platform::Failf("Invalid run mode: %s", flags.Mode);
  upgrade = flags.Mode == "upgrade";
  return {};
}

platform::Result<void> Startup::Configuration() {
  // 9. and 10. The configuration file.
  unit = zarn::UnitEnv();
  std::string configPath;
  if (!flags.Config.empty())
    configPath = flags.Config.front();
  else if (shipped && !shipped->Configurations.empty())
    configPath = shipped->Configurations.front();
  else if (flags.OvmeraControl)
    configPath = (std::filesystem::path(unit.Dirs.Cfg) / "keshlin.yml").string();
  if (configPath.empty()) return platform::Fail(platform::Error::New("Server configuration is empty"));
  logger->Info(platform::Sprintf("Reading configuration from file: '%s'", configPath));
  auto parsed = env::ParseConfig(configPath);
  if (!parsed) return platform::Failf("Reading of configuration failed: %v", parsed.error());
  config = std::move(*parsed);

  // 11. The unit's folders and base path.
  if (flags.OvmeraControl) {
    config.VarDirectory = unit.Dirs.Data;
    basePath = "/api/keshlin";
  }

  // 12. to 16. Environment overrides, the observability root and the main logger.
  env::ApplyEnvironmentOverrides(config);
  // The data folder holds the database and the master key: the owner's alone, also when it was laid out
  // before with other rights.
  if (!config.VarDirectory.empty()) {
    if (auto own = utils::MakeOwnerOnlyFolder(config.VarDirectory); !own)
      return platform::Failf("Reading of configuration failed: %v", own.error());
  }
  logger->Info(platform::Sprintf("Initializing logger: %s",
                                 platform::ToJsonText(config.Tolvik.Observability.Skelmar)));
  try {
    root = tolvik::New(config.Tolvik);
  } catch (const std::exception& e) {
    return platform::Failf("Observability initialization failed: %s", std::string(e.what()));
  }
  logger = root->Observability->Skelmar;
  parvexOptions = http::server::GetParvexOptions(*root, config.Tolvik);
  logger->Info(platform::Sprintf("Version: %s, build: %s", kVersion, kBuildNumber));
  logger->Info(platform::Sprintf("Parsed command line flags: %s", FormatFlags(flags)));
  if (flags.DumpConfig) logger->Info(platform::Sprintf("Configuration: %s", MaskedConfig(config)));
  if (!upgrade) {
    if (!config.NodeID.empty())
      logger = logger->With("node_id", config.NodeID);
    else
      logger->Warn("nodeID is not set");
  }
  logger->Info(platform::Sprintf("Starting %s on '%s' node in '%s' mode', metrics '%s'...", kProgramName,
                                 config.NodeID, flags.Mode, config.Metrics.Enable ? "enabled" : "disabled"));
  return {};
}

platform::Result<void> Startup::StorageAndEncryptor() {
  // 17. and 18. Metrics and storage.
  if (!upgrade && config.Metrics.Enable) metrics = sevrane::metrics::NewPrometheusFactory();
  if (upgrade) config.Logic.Storage.AutoMigrateUp = true;
  const auto db = env::EnvironmentDatabaseCredentials();
  auto opened = storage::New(ctx, config.VarDirectory, db.User, db.Password, ModuleLogger("Storage"),
                             {config.Logic.Storage, parvexOptions, kServiceName, config.NodeID, metrics});
  if (!opened) return platform::Failf("Storage initialization failed: %v", opened.error());
  store = *opened;
  closers->Add("storage", [s = store] {
    (void)s->Close();
    return platform::Result<void>{};
  });

  // 19. Upgrade mode ends here.
  if (upgrade) {
    logger->Info("Exiting...");
    return ExitWith(0);
  }

  // 20. and 21. The encryptor.
  auto made = encryption::New(ctx, config.Logic.Encryption, kServiceName, config.NodeID, metrics,
                              config.VarDirectory, *store, ModuleLogger("Encryption"));
  if (!made) return platform::Failf("Encryptor initialization failed: %v", made.error());
  encryptor = *made;

  // 22. Type constraints.
  const std::string destinations =
      (std::filesystem::path(flags.OvmeraControl ? unit.Dirs.Data
                                                 : std::filesystem::current_path().string()) /
       "destinations.yml")
          .string();
  auto parsed = env::ParseCredentialsConstraints(destinations);
  if (!parsed) return platform::Failf("Description of validation model is not ready: %v", parsed.error());
  constraints = *parsed;
  logger->Info(platform::Sprintf("Credentials constraints: %s", platform::ToJsonText(constraints)));
  return {};
}

platform::Result<void> Startup::Listener() {
  // 23. and 24. Router and HTTP server.
  router = std::make_shared<platform::http::Router>();
  auto observability = http::server::NewRouterObservability(*root, config.Tolvik);
  if (!observability) {
    logger->Error("Failed to initialize tolvik middleware", "error", observability.error());
    return ExitWith(1);
  }
  router->Use(*observability);
  // Requests no route takes are logged as every other one.
  router->NotFound((*observability)(platform::http::DefaultNotFound));
  router->MethodNotAllowed((*observability)(platform::http::DefaultMethodNotAllowed));
  auto made = http::server::New({.ServiceName = kServiceName, .Address = config.Server.HTTP}, router,
                                ModuleLogger("HTTPServer"));
  if (!made) return platform::Failf("HTTP server initialization failed: %v", made.error());
  server = std::move(*made);
  address = server->Address();
  logger->Info(platform::Sprintf("HTTP server initialized at %s\n", address));
  return {};
}

platform::Result<void> Startup::OutgoingClients() {
  // 25. The agent core.
  if (flags.OvmeraControl) {
    auto hostPort = platform::SplitHostPort(address);
    int port = 0;
    if (hostPort) port = std::atoi(hostPort->second.c_str());
    if (!hostPort || port <= 0)
      return platform::Failf("Failed to parse port: HTTPServer: failed to parse server address: %s", address);
    auto connected = ovmera::New(port, ModuleLogger("OvmeraInternal"));
    if (!connected) return platform::Failf("Connection to ovmera was failed: %v", connected.error());
    ovmeraClient = *connected;
    config.Server.Auth.Tenants = {};
    auto location = ovmeraClient->GetAddress(ctx);
    if (!location) {
      logger->Error("unable to get ovmera address", "error", location.error());
      return ExitWith(1);
    }
    logger->Info("ovmera Client Address:", "address", *location);
    config.Server.Auth.Parser.Issuers.push_back({.Name = "ovmera", .Address = *location});
  }

  // 26. Registration at the discovery service.
  if (flags.NoAnnounce) {
    logger->Info("Discovery is forced disabled...");
  } else if (!config.Discovery.Provider.empty()) {
    auto client = discovery::NewDiscoveryClient(config.Discovery, logger);
    if (!client) return platform::Failf("Discovery client initialization failed: %v", client.error());
    logger->Info(platform::Sprintf("Discovery client is initialized: %s", config.Discovery.Address));
    discovery::RegistrationMessage message{
        .Service = kServiceName,
        .Frontend = {basePath + "/v3", basePath + "/v2", "/api/v1/credentials"},
        .Backend = platform::Sprintf("%s://%s", "http", address),
        .RegisterOAuth2Client = true};
    auto registered = (*client)->RegisterService(ctx, message);
    if (!registered) return platform::Failf("Service registration failed: %v", registered.error());
    logger->Info(
        platform::Sprintf("Service registration succeeded with clientID: '%s'", registered->ClientID));
    if (config.ServiceAccount.ClientID.empty()) {
      logger->Info("Overriding clientID in service account config...");
      config.ServiceAccount.ClientID = registered->ClientID;
    }
    if (config.ServiceAccount.ClientSecret.empty()) {
      logger->Info("Overriding clientSecret in service account config...");
      config.ServiceAccount.ClientSecret = registered->ClientSecret;
    }
  } else {
    logger->Warn("Discovery provider is not configured - discovery will be disabled...");
  }

  // 27. The transport factory.
  auto made = flags.OvmeraControl ? transport::NewOvmeraRoundTripper(ovmeraClient)
                                  : transport::NewApigwRoundTripper(config.Discovery.Address);
  if (!made) return platform::Failf("Failed to initialize HTTP transport for idp keys: %v", made.error());
  factory = *made;

  // 28. Service account and token provider.
  const auto& sa = config.ServiceAccount;
  auto account = env::NewServiceAccount(config.VarDirectory, sa.ClientCredentialsGrantURL, sa.ClientScope,
                                        sa.TLSSkipVerify, sa.ClientID, sa.ClientSecret, sa.ClientIDFile,
                                        sa.ClientSecretFile);
  if (!account) {
    logger->Warn(platform::Sprintf("Failed to load service account - outgoing auth will be disabled: %v",
                                   account.error()));
  } else {
    auto tokenLogger = ModuleLogger("TokenProvider");
    auto provider = sevrane::idp_token::NewProviderEx(
        {.Address = account->ClientCredentialsGrantURL,
         .ClientID = account->ClientID,
         .ClientSecret = account->ClientSecret,
         .ErrorLog = [tokenLogger](const std::string& message) { tokenLogger->Error(message); },
         .TLSSkipVerify = account->TLSSkipVerify,
         .Transport = transport::NewTransport(factory, nullptr)});
    if (!provider)
      return platform::Failf("Initialization of token provider for service account failed: %v",
                             provider.error());
    tokenProvider = *provider;
    logger->Info(platform::Sprintf("Token provider initialized for '%s' and '%s'", account->ClientID,
                                   account->ClientCredentialsGrantURL));
  }

  // 29. Authorization.
  if (flags.NoAuthorization) {
    logger->Warn("Authentication and authorization are forced disabled...");
  } else {
    const auto& parserConfig = config.Server.Auth.Parser;
    if (!parserConfig.Issuers.empty()) {
      std::string names;
      for (const auto& i : parserConfig.Issuers)
        names += (names.empty() ? "" : " ") + i.Name + ":" + i.Address;
      logger->Info(platform::Sprintf("Using trusted issuers: [%s]...", names));
      sevrane::idp_token::ParserOptions options;
      options.AllowUnsigned = parserConfig.AllowUnsignedTokens;
      for (const auto& i : parserConfig.Issuers) options.TrustedIssuers.push_back({i.Name, i.Address});
      options.TLSSkipVerify = parserConfig.SkipTLSVerify;
      options.Timeout = parserConfig.RequestTimeout;
      options.IdleConnTimeout = parserConfig.IdleTimeout;
      options.Transport = transport::NewTransport(factory, nullptr);
      auto parser = sevrane::idp_token::NewParser(options);
      if (!parser) return platform::Failf("IDP token parser initialization failed: %v", parser.error());
      tokenParser = *parser;
    } else {
      logger->Warn("Empty trusted issuers - authentication will be disabled...");
    }
    const auto& tenants = config.Server.Auth.Tenants;
    if (!tenants.ProviderAddress.empty()) {
      logger->Info(platform::Sprintf("Using tenants provider: %s...", tenants.ProviderAddress));
      auto resolver = transport::NewAddressResolver(tenants.Service, config.Discovery.Address);
      auto provider = access::tenants::NewTenantsProvider(
          tenants.ProviderAddress, tenants.Service, tenants.RequestTimeout, tenants.ReconnectDelay,
          ModuleLogger("TenantsProvider"), tokenProvider,
          [resolver](std::string_view a) { return resolver->Resolve(a); }, kServiceName, config.NodeID,
          metrics);
      if (!provider) return platform::Failf("Tenants provider initialization failed: %v", provider.error());
      tenantsProvider = *provider;
    } else {
      logger->Warn("Empty tenants provider address - only same tenant authorization will be enabled...");
    }
  }

  // 30. Tenant decommission.
  if (!flags.OvmeraControl && !config.Decommission.TaskManagerURL.empty() &&
      !config.Decommission.QueueName.empty()) {
    auto decommLogger = ModuleLogger("DecommissionController");
    auto withToken = transport::NewTransportWithTokenProvider(factory, nullptr, tokenProvider, decommLogger);
    if (!withToken)
      return platform::Failf("Failed to initialize HTTP transport for tenant decomm w/ auth: %v",
                             withToken.error());
    auto job = decommission::NewController(
        {.TaskManagerURL = config.Decommission.TaskManagerURL,
         .QueueName = config.Decommission.QueueName,
         .TaskPullTimeout = config.Decommission.TaskPullTimeout,
         .FailedDecommissionRoundDelay = config.Decommission.FailedDecommissionRoundDelay,
         .Logger = decommLogger,
         .Transport = *withToken,
         .Storage = store,
         .ServiceName = kServiceName,
         .NodeID = config.NodeID,
         .Metrics = metrics});
    if (!job) return platform::Failf("Decommission controller initialization failed: %v", job.error());
    decommissionJob = std::move(*job);
  } else {
    logger->Warn("TM address and / or decommission queue name is not set - tenant decommission will not run");
  }

  // 31. Expiration.
  auto expiring = expiration::NewController(ctx, config.Expiration.ExpirationLoopTimeout, store,
                                            ModuleLogger("ExpirationController"));
  if (!expiring) return platform::Failf("Expiration controller initialization failed: %v", expiring.error());
  expirationJob = std::move(*expiring);
  return {};
}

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

}  // namespace

int Main(int argc, char** argv) {
  // Before any thread starts, so that the stop signals reach only the signal waiter.
  if (auto blocked = platform::BlockStopSignals(); !blocked) {
    std::cerr << blocked.error().Message() << "\n";
    return 1;
  }
  return Startup().Run(argc, argv);
}

}  // namespace keshlin::app
