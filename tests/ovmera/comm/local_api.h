// The local API server as the agent core runs it, on loopback and its local socket: the real identity
// provider behind the route table, the websocket routes and a publish/subscribe broker; the units and
// settings services are whatever the test sets before SetUp. unitToken() is a bearer token of the unit
// "morlent", the one managed unit the provider knows.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "idp_config.h"
#include "ovmera/internal/comm/routes.h"
#include "ovmera/internal/comm/tests/server_fixture.h"
#include "ovmera/internal/comm/wsapi.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/pubsub/pubsub.h"
#include "ovmera/internal/storage/storage.h"
#include "ovmera/internal/units/tests/layout_fixture.h"
#include "platform/http/client.h"

namespace ovmera::comm::testing {

class LocalAPITest : public units::testing::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    idp_ = PLATFORM_TRY_OR_FAIL(
        idp::NewManager(TestIdpConfig(f_.logger, [](std::string_view name) { return name == "morlent"; })));
    server_ = PLATFORM_TRY_OR_FAIL(NewHTTPServer(f_.Config()));
    SetupRestAPI(*server_, units_, settings_, idp_, broker_, middleware_);
    SetupWebsocketAPI(*server_, units_, settings_, idp_, broker_);
    ASSERT_TRUE(server_->Bind());
    ASSERT_TRUE(server_->ServeAsync());
    base_ = server_->Location();
  }
  void TearDown() override {
    // Bounded: a subscription whose client has gone ends only at its next write, or when the server closes.
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), std::chrono::seconds(5));
    server_->Shutdown(ctx);
    cancel();
    server_.reset();
    idp_->Shutdown();
    LayoutTest::TearDown();
  }

  std::string unitToken() { return clientToken("morlent", "local_unit", "morlent"); }
  // A bearer token of the client id that subject, holding role, registered.
  std::string clientToken(const std::string& subject, const std::string& role, const std::string& id) {
    sevrane::idp_token::Claims caller;
    caller.Subject = subject;
    sevrane::idp_token::AccessPolicy policy;
    policy.Role = role;
    caller.Scope = {policy};
    const auto ctx = platform::Context::Background();
    const auto client = PLATFORM_TRY_OR_FAIL(idp_->RegisterLocalClient(ctx, caller, id));
    return PLATFORM_TRY_OR_FAIL(idp_->IssueToken(ctx, client.client_id, client.client_secret, {}))
        .access_token;
  }

  ServerFixture f_;
  std::shared_ptr<UnitsAPI> units_;
  std::shared_ptr<SettingsAPI> settings_;
  // In the tracing middleware's place, when set.
  platform::http::Middleware middleware_;
  std::shared_ptr<pubsub::Broker> broker_ = std::make_shared<pubsub::Broker>();
  std::shared_ptr<idp::Manager> idp_;
  std::unique_ptr<HTTPServer> server_;
  std::string base_;
};

}  // namespace ovmera::comm::testing
