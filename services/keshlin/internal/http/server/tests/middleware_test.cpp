#include "keshlin/internal/http/server/middleware.h"

#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "curl_reply.h"
#include "keshlin/internal/access/model/model.h"
#include "keshlin/internal/http/server/server.h"
#include "keshlin/internal/monitoring/tests/log_records.h"
#include "keshlin/internal/monitoring/tests/recording_factory.h"
#include "platform/uuid.h"
#include "zarn/zarntest/agent_core.h"

namespace keshlin::http::server {
namespace {

namespace phttp = platform::http;
using monitoring::testing::LogRecords;
using monitoring::testing::RecordingFactory;
using nlohmann::json;
using phttp::testing::Curl;
using sevrane::scopes::AccessPolicy;

// The agent core's identity provider as the issuer; GET /credentials answers what the handler saw.
class MiddlewareTest : public ::testing::Test {
 protected:
  void Start(std::string nodeID, bool authorization = true) {
    std::shared_ptr<sevrane::idp_token::Parser> parser;
    if (authorization) {
      parser = *sevrane::idp_token::NewParser(
          {.TrustedIssuers = {{core.Issuer(), core.Location()}}, .SkipClaimsValidation = true});
    }
    auto mw = NewMiddleware(parser, "credentials_store", nodeID, metrics, logs.Logger());
    auto root = rest::NewRoot();
    auto list = root->AddChild("CredentialsList", "/credentials").AddLink("list", "/credentials");
    auto router = std::make_shared<phttp::Router>();
    router->Get("/api/credentials_store/v3" + list->Href,
                mw->WrapREST(
                    list, [this](rest::Context& c) { return Seen(c); }, "v3"));
    auto srv = New({.ServiceName = "credentials_store", .Address = "127.0.0.1"}, router, nullptr);
    ASSERT_TRUE(srv);
    server = std::move(*srv);
    serving = std::async(std::launch::async, [this] { return server->ListenAndServe(); });
  }
  void Stop() {
    if (!server) return;
    server->Close();
    serving.wait();
    server.reset();
  }
  void TearDown() override { Stop(); }

  std::unique_ptr<rest::Response> Seen(rest::Context& c) {
    std::lock_guard lock(mu);
    ++calls;
    version = c.Version;
    tracing = c.Tracing;
    scope = c.Request->AuthClaims ? c.Request->AuthClaims->Scope : std::vector<AccessPolicy>{};
    if (c.Request->Param("fail") == "1") return c.Response->New(rest::NewError(rest::ReasonNotFound, "gone"));
    return c.Response->New(json{{"ok", true}});
  }

  std::string URL(const std::string& query = "") const {
    return "http://" + server->Address() + "/api/credentials_store/v3/credentials" + query;
  }
  std::string Bearer(std::vector<AccessPolicy> policies = {}) const {
    sevrane::idp_token::Claims claims;
    claims.Scope = std::move(policies);
    return "Authorization: Bearer " + core.MintToken(claims);
  }

  zarn::zarntest::AgentCore core;
  LogRecords logs;
  std::shared_ptr<RecordingFactory> metrics = std::make_shared<RecordingFactory>();
  std::unique_ptr<Server> server;
  std::future<platform::Result<void>> serving;

  std::mutex mu;
  int calls = 0;
  std::string version;
  monitoring::TracingContext tracing;
  std::vector<AccessPolicy> scope;
};

TEST_F(MiddlewareTest, GenericRolesAreRewrittenIntoTheAccessNamespace) {
  Start("");
  const std::vector<AccessPolicy> sent{
      {.TenantID = "t1",
       .ResourceServerID = "rs",
       .ResourceNamespace = "generic",
       .ResourcePath = "/p",
       .Role = "readonly",
       .AllowPermissions = {"read"},
       .DenyPermissions = {"write"}},
      {.TenantID = "t2", .ResourceNamespace = "generic", .Role = "readwrite"},
      {.TenantID = "t3", .ResourceNamespace = "generic", .Role = "reader"},
      {.TenantID = "t4", .ResourceNamespace = "credentials_store", .Role = "readonly"},
  };
  const std::vector<AccessPolicy> want{
      {.TenantID = "t1",
       .ResourceServerID = "rs",
       .ResourceNamespace = "credentials_store",
       .ResourcePath = "/p",
       .Role = "viewer"},
      {.TenantID = "t2", .ResourceNamespace = "credentials_store", .Role = "admin"},
      sent[2],
      sent[3],
  };
  EXPECT_EQ(Curl({"-H", Bearer(sent), URL()}).status, 200);
  EXPECT_EQ(scope, want);

  access::model::SetAccessNamespace("local_credentials_store");
  const auto local = RewriteGenericRoles({sent[1]});
  access::model::SetAccessNamespace("credentials_store");
  EXPECT_EQ(local[0].ResourceNamespace, "local_credentials_store");
}

TEST_F(MiddlewareTest, EveryAnswerCarriesTheCacheHeadersAndTheNodeWhenOneIsSet) {
  for (const std::string node : {"node-7", ""}) {
    SCOPED_TRACE(node);
    Start(node);
    for (const auto& [args, status] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{"-H", Bearer(), URL()}, 200}, {{URL()}, 401}, {{"-H", Bearer(), URL("?fail=1")}, 404}}) {
      auto full = args;
      const auto reply = Curl(full);
      EXPECT_EQ(reply.status, status);
      EXPECT_EQ(reply.headers.at("cache-control"), "no-cache");
      EXPECT_EQ(reply.headers.at("pragma"), "no-cache");
      EXPECT_EQ(reply.headers.contains("x-served-by"), !node.empty());
      if (!node.empty()) {
        EXPECT_EQ(reply.headers.at("x-served-by"), node);
      }
    }
    Stop();
    metrics = std::make_shared<RecordingFactory>();
  }
}

