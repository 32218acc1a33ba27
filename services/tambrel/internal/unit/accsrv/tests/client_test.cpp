#include "tambrel/internal/unit/accsrv/client.h"

#include <gtest/gtest.h>

#include "platform/io.h"
#include "skelmar/skelmartest/discard.h"
#include "tambrel/internal/oops/errors.h"
#include "tambrel/internal/unit/tests/agent.h"

namespace tambrel::unit::accsrv {
namespace {

namespace http = platform::http;

TEST(RegisterIDP, ByStatus) {
  unit::unittest::Agent agent;
  std::atomic<int> status{200};
  agent.core.ServeCloud([&status](http::ResponseWriter& w, http::Request&) {
    w.WriteHeader(status);
    (void)w.Write(status == 200 ? "anything" : "no such route");
  });
  auto lines = std::make_shared<skelmar::skelmartest::Lines>();
  auto options = skelmar::DefaultOptions();
  options.Writer = lines;
  auto client = New(agent.client, skelmar::New(options)).value();
  const auto ctx = platform::Context::Background();

  ASSERT_TRUE(client->RegisterIDP(ctx, "https://idp.test"));
  const auto sent = agent.core.Requests().back();
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.path, "/bc/api/account_server/v2/identity-providers/registrations/tambrel");
  EXPECT_EQ(sent.body, R"({"address":"https://idp.test"})");
  EXPECT_EQ(sent.header.Get("Content-Type"), "application/json");

  status = 404;
  EXPECT_EQ(client->RegisterIDP(ctx, "https://idp.test").error().Message(), "register IDP failed");
  const std::string log = lines->Text();
  EXPECT_NE(log.find("register IDP request failed"), std::string::npos) << log;
  EXPECT_NE(log.find("404"), std::string::npos) << log;
  EXPECT_NE(log.find("no such route"), std::string::npos) << log;
}

TEST(RegisterIDP, AloneOrWithoutClient) {
  EXPECT_TRUE(platform::Is(New(nullptr, nullptr).error(), oops::ErrNotInitialized));
  EXPECT_EQ(New(nullptr, nullptr).error().Message(), "ovmera client not initialized");
  auto client = New(zarn::NewNopUnitClient(), nullptr).value();
  EXPECT_EQ(client->RegisterIDP(platform::Context::Background(), "x").error().Message(),
            "accsrv is unavailable");
}

}  // namespace
}  // namespace tambrel::unit::accsrv
