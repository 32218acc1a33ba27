// A tunnel peer written apart from ours, in node over npm ws and @msgpack/msgpack, against a device on
// loopback: the handshake from either side, heartbeats, an HTTP request over a channel each way, and input
// the device refuses (a text message, an HTTP-stream body without the signature).
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ovmera/internal/comm/apn/device.h"
#include "ovmera/internal/comm/apn/testing/peering.h"
#include "peer.h"
#include "platform/http/client.h"
#include "platform/http/tests/test_server.h"
#include "test_paths.h"

namespace ovmera::comm::apn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace http = platform::http;
namespace peers = platform::http::testing;

// The reports of the device's nexus, as "<event> <peer>".
class Reports final : public Notifier {
 public:
  void DeviceJoined(const std::string& id, platform::Time, std::int64_t) override { add("joined " + id); }
  void DeviceAlive(const std::string& id, platform::Time, std::int64_t) override { add("alive " + id); }
  void DeviceLeft(const std::string& id, platform::Time, std::int64_t) override { add("left " + id); }
  std::size_t count(const std::string& event) {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
  }

 private:
  void add(std::string e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
  }
  std::mutex mu_;
  std::vector<std::string> events_;
};

class NodePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    dev_ =
        NewDevice({.id = "dev",
                   .notifier = reports_,
                   .logger = logger_,
                   .dialTimeout = 15s,
                   .check = [](const platform::Context&, std::string_view token,
                              std::string_view) -> platform::Result<void> {
                     if (token == "good") return {};
                     return platform::Fail(platform::Error::New("token refused"));
                   }})
            .value();
    setRetryPause(*dev_, 50ms);
    http::ServerConfig api;
    api.handler = [](http::ResponseWriter& w, http::Request& r) { (void)w.Write("dev " + r.url.path); };
    api_ = std::make_unique<http::testing::TestServer>(api, dev_->Listen());
    http::ServerConfig front;
    front.handler = dev_->HttpHandler();
    front_ = std::make_unique<http::testing::TestServer>(front);
  }
  void TearDown() override { dev_->Leave(); }

  json Run(json request) {
    request["id"] = "node";
    request["token"] = "good";
    const auto run = peers::RunProgram(
        {"node", "--no-warnings", test_paths::Source("tests/npm/apn_peer_tool.mjs")},
        request.dump(), 30000);
    EXPECT_EQ(run.status, 0) << run.out;
    const json out = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(out.is_discarded()) << run.out;
    return out;
  }
  // GET http://node<path> over a channel of the device, started before the peer runs.
  std::future<std::string> GetFromNode(const std::string& path) {
    return std::async(std::launch::async, [this, path] {
      Device* d = dev_.get();
      http::Client c(
          http::NewTransport({.dial = [d](const platform::Context& ctx, std::string_view n,
                                          std::string_view a) { return d->DialContext(ctx, n, a); }}),
          http::ClientOptions{.timeout = 20s});
      auto resp = c.Get(platform::Context::Background(), "http://node" + path);
      if (!resp) return "error: " + resp.error().Message();
      return platform::io::ReadAll(*resp->body).value_or("read failed");
    });
  }
  // Polls until done holds; the bound only keeps a lost report from hanging the run, it is no expectation
  // about speed: under load a peer's departure may take seconds to be reported.
  [[nodiscard]] static bool WaitFor(const std::function<bool()>& done) {
    return peers::WaitUntil(done, 60000, 10);
  }
  // The channel exchange of either mode: the peer's GET of "/hello", the device's GET of "/from-dev".
  void ExpectExchange(const json& out, std::future<std::string>& fromNode) {
    const std::string response = out.value("response", "");
    EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
    EXPECT_TRUE(response.ends_with("\r\n\r\ndev /hello")) << response;
    const std::string request = out.value("request", "");
    EXPECT_EQ(request.rfind("GET /from-dev HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_EQ(fromNode.get(), "node");
  }

  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
  std::shared_ptr<testing::RecordingLogger> logger_ = std::make_shared<testing::RecordingLogger>();
  std::unique_ptr<Device> dev_;
  std::unique_ptr<http::testing::TestServer> api_, front_;
};

TEST_F(NodePeer, ConnectsOverBothTransports) {
  std::size_t round = 0;
  for (const std::string scheme : {"ws", "http"}) {
    SCOPED_TRACE(scheme);
    ++round;
    auto fromNode = GetFromNode("/from-dev");
    const json out = Run({{"mode", "dial"}, {"url", scheme + "://" + front_->addr + "/.apn"}});
    EXPECT_EQ(out.value("hello", ""), "dev");
    EXPECT_EQ(out.value("encoding", ""), "msgpack");
    ExpectExchange(out, fromNode);
    // The peer's heartbeats reach the notifier; its stream ends before the next round connects.
    ASSERT_TRUE(WaitFor([&] { return reports_->count("left node") == round; }));
    EXPECT_EQ(reports_->count("joined node"), round);
    EXPECT_GE(reports_->count("alive node"), round);
    EXPECT_EQ(reports_->count("left node"), round);
  }
}

TEST_F(NodePeer, IsTheGatewayTheDeviceJoins) {
  const int port = peers::FreePort();
  ASSERT_TRUE(dev_->Join("apn://gw@ws(127.0.0.1:" + std::to_string(port) + ")/.apn",
                         [] { return platform::Result<std::string>("tok-1"); }));
  auto fromNode = GetFromNode("/from-dev");
  const json out = Run({{"mode", "serve"}, {"port", port}});
  const json& h = out["headers"];
  EXPECT_EQ(h.value("path", ""), "/.apn");
  EXPECT_EQ(h.value("hello", ""), "dev");
  EXPECT_EQ(h.value("encoding", ""), "msgpack");
  EXPECT_EQ(h.value("authorization", ""), "Bearer tok-1");
  EXPECT_TRUE(h["origin"].is_null());
  ExpectExchange(out, fromNode);
}

TEST_F(NodePeer, BadInputEndsTheTunnel) {
  const json text = Run({{"mode", "text"}, {"url", "ws://" + front_->addr + "/.apn"}});
  EXPECT_EQ(text.value("closed", false), true) << text.dump();
  ASSERT_TRUE(WaitFor([&] { return logger_->count("apn: bad message type") > 0; }));
  EXPECT_EQ(logger_->count("apn: server closed connection from node, error: apn: bad message type"), 1u);

  const json nosig = Run({{"mode", "nosig"}, {"url", "http://" + front_->addr + "/.apn"}});
  EXPECT_EQ(nosig.value("status", 0), 200) << nosig.dump();  // the reply head comes before the signature
  EXPECT_EQ(nosig.value("ended", false), true);
  ASSERT_TRUE(WaitFor([&] { return logger_->count("apn: bad signature") > 0; }));
  EXPECT_EQ(logger_->count("apn: server hello error: apn: bad signature"), 1u);
}

}  // namespace
}  // namespace ovmera::comm::apn
