#include "ovmera/internal/units/requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/units/tests/http_peers.h"
#include "platform/io.h"

namespace ovmera::units {
namespace {

using platform::Context;
using platform::Result;
using testing::bearerForwarder;
using testing::stubUnit;

std::string codeOf(const platform::Error& err) {
  const auto* d = errors::FindDomainError(err);
  return d == nullptr ? "" : d->model().Code;
}

struct requestCase {
  std::string name;
  int status;
  std::string reply;
  std::function<Result<void>(Forwarder&, const std::string& url)> call;
  std::string method;
  std::string sentBody;
  std::string error;  // empty: success; else a part of the error's text
  std::string code;   // the domain code of the failure, when it has one
};

TEST(UnitRequests, EachExchangeSendsItsBodyAndAcceptsOnlyItsStatuses) {
  auto configs = [](Forwarder& f, const std::string& url) {
    return sendConfigurationNotification(
        Context::Background(), f, url,
        std::vector<UnitConfiguration>{{"a.yml", api::Bytes{"hi"}}, {"b", {}}});
  };
  auto standby = [](bool mode) {
    return [mode](Forwarder& f, const std::string& url) {
      return sendUnitStandbyRequest(Context::Background(), f, url, mode);
    };
  };
  auto event = [](Forwarder& f, const std::string& url) {
    return sendEventRequest(Context::Background(), f, url, "network-changed");
  };
  auto network = [](Forwarder& f, const std::string& url) {
    return notifyNetworkAvailable(Context::Background(), f, url);
  };
  auto sendMeta = [](Forwarder& f, const std::string& url) {
    return sendUnitMetadata(Context::Background(), f, url, std::nullopt);
  };
  auto getMeta = [](Forwarder& f, const std::string& url) -> Result<void> {
    auto m = PLATFORM_TRY(getUnitMetadata(Context::Background(), f, url));
    if (m != nlohmann::json{{"k", 1}})
      return platform::Fail(platform::Error::New("wrong metadata " + m.dump()));
    return {};
  };
  const std::string configBody = R"([{"name":"a.yml","data":"aGk="},{"name":"b","data":null}])";
  const std::vector<requestCase> cases = {
      {"configuration 200", 200, "ignored", configs, "PUT", configBody, "", ""},
      {"configuration 204", 204, "", configs, "PUT", configBody, "", ""},
      {"configuration refused", 500, R"({"domain":"UNIT","code":"X"})", configs, "PUT", configBody,
       "sending configuration notification: PUT http://", ""},
      {"absent list is null", 204, "",
       [](Forwarder& f, const std::string& url) {
         return sendConfigurationNotification(Context::Background(), f, url, std::nullopt);
       },
       "PUT", "null", "", ""},
      {"network 204", 204, "", network, "PUT", "", "", ""},
      {"network 404", 404, "", network, "PUT", "", "PUT http://", ""},
      {"standby echoed", 200, R"({"standby":true})", standby(true), "PUT", R"({"standby":true})", "", ""},
      {"standby not switched", 200, R"({"standby":false})", standby(true), "PUT", R"({"standby":true})",
       "failed to switch mode", ""},
      {"standby empty body", 200, "", standby(false), "PUT", R"({"standby":false})", "parsing response body",
       "UNMARSHAL_ERROR"},
      {"standby 204 refused", 204, "", standby(false), "PUT", R"({"standby":false})", "PUT http://", ""},
      {"event 204", 204, "", event, "PUT", "network-changed", "", ""},
      {"event 200 refused", 200, "", event, "PUT", "network-changed", "PUT http://", ""},
      {"metadata sent empty", 200, "", sendMeta, "POST", "{}", "", ""},
      {"metadata get", 200, R"({"k":1})", getMeta, "GET", "", "", ""},
      {"metadata get not an object", 200, "[1]", getMeta, "GET", "", "parsing response body",
       "UNMARSHAL_ERROR"},
  };
  bearerForwarder fwd;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stubUnit unit;
    unit.answer(c.status, c.reply);
    auto result = c.call(fwd, unit.url("/api/x"));
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().Message();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().Message().find(c.error), std::string::npos) << result.error().Message();
      if (!c.code.empty()) {
        EXPECT_EQ(codeOf(result.error()), c.code);
      }
    }
    auto got = unit.got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.method);
    EXPECT_EQ(got[0].path, "/api/x");
    EXPECT_EQ(got[0].body, c.sentBody);
    EXPECT_EQ(got[0].authorization, "Bearer agent-core-token");
    EXPECT_EQ(got[0].contentType, "");
  }
}

TEST(UnitRequests, RefusedStatusKeepsTheUnitsStatusAndReply) {
  stubUnit unit;
  unit.answer(409, R"({"domain":"UNIT","code":"BUSY","debug":{"msg":"busy"}})");
  bearerForwarder fwd;
  auto result = notifyNetworkAvailable(Context::Background(), fwd, unit.url("/net"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(errors::HTTPStatus(result.error()), 409);
  EXPECT_EQ(codeOf(result.error()), "DEPENDENCY_ERROR");
  EXPECT_NE(result.error().Message().find("busy"), std::string::npos) << result.error().Message();
  EXPECT_EQ(result.error().Message().rfind("PUT " + unit.url("/net"), 0), 0u) << result.error().Message();
}

TEST(UnitRequests, BadURLIsABugAndATransportFailureIsReturned) {
  bearerForwarder fwd;
  auto bad = sendUnitStandbyRequest(Context::Background(), fwd, "http://[::1", true);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(codeOf(bad.error()), "BUG");
  EXPECT_EQ(bad.error().Message().rfind("[bug] ", 0), 0u);
  auto configs = sendConfigurationNotification(Context::Background(), fwd, "http://[::1", {});
  ASSERT_FALSE(configs.has_value());
  EXPECT_EQ(configs.error().Message().rfind("unable to parse url: ", 0), 0u) << configs.error().Message();
  // Nothing listens on port 1.
  EXPECT_FALSE(sendEventRequest(Context::Background(), fwd, "http://127.0.0.1:1/e", "x").has_value());
}

TEST(UnitRequests, HealthReplies) {
  struct healthCase {
    int status;
    std::string body;
    bool inactive;
    bool fails;
  };
  const std::vector<healthCase> cases = {
      {204, "", false, false},
      {200, "", false, false},
      {200, "{}", false, false},
      {200, R"({"inactive":true})", true, false},
      {200, R"({"inactive":false})", false, false},
      {200, "not json", false, true},
  };
  bearerForwarder fwd;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    stubUnit unit;
    unit.answer(c.status, c.body);
    auto req = platform::http::NewRequest(Context::Background(), "GET", unit.url("/healthz")).value();
    auto resp = fwd.Forward(req);
    ASSERT_TRUE(resp.has_value());
    auto inactive = readUnitStatus(*resp);
    EXPECT_EQ(inactive.has_value(), !c.fails);
    if (inactive) {
      EXPECT_EQ(*inactive, c.inactive);
    }
  }
}

}  // namespace
}  // namespace ovmera::units
