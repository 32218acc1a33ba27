#include "quorvane/internal/unit/keshlin/client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sevrane/cryptox/base64.h"
#include "skelmar/skelmartest/discard.h"
#include "zarn/auth.h"
#include "zarn/client.h"
#include "zarn/tests/helpers.h"
#include "zarn/zarntest/agent_core.h"

namespace quorvane::unit::keshlin {
namespace {

using nlohmann::json;

using skelmar::skelmartest::Lines;

struct KeshlinClient : zarn::testing::Connected {
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  std::shared_ptr<Client> keshlin;

  void SetUp() override {
    zarn::testing::Connected::SetUp();
    auto l = skelmar::New({.Level = skelmar::LevelDebug, .Writer = lines});
    keshlin = New(zarn::NewUnitClient(client), l).value();
  }
};

TEST(KeshlinNew, RefusesMissingUnitClient) {
  auto c = New(nullptr, nullptr);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "ovmera client not initialized");
}

TEST_F(KeshlinClient, GetCredentialsDecodesTheSecret) {
  const std::string secret("p\0ss:w\xc3\xb6rd", 10);
  core.PutCredential("4b0e3c8a-0f61-4a8e-9d1b-3f4f2e6c7a10", "cn=bind,dc=corp", secret);
  auto cred = keshlin->GetCredentials(ctx, "4b0e3c8a-0f61-4a8e-9d1b-3f4f2e6c7a10");
  ASSERT_TRUE(cred) << cred.error().Message();
  EXPECT_EQ(cred->login, "cn=bind,dc=corp");
  EXPECT_EQ(cred->password, secret);
  auto req = At("/api/keshlin/v3/credentials/4b0e3c8a-0f61-4a8e-9d1b-3f4f2e6c7a10");
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].method, "GET");
  EXPECT_EQ(req[0].query, "include_secret=true");
  EXPECT_EQ(lines->Text().find(sevrane::cryptox::Base64Encode(secret)), std::string::npos);
}

TEST_F(KeshlinClient, EmptySecretIsNoError) {
  core.PutCredential("a", "user", "");
  auto cred = keshlin->GetCredentials(ctx, "a");
  ASSERT_TRUE(cred) << cred.error().Message();
  EXPECT_EQ(cred->password, "");
}

TEST_F(KeshlinClient, BadAnswers) {
  core.PutCredentialDocument("b64", R"({"identity":"u","secret":"not base64!"})");
  core.PutCredentialDocument("json", "not json");
  auto bad = keshlin->GetCredentials(ctx, "b64");
  ASSERT_FALSE(bad);
  EXPECT_EQ(lines->Text().find("get credentials failed"), std::string::npos);
  auto notjson = keshlin->GetCertificate(ctx, "json");
  ASSERT_FALSE(notjson);
  EXPECT_TRUE(notjson.error().Message().starts_with("parseResponse: ")) << notjson.error().Message();
}

TEST_F(KeshlinClient, StatusFailuresAreLoggedWithTheBody) {
  auto missing = keshlin->GetCredentials(ctx, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "get credentials failed with status code: 404");
  EXPECT_NE(lines->Text().find("get credentials failed"), std::string::npos);
  EXPECT_NE(lines->Text().find("credential not found"), std::string::npos);
  EXPECT_NE(lines->Text().find("status_code=404"), std::string::npos) << lines->Text();

  core.credentials_status = 202;  // another 2xx is a failure too
  auto save = keshlin->SaveCertificate(ctx, "pem", "d");
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().Message(), "save certificate failed with status code: 202");
  auto del = keshlin->DeleteCertificate(ctx, "x");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().Message(), "delete certificate failed with status code: 202");
  auto get = keshlin->GetCertificate(ctx, "x");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().Message(), "get certificate failed with status code: 202");
}

TEST_F(KeshlinClient, CertificateRoundTrip) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  auto id = keshlin->SaveCertificate(ctx, pem, "root CA of corp.example");
  ASSERT_TRUE(id) << id.error().Message();
  auto posts = At("/api/keshlin/v3/credentials");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].query, "tenant_id=1");
  EXPECT_EQ(posts[0].header.Get("Content-Type"), "");
  EXPECT_EQ(posts[0].body, nlohmann::ordered_json({{"scope", {{"type", "generic"}, {"subType", "script"}}},
                                                   {"description", "root CA of corp.example"},
                                                   {"identity", "root_ca_certificate"},
                                                   {"secret", sevrane::cryptox::Base64Encode(pem)}})
                               .dump());

  auto got = keshlin->GetCertificate(ctx, *id);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, pem);
  ASSERT_TRUE(keshlin->DeleteCertificate(ctx, *id));
  EXPECT_EQ(core.CredentialDocument(*id), "");
  auto again = keshlin->DeleteCertificate(ctx, *id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "delete certificate failed with status code: 404");
}

TEST_F(KeshlinClient, IdentifiersStayOnePathSegment) {
  core.PutCredential("a/../b c?", "u", "s");
  auto cred = keshlin->GetCredentials(ctx, "a/../b c?");
  ASSERT_TRUE(cred) << cred.error().Message();
  auto reqs = core.Requests();
  EXPECT_EQ(reqs.back().request_uri, "/api/keshlin/v3/credentials/a%2F..%2Fb%20c%3F?include_secret=true");
  for (const char* id : {"", ".", ".."}) {
    EXPECT_FALSE(keshlin->GetCredentials(ctx, id)) << id;
  }
  EXPECT_EQ(core.Requests().size(), reqs.size());
}

}  // namespace
}  // namespace quorvane::unit::keshlin
