/*
 * Checks the reply parsers and address rules as plain functions, then runs whole descriptors
 * against an in-process FakeTree. Each descriptor has its own worker, so a test steers the server
 * through its knobs and learns what the worker did from three places: the results of its calls,
 * the lines in Log, and the messages and handshakes the server recorded. Conditions that depend on
 * the worker are polled with Eventually before the next step relies on them. Request identifiers
 * count up from 1 per descriptor, and several expectations depend on that.
 */
#include "sevrane/tenants/tenants.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "sevrane/tenants/tests/fake_tree.h"

namespace sevrane::tenants {
namespace {

using namespace std::chrono_literals;
using testing::FakeTree;

// The log lines of a descriptor, kept alive by its log operations.
struct Log {
  // Guards lines, since log operations may add to it while a test is polling.
  std::mutex mu;
  std::vector<std::string> lines;
  void Add(const std::string& level, const std::string& m) {
    std::lock_guard lock(mu);
    lines.push_back(level + " " + m);
  }
  // Matches the whole line with its level in front, so a changed address or identifier in the
  // message counts as absent.
  bool Has(const std::string& line) {
    std::lock_guard lock(mu);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// Counts only IncWithFields, the one call through which the tests expect a reconnection to show;
// the other operations do nothing.
class CountingGauge final : public metrics::Gauge {
 public:
  metrics::ValueChild WithLabelValues(const metrics::LabelValues&) override { return {}; }
  void AddWithFields(double, const metrics::LabelValues&) override {}
  void DecWithFields(const metrics::LabelValues&) override {}
  void IncWithFields(const metrics::LabelValues&) override { ++incs; }
  void SetWithFields(double, const metrics::LabelValues&) override {}
  void SubWithFields(double, const metrics::LabelValues&) override {}
  std::atomic<int> incs{0};
};

class FixedProvider final : public idp_token::Provider {
 public:
  platform::Result<idp_token::Token> GetToken(const platform::Context&,
                                              const std::vector<std::string>&) override {
    ++calls;
    return idp_token::Token{.Data = "jwt-1",
                            .Expires = std::chrono::system_clock::now() + std::chrono::hours(1)};
  }
  std::atomic<int> calls{0};
};

// Each log operation holds its own share of the log, so a worker that still logs after the test
// body has ended finds it alive. With 300 ms as the request timeout, an unanswered call ends
// within 600 ms.
RemoteDescriptorConfig Config(const std::string& address, const std::shared_ptr<Log>& log) {
  return RemoteDescriptorConfig{.Address = address,
                                .LogDebugf = [log](const std::string& m) { log->Add("DEBUG", m); },
                                .LogInfof = [log](const std::string& m) { log->Add("INFO", m); },
                                .LogErrorf = [log](const std::string& m) { log->Add("ERROR", m); },
                                .RequestTimeout = 300ms,
                                .ReconnectDelay = 50ms};
}

template <class F>
bool Eventually(F f, std::chrono::milliseconds within = 3000ms) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return f();
}

TEST(TenantsProtocol, RepliesAndAddresses) {
  EXPECT_EQ(ParseNameReply(" /partner:Acme Corp/").value(),
            (Description{.Name = "Acme Corp", .Kind = "partner"}));
  // In turn: no slash after the space, no colon after the kind, and no closing slash.
  for (const char* bad : {" partner:x", " /partner", " /partner:"}) {
    EXPECT_EQ(ParseNameReply(bad).error().Message(), "tenants: protocol: malformed name reply") << bad;
  }
  // Entries are closed by a slash, so the unclosed "trailing" is dropped, not reported.
  EXPECT_EQ(ParseListReply(" /p:1/c:22/trailing", "parents").value(),
            (std::vector<Description>{{.ID = "1", .Kind = "p"}, {.ID = "22", .Kind = "c"}}));
  EXPECT_TRUE(ParseListReply(" /", "children").value().empty());
  EXPECT_TRUE(ParseListReply(" ", "children").value().empty());
  // One closed entry without a colon fails the whole reply; the valid p:1 before it is not
  // returned.
  EXPECT_EQ(ParseListReply(" /p:1/nocolon/", "parents").error().Message(),
            "tenants: protocol: malformed parents reply");

  EXPECT_EQ(WebSocketAddress("wss://t.test/ws"), "wss://t.test/ws");
  EXPECT_EQ(WebSocketAddress("https://t.test/ws"), "wss://t.test/ws");
  EXPECT_EQ(WebSocketAddress("http://t.test/ws"), "ws://t.test/ws");
  // The colon before the port is not mistaken for a scheme.
  EXPECT_EQ(WebSocketAddress("t.test:80/ws"), "ws://t.test:80/ws");
}

TEST(TenantsDescriptor, RefusedSettings) {
  auto log = std::make_shared<Log>();
  struct Case {
    std::function<void(RemoteDescriptorConfig&)> change;
    std::string error;
  };
  const Case cases[] = {
      {[](auto& c) { c.LogInfof = nullptr; }, "tenants: remote: nil info log function"},
      {[](auto& c) { c.BarriersMode = 3; }, "tenants: remote: invalid barrier mode 3 specified"},
      {[](auto& c) { c.LogErrorf = nullptr; }, "tenants: remote: nil error log func"},
      {[](auto& c) { c.Address = "wss://t.test/ws"; },
       "tenants: remote: only websocket connectivity is supported, wss://t.test/ws"},
      {[](auto& c) { c.Address = "ws:/"; },
       "tenants: remote: only websocket connectivity is supported, ws:/"},
  };
  for (const auto& c : cases) {
    // A fresh configuration for each case, so exactly one setting is wrong at a time.
    auto config = Config("ws://t.test/ws", log);
    c.change(config);
    auto d = NewRemoteDescriptor(config);
    ASSERT_FALSE(d) << c.error;
    EXPECT_EQ(d.error().Message(), c.error);
  }
}

TEST(TenantsDescriptor, ManyTasksShareOneConnection) {
  FakeTree tree;
  // The second parent carries the tenant's number, 103 for tenant 3, so a reply handed to the
  // wrong caller is noticed.
  for (int i = 0; i < 8; ++i)
    tree.SetReply("pab", std::to_string(i), " /root:0/partner:" + std::to_string(100 + i) + "/");
  tree.SetReply("nam", "5", " /customer:Five Ltd/");
  tree.SetReply("deb", "5", " /unit:51/unit:52/");
  tree.SetReply("chi", "5", " /unit:51/");
  auto log = std::make_shared<Log>();
  auto provider = std::make_shared<FixedProvider>();
  auto config = Config(tree.Address(), log);
  config.JwtProvider = provider;
  // Mode 1 makes Parents send "pab" and Children send "deb". Any other command would get the
  // server's default " /", an empty list, and fail the size checks.
  config.BarriersMode = 1;
  // The resolver gives an address without a scheme: "ws://" goes in front.
  config.AddressResolver = [&tree](std::string_view) -> platform::Result<std::string> {
    return tree.HostPort() + "/tenants";
  };
  auto d = NewRemoteDescriptor(config).value();
  std::vector<std::thread> tasks;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 16; ++t) {
    tasks.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Tasks start at different tenants, and tasks eight apart, such as 0 and 8, ask for the
        // same one, so equal requests can overlap too.
        const int tenant = (t + i) % 8;
        auto parents = d->Parents(std::to_string(tenant));
        if (!parents || parents->size() != 2 || (*parents)[1].ID != std::to_string(100 + tenant)) ++wrong;
      }
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(d->Self("5").value(), (Description{.Name = "Five Ltd", .Kind = "customer"}));
  EXPECT_EQ(d->Children("5").value().size(), 2u);
  EXPECT_EQ(d->DirectChildren("5").value().size(), 1u);
  EXPECT_EQ(tree.connections, 1);
  EXPECT_TRUE(d->IsReady());
  // One handshake carries the token as it is, with no scheme word before it.
  EXPECT_EQ(tree.Authorizations(), (std::vector<std::string>{"jwt-1"}));
  EXPECT_EQ(provider->calls, 1);
  EXPECT_TRUE(log->Has("INFO tenants: worker: connected to server @ ws://" + tree.HostPort() + "/tenants (" +
                       tree.Address() + ")"));
}

TEST(TenantsDescriptor, RequestsMadeWhileDisconnectedGoOutInOrder) {
  FakeTree tree;
  tree.refuse = true;
  tree.SetReply("par", "a", " /p:1/");
  auto log = std::make_shared<Log>();
  auto gauge = std::make_shared<CountingGauge>();
  auto config = Config(tree.Address(), log);
  // Long enough for the first request to outlast both sleeps and the reconnection that follows.
  config.RequestTimeout = 2s;
  config.ReconnectGauge = gauge;
  auto d = NewRemoteDescriptor(config).value();
  ASSERT_TRUE(Eventually([&] { return gauge->incs > 0; }));
  EXPECT_FALSE(d->IsReady());
  auto first = std::async(std::launch::async, [&] { return d->Parents("a"); });
  ASSERT_TRUE(Eventually([&] {
    return log->Has("INFO tenants: worker: connecting to server @ " + tree.Address() + " (" + tree.Address() +
                    ")");
  }));
  std::this_thread::sleep_for(100ms);  // the first is pending by now
  auto second = std::async(std::launch::async, [&] { return d->Self("a"); });
  // Gives the second request time to queue behind the first before the server starts accepting;
  // the identifiers 1 and 2 below depend on this order.
  std::this_thread::sleep_for(100ms);
  tree.refuse = false;
  EXPECT_EQ(first.get().value().size(), 1u);
  EXPECT_FALSE(second.get());  // " /" is no name reply
  ASSERT_EQ(tree.Received().size(), 2u);
  EXPECT_EQ(tree.Received()[0], "1 par a");
  EXPECT_EQ(tree.Received()[1], "2 nam a");
  EXPECT_TRUE(d->IsReady());
}

TEST(TenantsDescriptor, TimeOutsBeforeAndAfterSendingAndLateReplies) {
  FakeTree tree;
  auto log = std::make_shared<Log>();
  auto d = NewRemoteDescriptor(Config(tree.Address(), log)).value();
  // Without a connection the request could end with the other message, the one for requests never
  // sent.
  ASSERT_TRUE(Eventually([&] { return d->IsReady(); }));

  tree.silent = true;
  auto start = std::chrono::steady_clock::now();
  auto r = d->Parents("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "tenants: worker: request timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // within two request timeouts

  tree.silent = false;
  // Longer than two request timeouts, 600 ms, so the caller has always given up before the reply
  // arrives.
  tree.delay_ms = 700;
  r = d->Parents("y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "tenants: worker: request timed out");
  // The silent request took identifier 1 and was never answered, so the late reply carries 2.
  ASSERT_TRUE(
      Eventually([&] { return log->Has("ERROR tenants: worker: got reply to timed out request, id 2"); }));
  tree.delay_ms = 0;

  FakeTree down;
  down.refuse = true;
  auto d2 = NewRemoteDescriptor(Config(down.Address(), log)).value();
  r = d2->Parents("z");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "tenants: worker: request timed out before it was sent");
}

TEST(TenantsDescriptor, ABrokenConnectionFailsItsWaitersAndMalformedRepliesAreSkipped) {
  FakeTree tree;
  tree.SetReply("par", "ok", " /p:1/");
  auto log = std::make_shared<Log>();
  auto config = Config(tree.Address(), log);
  // Keeps the time-out far away, so the waiter below fails because of the dropped connection.
  config.RequestTimeout = 3s;
  auto d = NewRemoteDescriptor(config).value();
  ASSERT_TRUE(Eventually([&] { return d->IsReady(); }));

  // The log quotes the first 32 bytes, which end at "longer", and then adds "...".
  tree.SendRaw("garbage-without-space-and-longer-than-thirty-two-bytes");
  // Has the space the first message lacks, so it gets as far as the identifier and fails there.
  tree.SendRaw("x1 /p:1/");
  ASSERT_TRUE(Eventually([&] {
    return log->Has(
               "ERROR tenants: worker: bad reply, malformed message: garbage-without-space-and-longer...") &&
           log->Has(
               "ERROR tenants: worker: bad reply, invalid request id, error: strconv.ParseUint: parsing "
               "\"x1\": invalid syntax");
  }));
  EXPECT_EQ(d->Parents("ok").value().size(), 1u);

  tree.silent = true;
  auto waiting = std::async(std::launch::async, [&] { return d->Parents("ok"); });
  // The earlier answered request is the first of the two; the second shows that the waiting one
  // has reached the server before the drop.
  ASSERT_TRUE(Eventually([&] { return tree.Received().size() == 2; }));
  tree.DropConnections();
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "server closed the connection");
  tree.silent = false;
  // Exactly two also shows that the malformed messages did not cost a connection.
  ASSERT_TRUE(Eventually([&] { return tree.connections == 2; }));
  EXPECT_EQ(d->Parents("ok").value().size(), 1u);
}

}  // namespace
}  // namespace sevrane::tenants
