// Publish/subscribe over the local server: npm ws as the subscribers, curl as the publisher.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_api.h"
#include "peer.h"
#include "sevrane/cryptox/base64.h"
#include "test_paths.h"

namespace ovmera::comm {
namespace {

using json = nlohmann::json;
using testing::Shell;

// The ws tool run in the background: subscribers connect, read and report once all are done.
class Subscribers {
 public:
  explicit Subscribers(json request)
      : thread_([this, request = std::move(request)] {
          const auto run = platform::http::testing::RunProgram(
              {"node", "--no-warnings", test_paths::Source("tests/npm/ws_tool.mjs")},
              request.dump(), 120000);
          out_ = run.out;
          status_ = run.status;
        }) {}
  ~Subscribers() {
    if (thread_.joinable()) thread_.join();
  }
  json Wait() {
    thread_.join();
    EXPECT_EQ(status_, 0) << out_;
    return json::parse(out_, nullptr, false);
  }

 private:
  std::string out_;
  int status_ = -1;
  std::thread thread_;
};

class PubsubTest : public testing::LocalAPITest {
 protected:
  void SetUp() override {
    LocalAPITest::SetUp();
    token_ = unitToken();
  }

  std::string wsURL(const std::string& topic) const {
    return "ws" + base_.substr(4) + "/api/pubsub/v1/" + topic;
  }
  json subscriber(const std::string& name, const std::string& topic) const {
    return {{"name", name}, {"url", wsURL(topic)}, {"headers", {{"Authorization", "Bearer " + token_}}}};
  }
  // How many log lines hold text.
  int logged(const std::string& text) const {
    const auto lines = f_.logger->lines();
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(text) != l.npos; }));
  }
  bool waitLogged(const std::string& text, int n) const {
    for (int i = 0; i < 500 && logged(text) < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return logged(text) >= n;
  }
  // curl POSTs the file's bytes to the topic; the status.
  std::string publish(const std::string& topic, const std::string& body, const std::string& auth = "") {
    const std::string file = f_.Write("body", body);
    return Shell("curl -s -o /dev/null -w '%{http_code}' -H 'Authorization: " +
                 (auth.empty() ? "Bearer " + token_ : auth) + "' --data-binary @" + file + " " + base_ +
                 "/api/pubsub/v1/" + topic)
        .out;
  }

  std::string token_;
};

std::vector<std::string> Decoded(const json& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(sevrane::cryptox::Base64Decode(m.get<std::string>()).value());
  return out;
}

