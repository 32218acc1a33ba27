/*
 * Checks the configuration section from two sides: the keys and environment names it declares, and
 * the values it takes from YAML. The expected keys are written out by hand rather than derived
 * from Fields(), so a renamed, added or dropped field shows up as a difference. The remaining
 * tests cover error messages that name the bad key, the generated instance identifier and the
 * exact match on the production environment.
 */
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/yaml.h"
#include "tolvik/config/config.h"

namespace tolvik::config {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Gives the full key paths of one exporter block placed at the given path. The two kinds differ in
// one key each: url_path for HTTP, reconnection_period for gRPC. Both come to 12 keys, five at the
// top and seven from the shared loop.
std::vector<std::string> ExporterKeys(const std::string& at, bool http) {
  std::vector<std::string> keys{at + ".endpoint", at + ".endpoint_url"};
  if (http) keys.push_back(at + ".url_path");
  keys.push_back(at + ".insecure");
  keys.push_back(at + ".timeout");
  if (!http) keys.push_back(at + ".reconnection_period");
  for (const char* k : {"compressor", "retry.enabled", "retry.initial_interval", "retry.max_interval",
                        "retry.max_elapsed_time", "authorization.kind", "authorization.bearer.token"}) {
    keys.push_back(at + "." + k);
  }
  return keys;
}

// Every key of the section, as the configuration files write them.
std::set<std::string> ExpectedKeys() {
  // The exporter keys are left out here and appended below. The logger's own keys, from level to
  // files.compress, stand directly under observability.skelmar because that member is inlined, so
  // a key added to skelmar::Config has to be added here too.
  std::vector<std::string> keys{
      "service_name", "service_version", "host.arch", "host.id", "host.image_id", "host.image_name",
      "host.image_version", "host.name", "host.type", "host.ip", "host.mac", "os.type", "os.build_id",
      "os.description", "os.name", "os.version", "deployment.environment", "deployment.stand", "deployment.instance",
      "observability.tracing.enabled", "observability.tracing.black_list.headers",
      "observability.tracing.processor.kind", "observability.tracing.processor.batch.blocking",
      "observability.tracing.processor.batch.max_queue", "observability.tracing.processor.batch.timeout",
      "observability.tracing.processor.batch.export_timeout",
      "observability.tracing.processor.batch.max_export_batch_size", "observability.tracing.sampler.kind",
      "observability.tracing.sampler.ratio.fraction", "observability.tracing.use_http",
      "observability.tracing.database.enabled", "observability.metrics.enabled", "observability.metrics.reader.kind",
      "observability.metrics.reader.periodic.timeout", "observability.metrics.reader.periodic.interval",
      "observability.metrics.use_http", "observability.metrics.database.enabled",
      "observability.skelmar.level", "observability.skelmar.source_levels", "observability.skelmar.use_json_format",
      "observability.skelmar.files.enabled", "observability.skelmar.files.filename", "observability.skelmar.files.maxsize",
      "observability.skelmar.files.maxage", "observability.skelmar.files.maxbackups",
      "observability.skelmar.files.localtime", "observability.skelmar.files.compress",
      "observability.skelmar.black_list.headers", "observability.skelmar.max_body_size",
      "observability.skelmar.otel.enabled", "observability.skelmar.otel.processor.kind",
      "observability.skelmar.otel.processor.batch.max_queue",
      "observability.skelmar.otel.processor.batch.export_interval",
      "observability.skelmar.otel.processor.batch.export_timeout",
      "observability.skelmar.otel.processor.batch.max_export_batch_size",
      "observability.skelmar.otel.attribute_count_limit", "observability.skelmar.otel.attribute_value_length_limit",
      "observability.skelmar.otel.use_http", "observability.database.sanitization_enabled",
      "observability.database.black_list", "observability.database.logging_enabled",
      "observability.database.result_logging_enabled", "monitoring.database.operation_duration_bucket_boundaries",
      "monitoring.http.request_duration_bucket_boundaries", "monitoring.http.request_body_size_bucket_boundaries",
      "monitoring.http.response_body_size_bucket_boundaries", "sentry.dsn", "sentry.server_name", "sentry.release",
      "sentry.environment", "sentry.enable_tracing", "sentry.sample_rate", "sentry.traces_sample_rate",
      "sentry.profiles_sample_rate", "sentry.debug"};
  // Three sections with a grpc and an http block of 12 keys each add 72 keys to the list.
  for (const char* at : {"observability.tracing", "observability.metrics", "observability.skelmar.otel"}) {
    for (auto& k : ExporterKeys(std::string(at) + ".grpc", false)) keys.push_back(k);
    for (auto& k : ExporterKeys(std::string(at) + ".http", true)) keys.push_back(k);
  }
  // Turned into a set so that the comparison does not depend on declaration order.
  return {keys.begin(), keys.end()};
}

TEST(Config, DeclaresEveryKeyOfTheSectionWithItsEnvironmentName) {
  std::set<std::string> declared;
  std::map<std::string, std::string> names;
  for (const auto& e : EnvNames()) {
    declared.insert(e.key);
    names[e.key] = e.name;
    // MatchesRegex must match the whole name, so a dot or a lower-case letter left over from the
    // key path fails here, with the key in the message.
    EXPECT_THAT(e.name, MatchesRegex("TOLVIK_[A-Z0-9_]+")) << e.key;
  }
  // Works in both directions: a declared key absent from the list fails, and so does a listed key
  // that is no longer declared.
  EXPECT_EQ(declared, ExpectedKeys());

  // The irregular names are paired with neighbours that must stay regular. black_list loses its
  // underscore under tracing and skelmar but keeps it under database, and compressor turns into
  // COMPRESSION for metrics over HTTP but not for metrics over gRPC or tracing over HTTP.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"observability.tracing.sampler.ratio.fraction", "TOLVIK_OBSERVABILITY_TRACING_SAMPLER_RATIO_FRACTION"},
      {"sentry.traces_sample_rate", "TOLVIK_SENTRY_TRACES_SAMPLE_RATE"},
      {"observability.tracing.black_list.headers", "TOLVIK_OBSERVABILITY_TRACING_BLACKLIST_HEADERS"},
      {"observability.skelmar.black_list.headers", "TOLVIK_OBSERVABILITY_SKELMAR_BLACKLIST_HEADERS"},
      {"observability.database.black_list", "TOLVIK_OBSERVABILITY_DATABASE_BLACK_LIST"},
      {"observability.skelmar.max_body_size", "TOLVIK_OBSERVABILITY_SKELMAR_MAXBODYSIZE"},
      {"observability.metrics.http.compressor", "TOLVIK_OBSERVABILITY_METRICS_HTTP_COMPRESSION"},
      {"observability.metrics.grpc.compressor", "TOLVIK_OBSERVABILITY_METRICS_GRPC_COMPRESSOR"},
      {"observability.tracing.http.compressor", "TOLVIK_OBSERVABILITY_TRACING_HTTP_COMPRESSOR"},
      {"host.image_id", "TOLVIK_HOST_IMAGE_ID"},
      {"observability.skelmar.files.maxsize", "TOLVIK_OBSERVABILITY_SKELMAR_FILES_MAXSIZE"},
      {"observability.skelmar.otel.grpc.authorization.bearer.token",
       "TOLVIK_OBSERVABILITY_SKELMAR_OTEL_GRPC_AUTHORIZATION_BEARER_TOKEN"},
  };
  // Indexing the map gives an empty string for a key that was not declared, so such a case fails
  // the comparison instead of throwing.
  for (const auto& [key, name] : cases) EXPECT_EQ(names[key], name) << key;
}

