/*
 * Pins down the JSON form of Claims, their time and single-claim checks, and the tests for token
 * error codes. The claims tests fix exact text and boundary values, since a shift of one second or
 * one key changes which tokens are accepted. The error test separates a code on the error itself
 * from one further down its chain.
 */
#include <gtest/gtest.h>

#include "platform/format.h"
#include "sevrane/idp_token/claims.h"
#include "sevrane/idp_token/token_error.h"

namespace sevrane::idp_token {
namespace {

TEST(Claims, MarshalsInKeyOrderAndReadsBack) {
  Claims c;
  c.Uid = "u";
  c.Audience = "aud1";
  c.ExpiresAt = 200;
  c.Issuer = "idp";
  c.Subject = "unit";
  c.Scope = {{.TenantID = "t1", .Role = "admin", .AllowPermissions = {"read"}}};
  c.Version = 10;
  const std::string text = MarshalClaims(c);
  EXPECT_EQ(text, R"({"uid":"u","aud":"aud1","exp":200,"iss":"idp","sub":"unit",)"
                  R"("scope":[{"tid":"t1","role":"admin","allow":["read"]}],"ver":10})");
  EXPECT_EQ(*UnmarshalClaims(text), c);
  // Fields left at zero or empty are omitted, except the version, which is written even when 0.
  EXPECT_EQ(MarshalClaims(Claims{}), R"({"ver":0})");
}

TEST(Claims, ReadsKeysWithoutRegardToCaseAndRefusesWrongTypes) {
  // Unknown keys are skipped, and a null is accepted like an absent claim.
  auto c = UnmarshalClaims(R"({"ISS":"x","Exp":5,"SCOPE":[{"TID":"t"}],"other":[1,2],"nbf":null})");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Issuer, "x");
  EXPECT_EQ(c->ExpiresAt, 5);
  EXPECT_EQ(c->Scope.at(0).TenantID, "t");
  // Numbers must be written as plain integers: 1e3 is refused although it equals 1000, and
  // 18446744073709551615 does not fit a signed 64-bit expiry.
  for (const char* bad : {R"({"aud":["a","b"]})", R"({"exp":1.5})", R"({"exp":"1"})", R"({"exp":1e3})",
                          R"({"ver":99999999999})", R"({"exp":18446744073709551615})", R"({"scope":[1]})",
                          R"({"scope":{"tid":"t"}})", R"({"sub":7})", R"([1])", "not json"}) {
    EXPECT_FALSE(UnmarshalClaims(bad)) << bad;
  }
}

TEST(Claims, ExpiryCheckWithoutTolerance) {
  // The 700 ms show that whole seconds are compared: at 1000.7 s an expiry of 1000 still passes
  // and 999 does not.
  const platform::Time t{std::chrono::seconds(1000) + std::chrono::milliseconds(700)};
  const auto check = [&](std::int64_t exp, std::int64_t nbf) {
    Claims c;
    c.ExpiresAt = exp;
    c.NotBefore = nbf;
    return c.ValidWithTime(t);
  };
  // An absent expiry counts as expired here, unlike in VerifyExpiresAt with required false.
  EXPECT_TRUE(platform::Is(check(0, 0).error(), ErrTokenExpired));
  EXPECT_TRUE(platform::Is(check(999, 0).error(), ErrTokenExpired));
  EXPECT_TRUE(check(1000, 0));
  EXPECT_TRUE(check(2000, 1000));
  EXPECT_TRUE(platform::Is(check(2000, 1001).error(), ErrTokenNotValidYet));
  EXPECT_EQ(check(2000, 1001).error().Message(), "Token is not valid yet");
  EXPECT_EQ(check(0, 0).error().Message(), "Authorization token expired");
}

TEST(Claims, SingleClaimChecksPassAbsentClaimsUnlessRequired) {
  Claims c;
  for (bool required : {false, true}) {
    EXPECT_EQ(c.VerifyAudience("a", required), !required);
    EXPECT_EQ(c.VerifyIssuer("i", required), !required);
    EXPECT_EQ(c.VerifyExpiresAt(100, required), !required);
    EXPECT_EQ(c.VerifyIssuedAt(100, required), !required);
    EXPECT_EQ(c.VerifyNotBefore(100, required), !required);
  }
  c.Audience = "a";
  c.Issuer = "i";
  // One shared value makes the edges visible: each time check passes at exactly 100 and fails one
  // second to the wrong side.
  c.ExpiresAt = c.IssuedAt = c.NotBefore = 100;
  EXPECT_TRUE(c.VerifyAudience("a", true));
  EXPECT_FALSE(c.VerifyAudience("ab", true));
  EXPECT_FALSE(c.VerifyIssuer("j", false));
  EXPECT_TRUE(c.VerifyExpiresAt(100, true));
  EXPECT_FALSE(c.VerifyExpiresAt(101, true));
  EXPECT_TRUE(c.VerifyIssuedAt(100, true));
  EXPECT_FALSE(c.VerifyIssuedAt(99, true));
  EXPECT_TRUE(c.VerifyNotBefore(100, true));
  EXPECT_FALSE(c.VerifyNotBefore(99, true));
}

TEST(TokenError, CodeTestsLookAtTheErrorItselfOnly) {
  const auto err = platform::Error::Make<TokenError>(platform::Error::New("POST x: code 401"), "invalid_client", "bad");
  EXPECT_EQ(err.Message(), "POST x: code 401");
  EXPECT_TRUE(IsInvalidClient(err));
  EXPECT_FALSE(IsAccessDenied(err));
  EXPECT_FALSE(IsInsufficientRights(err));
  // Wrapping hides the code from the Is... helpers, while As still finds the TokenError in the
  // chain.
  EXPECT_FALSE(IsInvalidClient(platform::Errorf("issue: %w", err)));
  EXPECT_NE(platform::As<TokenError>(platform::Errorf("issue: %w", err)), nullptr);
  // The new error wraps one with another code; the outer code decides.
  EXPECT_TRUE(IsAccessDenied(platform::Error::Make<TokenError>(err, "access_denied", "")));
  EXPECT_TRUE(IsInsufficientRights(platform::Error::Make<TokenError>(err, "insufficient_rights", "")));
}

}  // namespace
}  // namespace sevrane::idp_token
