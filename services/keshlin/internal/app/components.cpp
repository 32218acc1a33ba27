#include "keshlin/internal/app/detail/startup.h"

#include <filesystem>
#include <memory>
#include <string>

#include "keshlin/internal/access/tenants/tenants.h"
#include "keshlin/internal/decommission/controller.h"
#include "keshlin/internal/discovery/discovery.h"
#include "keshlin/internal/encryption/encryption.h"
#include "keshlin/internal/env/config.h"
#include "keshlin/internal/expiration/controller.h"
#include "keshlin/internal/http/server/server.h"
#include "keshlin/internal/http/transport/transport.h"
#include "keshlin/internal/ovmera/client.h"
#include "keshlin/internal/storage/factory.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/hostport.h"
#include "platform/http/router.h"
#include "platform/record.h"
#include "sevrane/idp_token/parser.h"
#include "sevrane/idp_token/provider.h"
#include "sevrane/metrics/metrics.h"

namespace keshlin::app::detail {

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
  // Only token holders are served: a request whose token does not verify with the keys at hand is judged
  // on its head, its body left unread. The parser is made before serving begins.
  auto unverified = [this](const platform::http::Request& head) {
    return tokenParser && !tokenParser->Verifies(head.header.Get("Authorization"));
  };
  auto made = http::server::New(
      {.ServiceName = kServiceName, .Address = config.Server.HTTP, .HandlerFirst = std::move(unverified)},
      router, ModuleLogger("HTTPServer"));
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

}  // namespace keshlin::app::detail
