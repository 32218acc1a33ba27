// The agent core's settings: the option record of the `run` command and the schema of etc/<program>.yaml.
//
// Every key of the file is a field here, and every settable leaf is also an option of `run`, named by the
// keys of its path joined with "-" (log.staging.max-line-len is -log-staging-max-line-len). The record holds
// zero values only: the `run` command applies the defaults when it starts. Durations outside `tolvik` are
// duration texts, an empty text meaning the default; `tolvik` takes a duration text or integer nanoseconds.
//
//   ovmera::cmd::Config config;
//   PLATFORM_TRY(sevrane::configuration::LoadConfigByPath(config, ovmera::fs::ConfigFile()));
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/record.h"
#include "tolvik/config/config.h"

namespace ovmera::cmd {

using platform::Field;

struct StagingClientConfig {
  std::int64_t RequestSizeSoftLimit = 0;
  std::int64_t RequestSizeHardLimit = 0;
  static constexpr auto Fields() {
    using C = StagingClientConfig;
    return platform::Fields(
        Field("request-size-soft-limit", &C::RequestSizeSoftLimit)
            .Info("soft limit on size of single request carrying logs, default [ 512kb ]"),
        Field("request-size-hard-limit", &C::RequestSizeHardLimit)
            .Info("hard limit on size of single request carrying logs, default [ 768kb ]"));
  }
};

struct StagingConfig {
  bool Enabled = false;
  bool InMemory = false;
  std::int64_t MaxMemLines = 0;
  std::int64_t BatchDelay = 0;  // seconds
  std::int64_t MaxLineLen = 0;
  bool FlushOnShutdown = false;
  StagingClientConfig Client;
  static constexpr auto Fields() {
    using C = StagingConfig;
    return platform::Fields(
        Field("enabled", &C::Enabled).Info("enable log record staging"),
        Field("in-memory", &C::InMemory).Info("use memory as temporary storage for messages"),
        Field("max-mem-lines", &C::MaxMemLines).Info("maximum count of lines to store in memory"),
        Field("batch-delay", &C::BatchDelay).Info("time interval between operations with logs, in seconds"),
        Field("max-line-len", &C::MaxLineLen).Info("longer lines will be trimmed, default [ 4096 ]"),
        Field("flush-on-shutdown", &C::FlushOnShutdown).Info("send logs to server on shutdown if enabled"),
        Field("client", &C::Client));
  }
};

struct LogConfig {
  bool Verbose = false;
  std::string Format;  // exactly "json": JSON lines; anything else: text lines
  std::string File;
  std::int64_t MaxSizeMB = 0;
  std::int64_t DaysToKeep = 0;
  std::int64_t MaxBackups = 0;
  bool Compress = false;
  bool DisableChannels = false;
  std::map<std::string, std::string> Channels;  // channel path ("http/api") to level
  StagingConfig Staging;
  static constexpr auto Fields() {
    using C = LogConfig;
    return platform::Fields(
        Field("verbose", &C::Verbose).Info("enable debug logs"),
        Field("format", &C::Format).Info("log format, one of [json, text], default [ text ]"),
        Field("file", &C::File).Info("log file path"),
        Field("max-size-mb", &C::MaxSizeMB).Info("max size of log file, in megabytes"),
        Field("days-to-keep", &C::DaysToKeep).Info("how long to keep backup log files, in days"),
        Field("max-backups", &C::MaxBackups).Info("max number of backup log files"),
        Field("compress", &C::Compress).Info("enable log compression"),
        Field("disable-channels", &C::DisableChannels).Info("write log to a single file"),
        Field("channels", &C::Channels).Info("log levels of channels"), Field("staging", &C::Staging));
  }
};

struct ListenConfig {
  std::string HTTP;
  std::string HTTPS;
  bool NoLocal = false;
  std::string IpcName;
  std::string BodyGrace;
  std::int64_t MinBodyRate = 0;
  std::int64_t BodyBudget = 0;
  static constexpr auto Fields() {
    using C = ListenConfig;
    return platform::Fields(
        Field("http", &C::HTTP).Info("http listening address"),
        Field("https", &C::HTTPS).Info("https listening address"),
        Field("no-local", &C::NoLocal).Info("do not start ipc server"),
        Field("ipc-name", &C::IpcName).Info("name of file for interprocess communication"),
        Field("body-grace", &C::BodyGrace)
            .Info("longest wait for a request body's bytes, and all an early burst buys, default [ 10s ]"),
        Field("min-body-rate", &C::MinBodyRate)
            .Info("bytes a second a request body brings over any wait beyond body-grace; -1: any, default [ 1024 ]"),
        Field("body-budget", &C::BodyBudget)
            .Info("bytes of request bodies held at once before their handlers run, default [ 33554432 ]"));
  }
};

struct TLSConfig {
  std::string CertificateFile;
  std::string KeyFile;
  std::string CAFile;
  bool InsecureSkipVerify = false;
  std::int64_t SessionCacheSize = 0;
  std::string MinVersion;
  bool Mutual = false;
  bool UseCertBundle = false;
  std::string CertBundlePath;
  static constexpr auto Fields() {
    using C = TLSConfig;
    return platform::Fields(
        Field("certificate-file", &C::CertificateFile).Info("path to x509 certificate file"),
        Field("key-file", &C::KeyFile).Info("path to x509 key file"),
        Field("ca-file", &C::CAFile).Info("path to custom trusted CA file"),
        Field("insecure-skip-verify", &C::InsecureSkipVerify).Info("skip peer TLS certificate verification"),
        Field("session-cache-size", &C::SessionCacheSize)
            .Info("max number of cached TLS sessions, default [ 64 ]"),
        Field("min-version", &C::MinVersion)
            .Info("minumum TLS version, one of [SSL30, TLS10, TLS11, TLS12], default [ TLS12 ]"),
        Field("mutual", &C::Mutual).Info("enable mutual TLS, overrides insecure-skip-verify if enabled"),
        Field("use-cert-bundle", &C::UseCertBundle)
            .Info("use cert_bundle.pem instead of system certificates"),
        Field("cert-bundle-path", &C::CertBundlePath)
            .Info("path to cert_bundle.pem file, if not specified - default path is used"));
  }
};

struct ProxyConfig {
  std::int64_t Timeout = 0;  // seconds
  std::int64_t MaxConnPerHost = 0;
  std::int64_t MaxIdleConnPerHost = 0;
  std::int64_t IdleConnTimeout = 0;  // seconds
  std::string PingTimeout;
  std::string PingInterval;
  std::string OfflineDelay;
  std::string NetworkAvailableNotificationTimeout;
  std::int64_t ConnectDials = 0;
  std::int64_t TunnelsPerCaller = 0;
  std::string TunnelIdleTimeout;
  static constexpr auto Fields() {
    using C = ProxyConfig;
    return platform::Fields(
        Field("timeout", &C::Timeout).Info("request timeout, in seconds"),
        Field("max-conn-per-host", &C::MaxConnPerHost)
            .Info("max number of open connections per host, default [ 64 ]"),
        Field("max-idle-conn-per-host", &C::MaxIdleConnPerHost)
            .Info("max number of idle connections per host"),
        Field("idle-conn-timeout", &C::IdleConnTimeout).Info("idle connection timeout, in seconds"),
        Field("ping-timeout", &C::PingTimeout)
            .Info("external network availability probe timeout, default [ 5s ]"),
        Field("ping-interval", &C::PingInterval)
            .Info("external network availability probe interval, default [ 5s ]"),
        Field("offline-delay", &C::OfflineDelay)
            .Info("time to wait for network availability before timing out an incoming request, default [ 1s "
                  "]"),
        Field("network-available-notification-timeout", &C::NetworkAvailableNotificationTimeout)
            .Info("network available notification timeout, default [ 5s ]"),
        Field("connect-dials", &C::ConnectDials)
            .Info("CONNECT dials in flight at once; more are answered 503, default [ 64 ]"),
        Field("tunnels-per-caller", &C::TunnelsPerCaller)
            .Info("CONNECT tunnels of one caller address at once; more are answered 429, default [ half the "
                  "relays ]"),
        Field("tunnel-idle-timeout", &C::TunnelIdleTimeout)
            .Info("CONNECT tunnel closed after this long without a byte either way, default [ 5m ]"));
  }
};

struct IDPConfig {
  std::string RequestTimeout;
  std::string MinimumRefreshPeriod;
  static constexpr auto Fields() {
    using C = IDPConfig;
    return platform::Fields(Field("request-timeout", &C::RequestTimeout)
                                .Info("timeout for requests to identity provider, default [ 1m ]"),
                            Field("minimum-refresh-period", &C::MinimumRefreshPeriod)
                                .Info("minimum period between two token refreshes, default [ 1m ]"));
  }
};

struct EnvConfig {
  std::string HTTPProxy;
  std::string HTTPSProxy;
  std::string NoProxy;
  static constexpr auto Fields() {
    using C = EnvConfig;
    return platform::Fields(
        Field("http-proxy", &C::HTTPProxy).Info("proxy URL for HTTP and HTTPS requests"),
        Field("https-proxy", &C::HTTPSProxy).Info("proxy URL fot HTTPS requests"),
        Field("no-proxy", &C::NoProxy)
            .Info("a comma separated list of host addresses, which proxy shouldn't be used for"));
  }
};

struct FSConfig {
  bool ReadOnly = false;
  static constexpr auto Fields() {
    return platform::Fields(Field("read-only", &FSConfig::ReadOnly).Info("restrict write to file system"));
  }
};

struct EtcConfig {
  bool AutoUpdateDisabled = false;
  std::string PullInterval;
  static constexpr auto Fields() {
    using C = EtcConfig;
    return platform::Fields(Field("auto-update-disabled", &C::AutoUpdateDisabled)
                                .Info("disable the periodic update of configurations"),
                            Field("pull-interval", &C::PullInterval)
                                .Info("interval between updating of configuration, default [ 1h ]"));
  }
};

struct UnitsConfig {
  std::int64_t MaxStdFileSize = 0;  // bytes
  static constexpr auto Fields() {
    return platform::Fields(Field("max-std-file-size", &UnitsConfig::MaxStdFileSize)
                                .Info("maximum size of stdout/stderr files for each unit"));
  }
};

struct RegistrationConfig {
  std::string UpdateAttemptDelay;
  std::string UpdateTimeout;
  std::string ZmqAuthorization;  // empty: the built-in value
  static constexpr auto Fields() {
    using C = RegistrationConfig;
    return platform::Fields(Field("update-attempt-delay", &C::UpdateAttemptDelay)
                                .Info("time delay between registration updating attempts, default [ 30s ]"),
                            Field("update-timeout", &C::UpdateTimeout)
                                .Info("timeout for one registration update attempt, default [ 30s ]"),
                            Field("zmq-authorization", &C::ZmqAuthorization)
                                .Info("Authorization value of a registration without credentials or client "
                                      "secret, default built in")
                                .Secret());
  }
};

struct APNConfig {
  bool Disabled = false;
  static constexpr auto Fields() {
    return platform::Fields(
        Field("disabled", &APNConfig::Disabled).Info("do not establish apn connection with upstream"));
  }
};

struct APNNotifyConfig {
  bool Enabled = false;
  std::int64_t QueueSize = 0;
  std::int64_t WorkersCount = 0;
  std::int64_t MaxBatchSize = 0;
  std::string MaxBatchDelay;
  std::string RequestTimeout;
  std::string StateReportInterval;
  static constexpr auto Fields() {
    using C = APNNotifyConfig;
    return platform::Fields(
        Field("enabled", &C::Enabled).Info("enable apn connection notifications"),
        Field("queue-size", &C::QueueSize).Info("size of notification events queue"),
        Field("workers-count", &C::WorkersCount).Info("count of workers that send notifications"),
        Field("max-batch-size", &C::MaxBatchSize).Info("maximum number of notifications in one request"),
        Field("max-batch-delay", &C::MaxBatchDelay)
            .Info("maximum delay between notification requests, default [ 500ms ]"),
        Field("request-timeout", &C::RequestTimeout).Info("notification request timeout, default [ 10s ]"),
        Field("state-report-interval", &C::StateReportInterval)
            .Info("interval between gateway state reports, default [ 5s ]"));
  }
};

// One rule of the local API's rate limiter.
struct ThrottlingRule {
  std::vector<std::string> Resources;
  bool Global = false;
  bool Default = false;
  std::int64_t Limit = 0;
  std::string Interval;
  static constexpr auto Fields() {
    using C = ThrottlingRule;
    return platform::Fields(
        Field("resources", &C::Resources)
            .Info("who is this rule for, url prefix or predefined names [NO_HANDLER, UNAUTHORIZED, "
                  "NO_NETWORK]"),
        Field("global", &C::Global).Info("single quota for all clients"),
        Field("default", &C::Default)
            .Info("this rule will be applied if no non-default rules has been applied"),
        Field("limit", &C::Limit).Info("limit for requests for specified interval"),
        Field("interval", &C::Interval).Info("time interval between updating of requests limit"));
  }
};

// The bounds of the local API's password checks; 0 or empty: the built-in default.
struct LoginsConfig {
  std::int64_t PasswordChecks = 0;
  std::int64_t PasswordThreads = 0;
  std::int64_t FailedWaits = 0;
  std::int64_t FailedLimit = 0;
  std::string FailedInterval;
  static constexpr auto Fields() {
    using C = LoginsConfig;
    return platform::Fields(
        Field("password-checks", &C::PasswordChecks)
            .Info("password checks at once; more are answered 429 [ 32 ]"),
        Field("password-threads", &C::PasswordThreads).Info("threads of the password checks [ 4 ]"),
        Field("failed-waits", &C::FailedWaits)
            .Info(
                "failed logins waiting at once, a quarter of them per caller; more are answered 429 [ 32 ]"),
        Field("failed-limit", &C::FailedLimit)
            .Info("failed logins per caller address and interval before they wait [ 10 ]"),
        Field("failed-interval", &C::FailedInterval).Info("interval of failed-limit [ 10s ]"));
  }
};

struct AuthzConfig {
  std::string KeyRotationInterval;
  std::string KeyRotationGracePeriod;
  std::string MaxTokenAge;
  std::string LocalIDPName;
  std::string LocalIDPAddress;
  static constexpr auto Fields() {
    using C = AuthzConfig;
    return platform::Fields(
        Field("key-rotation-interval", &C::KeyRotationInterval)
            .Info("interval between key refreshes [ 24h ]"),
        Field("key-rotation-grace-period", &C::KeyRotationGracePeriod)
            .Info("time to wait after last token expires before deleting of corresponding rsa validation key "
                  "[ 1m ]"),
        Field("max-token-age", &C::MaxTokenAge).Info("maximum token age [ 24h ]"),
        Field("local-idp-name", &C::LocalIDPName).Info("the name of local identity provider"),
        Field("local-idp-address", &C::LocalIDPAddress).Info("public address of local identity provider"));
  }
};

struct VaultCAConfig {
  std::string Location;
  std::string RoleID;
  std::string SecretID;
  static constexpr auto Fields() {
    using C = VaultCAConfig;
    return platform::Fields(Field("location", &C::Location).Info("vault url"),
                            Field("role-id", &C::RoleID).Info("vault role id"),
                            Field("secret-id", &C::SecretID).Info("vault secret id").Secret());
  }
};

struct DNSCacheConfig {
  bool Disabled = false;
  std::string RefreshInterval;
  static constexpr auto Fields() {
    using C = DNSCacheConfig;
    return platform::Fields(Field("disabled", &C::Disabled).Info("disable dns cache"),
                            Field("refresh-interval", &C::RefreshInterval)
                                .Info("refresh period of cached names, default [ 12h ]"));
  }
};

// ---- The observability section as the agent core's file holds it: the observability library's blocks,
// with the deployment, database and monitoring keys of this file.

struct TolvikDeploymentConfig {
  std::string Environment;
  std::string Stand;
  static constexpr auto Fields() {
    using C = TolvikDeploymentConfig;
    return platform::Fields(Field("environment", &C::Environment), Field("stand", &C::Stand));
  }
};

struct TolvikDatabaseConfig {
  bool SanitizationEnabled = false;
  std::vector<std::string> BlackList;
  static constexpr auto Fields() {
    using C = TolvikDatabaseConfig;
    return platform::Fields(Field("sanitization_enabled", &C::SanitizationEnabled),
                            Field("black_list", &C::BlackList));
  }
};

struct TolvikObservabilityConfig {
  tolvik::config::TracingConfig Tracing;
  tolvik::config::MetricsConfig Metrics;
  tolvik::config::SkelmarConfig Skelmar;
  TolvikDatabaseConfig Database;
  static constexpr auto Fields() {
    using C = TolvikObservabilityConfig;
    return platform::Fields(Field("tracing", &C::Tracing), Field("metrics", &C::Metrics),
                            Field("skelmar", &C::Skelmar), Field("database", &C::Database));
  }
};

struct GoldenSignalsConfig {
  std::int64_t InflightMax = 0;
  std::vector<double> BucketBoundaries;
  static constexpr auto Fields() {
    using C = GoldenSignalsConfig;
    return platform::Fields(Field("inflight_max", &C::InflightMax),
                            Field("bucket_boundaries", &C::BucketBoundaries));
  }
};

struct TolvikMonitoringConfig {
  GoldenSignalsConfig GoldenSignals;
  tolvik::config::DatabaseMonitoringConfig Database;
  static constexpr auto Fields() {
    using C = TolvikMonitoringConfig;
    return platform::Fields(Field("golden_signals", &C::GoldenSignals), Field("database", &C::Database));
  }
};

struct TolvikConfig {
  std::string ServiceName;
  std::string ServiceVersion;
  tolvik::config::HostConfig Host;
  tolvik::config::OSConfig OS;
  TolvikDeploymentConfig Deployment;
  TolvikObservabilityConfig Observability;
  TolvikMonitoringConfig Monitoring;
  tolvik::config::SentryConfig Sentry;
  static constexpr auto Fields() {
    using C = TolvikConfig;
    return platform::Fields(Field("service_name", &C::ServiceName),
                            Field("service_version", &C::ServiceVersion), Field("host", &C::Host),
                            Field("os", &C::OS), Field("deployment", &C::Deployment),
                            Field("observability", &C::Observability), Field("monitoring", &C::Monitoring),
                            Field("sentry", &C::Sentry));
  }
};

// ---- The whole file.

struct Config {
  TolvikConfig Tolvik;
  LogConfig Log;
  ListenConfig Listen;
  TLSConfig TLS;
  ProxyConfig Proxy;
  IDPConfig IDP;
  EnvConfig Env;
  FSConfig FS;
  EtcConfig Etc;
  UnitsConfig Units;
  RegistrationConfig Registration;
  APNConfig APN;
  APNNotifyConfig APNNotify;
  std::vector<ThrottlingRule> Throttling;
  LoginsConfig Logins;
  AuthzConfig Authz;
  VaultCAConfig VaultCA;
  DNSCacheConfig DNSCache;
  std::int64_t ShutdownTimeout = 0;  // seconds
  bool NoScm = false;
  static constexpr auto Fields() {
    using C = Config;
    return platform::Fields(
        Field("tolvik", &C::Tolvik), Field("log", &C::Log), Field("listen", &C::Listen),
        Field("tls", &C::TLS), Field("proxy", &C::Proxy), Field("idp", &C::IDP), Field("env", &C::Env),
        Field("fs", &C::FS), Field("etc", &C::Etc), Field("units", &C::Units),
        Field("registration", &C::Registration), Field("apn", &C::APN), Field("apn-notify", &C::APNNotify),
        Field("throttling", &C::Throttling), Field("logins", &C::Logins), Field("authz", &C::Authz),
        Field("vault-ca", &C::VaultCA), Field("dns-cache", &C::DNSCache),
        Field("shutdown-timeout", &C::ShutdownTimeout).Info("force stop servers after this time, in seconds"),
        Field("no-scm", &C::NoScm).Info("start not as a service"));
  }
};

// The record as YAML, every key present: zero values as false, 0, "", [] and {}; the durations of `tolvik` as
// integer nanoseconds.
std::string ConfigYaml(const Config& config);

}  // namespace ovmera::cmd
