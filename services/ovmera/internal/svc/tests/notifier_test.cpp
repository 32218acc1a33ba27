#include "ovmera/internal/svc/notifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/log/logtest/recording.h"
#include "platform/file.h"

namespace ovmera::svc {
namespace {

struct fakeProxy final : RoutingProxy {
  std::vector<std::string> calls;
  std::optional<platform::Error> fail;
  log::staging::AuthFunc token;
  Result<void> result(std::string call) {
    calls.push_back(std::move(call));
    if (fail) return platform::Fail(*fail);
    return {};
  }
  Result<void> Registered(const platform::Context&, const reg::Data& data, TokenFunc t, bool roles,
                          std::function<void()>) override {
    token = std::move(t);
    return result("registered " + data.ID + (roles ? " roles" : ""));
  }
  Result<void> Unregistered(const platform::Context&) override { return result("unregistered"); }
  Result<void> Added(const dto::Unit& unit) override { return result("added " + unit.UnitKey.Name); }
  Result<void> Deleted(const dto::UnitKey& key) override { return result("deleted " + key.Name); }
  Result<void> Online(const dto::UnitKey& key, std::string_view location) override {
    return result("online " + key.Name + " " + std::string(location));
  }
  Result<void> Offline(const dto::UnitKey& key) override { return result("offline " + key.Name); }
};

struct fakeUnits final : UnitRequests {
  std::vector<std::string> calls;
  void OnRequestCallback(const platform::Context&, const dto::UnitKey& key) override {
    calls.push_back("request " + key.Name);
  }
  void NotifyUnitsNetworkAvailable(const platform::Context&) override { calls.push_back("network"); }
};

struct fakeIdp final : idp::ClientIdpAPI {
  std::optional<platform::Error> fail;
  Result<idp::AccessToken> GetLocalAccessToken(const platform::Context&, const idp::Claims*) override {
    return platform::Failf("unused");
  }
  Result<idp::AccessToken> GetUpstreamAccessToken(const platform::Context&,
                                                  const idp::Claims* claims) override {
    if (fail) return platform::Fail(*fail);
    return idp::AccessToken{claims == nullptr ? "upstream" : "claims", {}};
  }
  void InvalidateUpstreamTokenProviderCache(const platform::Context&) override {}
  Result<std::string> IssueAgentToken(const platform::Context&) override { return "agent"; }
  Result<void> RegisterUpstream(const platform::Context&, const idp::TrustedIssuer&,
                                std::shared_ptr<sevrane::idp_token::Provider>, std::string_view,
                                bool) override {
    return {};
  }
  void UnregisterUpstream(const platform::Context&) override {}
};

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("notifier-" + std::to_string(::getpid()));
    fs::Init();
    ASSERT_TRUE(fs::SetHome(home_.string()));
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  Notifier make(std::shared_ptr<log::staging::Stager> stager) {
    return Notifier(idp_, units_, proxy_, std::move(stager), log::logtest::recordingLogger::make());
  }
  std::filesystem::path home_;
  std::shared_ptr<fakeIdp> idp_ = std::make_shared<fakeIdp>();
  std::shared_ptr<fakeUnits> units_ = std::make_shared<fakeUnits>();
  std::shared_ptr<fakeProxy> proxy_ = std::make_shared<fakeProxy>();
};

reg::Data registration() {
  reg::Data data;
  data.ID = "agent-1";
  data.Registration.Server = "https://mgmt.example";
  return data;
}

TEST_F(NotifierTest, EventsReachTheProxyAndTheUnitsUnchanged) {
  auto n = make(nullptr);
  ASSERT_TRUE(n.Registered(platform::Context::Background(), registration(), true, [] {}));
  ASSERT_TRUE(n.Added(dto::Unit{.UnitKey = {"morlent", false}}));
  ASSERT_TRUE(n.Online({"morlent", false}, "http://127.0.0.1:1"));
  ASSERT_TRUE(n.Offline({"morlent", false}));
  ASSERT_TRUE(n.Deleted({"morlent", false}));
  ASSERT_TRUE(n.Unregistered(platform::Context::Background()));
  EXPECT_EQ(proxy_->calls, (std::vector<std::string>{"registered agent-1 roles", "added morlent",
                                                     "online morlent http://127.0.0.1:1", "offline morlent",
                                                     "deleted morlent", "unregistered"}));
  n.OnRequestCallback(platform::Context::Background(), {"morlent", false});
  n.OnNetworkAvailable(platform::Context::Background());
  EXPECT_EQ(units_->calls, (std::vector<std::string>{"request morlent", "network"}));

  ASSERT_TRUE(proxy_->token);
  EXPECT_EQ(*proxy_->token(), "upstream");
  idp_->fail = platform::Error::New("getting upstream token: no provider");
  EXPECT_EQ(proxy_->token().error().Message(), "getting upstream token: no provider");

  proxy_->fail = platform::Error::New("no route");
  EXPECT_EQ(n.Added(dto::Unit{.UnitKey = {"x", false}}).error().Message(), "no route");
  EXPECT_EQ(n.Registered(platform::Context::Background(), registration(), false, [] {}).error().Message(),
            "notify registered: proxy: no route");
  EXPECT_EQ(n.Unregistered(platform::Context::Background()).error().Message(),
            "notify unregistered: proxy: no route");
}

TEST_F(NotifierTest, TheStagerStartsBeforeTheProxyLearnsOfTheRegistration) {
  auto stager = std::make_shared<log::staging::Stager>();
  auto n = make(stager);
  ASSERT_TRUE(n.Registered(platform::Context::Background(), registration(), false, [] {}));
  ASSERT_TRUE(n.Unregistered(platform::Context::Background()));
  EXPECT_EQ(proxy_->calls, (std::vector<std::string>{"registered agent-1", "unregistered"}));

  // Persistent buffers under a data folder that is a file cannot be prepared.
  ASSERT_TRUE(platform::MakeFolders(home_, 0700));
  ASSERT_TRUE(platform::WriteNewFile(home_ / "var", "", std::filesystem::perms::owner_all));
  auto failing = std::make_shared<log::staging::Stager>();
  failing->Persistent = true;
  auto f = make(failing);
  auto r = f.Registered(platform::Context::Background(), registration(), false, [] {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("notify registered: start staging log record: "))
      << r.error().Message();
  EXPECT_EQ(proxy_->calls.size(), 2u);
}

}  // namespace
}  // namespace ovmera::svc
