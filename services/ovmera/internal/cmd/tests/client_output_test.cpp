// What the client commands print from the records they got: the unit table with every status letter, and
// the JSON of a metrics exposition where labelled summaries and histograms gather their samples.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ovmera/internal/cmd/detail/client.h"

namespace ovmera::cmd {
namespace {

std::string printed(const std::function<void()>& fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

Unit managed(std::string name, std::string state, bool disabled = false, bool standby = false) {
  return Unit{.name = std::move(name),
              .disabled = disabled,
              .state = UnitState(std::move(state)),
              .standby = standby};
}

TEST(UnitTable, StatusLettersColumnsAndOrder) {
  std::vector<Unit> units{
      managed("zeta", "running", false, true),
      Unit{.name = "ext", .external = true, .state = UnitState("ready"), .location = "http://10.0.0.1:8080"},
      managed("alpha", "stopped", true),
      managed("mid", "failed"),
      managed("Upper", "starting"),
      managed("ready", "ready", true, true),
  };
  units[0].pid = 123456;
  EXPECT_EQ(printed([&] { printTable(units); }),
            "NAME  STAT PID    LOCATION            \n"
            "Upper +?r                             \n"
            "alpha -Tr                             \n"
            "mid   +Fr                             \n"
            "ready -Rs                             \n"
            "zeta  +Ss  123456                     \n"
            "ext   X           http://10.0.0.1:8080\n"
            "\n");
  EXPECT_EQ(printed([] { printTable({}); }), "NAME STAT PID LOCATION\n\n");
}

TEST(MetricsJSON, SamplesGatheredByLabelSet) {
  const std::string text =
      "# HELP lat Latency.\n# TYPE lat histogram\n"
      "lat_bucket{code=\"200\",le=\"0.5\"} 1 1700000000000\nlat_bucket{code=\"200\",le=\"+Inf\"} 2\n"
      "lat_bucket{code=\"500\",le=\"+Inf\"} 7\nlat_sum{code=\"200\"} 0.75\nlat_count{code=\"200\"} 2\n"
      "lat_count{code=\"500\"} 7\n# TYPE q summary\nq{quantile=\"0.50\",op=\"get\"} 3e-1\nq_sum{op=\"get\"} "
      "9\n"
      "# TYPE c counter\nc{b=\"2\",a=\"1\"} 1e21 5\n# TYPE idle gauge\n";
  auto out = formatToJSON(text);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(nlohmann::json::parse(*out), nlohmann::json::parse(R"([
    {"name": "lat", "help": "Latency.", "type": "HISTOGRAM", "metrics": [
      {"labels": {"code": "200"}, "timestamp_ms": "1700000000000", "buckets": {"0.5": "1", "+Inf": "2"},
       "count": "2", "sum": "0.75"},
      {"labels": {"code": "500"}, "buckets": {"+Inf": "7"}, "count": "7", "sum": "0"}]},
    {"name": "q", "help": "", "type": "SUMMARY", "metrics": [
      {"labels": {"op": "get"}, "quantiles": {"0.5": "0.3"}, "count": "0", "sum": "9"}]},
    {"name": "c", "help": "", "type": "COUNTER", "metrics": [
      {"labels": {"a": "1", "b": "2"}, "timestamp_ms": "5", "value": "1e+21"}]},
    {"name": "idle", "help": "", "type": "GAUGE", "metrics": []}])"));
  EXPECT_TRUE(out->starts_with("[\n  {\n    \"name\": \"lat\",\n"));

  auto bad = formatToJSON("x{a=\"1\" 1\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "text format parsing error in line 1: expected ',' or '}' after a label value");
}

}  // namespace
}  // namespace ovmera::cmd
