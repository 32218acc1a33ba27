/*
 * Checks that an auth context built from incoming gateway headers and claims gives them back
 * through its accessors and copies them onto an outgoing request with Apply. One test fills
 * everything, the other starts from no headers and null claims.
 */
#include "sevrane/idp_token/auth_context.h"

#include <gtest/gtest.h>

namespace sevrane::idp_token {
namespace {

TEST(AuthContextTest, HeadersAndClaimsTravelToTheOutgoingRequest) {
  platform::http::Header in;
  in.Set("X-Request-Id", "req-1");
  in.Set("X-Apigw-Session-Id", "sess-9");
  in.Set("X-Apigw-Session-Token", "gw-token");
  in.Set("Authorization", "Bearer abc");
  in.Set("X-Apigw-Session-Login", "ann");
  in.Set("X-Apigw-Session-Email", "ann@example.test");
  in.Set("X-Apigw-Tenant-Id", "t-1");
  in.Set("X-Apigw-Tenant-Locator", "/t-1/");
  auto claims = std::make_shared<Claims>();
  claims->Subject = "client-7";
  claims->Scope.push_back(AccessPolicy{.TenantID = "t-1", .Role = "owner"});
  auto a = NewAuthContext(in, claims);

  EXPECT_EQ(a.ClientID(), "client-7");
  ASSERT_EQ(a.Scope().size(), 1u);
  EXPECT_EQ(a.Scope()[0].Role, "owner");
  // Both token headers are set with different values; Authorization wins over
  // X-Apigw-Session-Token.
  EXPECT_EQ(a.SessionToken(), "Bearer abc");
  EXPECT_EQ(a.GetClaims().Subject, "client-7");

  auto req = platform::http::NewRequest(platform::Context::Background(), "GET", "http://svc.test/x").value();
  req.header.Set("Authorization", "Bearer service-token");
  req.header.Set("Cookie", "a=b");
  a.Apply(req);
  // This includes Authorization, so the caller's "Bearer service-token" must have been replaced by
  // "Bearer abc".
  for (const auto& [name, values] : in) EXPECT_EQ(req.header.Values(name), values) << name;
  // The session is appended to the cookie already there, not put in its place.
  EXPECT_EQ(req.header.Get("Cookie"), "a=b; X-Apigw-Session=sess-9");
}

TEST(AuthContextTest, WithoutGatewayHeadersEverythingIsEmptyAndApplyAddsNothing) {
  auto a = NewAuthContext(platform::http::Header{}, nullptr);
  EXPECT_EQ(a.RequestID + a.SessionID + a.UserLogin + a.UserEmail + a.TenantID + a.TenantLocator, "");
  EXPECT_EQ(a.SessionToken(), "");
  EXPECT_EQ(a.ClientID(), "");
  EXPECT_TRUE(a.Scope().empty());
  // Null claims read as empty ones, so callers need no check of their own.
  EXPECT_EQ(a.GetClaims().Subject, "");

  auto req = platform::http::NewRequest(platform::Context::Background(), "GET", "http://svc.test/x").value();
  a.Apply(req);
  EXPECT_TRUE(req.header.empty());
}

}  // namespace
}  // namespace sevrane::idp_token
