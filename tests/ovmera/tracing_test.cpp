// `ovmera run` with tracing on: the spans of requests to its local API, routed or not, reach an OTLP
// receiver on loopback, continue the caller's trace and leave black-listed headers out.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "peer.h"
#include "platform/file.h"
#include "platform/telemetry/otlp/tests/receiver.h"
#include "test_paths.h"

namespace {

namespace stdfs = std::filesystem;
namespace peers = platform::http::testing;
using namespace std::chrono_literals;

constexpr const char* kTraceID = "4bf92f3577b34da6a3ce929d0e0e4736";
constexpr const char* kParentID = "00f067aa0ba902b7";

std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct span {
  std::string traceID, parentID;
  std::map<std::string, std::string> attributes;  // string values only
  bool failed = false;
  std::string message;
};

// The spans that arrived, by name.
std::map<std::string, span> spans(const otlptest::Receiver& receiver) {
  std::map<std::string, span> out;
  for (const auto& request : receiver.Requests()) {
    if (request.path != "/v1/traces") continue;
    const auto traces = otlptest::Receiver::Traces(request);
    for (const auto& rs : traces.resource_spans()) {
      for (const auto& ss : rs.scope_spans()) {
        for (const auto& s : ss.spans()) {
          span& got = out[s.name()];
          got.traceID = hex(s.trace_id());
          got.parentID = hex(s.parent_span_id());
          for (const auto& kv : s.attributes()) got.attributes[kv.key()] = kv.value().string_value();
          got.failed = s.status().code() == opentelemetry::proto::trace::v1::Status::STATUS_CODE_ERROR;
          got.message = s.status().message();
        }
      }
    }
  }
  return out;
}

TEST(TracingRun, SpansOfLocalRequestsReachTheCollector) {
  otlptest::Receiver receiver;
  peers::TempDir dir;
  const stdfs::path home = dir.path() + "/home";
  for (const char* d : {"etc", "var/ovmera"}) stdfs::create_directories(home / d);
  stdfs::copy_file(test_paths::OvmeraBinary(), home / "ovmera");
  std::ofstream(home / "etc" / "ovmera.yaml")
      << "listen: {no-local: true}\napn: {disabled: true}\n"
         "tolvik:\n  service_name: ovmera\n  observability:\n    tracing:\n      enabled: true\n"
         "      use_http: true\n      http: {endpoint_url: \"http://"
      << receiver.HTTPEndpoint()
      << "\"}\n      processor: {batch: {timeout: 100ms}}\n      black_list: {headers: [X-Secret]}\n";
  peers::Service core((home / "ovmera").string(), {"run", "-listen-http", "127.0.0.1:0"},
                      {{"DIRLINK_FOLDER_ROOT", dir.path()}}, dir.path() + "/core.log");
  const auto info = home / "var" / "run" / "ovmera" / "ovmera.info";
  std::string url;
  for (int i = 0; i < 1500 && url.empty(); ++i) {
    const std::string text = platform::ReadFile(info).value_or("");
    const auto at = text.find("httpUrl: ");
    if (at != std::string::npos && text.find("pid: 0") == std::string::npos)
      url = text.substr(at + 9, text.find('\n', at) - at - 9);
    if (url.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(url.empty()) << core.Log();
  ASSERT_TRUE(core.WaitForLog("create tracing")) << core.Log();

  auto curl = [&](const std::string& path, std::vector<std::string> headers = {}) {
    std::vector<std::string> argv{"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}"};
    for (auto& h : headers) argv.insert(argv.end(), {"-H", h});
    argv.push_back(url + path);
    return peers::RunProgram(argv).out;
  };
  EXPECT_EQ(
      curl("/api/agent/v1/status", {std::string("traceparent: 00-") + kTraceID + "-" + kParentID + "-01",
                                    "X-Secret: hidden", "X-Visible: shown"}),
      "200");
  EXPECT_EQ(curl("/api/agent/v1/units/morlent"), "401");
  EXPECT_NE(curl("/api/nowhere"), "000");

  std::map<std::string, span> got;
  for (int i = 0; i < 100 && got.size() < 3; ++i) {
    got = spans(receiver);
    if (got.size() < 3) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(got.contains("GET /api/agent/v1/status")) << core.Log();
  auto& status = got["GET /api/agent/v1/status"];
  EXPECT_EQ(status.traceID, kTraceID);
  EXPECT_EQ(status.parentID, kParentID);
  EXPECT_EQ(status.attributes["http.request.header.x-visible"], R"(["shown"])");
  EXPECT_FALSE(status.attributes.contains("http.request.header.x-secret"));
  EXPECT_FALSE(status.failed);

  // Renamed after the route's template; failed with the status it answered.
  ASSERT_TRUE(got.contains("GET /api/agent/v1/units/{name}"));
  const auto& unit = got["GET /api/agent/v1/units/{name}"];
  EXPECT_TRUE(unit.failed);
  EXPECT_EQ(unit.message, "HTTP code is 401");
  EXPECT_NE(unit.traceID, kTraceID);

  // What no route takes goes to the routing proxy, traced all the same.
  EXPECT_TRUE(got.contains("GET /api/nowhere"));

  core.Signal(SIGTERM);
  EXPECT_EQ(core.Wait(12000), 0) << core.Log();
}

}  // namespace
