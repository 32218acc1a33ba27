#include "tambrel/internal/unit/dsconn/client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/io.h"
#include "tambrel/internal/ds/model/model.h"
#include "tambrel/internal/oops/errors.h"
#include "tambrel/internal/unit/tests/agent.h"

namespace tambrel::unit::dsconn {
namespace {

namespace http = platform::http;
namespace dsm = ds::model;
using nlohmann::json;

class DsconnTest : public testing::Test {
 protected:
  void SetUp() override {
    agent.core.ServeUnit({"/login", "/ds"}, [this](http::ResponseWriter& w, http::Request& r) {
      w.Header().Set("Content-Type", "application/json");
      if (r.url.path == "/login") {
        seen = platform::io::ReadAll(*r.body).value_or("");
        w.WriteHeader(status);
        (void)w.Write(status == 200 ? std::string(R"({"id":"u-42","username":"alice"})") : refusal);
        return;
      }
      w.WriteHeader(status);
      (void)w.Write(registration);
    });
    ds = New(nullptr, agent.client).value();
  }

  unit::unittest::Agent agent;
  std::atomic<int> status{200};
  std::string seen;
  std::string refusal;
  std::string registration;
  std::shared_ptr<Client> ds;
  platform::Context ctx = platform::Context::Background();
};

TEST_F(DsconnTest, LoginByStatus) {
  ASSERT_EQ(ds->Login(ctx, "alice", "pa\"ss").value(), "u-42");
  EXPECT_EQ(json::parse(seen), (json{{"username", "alice"}, {"password", "pa\"ss"}}));
  const auto sent = agent.core.Requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.header.Get("Content-Type"), "application/json");
  EXPECT_TRUE(sent.header.Get("Authorization").starts_with("Bearer "));

  struct Case {
    int status;
    std::string body;  // the connector's refusal
    const platform::Error* is;
    std::string message;
  };
  // Names the directory does not know are refused as wrong passwords are; the connector's own failures
  // stay visible.
  const Case cases[] = {
      {422, "invalid credentials", &dsm::ErrConnectorInvalidCredentials, "morlent invalid credentials"},
      {404, "user not found", &dsm::ErrConnectorInvalidCredentials, "morlent invalid credentials"},
      {400, "DOMAIN\\x: unexpected username format", &dsm::ErrConnectorInvalidCredentials,
       "morlent invalid credentials"},
      {404, "directory service registration not found", nullptr, "login user with morlent StatusCode: 404"},
      {400, "no such host", nullptr, "login user with morlent StatusCode: 400"},
      {504, "timeout", &dsm::ErrConnectorTimeout, "morlent timeout"},
      {503, "", nullptr, "login user with morlent StatusCode: 503"},
  };
  for (const auto& c : cases) {
    status = c.status;
    refusal = c.body;
    auto err = ds->Login(ctx, "alice", "x").error();
    EXPECT_EQ(err.Message(), c.message) << c.status << " " << c.body;
    if (c.is) {
      EXPECT_TRUE(platform::Is(err, *c.is));
    }
  }
  EXPECT_TRUE(platform::Is(dsm::ErrConnectorInvalidCredentials, oops::ErrInvalidCredentials));
  EXPECT_TRUE(platform::Is(dsm::ErrConnectorTimeout, oops::ErrTimeout));
}

TEST_F(DsconnTest, CurrentRegistration) {
  registration = R"({"id":"r1","domain":"corp.test","controller":"dc1","directory_service":"samba","port":636,
                    "credentials_id":"c1","use_ssl":true,"timeout_sec":30})";
  auto reg = ds->CurrentRegistration(ctx).value();
  EXPECT_EQ(reg.ID, "r1");
  EXPECT_EQ(reg.FQDN, "corp.test");
  EXPECT_EQ(reg.Controller, "dc1");
  EXPECT_EQ(reg.Port, 636);
  EXPECT_EQ(reg.DS, dsm::DS::kSamba);
  EXPECT_EQ(reg.CredID, "c1");
  EXPECT_TRUE(reg.UseSSL);
  EXPECT_EQ(reg.Timeout, std::chrono::seconds(30));
  EXPECT_EQ(agent.core.Requests().back().path, "/ds/current");

  registration = R"({"directory_service":"Samba"})";
  EXPECT_EQ(ds->CurrentRegistration(ctx)->DS, dsm::DS::kUnspecified);
  registration = "{";
  EXPECT_FALSE(ds->CurrentRegistration(ctx));
  status = 404;
  EXPECT_EQ(ds->CurrentRegistration(ctx).error().Message(), "unexpected response status code 404");
}

TEST(DsKinds, Codes) {
  const std::pair<dsm::DS, std::string_view> kinds[] = {{dsm::DS::kUnspecified, "unspecified"},
                                                        {dsm::DS::kAD, "ad"},
                                                        {dsm::DS::kALDPro, "ald_pro"},
                                                        {dsm::DS::kFreeIPA, "free_ipa"},
                                                        {dsm::DS::kSamba, "samba"},
                                                        {static_cast<dsm::DS>(9), "unspecified"}};
  for (const auto& [kind, code] : kinds) {
    EXPECT_EQ(dsm::Code(kind), code);
    if (code != "unspecified") {
      EXPECT_EQ(dsm::KindOf(code), kind);
    }
  }
  EXPECT_EQ(dsm::KindOf("AD"), dsm::DS::kUnspecified);
}

TEST(Dsconn, AloneNothingIsSent) {
  EXPECT_EQ(New(nullptr, nullptr).error().Message(), "ovmera client empty");
  auto ds = New(nullptr, zarn::NewNopUnitClient()).value();
  const auto ctx = platform::Context::Background();
  EXPECT_EQ(ds->Login(ctx, "alice", "x").error().Message(), "morlent is unavailable");
  EXPECT_TRUE(platform::Is(ds->CurrentRegistration(ctx).error(), oops::ErrUnavailable));
}

}  // namespace
}  // namespace tambrel::unit::dsconn