TEST(Config, ReadsTheSectionFromYaml) {
  // The document sets part of the keys on purpose, so the checks below can cover both values that
  // were read and fields left at zero.
  auto doc = platform::YamlDocument::Parse(R"(
tolvik:
  service_name: quorvane
  host:
    image_id: img-1
    image_name: windows
    ip: [10.0.0.1, 10.0.0.2]
  deployment:
    environment: production
    instance: 7f0c3d56-1111-4222-8333-444455556666
  observability:
    tracing:
      enabled: true
      black_list:
        headers: [X-Api-Key, Content-Type]
      processor:
        batch: {blocking: true, max_queue: 100, timeout: 2s, export_timeout: 1m, max_export_batch_size: 50}
      sampler: {kind: ratio, ratio: {fraction: 0.25}}
      use_http: true
      http:
        endpoint_url: https://collector:4318/custom
        url_path: /v1/traces
        retry: {enabled: true, initial_interval: 1s}
        authorization: {kind: bearer, bearer: {token: secret}}
    metrics:
      enabled: true
      reader: {kind: periodic, periodic: {interval: 10s, timeout: 5s}}
      grpc: {endpoint: "collector:4317", insecure: true, reconnection_period: 3s, compressor: gzip}
    skelmar:
      level: debug-2
      source_levels: [error]
      files: {enabled: true, filename: /var/log/q.log, maxsize: 10}
      max_body_size: 4096
      otel:
        enabled: true
        attribute_value_length_limit: -1
        processor: {batch: {export_interval: 5s}}
  monitoring:
    http:
      request_body_size_bucket_boundaries: [10, 100.5]
  sentry:
    enable_tracing: true
    traces_sample_rate: 0.5
)");
  // ASSERT ends the test here on a parse error, before the result is dereferenced. The read of the
  // section is guarded the same way.
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  auto c = doc->Section("tolvik").Read<Config>();
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  EXPECT_EQ(c->ServiceName, "quorvane");
  // service_version is absent from the document, so it reads as empty and is not an error.
  EXPECT_EQ(c->ServiceVersion, "");
  EXPECT_EQ(c->Host.ImageID, "img-1");
  EXPECT_EQ(c->Host.ImageName, "windows");
  EXPECT_THAT(c->Host.IP, ElementsAre("10.0.0.1", "10.0.0.2"));
  EXPECT_TRUE(c->IsProduction());
  const auto& t = c->Observability.Tracing;
  EXPECT_TRUE(t.Enabled);
  EXPECT_THAT(t.BlackList.Headers, ElementsAre("X-Api-Key", "Content-Type"));
  EXPECT_TRUE(t.Processor.Batch.Blocking);
  EXPECT_EQ(t.Processor.Batch.MaxQueue, 100);
  EXPECT_EQ(t.Processor.Batch.Timeout, 2s);
  // The suffix "m" in 1m means minutes.
  EXPECT_EQ(t.Processor.Batch.ExportTimeout, 1min);
  EXPECT_EQ(t.Processor.Batch.MaxExportBatchSize, 50);
  EXPECT_EQ(t.Sampler.Kind, "ratio");
  EXPECT_DOUBLE_EQ(t.Sampler.Ratio.Fraction, 0.25);
  EXPECT_TRUE(t.UseHTTP);
  // The document gives both a full URL and a separate path. Reading keeps the two as written and
  // does not choose between them.
  EXPECT_EQ(t.HTTP.EndpointURL, "https://collector:4318/custom");
  EXPECT_EQ(t.HTTP.URLPath, "/v1/traces");
  EXPECT_TRUE(t.HTTP.Retry.Enabled);
  EXPECT_EQ(t.HTTP.Retry.InitialInterval, 1s);
  // max_interval is missing inside a retry block that is present, so a partly filled block still
  // leaves its other fields at zero.
  EXPECT_EQ(t.HTTP.Retry.MaxInterval, 0s);
  EXPECT_EQ(t.HTTP.Authorization.Kind, "bearer");
  // The field is marked Secret, yet the value read into the struct is the plain token.
  EXPECT_EQ(t.HTTP.Authorization.Bearer.Token, "secret");
  const auto& m = c->Observability.Metrics;
  EXPECT_EQ(m.Reader.Kind, "periodic");
  EXPECT_EQ(m.Reader.Periodic.Interval, 10s);
  EXPECT_EQ(m.Reader.Periodic.Timeout, 5s);
  EXPECT_EQ(m.GRPC.Endpoint, "collector:4317");
  EXPECT_TRUE(m.GRPC.Insecure);
  EXPECT_EQ(m.GRPC.ReconnectionPeriod, 3s);
  EXPECT_EQ(m.GRPC.Compressor, "gzip");
  const auto& s = c->Observability.Skelmar;
  // Reads from observability.skelmar.level with no "logger" level in between, which is what the
  // inlined member promises.
  EXPECT_EQ(s.Logger.Level, "debug-2");
  EXPECT_THAT(s.Logger.SourceLevels, ElementsAre("error"));
  EXPECT_TRUE(s.Logger.Files.Enabled);
  EXPECT_EQ(s.Logger.Files.Filename, "/var/log/q.log");
  EXPECT_EQ(s.Logger.Files.MaxSize, 10);
  EXPECT_EQ(s.MaxBodySize, 4096);
  EXPECT_TRUE(s.OTEL.Enabled);
  // A negative limit comes through unchanged, so it can be told apart from the absent count limit
  // checked next, which is 0.
  EXPECT_EQ(s.OTEL.AttributeValueLengthLimit, -1);
  EXPECT_EQ(s.OTEL.AttributeCountLimit, 0);
  EXPECT_EQ(s.OTEL.Processor.Batch.ExportInterval, 5s);
  // A whole number and a decimal may stand in the same list; both become doubles.
  EXPECT_THAT(c->Monitoring.HTTP.RequestBodySizeBucketBoundaries, ElementsAre(10, 100.5));
  EXPECT_TRUE(c->Monitoring.HTTP.RequestDurationBucketBoundaries.empty());
  EXPECT_TRUE(c->Sentry.EnableTracing);
  EXPECT_DOUBLE_EQ(c->Sentry.TracesSampleRate, 0.5);
  // Setting traces_sample_rate leaves its sibling at zero; neither rate is derived from the other.
  EXPECT_DOUBLE_EQ(c->Sentry.SampleRate, 0);
}