TEST_F(MiddlewareTest, RefusedCallerIsAnsweredLoggedAndCountedWithoutReachingTheHandler) {
  Start("node-1");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string code;
  } cases[] = {
      {{}, 401, "UnauthorizedRequest"},
      {{"-H", "Authorization: Bearer not-a-token"}, 401, "UnauthorizedRequest"},
      {{"-H", "Authorization: Bearer " + core.MintToken({{.ExpiresAt = 1000}})},
       419,
       "AuthenticationTimeout"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.push_back(URL("?limit=5"));
    const auto reply = Curl(args);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.Doc()["code"], c.code);
    EXPECT_EQ(reply.headers.at("content-type"), "application/json");
  }
  EXPECT_EQ(calls, 0);

  std::vector<std::string> errors;
  for (const auto& r : logs.Records()) {
    if (r["msg"] == "Request error") {
      EXPECT_EQ(r["level"], "ERROR");
      EXPECT_EQ(r["request_method"], "GET");
      EXPECT_EQ(r["request_url"], "/api/credentials_store/v3/credentials?limit=5");
      errors.push_back(std::to_string(r["status"].get<int>()));
    }
  }
  EXPECT_EQ(errors, (std::vector<std::string>{"401", "401", "419"}));

  std::vector<std::string> keys{"General", "AuthenticationTimeout"};
  std::vector<std::string> limit{"limit"};
  ASSERT_EQ(metrics->summary->seen.size(), 3u);
  EXPECT_EQ(metrics->summary->seen[2],
            (sevrane::metrics::LabelValues{"419", monitoring::KeysToMetricsField(keys), "GET", "/credentials",
                                           monitoring::KeysToMetricsField(limit)}));
}

TEST_F(MiddlewareTest, RequestSummaryCountsOnlyTheQueryNamesTheRoutesRead) {
  Start("node-1", false);
  ASSERT_EQ(metrics->options.size(), 1u);
  const auto& opts = metrics->options[0];
  EXPECT_EQ(opts.Name, "incoming_http_request_duration_seconds");
  EXPECT_EQ(opts.Help, "A summary of incoming HTTP request durations.");
  EXPECT_EQ(opts.ConstLabels, (std::map<std::string, std::string>{{"node_id", "node-1"},
                                                                  {"service_name", "credentials_store"}}));
  EXPECT_EQ(opts.Labels, (std::vector<std::string>{"status", "error", "method", "route", "req_keys"}));
  EXPECT_TRUE(opts.Objectives.empty());

  EXPECT_EQ(Curl({URL("?b=1&tenant_id=1&a=2&limit=3&zzz=4")}).status, 200);
  std::vector<std::string> read{"limit", "tenant_id"};
  ASSERT_EQ(metrics->summary->seen.size(), 1u);
  EXPECT_EQ(metrics->summary->seen[0], (sevrane::metrics::LabelValues{"200", "", "GET", "/credentials",
                                                                      monitoring::KeysToMetricsField(read)}));
}

TEST_F(MiddlewareTest, TracingContextComesFromTheGatewayHeadersWithAFreshSpan) {
  Start("", false);
  EXPECT_EQ(Curl({"-H", "X-Apigw-Session-Id: s-1", "-H", "X-Request-ID: r-1", "-H", "X-Apigw-Tenant-Id: t-9",
                  URL()})
                .status,
            200);
  EXPECT_EQ(version, "v3");
  EXPECT_EQ(tracing.SessionID, "s-1");
  EXPECT_EQ(tracing.ParentSpanID, "r-1");
  EXPECT_TRUE(platform::ParseUUID(tracing.SpanID)) << tracing.SpanID;
  const std::string firstSpan = tracing.SpanID;

  EXPECT_EQ(Curl({URL()}).status, 200);
  EXPECT_EQ(tracing.ParentSpanID, "");
  EXPECT_NE(tracing.SpanID, firstSpan);

  std::vector<json> received;
  for (const auto& r : logs.Records()) {
    if (r["msg"] == "Request received") received.push_back(r);
  }
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]["session_uid"], "s-1");
  EXPECT_EQ(received[0]["request_id"], "r-1");
  EXPECT_EQ(received[0]["int_request_id"], firstSpan);
  EXPECT_EQ(received[0]["request_headers"], json({{"X-Apigw-Tenant-Id", "t-9"}}));
  EXPECT_EQ(received[1]["request_id"], "");
  EXPECT_FALSE(received[1].contains("request_headers") && !received[1]["request_headers"].empty());
}

}  // namespace
}  // namespace keshlin::http::server
