#include "ovmera/internal/cmd/tracing.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/yaml.h"

namespace ovmera::cmd {
namespace {

// Every key of the agent core's observability section with a value that is not its zero.
constexpr const char* kSection = R"(
service_name: ovmera
service_version: "1.2"
host: {arch: amd64, id: h1, image_id: i1, image_name: n1, image_version: v1, name: host1, type: vm,
       ip: [10.0.0.1], mac: ["00:11"]}
os: {type: linux, build_id: b1, description: d1, name: debian, version: "12"}
deployment: {environment: production, stand: s1}
observability:
  tracing:
    enabled: true
    black_list: {headers: [X-Secret]}
    processor: {kind: batch, batch: {blocking: true, max_queue: 7, timeout: 1s, export_timeout: 2s,
                                     max_export_batch_size: 3}}
    sampler: {kind: ratio, ratio: {fraction: 0.5}}
    use_http: true
    grpc: {endpoint: "g:1", endpoint_url: "http://g:1", insecure: true, timeout: 3s, reconnection_period: 4s,
           compressor: gzip, retry: {enabled: true, initial_interval: 1s, max_interval: 2s, max_elapsed_time: 3s},
           authorization: {kind: bearer, bearer: {token: t}}}
    http: {endpoint: "h:2", endpoint_url: "http://h:2", url_path: /v1/traces, insecure: true, timeout: 5s,
           compressor: gzip}
    database: {enabled: true}
  metrics: {enabled: true, reader: {kind: periodic, periodic: {timeout: 1s, interval: 2s}}, use_http: true,
            http: {endpoint: "m:3"}}
  skelmar: {level: debug, black_list: {headers: [X-Other]}, max_body_size: 9, otel: {enabled: true}}
  database: {sanitization_enabled: true, black_list: [password]}
monitoring:
  database: {operation_duration_bucket_boundaries: [0.5, 1]}
sentry: {dsn: "https://k@e.test/1", server_name: s, release: r, environment: e, enable_tracing: true,
         sample_rate: 0.1, traces_sample_rate: 0.2, profiles_sample_rate: 0.3, debug: true}
)";

TEST(Tracing, TheAgentCoresSectionReachesTheLibraryWhole) {
  auto ours = platform::FromYaml<TolvikConfig>(kSection);
  ASSERT_TRUE(ours) << ours.error().Message();
  auto want = platform::FromYaml<tolvik::config::Config>(kSection);
  ASSERT_TRUE(want) << want.error().Message();
  auto got = ToTolvikSection(*ours);
  EXPECT_FALSE(got.Deployment.Instance.empty());  // a fresh instance per start
  want->Deployment.Instance = got.Deployment.Instance;
  EXPECT_EQ(platform::ToYaml(got), platform::ToYaml(*want));
}

TEST(Tracing, OffRecordsNothingAndTheBlackListIsLowerCased) {
  auto section = platform::FromYaml<TolvikConfig>(
      "observability: {tracing: {black_list: {headers: [X-Secret, authorization]}}}");
  ASSERT_TRUE(section);
  auto tracing = NewTracing(*section);
  ASSERT_TRUE(tracing) << tracing.error().Message();
  EXPECT_EQ((*tracing)->HeaderBlackList, (std::set<std::string>{"x-secret", "authorization"}));
  auto [ctx, span] = (*tracing)->Tracer->Start(platform::Context::Background(), "GET /x");
  EXPECT_FALSE(span->IsRecording());
  span->End();
}

}  // namespace
}  // namespace ovmera::cmd
