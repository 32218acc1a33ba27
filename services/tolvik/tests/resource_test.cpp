/*
 * Checks how a configuration section turns into telemetry resource attributes. ResourceAttributes
 * is tested for the order and presence of its keys, and newResource for how it merges those with
 * the OTEL_* environment variables. On a clash the section wins, and a malformed environment entry
 * goes to the error handler without costing the valid ones.
 */
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/telemetry/error_handler.h"
#include "platform/yaml.h"
#include "tolvik/resource.h"

namespace tolvik {
namespace {

using namespace platform::telemetry;

class ResourceTest : public ::testing::Test {
 protected:
  // setenv changes the whole process, so a value left set would be merged into the resource of the
  // next test run in it.
  void TearDown() override {
    unsetenv("OTEL_RESOURCE_ATTRIBUTES");
    unsetenv("OTEL_SERVICE_NAME");
  }
};

std::vector<std::string> Keys(const std::vector<KeyValue>& attrs) {
  std::vector<std::string> out;
  for (const auto& kv : attrs) out.push_back(kv.key);
  return out;
}

TEST_F(ResourceTest, AttributesInOrderAndOnlyWhenSet) {
  auto section = platform::FromYaml<config::Config>(R"(
service_name: quorvane
host: {arch: amd64, image_id: img-1, image_name: windows, name: dc1, ip: [10.0.0.1], mac: []}
os: {type: windows, version: "10.0"}
deployment: {environment: production, instance: inst-1}
)");
  ASSERT_TRUE(section.has_value()) << section.error().Message();
  const auto attrs = ResourceAttributes(*section);
  // The empty mac list yields no key and neither does the unset stand, while service.version is
  // listed although the section gives none; its value is the empty string.
  EXPECT_THAT(Keys(attrs), ::testing::ElementsAre("service.name", "service.version", "telemetry.sdk.name",
                                                  "telemetry.sdk.language", "telemetry.sdk.version", "host.arch",
                                                  "host.image.id", "host.image.name", "host.name", "host.ip", "os.type",
                                                  "os.version", "deployment.environment", "service.instance.id"));
  const Resource r = newResource(*section);
  const AttributeSet& set = r.Attributes();
  EXPECT_EQ(*set.Find("service.version"), Value(""));
  EXPECT_EQ(*set.Find("host.image.id"), Value("img-1"));
  EXPECT_EQ(*set.Find("host.image.name"), Value("windows"));
  EXPECT_EQ(*set.Find("host.ip"), Value(std::vector<std::string>{"10.0.0.1"}));
  EXPECT_EQ(*set.Find("telemetry.sdk.language"), Value("cpp"));
  EXPECT_EQ(*set.Find("service.instance.id"), Value("inst-1"));
  EXPECT_EQ(r.SchemaURL(), "https://opentelemetry.io/schemas/1.24.0");
}

TEST_F(ResourceTest, MergedOverTheEnvironmentWithTheSectionWinning) {
  setenv("OTEL_SERVICE_NAME", "from-env", 1);
  setenv("OTEL_RESOURCE_ATTRIBUTES", "host.name=env-host,team=directory,deployment.stand=env-stand", 1);
  config::Config section;  // no service_name: the empty name still wins
  // Stand is set on both sides, so "blue" must replace "env-stand"; host.name is unset here, so
  // "env-host" survives.
  section.Deployment.Stand = "blue";
  const Resource r = newResource(section);
  EXPECT_EQ(*r.Attributes().Find("service.name"), Value(""));
  EXPECT_EQ(*r.Attributes().Find("host.name"), Value("env-host"));
  EXPECT_EQ(*r.Attributes().Find("team"), Value("directory"));
  EXPECT_EQ(*r.Attributes().Find("deployment.stand"), Value("blue"));
  EXPECT_EQ(r.Attributes().Find("service.instance.id"), nullptr);
}

TEST_F(ResourceTest, BadEnvironmentEntriesAreReportedAndTheRestIsUsed) {
  std::vector<std::string> reported;
  SetErrorHandler([&](const platform::Error& e) { reported.push_back(e.Message()); });
  setenv("OTEL_RESOURCE_ATTRIBUTES", "novalue,team=directory", 1);
  const Resource r = newResource(config::Config{});
  // The handler holds a reference to the local vector, so it is removed before that vector goes
  // out of scope.
  SetErrorHandler(nullptr);
  EXPECT_EQ(*r.Attributes().Find("team"), Value("directory"));
  // One report for two entries: "novalue" has no equals sign and is dropped, while team=directory
  // is kept.
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_THAT(reported[0], ::testing::HasSubstr("novalue"));
}

}  // namespace
}  // namespace tolvik
