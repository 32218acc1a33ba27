/*
 * Builds the agent core from its configuration and runs it as a service. serve::Exec makes the
 * logger, prepares the process, fills in defaults and hands the flags to assemble, which creates
 * the parts in the order of their dependencies and then joins those that refer to each other
 * through their Wire and setup calls. The assembly owns the parts, while callbacks that lead back
 * to an owner hold it by weak_ptr. Helpers return their errors with context, and the callers in
 * assemble and Exec turn them into a logged end of the process.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ovmera/internal/cmd/detail/commands.h"
#include "ovmera/internal/cmd/detail/run.h"
#include "ovmera/internal/cmd/tracing.h"
#include "ovmera/internal/comm/dnscache/dnscache.h"
#include "ovmera/internal/comm/proxy.h"
#include "ovmera/internal/comm/routes.h"
#include "ovmera/internal/comm/server.h"
#include "ovmera/internal/comm/units_api.h"
#include "ovmera/internal/comm/wsapi.h"
#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/etc/manager.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/log/staging/staging.h"
#include "ovmera/internal/storage/storage.h"
#include "ovmera/internal/svc/service.h"
#include "ovmera/internal/units/manager.h"
#include "ovmera/internal/units/process.h"
#include "platform/concurrency/signals.h"
#include "platform/duration.h"
#include "platform/format.h"
#include "platform/http/client.h"
#include "platform/os/removal.h"
#include "platform/os/service_manager.h"

namespace ovmera::cmd {

namespace {

using platform::Result;

// The _Exit upholds the noreturn promise even if Abort should come back. Nothing is logged here,
// which suits the time before a logger exists and errors that are logged already.
[[noreturn]] void abortWith(const platform::Error& err) {
  errors::Abort(1, err);
  std::_Exit(1);
}

// An empty text is zero.
Result<platform::Duration> parseDuration(const std::string& text) {
  if (text.empty()) return platform::Duration{0};
  return platform::ParseDuration(text);
}

// Does not return, so the code after a failed check may use the result without a further test.
template <class... A>
[[noreturn]] void logFatalf(const log::Logger& logger, std::string_view format, const A&... args) {
  auto err = platform::Errorf(format, args...);
  logger.Errorf("%s", err.Message());
  abortWith(err);
}

// "2006-01-02T15:04:05.000-07:00" of now in local time.
std::string headerTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  // The milliseconds within the current second: 1700000000123 since the epoch gives 123, and 5 is
  // printed as "005".
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::string zone;
  // An offset of zero is written as "Z" and not as "+00:00".
  if (local.tm_gmtoff == 0) {
    zone = "Z";
  } else {
    const long off = local.tm_gmtoff;
    // The sign is split off so that division and remainder work on a positive number: -12600
    // seconds gives 3 hours and 1800 / 60 = 30 minutes, printed as "-03:30".
    const long a = off < 0 ? -off : off;
    zone = platform::Sprintf("%s%02d:%02d", off < 0 ? "-" : "+", a / 3600, (a % 3600) / 60);
  }
  return platform::Sprintf("%s.%03d%s", date, ms, zone);
}

// Cuts at each slash and keeps empty parts: "a/b" gives "a" and "b", "a//b" gives an empty part
// between them, and a key without a slash comes back whole.
std::vector<std::string> splitPath(const std::string& key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto slash = key.find('/', start);
    parts.push_back(key.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

std::string joinModes(const std::vector<std::string>& modes) {
  std::string out;
  for (const auto& m : modes) out += (out.empty() ? "" : ", ") + m;
  return out;
}

}  // namespace

Result<std::shared_ptr<log::BaseLogger>> makeLogger(Config& flags) {
  auto file = fs::CheckedLogFile(flags.Log.File);
  if (!file) return platform::Failf("create logger: %w", file.error());
  // Done on the shared flags, so makeLogger has to run before makeHTTPServer, which copies this
  // setting into the TLS configuration.
  if (flags.TLS.Mutual) flags.TLS.InsecureSkipVerify = false;
  auto made = log::New(flags.Log.Verbose ? log::Level::Debug : log::Level::Info,
                       flags.Log.Format == "json" ? log::Format::JSON : log::Format::Text, *file,
                       static_cast<int>(flags.Log.MaxSizeMB), static_cast<int>(flags.Log.DaysToKeep),
                       static_cast<int>(flags.Log.MaxBackups), flags.Log.Compress, false);
  if (!made) return platform::Fail(made.error());
  auto root = std::make_shared<log::BaseLogger>(std::move(*made));
  struct channel {
    std::shared_ptr<log::Logger> logger;
    log::Level level;
    std::size_t depth;
  };
  // The levels are gathered first and applied after the loop, so an empty name or an unknown level
  // fails before a channel has been changed.
  std::vector<channel> channels;
  for (const auto& [key, value] : flags.Log.Channels) {
    if (key.empty()) return platform::Failf("empty channel name is not supported");
    std::shared_ptr<log::Logger> l = root;
    std::size_t depth = 0;
    for (const auto& part : splitPath(key)) {
      // Goes one channel deeper per part, starting at the root. A logger without channel
      // operations stays as it is, and the level then goes to the last logger reached.
      if (auto* ops = dynamic_cast<log::channelOperations*>(l.get())) l = ops->WithChannel(part);
      ++depth;
    }
    auto level = log::LevelFromString(value);
    if (!level) return platform::Failf("create logger: %w", level.error());
    channels.push_back({l, *level, depth});
  }
  // The map's own order need not put parents first. By depth, "comm" (1) is set before
  // "comm/proxy" (2), so a parent's level is not applied after that of its sub-channel; equal
  // depths keep their order.
  std::stable_sort(channels.begin(), channels.end(), [](auto& a, auto& b) { return a.depth < b.depth; });
  for (auto& c : channels) c.logger->SetLevel(c.level);
  return root;
}

Result<void> checkTLSCredentials(Config& flags) {
  auto& tls = flags.TLS;
  // With a vault location the certificates come from the vault loader, so the file settings are
  // not looked at.
  if (!flags.VaultCA.Location.empty()) return {};
  // No files at all is fine as long as no HTTPS address is set. Beyond this block at least one of
  // the two names is given, and the checks below ask for the other.
  if (tls.CertificateFile.empty() && tls.KeyFile.empty()) {
    if (!flags.Listen.HTTPS.empty()) {
      return platform::Failf("specify both TLS certificate and key file location for HTTPS server");
    }
    return {};
  }
  if (tls.Mutual && tls.CAFile.empty())
    return platform::Failf("specify the trusted CA file location for mutual TLS");
  if (tls.CertificateFile.empty()) {
    return platform::Failf(
        "cannot read TLS certificate file: specify both TLS certificate and key file location");
  }
  if (tls.KeyFile.empty()) {
    return platform::Failf("cannot read TLS key file: specify both TLS certificate and key file location");
  }
  auto exists = [](std::string& name, std::string_view what) -> Result<void> {
    // Writes the resolved name back into the flags, since FileTLSCertLoader is later given the
    // names from there. This is why checkTLSCredentials comes first in makeHTTPServer.
    name = fs::DataFile(name);
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) {
      return platform::Failf("cannot read TLS %s file: stat %s: no such file or directory", what, name);
    }
    return {};
  };
  PLATFORM_TRY(exists(tls.CertificateFile, "certificate"));
  PLATFORM_TRY(exists(tls.KeyFile, "key"));
  if (tls.Mutual) PLATFORM_TRY(exists(tls.CAFile, "CA"));
  return {};
}

Result<comm::ApnNotifierConfig> makeApnNotifyConfig(const Config& flags) {
  const auto& n = flags.APNNotify;
  comm::ApnNotifierConfig c{.Enabled = n.Enabled,
                            .QueueSize = n.QueueSize,
                            .WorkersCount = n.WorkersCount,
                            .MaxBatchSize = n.MaxBatchSize};
  // Pairs a setting's text with the field it fills. An empty text gives zero, and the first text
  // that does not parse fails the whole configuration.
  for (auto [text, out] :
       {std::pair{&n.MaxBatchDelay, &c.MaxBatchDelay}, std::pair{&n.RequestTimeout, &c.RequestTimeout},
        std::pair{&n.StateReportInterval, &c.StateReportInterval}}) {
    auto d = parseDuration(*text);
    if (!d) return platform::Failf("make apnNotify config: %v", d.error());
    *out = *d;
  }
  return c;
}

Result<std::vector<comm::RateLimiterRule>> parseThrottlingRules(const Config& flags) {
  std::vector<comm::RateLimiterRule> rules;
  for (const auto& rule : flags.Throttling) {
    // An empty interval becomes zero and is passed on as such; one that does not parse rejects the
    // whole list of rules.
    auto interval = parseDuration(rule.Interval);
    if (!interval) return platform::Failf("rate limiter rule: parse interval: %v", interval.error());
    rules.push_back({.Name = "",
                     .Locations = rule.Resources,
                     .Global = rule.Global,
                     .Default = rule.Default,
                     .Limit = static_cast<int>(rule.Limit),
                     .Interval = *interval});
  }
  return rules;
}

Result<std::uint16_t> tlsMinVersion(const std::string& text, const log::Logger& logger) {
  // The comparison is exact, so "tls12" or "TLS13" ends in the error below.
  if (text.empty() || text == "TLS12") return std::uint16_t{0x0303};
  if (text == "TLS10" || text == "TLS11") {
    logger.Warnf("tls min-version %s is below TLS12: TLS12 is used", text);
    return std::uint16_t{0x0303};
  }
  return platform::Failf("unsupported TLS version: %v", text);
}

void logOperationMode(const log::Logger& logger, const Config& flags, bool interactive) {
  std::vector<std::string> modes;
  if (interactive) modes.emplace_back("interactive");
  if (flags.Listen.NoLocal) modes.emplace_back("local listener disabled");
  // Tells that a proxy is used but not its address, which can carry a user name and password. The
  // proxy messages in makeHTTPServer keep to the same rule.
  if (!flags.Env.HTTPProxy.empty() || !flags.Env.HTTPSProxy.empty()) modes.emplace_back("use proxy");
  if (flags.FS.ReadOnly) modes.emplace_back("readonly filesystem");
  if (flags.APNNotify.Enabled) modes.emplace_back("apn notifications enabled");
  if (!flags.DNSCache.Disabled) modes.emplace_back("dns cache enabled");
  if (flags.TLS.UseCertBundle) modes.emplace_back("using cert_bundle.pem");
  if (!modes.empty()) logger.Infof("operation mode: %s", joinModes(modes));
}

Result<void> prepareProcessControl() {
  // A console that is already there is kept, so a second call changes nothing.
  if (units::IsConsoleAllocated()) return {};
  if (auto r = units::AllocConsole(); !r) return platform::Failf("prepare process control: %v", r.error());
  return {};
}

// Errors leave in two ways: most are returned for assemble to report, while bad durations of the
// proxy, the logins and the body grace end the process here through logFatalf.
Result<std::shared_ptr<comm::HTTPServer>> makeHTTPServer(Config& flags, std::shared_ptr<log::Logger> logger,
                                                         std::shared_ptr<storage::Storage> storage,
                                                         const std::string& agentID) {
  PLATFORM_TRY(checkTLSCredentials(flags));
  auto apnNotifier = PLATFORM_TRY(makeApnNotifyConfig(flags));
  auto rules = PLATFORM_TRY(parseThrottlingRules(flags));
  comm::TLSConfig tls;
  tls.InsecureSkipVerify = flags.TLS.InsecureSkipVerify;
  tls.Mutual = flags.TLS.Mutual;
  tls.SessionCacheSize = static_cast<int>(flags.TLS.SessionCacheSize);
  tls.UseCertBundle = flags.TLS.UseCertBundle;
  tls.CertBundlePath = flags.TLS.CertBundlePath;
  // The vault wins when both sources are set. With neither, tls.Certs stays unset, which
  // checkTLSCredentials lets pass just when there is no HTTPS address.
  if (!flags.VaultCA.Location.empty()) {
    tls.Certs = std::make_shared<comm::VaultTLSCertLoader>(flags.VaultCA.Location, flags.VaultCA.RoleID,
                                                           flags.VaultCA.SecretID);
  } else if (!flags.TLS.KeyFile.empty() && !flags.TLS.CertificateFile.empty()) {
    tls.Certs = std::make_shared<comm::FileTLSCertLoader>(flags.TLS.KeyFile, flags.TLS.CertificateFile,
                                                          flags.TLS.CAFile);
  }
  // Has to be set before tls is assigned to the connection manager and to the server's
  // configuration, because both take the same finished settings.
  tls.MinVersion = PLATFORM_TRY(tlsMinVersion(flags.TLS.MinVersion, *logger));
  if (!flags.Env.HTTPProxy.empty()) logger->Infof("http proxy set");
  if (!flags.Env.HTTPSProxy.empty()) logger->Infof("https proxy set");
  if (!flags.Env.NoProxy.empty()) logger->Infof("proxy exclusions set");
  if (flags.TLS.UseCertBundle) {
    if (flags.TLS.CertBundlePath.empty()) {
      logger->Infof("using cert_bundle.pem from default path");
    } else {
      logger->Infof("using cert_bundle.pem from: %s", flags.TLS.CertBundlePath);
    }
  }
  // Twelve hours hold unless the setting gives another interval; a text that does not parse is an
  // error and does not fall back to them.
  platform::Duration refresh = std::chrono::hours(12);
  if (!flags.DNSCache.RefreshInterval.empty()) {
    auto d = platform::ParseDuration(flags.DNSCache.RefreshInterval);
    if (!d) return platform::Failf("parse dns cache refresh interval: %w", d.error());
    refresh = *d;
  }
  comm::dnscache::SetLifetime(refresh);
  if (flags.DNSCache.Disabled) comm::dnscache::Disable();
  auto connections = std::make_shared<comm::ConnectionManager>();
  connections->MaxConnPerHost = static_cast<int>(flags.Proxy.MaxConnPerHost);
  connections->Logger = logger->WithField("module", "connection_manager");
  connections->TLS = tls;
  connections->Proxy = {flags.Env.HTTPProxy, flags.Env.HTTPSProxy, flags.Env.NoProxy};
  comm::ProxyConfig proxy{.ID = agentID,
                          .Timeout = std::chrono::seconds(flags.Proxy.Timeout),
                          .MaxIdleConnPerHost = static_cast<int>(flags.Proxy.MaxIdleConnPerHost),
                          .IdleConnTimeout = std::chrono::seconds(flags.Proxy.IdleConnTimeout),
                          .LoadFwdProxy = comm::FwdProxyFileLoader(),
                          .Logger = logger,
                          .MaxConnectDials = static_cast<int>(flags.Proxy.ConnectDials),
                          .MaxTunnelsPerCaller = static_cast<int>(flags.Proxy.TunnelsPerCaller)};
  // Set but empty still replaces Remap, with an empty text; an unset variable leaves the field as
  // it was.
  if (const char* remap = std::getenv("AGENT_PROXY_REMAP"); remap != nullptr) proxy.Remap = remap;
  // Empty texts: zero for the proxy's own defaults, a minute for the identity provider's.
  const struct {
    const std::string* text;
    platform::Duration* out;
    platform::Duration empty;
    const char* message;
  } durations[] = {
      {&flags.Proxy.PingTimeout, &proxy.PingTimeout, {}, "parse ping timeout: %v"},
      {&flags.Proxy.PingInterval, &proxy.PingInterval, {}, "parse ping interval: %v"},
      {&flags.Proxy.OfflineDelay, &proxy.OfflineDelay, {}, "parse offline delay: %v"},
      {&flags.Proxy.TunnelIdleTimeout, &proxy.TunnelIdleTimeout, {}, "parse tunnel idle timeout: %v"},
      {&flags.Proxy.NetworkAvailableNotificationTimeout,
       &proxy.NetworkAvailableNotificationTimeout,
       {},
       "parse network available notification timeout: %v"},
      {&flags.IDP.RequestTimeout, &proxy.IDPConfig.RequestTimeout, std::chrono::seconds(60),
       "parse IDP request timeout: %v"},
      {&flags.IDP.MinimumRefreshPeriod, &proxy.IDPConfig.MinimumRefreshPeriod, std::chrono::seconds(60),
       "parse IDP minimum refresh delay: %v"},
  };
  // The table points into proxy, so this loop has to finish before proxy is moved into the
  // server's configuration.
  for (const auto& d : durations) {
    if (d.text->empty()) {
      *d.out = d.empty;
      continue;
    }
    auto parsed = platform::ParseDuration(*d.text);
    if (!parsed) logFatalf(*logger, d.message, parsed.error());
    *d.out = *parsed;
  }
  // A setting of zero or less leaves the limit at the value that authnLimits starts with.
  comm::authnLimits logins;
  if (flags.Logins.PasswordChecks > 0) logins.passwordChecks = static_cast<int>(flags.Logins.PasswordChecks);
  if (flags.Logins.PasswordThreads > 0)
    logins.passwordThreads = static_cast<int>(flags.Logins.PasswordThreads);
  if (flags.Logins.FailedWaits > 0) logins.failedWaits = static_cast<int>(flags.Logins.FailedWaits);
  if (flags.Logins.FailedLimit > 0) logins.failedLogins = static_cast<int>(flags.Logins.FailedLimit);
  if (!flags.Logins.FailedInterval.empty()) {
    auto parsed = platform::ParseDuration(flags.Logins.FailedInterval);
    // An empty text keeps the default, but a written "0s" or "-5s" is refused. The message shows
    // the text because such a value parses and has no error to print.
    if (!parsed || *parsed <= platform::Duration::zero())
      logFatalf(*logger, "parse failed logins interval: %v", flags.Logins.FailedInterval);
    logins.failedLoginInterval = *parsed;
  }
  // Zero stands for a setting that was left out; it cannot be written explicitly, since the check
  // below accepts positive durations alone.
  platform::Duration bodyGrace{0};
  if (!flags.Listen.BodyGrace.empty()) {
    auto parsed = platform::ParseDuration(flags.Listen.BodyGrace);
    if (!parsed || *parsed <= platform::Duration::zero())
      logFatalf(*logger, "parse body grace: %v", flags.Listen.BodyGrace);
    bodyGrace = *parsed;
  }
  comm::HTTPServerConfig config{.AgentID = agentID,
                                .HTTPAddress = flags.Listen.HTTP,
                                .HTTPSAddress = flags.Listen.HTTPS,
                                .ServerTLS = tls,
                                .ServerLogger = logger,
                                .ProxySettings = std::move(proxy),
                                .Connections = connections,
                                .ApnNotifier = apnNotifier,
                                .ApnDisabled = flags.APN.Disabled,
                                .NoLocal = flags.Listen.NoLocal,
                                .ThrottlingRules = std::move(rules),
                                .Logins = logins,
                                .BodyGrace = bodyGrace,
                                .MinBodyRate = flags.Listen.MinBodyRate,
                                .BodyBudget = flags.Listen.BodyBudget,
                                .Store = std::move(storage)};
  auto server = PLATFORM_TRY(comm::NewHTTPServer(std::move(config)));
  // Shared ownership is needed because the unit manager's location callback refers to the server
  // by weak_ptr.
  return std::shared_ptr<comm::HTTPServer>(std::move(server));
}

// The order of construction follows what the constructors take: the server, which brings the
// proxy, then units, settings, identity, stager and notifier. Links to parts made later are set by
// the Wire calls and proxy->setup, so moving a step up can hand over a part that is still null.
std::unique_ptr<assembly> assemble(Config& f, const std::shared_ptr<log::BaseLogger>& root,
                                   bool interactive) {
  std::shared_ptr<log::Logger> logger = root;
  auto a = std::make_unique<assembly>();
  logger->Infof("create tracing");
  auto tracing = NewTracing(f.Tolvik);
  if (!tracing) logFatalf(*logger, "%v", tracing.error());
  a->tracing = *tracing;
  const auto traced = TracingMiddleware(*a->tracing);

  auto storage = std::make_shared<storage::FileStorage>(f.FS.ReadOnly);
  // Needed before the server, which takes the ID for itself and for its proxy; the identity
  // provider gets the same one.
  auto agentID = etc::EnsureID(*storage);
  if (!agentID) logFatalf(*logger, "%v", agentID.error());

  logger->Infof("create http server");
  auto server = makeHTTPServer(f, logger, storage, *agentID);
  if (!server) logFatalf(*logger, "create http server: %v", server.error());
  a->http = *server;
  const std::shared_ptr<comm::Proxy> proxy = a->http->sharedRoutingProxy();

  auto broker = std::make_shared<pubsub::Broker>();

  // The parts hold the server and the unit manager without owning them where those hold the parts.
  auto unitManager = units::NewManager(
      interactive,
      [server = std::weak_ptr<comm::HTTPServer>(a->http)] {
        // Once the server is gone the location is an empty text, so a late call does no harm to a
        // freed object.
        const auto s = server.lock();
        return s ? s->Location() : std::string();
      },
      logger, *storage, platform::Duration{0}, f.Units.MaxStdFileSize);
  if (!unitManager) logFatalf(*logger, "init unit manager: %v", unitManager.error());
  a->units = *unitManager;
  // Handed to both the identity provider and the server. It holds the unit manager weakly and
  // answers false once that is gone.
  const auto isUnit = [units = std::weak_ptr<units::Manager>(a->units)](const dto::UnitKey& key) {
    const auto m = units.lock();
    return m && m->IsUnit(key);
  };

  const std::pair<const std::string*, const char*> durations[] = {
      {&f.Etc.PullInterval, "parse etc pull-internal: %v"},
      {&f.Registration.UpdateAttemptDelay, "parse etc registration-update-attempt-delay: %v"},
      {&f.Registration.UpdateTimeout, "parse etc registration-update-timeout: %v"},
      {&f.Authz.KeyRotationInterval, "parse keys rotation interval: %v"},
      {&f.Authz.KeyRotationGracePeriod, "parse keys rotation grace period: %v"},
      {&f.Authz.MaxTokenAge, "parse max token age: %v"},
  };
  // Filled in the order of the table and read by position below: 0 to 2 go to the settings
  // manager, 3 to 5 to the identity provider. A new row in the middle would shift the later ones.
  std::vector<platform::Duration> parsed;
  for (const auto& [text, message] : durations) {
    auto d = parseDuration(*text);
    if (!d) logFatalf(*logger, message, d.error());
    parsed.push_back(*d);
  }

  a->settings = etc::NewManager(a->units, logger, storage, f.Etc.AutoUpdateDisabled, parsed[0],
                                platform::Duration{0}, parsed[1], parsed[2], proxy->outgoing());

  idp::ManagerConfig idpConfig;
  idpConfig.localAgentID = *agentID;
  idpConfig.localTokenIssuerName = f.Authz.LocalIDPName;
  idpConfig.localTokenIssuerAddr = f.Authz.LocalIDPAddress;
  idpConfig.logger = logger;
  // On a read-only file system no shared keys are generated.
  idpConfig.generateSharedKeys = !f.FS.ReadOnly;
  idpConfig.keyRotationInterval = parsed[3];
  idpConfig.keyRotationGracePeriod = parsed[4];
  idpConfig.maxTokenAge = parsed[5];
  idpConfig.checker = [isUnit](std::string_view name) { return isUnit({std::string(name), false}); };
  idpConfig.storage = storage;
  idpConfig.forwarder = proxy;
  idpConfig.transport = proxy->outgoing();
  auto identity = idp::NewManager(std::move(idpConfig));
  if (!identity) logFatalf(*logger, "%v", identity.error());
  a->identity = *identity;

  // With staging off a->stager stays null; the notifier is handed that null, and the choice of the
  // sink further down tests for it.
  if (f.Log.Staging.Enabled) {
    logger->Infof("init log stager, in memory=%t", f.Log.Staging.InMemory);
    a->stager = std::make_shared<log::staging::Stager>();
    a->stager->Persistent = !f.Log.Staging.InMemory;
    a->stager->MaxMemLines = static_cast<int>(f.Log.Staging.MaxMemLines);
    a->stager->BatchDelay = std::chrono::seconds(f.Log.Staging.BatchDelay);
    a->stager->FlushOnShutdown = f.Log.Staging.FlushOnShutdown;
    a->stager->Logger = logger->WithField("module", "stager");
    a->stager->RequestSizeSoftLimit = static_cast<int>(f.Log.Staging.Client.RequestSizeSoftLimit);
    a->stager->RequestSizeHardLimit = static_cast<int>(f.Log.Staging.Client.RequestSizeHardLimit);
  }

  // Has to follow the stager block, because it takes the pointer as it is at this moment.
  a->notifier = std::make_shared<svc::Notifier>(a->identity, a->units, proxy, a->stager, logger);

  svc::Service& service = a->service;
  // Stderr and Stdout are left out here; serve::Exec moves its opened files in after assemble
  // returns.
  service.Log = logger;
  service.Units = a->units;
  service.IDP = a->identity;
  service.Http = a->http;
  service.Settings = a->settings;
  service.Notifier = a->notifier;
  service.NoScm = f.NoScm;
  service.ReadOnly = f.FS.ReadOnly;
  service.ShutdownTimeout = std::chrono::seconds(f.ShutdownTimeout);

  // Each managed unit signs in with a key pair of its own, laid in its data folder as it is registered and
  // before each start.
  a->units->Wire(
      a->notifier, proxy,
      [settings = std::weak_ptr<etc::Manager>(a->settings)](const platform::Context& ctx) {
        if (const auto s = settings.lock()) s->CheckUnitsConsistency(ctx);
      },
      [identity =
           std::weak_ptr<idp::Manager>(a->identity)](const std::string& unit) -> platform::Result<void> {
        if (const auto i = identity.lock()) return i->ProvideUnitKeys(unit);
        // With the identity provider gone there is nothing to provide, and the call counts as a
        // success.
        return {};
      });
  // The settings manager was built before the identity provider and the notifier, so it receives
  // them here.
  a->settings->Wire(a->identity, a->notifier, proxy);

  // Where the staging lines of the REST API go: to the stager, or with staging off to the
  // "staging" channel of the main log. Verbose selects the level for the stager's logger; the
  // channel is created from the root logger.
  std::shared_ptr<log::JSONLogger> sink;
  if (a->stager) {
    a->stager->Wire(proxy);
    sink = std::make_shared<log::staging::Logger>(a->stager,
                                                  f.Log.Verbose ? log::Level::Debug : log::Level::Info);
  } else {
    sink = std::make_shared<log::BaseLogger>(root->CreateChannel("staging"));
  }

  logger->Infof("setup rest api");
  // The broker is the same object that the websocket setup below receives, so both interfaces
  // share it; the units API is made separately for each of them.
  comm::SetupRestAPI(*a->http, comm::NewUnitsAPI(a->units), a->settings, a->identity, broker, traced,
                     {.Staging = {static_cast<int>(f.Log.Staging.MaxLineLen), sink}});
  logger->Infof("setup websocket api");
  comm::SetupWebsocketAPI(*a->http, comm::NewUnitsAPI(a->units), a->settings, a->identity, broker);
  logger->Infof("setup proxy");
  // The proxy exists since the server was made, but its notifier and identity provider came later,
  // so it is completed here, before the service is run.
  proxy->setup(a->notifier, a->identity, a->http->auth->makeWrapper(a->identity));
  a->http->Wire(isUnit, traced);
  return a;
}

// The stop signals are blocked before anything else, since a thread inherits the signal mask of
// the one that creates it; a thread started earlier would not have them blocked.
void serve::Exec() {
  (void)platform::BlockStopSignals();
  auto& f = flags;
  auto made = makeLogger(f);
  // There is no logger yet, so the error is reported without one.
  if (!made) abortWith(made.error());
  std::shared_ptr<log::BaseLogger> root = *made;
  std::shared_ptr<log::Logger> logger = root;
  const std::string banner = Banner();
  logger->Infof("starting... %s", banner);
  // NoScm forces interactive mode even when the service manager started the process. In this mode
  // the output streams are not redirected to files.
  const bool interactive = f.NoScm || !platform::os::StartedByServiceManager(fs::ServiceName());
  logOperationMode(*logger, f, interactive);
  // The stand-in of the machine's start: what an uninstall left for then is deleted now.
  if (auto r = platform::os::RunPendingDeletions(); !r) logger->Warnf("pending deletions: %v", r.error());
  logger->Infof("prepare process control");
  if (auto r = prepareProcessControl(); !r) logFatalf(*logger, "%v", r.error());
  // Set before assemble, so that the server is built with the configured name in place.
  if (!f.Listen.IpcName.empty()) fs::SetIpcName(f.Listen.IpcName);

  // The service does not exist yet, so the opened files wait here until assemble has built it.
  std::optional<svc::File> stderrFile, stdoutFile;
  std::optional<platform::Error> stdoutFailed;
  if (!interactive && !f.FS.ReadOnly) {
    logger->Infof("redirect standart output and error streams to files");
    const std::string header = platform::Sprintf("%s: %s", headerTime(), banner);
    if (auto r = svc::RedirectStderr(header); r) {
      stderrFile.emplace(std::move(*r));
    } else {
      logger->Warnf("%v", r.error());
    }
    if (auto r = svc::RedirectStdout(header); r) {
      stdoutFile.emplace(std::move(*r));
    } else {
      logger->Warnf("%v", r.error());
      // A failed redirection of standard error is just a warning, but one of standard output ends
      // the process further down, before anything is assembled.
      stdoutFailed = r.error();
    }
  }

  // Defaults are written into the flags before assemble, which copies them into the parts. Zero
  // counts as unset for these numbers, so it cannot be used to switch something off: a
  // ShutdownTimeout of 0 becomes 9 seconds, and an IdleConnTimeout of 0 becomes 3600 seconds, one
  // hour.
  if (f.Listen.HTTP.empty()) f.Listen.HTTP = "127.0.0.1:9877";
  if (f.Log.Staging.MaxLineLen == 0) f.Log.Staging.MaxLineLen = 4096;
  if (f.ShutdownTimeout == 0) f.ShutdownTimeout = 9;
  if (f.Proxy.MaxConnPerHost == 0) f.Proxy.MaxConnPerHost = 64;
  if (f.Proxy.IdleConnTimeout == 0) f.Proxy.IdleConnTimeout = 3600;
  if (f.TLS.SessionCacheSize == 0) f.TLS.SessionCacheSize = 64;
  if (f.Authz.LocalIDPName.empty()) f.Authz.LocalIDPName = fs::ServiceName();
  if (stdoutFailed) logFatalf(*logger, "%v", *stdoutFailed);

  // Holds the parts until Exec returns, so the weak references among them can be resolved for as
  // long as service.Run is working.
  const auto parts = assemble(f, root, interactive);
  svc::Service& service = parts->service;
  if (stderrFile) service.Stderr.emplace(std::move(*stderrFile));
  if (stdoutFile) service.Stdout.emplace(std::move(*stdoutFile));

  if (auto r = service.Run(); !r) {
    if (platform::Is(r.error(), svc::ErrStartFailed)) abortWith(r.error());  // logged by the service
    logFatalf(*logger, "%v", r.error());
  }
}

}  // namespace ovmera::cmd
