// The observability section `tolvik` of a service program's configuration file.
//
// Every key is optional and an absent key is the zero value; nothing fills defaults in except Supplement. What
// a zero value leads to is decided where the value is used (the pipelines, the metric buckets, the root).
//
//   auto doc = PLATFORM_TRY(platform::YamlDocument::Load(path));
//   auto section = PLATFORM_TRY(doc.Section("tolvik").Read<tolvik::config::Config>());
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/duration.h"
#include "platform/record.h"
#include "skelmar/config.h"

namespace tolvik::config {

using platform::Duration;
using platform::Field;

struct BearerConfig {
  std::string Token;
  static constexpr auto Fields() { return platform::Fields(Field("token", &BearerConfig::Token).Secret()); }
};

struct AuthorizationConfig {
  std::string Kind;  // "bearer" adds the token as a bearer authorization header
  BearerConfig Bearer;
  static constexpr auto Fields() {
    return platform::Fields(Field("kind", &AuthorizationConfig::Kind), Field("bearer", &AuthorizationConfig::Bearer));
  }
};

struct RetryConfig {
  bool Enabled = false;
  Duration InitialInterval{};
  Duration MaxInterval{};
  Duration MaxElapsedTime{};
  static constexpr auto Fields() {
    return platform::Fields(Field("enabled", &RetryConfig::Enabled),
                            Field("initial_interval", &RetryConfig::InitialInterval),
                            Field("max_interval", &RetryConfig::MaxInterval),
                            Field("max_elapsed_time", &RetryConfig::MaxElapsedTime));
  }
};

// Settings of an OTLP exporter over gRPC.
struct GRPCExporterConfig {
  std::string Endpoint;     // host and port
  std::string EndpointURL;  // scheme, host, port and path
  bool Insecure = false;
  Duration Timeout{};
  Duration ReconnectionPeriod{};
  std::string Compressor;
  RetryConfig Retry;
  AuthorizationConfig Authorization;
  static constexpr auto Fields() {
    using C = GRPCExporterConfig;
    return platform::Fields(Field("endpoint", &C::Endpoint), Field("endpoint_url", &C::EndpointURL),
                            Field("insecure", &C::Insecure), Field("timeout", &C::Timeout),
                            Field("reconnection_period", &C::ReconnectionPeriod),
                            Field("compressor", &C::Compressor), Field("retry", &C::Retry),
                            Field("authorization", &C::Authorization));
  }
};

// Settings of an OTLP exporter over HTTP.
struct HTTPExporterConfig {
  std::string Endpoint;
  std::string EndpointURL;
  std::string URLPath;
  bool Insecure = false;
  Duration Timeout{};
  std::string Compressor;
  RetryConfig Retry;
  AuthorizationConfig Authorization;
  static constexpr auto Fields() {
    using C = HTTPExporterConfig;
    return platform::Fields(Field("endpoint", &C::Endpoint), Field("endpoint_url", &C::EndpointURL),
                            Field("url_path", &C::URLPath), Field("insecure", &C::Insecure),
                            Field("timeout", &C::Timeout), Field("compressor", &C::Compressor),
                            Field("retry", &C::Retry), Field("authorization", &C::Authorization));
  }
};

struct BlackListConfig {
  std::vector<std::string> Headers;
  static constexpr auto Fields() { return platform::Fields(Field("headers", &BlackListConfig::Headers)); }
};

// Carried for the database layer.
struct DatabaseSwitchConfig {
  bool Enabled = false;
  static constexpr auto Fields() { return platform::Fields(Field("enabled", &DatabaseSwitchConfig::Enabled)); }
};

struct BatchSpanProcessorConfig {
  bool Blocking = false;
  std::int64_t MaxQueue = 0;
  Duration Timeout{};
  Duration ExportTimeout{};
  std::int64_t MaxExportBatchSize = 0;
  static constexpr auto Fields() {
    using C = BatchSpanProcessorConfig;
    return platform::Fields(Field("blocking", &C::Blocking), Field("max_queue", &C::MaxQueue),
                            Field("timeout", &C::Timeout), Field("export_timeout", &C::ExportTimeout),
                            Field("max_export_batch_size", &C::MaxExportBatchSize));
  }
};

struct SpanProcessorConfig {
  std::string Kind;  // not read: spans always go through the batch processor
  BatchSpanProcessorConfig Batch;
  static constexpr auto Fields() {
    return platform::Fields(Field("kind", &SpanProcessorConfig::Kind), Field("batch", &SpanProcessorConfig::Batch));
  }
};

struct RatioConfig {
  double Fraction = 0;
  static constexpr auto Fields() { return platform::Fields(Field("fraction", &RatioConfig::Fraction)); }
};

struct SamplerConfig {
  std::string Kind;  // "always", "never" or "ratio"
  RatioConfig Ratio;
  static constexpr auto Fields() {
    return platform::Fields(Field("kind", &SamplerConfig::Kind), Field("ratio", &SamplerConfig::Ratio));
  }
};

struct TracingConfig {
  bool Enabled = false;
  BlackListConfig BlackList;
  SpanProcessorConfig Processor;
  SamplerConfig Sampler;
  bool UseHTTP = false;
  GRPCExporterConfig GRPC;
  HTTPExporterConfig HTTP;
  DatabaseSwitchConfig Database;
  static constexpr auto Fields() {
    using C = TracingConfig;
    return platform::Fields(Field("enabled", &C::Enabled), Field("black_list", &C::BlackList),
                            Field("processor", &C::Processor), Field("sampler", &C::Sampler),
                            Field("use_http", &C::UseHTTP), Field("grpc", &C::GRPC), Field("http", &C::HTTP),
                            Field("database", &C::Database));
  }
};

struct PeriodicReaderConfig {
  Duration Timeout{};
  Duration Interval{};
  static constexpr auto Fields() {
    return platform::Fields(Field("timeout", &PeriodicReaderConfig::Timeout),
                            Field("interval", &PeriodicReaderConfig::Interval));
  }
};

struct ReaderConfig {
  std::string Kind;  // "periodic" makes the periodic settings apply
  PeriodicReaderConfig Periodic;
  static constexpr auto Fields() {
    return platform::Fields(Field("kind", &ReaderConfig::Kind), Field("periodic", &ReaderConfig::Periodic));
  }
};

struct MetricsConfig {
  bool Enabled = false;
  ReaderConfig Reader;
  bool UseHTTP = false;
  GRPCExporterConfig GRPC;
  HTTPExporterConfig HTTP;
  DatabaseSwitchConfig Database;
  static constexpr auto Fields() {
    using C = MetricsConfig;
    return platform::Fields(Field("enabled", &C::Enabled), Field("reader", &C::Reader),
                            Field("use_http", &C::UseHTTP), Field("grpc", &C::GRPC), Field("http", &C::HTTP),
                            Field("database", &C::Database));
  }
};

struct BatchLogProcessorConfig {
  std::int64_t MaxQueue = 0;
  Duration ExportInterval{};
  Duration ExportTimeout{};
  std::int64_t MaxExportBatchSize = 0;
  static constexpr auto Fields() {
    using C = BatchLogProcessorConfig;
    return platform::Fields(Field("max_queue", &C::MaxQueue), Field("export_interval", &C::ExportInterval),
                            Field("export_timeout", &C::ExportTimeout),
                            Field("max_export_batch_size", &C::MaxExportBatchSize));
  }
};

struct LogProcessorConfig {
  std::string Kind;  // not read: records always go through the batch processor
  BatchLogProcessorConfig Batch;
  static constexpr auto Fields() {
    return platform::Fields(Field("kind", &LogProcessorConfig::Kind), Field("batch", &LogProcessorConfig::Batch));
  }
};

// Export of log records over OTLP in place of the logger's own output.
struct OTELLogConfig {
  bool Enabled = false;
  LogProcessorConfig Processor;
  std::int64_t AttributeCountLimit = 0;
  std::int64_t AttributeValueLengthLimit = 0;
  bool UseHTTP = false;
  GRPCExporterConfig GRPC;
  HTTPExporterConfig HTTP;
  static constexpr auto Fields() {
    using C = OTELLogConfig;
    return platform::Fields(Field("enabled", &C::Enabled), Field("processor", &C::Processor),
                            Field("attribute_count_limit", &C::AttributeCountLimit),
                            Field("attribute_value_length_limit", &C::AttributeValueLengthLimit),
                            Field("use_http", &C::UseHTTP), Field("grpc", &C::GRPC), Field("http", &C::HTTP));
  }
};

// The logging section: the logger's own keys at this level, and beside them these.
struct SkelmarConfig {
  skelmar::Config Logger;  // level, source_levels, use_json_format, files
  BlackListConfig BlackList;
  std::int64_t MaxBodySize = 0;
  OTELLogConfig OTEL;
  static constexpr auto Fields() {
    using C = SkelmarConfig;
    return platform::Fields(platform::Inline(&C::Logger), Field("black_list", &C::BlackList),
                            Field("max_body_size", &C::MaxBodySize),
                            Field("otel", &C::OTEL));
  }
};

// Carried for the database layer; not read by this library.
struct DatabaseConfig {
  bool SanitizationEnabled = false;
  std::vector<std::string> BlackList;
  bool LoggingEnabled = false;
  bool ResultLoggingEnabled = false;
  static constexpr auto Fields() {
    using C = DatabaseConfig;
    return platform::Fields(Field("sanitization_enabled", &C::SanitizationEnabled), Field("black_list", &C::BlackList),
                            Field("logging_enabled", &C::LoggingEnabled),
                            Field("result_logging_enabled", &C::ResultLoggingEnabled));
  }
};

struct ObservabilityConfig {
  TracingConfig Tracing;
  MetricsConfig Metrics;
  SkelmarConfig Skelmar;
  DatabaseConfig Database;
  static constexpr auto Fields() {
    using C = ObservabilityConfig;
    return platform::Fields(Field("tracing", &C::Tracing), Field("metrics", &C::Metrics),
                            Field("skelmar", &C::Skelmar), Field("database", &C::Database));
  }
};

struct DatabaseMonitoringConfig {
  std::vector<double> OperationDurationBucketBoundaries;  // carried for the database layer
  static constexpr auto Fields() {
    return platform::Fields(Field("operation_duration_bucket_boundaries",
                                  &DatabaseMonitoringConfig::OperationDurationBucketBoundaries));
  }
};

// Bucket boundaries of the HTTP server histograms; an empty list takes the default.
struct HTTPMonitoringConfig {
  std::vector<double> RequestDurationBucketBoundaries;   // seconds
  std::vector<double> RequestBodySizeBucketBoundaries;   // bytes
  std::vector<double> ResponseBodySizeBucketBoundaries;  // bytes
  static constexpr auto Fields() {
    using C = HTTPMonitoringConfig;
    return platform::Fields(Field("request_duration_bucket_boundaries", &C::RequestDurationBucketBoundaries),
                            Field("request_body_size_bucket_boundaries", &C::RequestBodySizeBucketBoundaries),
                            Field("response_body_size_bucket_boundaries", &C::ResponseBodySizeBucketBoundaries));
  }
};

struct MonitoringConfig {
  DatabaseMonitoringConfig Database;
  HTTPMonitoringConfig HTTP;
  static constexpr auto Fields() {
    return platform::Fields(Field("database", &MonitoringConfig::Database), Field("http", &MonitoringConfig::HTTP));
  }
};

// Settings of the error-reporting client; none has an effect unless EnableTracing is set.
struct SentryConfig {
  std::string DSN;
  std::string ServerName;
  std::string Release;
  std::string Environment;
  bool EnableTracing = false;
  double SampleRate = 0;
  double TracesSampleRate = 0;
  double ProfilesSampleRate = 0;
  bool Debug = false;
  static constexpr auto Fields() {
    using C = SentryConfig;
    return platform::Fields(Field("dsn", &C::DSN).Secret(), Field("server_name", &C::ServerName), Field("release", &C::Release),
                            Field("environment", &C::Environment), Field("enable_tracing", &C::EnableTracing),
                            Field("sample_rate", &C::SampleRate), Field("traces_sample_rate", &C::TracesSampleRate),
                            Field("profiles_sample_rate", &C::ProfilesSampleRate), Field("debug", &C::Debug));
  }
};

struct HostConfig {
  std::string Arch;
  std::string ID;
  std::string ImageID;
  std::string ImageName;
  std::string ImageVersion;
  std::string Name;
  std::string Type;
  std::vector<std::string> IP;
  std::vector<std::string> MAC;
  static constexpr auto Fields() {
    using C = HostConfig;
    return platform::Fields(Field("arch", &C::Arch), Field("id", &C::ID), Field("image_id", &C::ImageID),
                            Field("image_name", &C::ImageName), Field("image_version", &C::ImageVersion),
                            Field("name", &C::Name), Field("type", &C::Type), Field("ip", &C::IP),
                            Field("mac", &C::MAC));
  }
};

struct OSConfig {
  std::string Type;
  std::string BuildID;
  std::string Description;
  std::string Name;
  std::string Version;
  static constexpr auto Fields() {
    using C = OSConfig;
    return platform::Fields(Field("type", &C::Type), Field("build_id", &C::BuildID),
                            Field("description", &C::Description), Field("name", &C::Name),
                            Field("version", &C::Version));
  }
};

struct DeploymentConfig {
  std::string Environment;
  std::string Stand;
  std::string Instance;  // service.instance.id; Supplement fills it when empty
  static constexpr auto Fields() {
    using C = DeploymentConfig;
    return platform::Fields(Field("environment", &C::Environment), Field("stand", &C::Stand),
                            Field("instance", &C::Instance));
  }
};

struct Config {
  std::string ServiceName;
  std::string ServiceVersion;
  HostConfig Host;
  OSConfig OS;
  DeploymentConfig Deployment;
  ObservabilityConfig Observability;
  MonitoringConfig Monitoring;
  SentryConfig Sentry;

  static constexpr auto Fields() {
    using C = Config;
    return platform::Fields(Field("service_name", &C::ServiceName), Field("service_version", &C::ServiceVersion),
                            Field("host", &C::Host), Field("os", &C::OS), Field("deployment", &C::Deployment),
                            Field("observability", &C::Observability), Field("monitoring", &C::Monitoring),
                            Field("sentry", &C::Sentry));
  }

  // Fills what start-up needs and the file left out: an empty deployment.instance gets a fresh random UUID
  // (left empty when none can be made).
  void Supplement();
  // deployment.environment is exactly "production".
  bool IsProduction() const;
};

// A key path of the section ("observability.tracing.sampler.kind") with the environment variable declared
// for it ("TOLVIK_OBSERVABILITY_TRACING_SAMPLER_KIND"), for a program that fills the section from its
// environment. Every leaf key of Config is listed, in declaration order.
struct EnvName {
  std::string key;
  std::string name;
};
std::vector<EnvName> EnvNames();

}  // namespace tolvik::config