TEST(Config, BadValuesNameTheirKey) {
  // These snippets start at the section's own level, without the "tolvik" key, so the expected
  // paths have no such prefix. They cover a bad duration, a bad boolean and a bad element inside a
  // list.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"observability: {tracing: {processor: {batch: {timeout: soon}}}}", "observability.tracing.processor.batch.timeout"},
      {"observability: {tracing: {enabled: maybe}}", "observability.tracing.enabled"},
      {"monitoring: {http: {request_duration_bucket_boundaries: [a]}}", "monitoring.http.request_duration_bucket_boundaries"},
  };
  for (const auto& [yaml, key] : cases) {
    auto c = platform::FromYaml<Config>(yaml);
    ASSERT_FALSE(c.has_value()) << yaml;
    // Looks for the key anywhere in the message, so the wording around it can change without
    // breaking the test.
    EXPECT_NE(c.error().Message().find(key), std::string::npos) << c.error().Message();
  }
}

TEST(Config, SupplementFillsOnlyAnEmptyInstance) {
  Config a, b;
  a.Supplement();
  b.Supplement();
  // The 4 opening the third group is the UUID version for random identifiers, and [89ab] opening
  // the fourth is the standard variant. Letters must be lower case.
  EXPECT_THAT(a.Deployment.Instance, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  // Two configurations filled in the same process must not share an identifier.
  EXPECT_NE(a.Deployment.Instance, b.Deployment.Instance);

  Config set;
  // Deliberately not a UUID: a value that is already set is kept whatever its form.
  set.Deployment.Instance = "kept";
  set.Supplement();
  EXPECT_EQ(set.Deployment.Instance, "kept");
}

TEST(Config, IsProductionOnlyForTheExactWord) {
  // The near misses show that the comparison neither folds case nor trims: "Production" and
  // "production " with a trailing space both count as not production, as does an empty
  // environment.
  const std::vector<std::pair<std::string, bool>> cases{
      {"production", true}, {"Production", false}, {"", false}, {"production ", false}, {"staging", false}};
  for (const auto& [env, want] : cases) {
    Config c;
    c.Deployment.Environment = env;
    EXPECT_EQ(c.IsProduction(), want) << env;
  }
}

}  // namespace
}  // namespace tolvik::config