TEST_F(PubsubTest, SubscribersOfATopicGetEveryLaterMessageOnceAsBinary) {
  EXPECT_EQ(publish("t", "nobody listens"), "200");  // lost

  json a = subscriber("a", "t"), b = subscriber("b", "t"), other = subscriber("other", "u");
  a["count"] = b["count"] = 3;
  other["count"] = 1;
  Subscribers subs(json{{"subscribers", {a, b, other}}});
  ASSERT_TRUE(waitLogged("INFO consuming t", 2));
  ASSERT_TRUE(waitLogged("INFO consuming u", 1));

  const std::string binary("\x00\xff\x80 binary\n", 11);
  EXPECT_EQ(publish("t", "first"), "200");
  EXPECT_EQ(publish("t", ""), "200");
  EXPECT_EQ(publish("t", binary), "200");
  EXPECT_EQ(publish("u", "only for u"), "200");

  const json got = subs.Wait();
  const std::vector<std::string> expected{"first", "", binary};
  for (const char* name : {"a", "b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Decoded(got[name]["messages"]), expected);
    EXPECT_TRUE(got[name]["binary"].get<bool>());
  }
  EXPECT_EQ(Decoded(got["other"]["messages"]), std::vector<std::string>{"only for u"});
  // The clients closed: the server answered each close frame with its own and ended the subscription.
  for (const char* name : {"a", "b", "other"}) EXPECT_EQ(got[name]["closeCode"], 1000) << name;
  EXPECT_TRUE(waitLogged("INFO done consuming", 3));
  EXPECT_EQ(logged("ERROR"), 0);
}

// A body is published whole up to the bound of bodies read whole; past it the answer is 413 and nothing is
// published.
TEST_F(PubsubTest, BodiesPastTheBoundAreRefused) {
  json sub = subscriber("s", "t");
  sub["count"] = 1;
  Subscribers subs(json{{"subscribers", {sub}}});
  ASSERT_TRUE(waitLogged("INFO consuming t", 1));
  EXPECT_EQ(publish("t", std::string((1 << 20) + 1, 'x')), "413");
  EXPECT_EQ(publish("t", "after"), "200");
  EXPECT_EQ(Decoded(subs.Wait()["s"]["messages"]), std::vector<std::string>{"after"});
  EXPECT_EQ(publish("t", std::string(1 << 20, 'y')), "200");
}

TEST_F(PubsubTest, RefusalsBeforeTheUpgrade) {
  const std::string upgrade =
      "-H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13' "
      "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' ";
  const std::string bearer = "-H 'Authorization: Bearer " + token_ + "' ";
  const std::string url = base_ + "/api/pubsub/v1/t";
  struct Case {
    std::string name;
    std::string args;
    std::string status;
  };
  const Case cases[] = {
      {"no credentials", upgrade, "401"},
      {"a bad token", upgrade + "-H 'Authorization: Bearer nope' ", "401"},
      {"no upgrade", bearer, "400"},
      {"another origin", upgrade + bearer + "-H 'Origin: http://elsewhere.test' ", "403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out =
        Shell("curl -s --max-time 5 -o " + f_.dir.string() + "/reply -w '%{http_code}' " + c.args + url);
    EXPECT_EQ(out.out, c.status);
    if (c.status == "400") {
      EXPECT_EQ(std::filesystem::file_size(f_.dir / "reply"), 0u);
    }
  }
  EXPECT_EQ(logged("consuming"), 0);
  EXPECT_EQ(publish("t", "x", "Bearer nope"), "401");
}

// A subscriber gone without a close frame is removed at once, not at a publication that may never come.
TEST_F(PubsubTest, SubscriberThatLeftIsRemovedAtOnce) {
  json gone = subscriber("gone", "t");
  gone["mode"] = "leave";
  Subscribers subs(json{{"subscribers", {gone}}});
  ASSERT_TRUE(waitLogged("INFO consuming t", 1));
  ASSERT_TRUE(subs.Wait()["gone"]["opened"].get<bool>());
  EXPECT_TRUE(waitLogged("INFO done consuming t", 1));
  EXPECT_EQ(publish("t", "x"), "200");
  EXPECT_EQ(logged("INFO done consuming t"), 1);
}

// A subscriber that stops reading falls its queue's 16 MiB behind (2,048 of these bodies, well before
// 10,000 messages) and is closed with 1013; the one that reads gets every message. The bodies are large
// enough that the socket buffers hold only a few thousand. The publications go in batches of 1,024, each
// once the reading subscriber has the one before, so that on a busy machine it never falls a queue behind.
TEST_F(PubsubTest, FullQueueClosesOnlyThatSubscriber) {
  constexpr int kMessages = 16000;
  constexpr int kBatch = 1024;
  const std::string resume = (f_.dir / "resume").string();
  const std::string progress = (f_.dir / "progress").string();
  json slow = subscriber("slow", "t"), fast = subscriber("fast", "t");
  slow["mode"] = "pause";
  slow["resumeFile"] = resume;
  slow["keep"] = fast["keep"] = false;
  fast["count"] = kMessages;
  fast["progressFile"] = progress;
  Subscribers subs(json{{"subscribers", {slow, fast}}, {"timeoutMs", 120000}});
  ASSERT_TRUE(waitLogged("INFO consuming t", 2));

  // One curl a batch sends its publications over one kept-alive connection.
  const std::string body(8192, 'm');
  const std::string bodyFile = f_.Write("body", body);
  const auto received = [&] {
    std::ifstream in(progress);
    int count = 0;
    return (in >> count) ? count : 0;
  };
  std::string codes;
  for (int first = 0; first < kMessages; first += kBatch) {
    const int n = std::min(kBatch, kMessages - first);
    {
      std::ofstream cfg(f_.dir / "curl.cfg");
      for (int i = 0; i < n; ++i) cfg << "url = \"" << base_ << "/api/pubsub/v1/t\"\noutput = \"/dev/null\"\n";
    }
    codes += Shell("curl -s -w '%{http_code}\\n' -H 'Authorization: Bearer " + token_ + "' --data-binary @" +
                   bodyFile + " -K " + (f_.dir / "curl.cfg").string())
                 .out;
    // The subscriber writes its count every 128 messages and at its last, so it comes to the batch's end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received() < first + n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(received(), first + n);
  }
  EXPECT_EQ(std::count(codes.begin(), codes.end(), '\n'), kMessages);
  EXPECT_EQ(codes.find_first_not_of("200\n"), std::string::npos);
  std::ofstream(resume) << "";

  const json got = subs.Wait();
  EXPECT_EQ(got["fast"]["count"], kMessages);
  EXPECT_EQ(sevrane::cryptox::Base64Decode(got["fast"]["last"].get<std::string>()).value(), body);
  EXPECT_EQ(got["slow"]["closeCode"], 1013);
  EXPECT_LT(got["slow"]["count"].get<int>(), kMessages - 2048 + 1);
  EXPECT_EQ(logged("error consuming t: subscriber queue is full"), 1);
  for (int i = 0; i < 20 && logged("INFO done consuming t") < 2; ++i) publish("t", "x");
  EXPECT_EQ(logged("INFO done consuming t"), 2);
}

// Subscriptions are counted per account: the clients one user registered share the user's places.
TEST_F(PubsubTest, OneAccountsClientsShareItsSubscriptions) {
  const std::vector<std::string> tokens = {clientToken("alice", "local_admin", "alice-1"),
                                           clientToken("alice", "local_admin", "alice-2")};
  const int port = std::stoi(base_.substr(base_.rfind(':') + 1));
  std::vector<int> fds;
  // The status line of a subscription asked for with token; its connection kept in fds.
  const auto subscribe = [&](const std::string& token) {
    const int fd = platform::http::testing::DialLoopback(port);
    if (fd < 0) return std::string();
    fds.push_back(fd);
    const std::string request =
        "GET /api/pubsub/v1/t HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer " +
        token + "\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[1024];
    while (got.find("\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got.substr(0, got.find("\r\n"));
  };
  for (int i = 0; i < 32; ++i) ASSERT_EQ(subscribe(tokens[0]), "HTTP/1.1 101 Switching Protocols") << i;
  EXPECT_EQ(subscribe(tokens[1]), "HTTP/1.1 429 Too Many Requests");
  // Another account still subscribes.
  EXPECT_EQ(subscribe(token_), "HTTP/1.1 101 Switching Protocols");
  for (const int fd : fds) ::close(fd);
}

}  // namespace
}  // namespace ovmera::comm
