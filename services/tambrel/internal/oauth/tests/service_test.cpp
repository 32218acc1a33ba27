#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "sevrane/cryptox/base64.h"
#include "tambrel/internal/ds/model/model.h"
#include "tambrel/internal/oauth/oidc/ids.h"
#include "tambrel/internal/oauth/service.h"
#include "tambrel/internal/oauth/storage/inmemory/repository.h"
#include "tambrel/internal/oops/errors.h"

namespace tambrel::oauth {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using platform::Result;

// The directory connector: alice with "secret" is user-1; "slow" times out.
class FakeDs final : public model::DsClient {
 public:
  Result<ds::model::RegisteredDS> CurrentRegistration(const Context&) override {
    return ds::model::RegisteredDS{};
  }
  Result<std::string> Login(const Context&, std::string_view login, std::string_view password) override {
    ++logins;
    if (login == "slow") return platform::Fail(ds::model::ErrConnectorTimeout);
    if (password != "secret") return platform::Fail(ds::model::ErrConnectorInvalidCredentials);
    return "user-" + std::string(login);
  }
  std::atomic<int> logins{0};
};

nlohmann::json Claims(const std::string& token) {
  const auto a = token.find('.');
  const auto b = token.find('.', a + 1);
  return nlohmann::json::parse(sevrane::cryptox::Base64URLDecode(token.substr(a + 1, b - a - 1)).value());
}

class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    svc = New(nullptr, ds, token::New(nullptr, {}, "https://idp.test").value(), repo, {}).value();
  }

  // A new session for login hint alice whose code lives codeTTL.
  std::string Open(std::string redirect = "https://rp.test/cb?b=2&a=1", model::Clock::duration codeTTL = {}) {
    model::AuthInfo info;
    info.ClientID = "rp";
    info.RequestID = oidc::AuthRequestID();
    info.RedirectURI = std::move(redirect);
    info.State = "st ate";
    info.Nonce = "n1";
    info.LoginHint = "alice";
    info.AuthCode = model::NewAuthCode("", codeTTL);
    return svc->CreateAuthReqID(ctx, info).value();
  }

  std::string Code(const std::string& id) { return svc->AuthInfo(ctx, id)->AuthCode.Code; }

  model::IssueTokenRequest Exchange(const std::string& code,
                                    std::string redirect = "https://rp.test/cb?b=2&a=1") {
    return {.GrantType = "authorization_code", .AuthCode = code, .RedirectURI = std::move(redirect)};
  }

  Context ctx = Context::Background();
  std::shared_ptr<FakeDs> ds = std::make_shared<FakeDs>();
  std::shared_ptr<storage::inmemory::Repository> repo = std::make_shared<storage::inmemory::Repository>();
  std::shared_ptr<Service> svc;
};

TEST_F(ServiceTest, NewRefusesMissingParts) {
  auto issuer = token::New(nullptr, {}, "x").value();
  EXPECT_EQ(New(nullptr, nullptr, nullptr, nullptr, {}).error().Message(), "repository not initialized");
  EXPECT_EQ(New(nullptr, nullptr, nullptr, repo, {}).error().Message(), "token issuer not initialized");
  auto err = New(nullptr, nullptr, issuer, repo, {}).error();
  EXPECT_EQ(err.Message(), "morlent client not initialized");
  EXPECT_TRUE(platform::Is(err, oops::ErrNotInitialized));
}

TEST_F(ServiceTest, SignInAndExchange) {
  EXPECT_TRUE(svc->AuthorizeForm(ctx, "domain"));
  EXPECT_EQ(svc->AuthorizeForm(ctx, "Domain").error().Message(), "unexpected authorize way: Domain");

  const std::string id = Open("https://rp.test/cb?b=2&a=1&code=old#frag");
  EXPECT_EQ(svc->LogonWay(ctx, id, "Alice", "secret").error().Message(),
            "s.validateUser error: auth info record do not match");
  EXPECT_EQ(svc->LogonWay(ctx, "nope", "alice", "secret").error().Message(),
            "s.ValidateAuthReqID error: auth info record not exists");
  EXPECT_TRUE(platform::Is(svc->LogonWay(ctx, id, "alice", "wrong").error(),
                           ds::model::ErrConnectorInvalidCredentials));
  ASSERT_TRUE(svc->LogonWay(ctx, id, "alice", "secret"));

  const std::string code = Code(id);
  EXPECT_EQ(svc->GetCallbackURI(ctx, id).value(),
            "https://rp.test/cb?a=1&b=2&code=" + code + "&state=st+ate#frag");

  const auto req = Exchange(code, "https://rp.test/cb?b=2&a=1&code=old#frag");
  auto wrongCase = req;
  wrongCase.RedirectURI = "https://RP.test/cb?b=2&a=1&code=old#frag";
  EXPECT_EQ(svc->CreateToken(ctx, wrongCase).error().Message(),
            "redirect URI and previously used do not match");
  auto otherClient = req;
  otherClient.ClientID = "other";
  EXPECT_EQ(svc->CreateToken(ctx, otherClient).error().Message(), "client and previously used do not match");

  auto own = req;
  own.ClientID = "rp";
  auto id_token = svc->CreateToken(ctx, own).value();
  const auto claims = Claims(id_token.Token);
  EXPECT_EQ(claims["sub"], "user-alice");
  EXPECT_EQ(claims["aud"], "rp");
  EXPECT_EQ(claims["nonce"], "n1");
  EXPECT_EQ(svc->CreateToken(ctx, req).error().Message(), "auth code already used");
  EXPECT_EQ(svc->GetCallbackURI(ctx, id).error().Message(), "auth code already used");
  EXPECT_EQ(svc->CreateToken(ctx, Exchange("nope")).error().Message(), "auth code record not exists");
}

TEST_F(ServiceTest, CodeExpiredAtSignIn) {
  const std::string id = Open("https://rp.test/cb", 1ms);
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(svc->LogonWay(ctx, id, "alice", "secret"));
  EXPECT_EQ(svc->AuthInfo(ctx, id)->UserID, "user-alice");
  EXPECT_EQ(svc->GetCallbackURI(ctx, id).error().Message(), "auth code record expired");
  EXPECT_EQ(svc->CreateToken(ctx, Exchange(Code(id), "https://rp.test/cb")).error().Message(),
            "auth code record expired");
}

TEST_F(ServiceTest, OneTokenPerCodeUnderConcurrentExchange) {
  const std::string id = Open();
  ASSERT_TRUE(svc->LogonWay(ctx, id, "alice", "secret"));
  const auto req = Exchange(Code(id));
  std::atomic<int> tokens{0}, used{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto r = svc->CreateToken(ctx, req);
      if (r)
        ++tokens;
      else if (r.error().Message() == "auth code already used")
        ++used;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(tokens, 1);
  EXPECT_EQ(used, 7);
}

TEST_F(ServiceTest, PasswordGrantAndUnknownGrants) {
  model::IssueTokenRequest req{.GrantType = "password", .Username = "bob", .Password = "secret"};
  const auto claims = Claims(svc->CreateToken(ctx, req).value().Token);
  EXPECT_EQ(claims["sub"], "user-bob");
  EXPECT_EQ(claims["aud"], "user-bob");
  EXPECT_FALSE(claims.contains("nonce"));
  for (const char* user : {"slow", "bob"}) {
    req.Username = user;
    req.Password = "wrong";
    auto err = svc->CreateToken(ctx, req).error();
    EXPECT_EQ(err.Message(), "user invalid credentials");
    EXPECT_TRUE(platform::Is(err, oops::ErrInvalidCredentials));
  }
  auto err = svc->CreateToken(ctx, {.GrantType = "implicit\n\"x\""}).error();
  EXPECT_EQ(err.Message(), R"(unexpected grant type "implicit\n\"x\"")");
  EXPECT_TRUE(platform::Is(err, oops::ErrUnexpected));
}

TEST_F(ServiceTest, TokenRequestValidation) {
  const std::pair<model::IssueTokenRequest, std::string> cases[] = {
      {{}, "required form value 'grant_type' is empty"},
      {{.GrantType = "client_credentials"}, "unsupported grant type: client_credentials"},
      {{.GrantType = "authorization_code"}, "required form value 'code' is empty"},
      {{.GrantType = "authorization_code", .AuthCode = "c"}, "required form value 'redirect_uri' is empty"},
      {{.GrantType = "password"}, "required form value 'username' is empty"},
      {{.GrantType = "password", .Username = "u"}, "required form value 'password' is empty"},
      {{.GrantType = "password", .Username = "u\tv", .Password = "p"},
       "required form value 'username' has unexpected format"},
  };
  for (const auto& [req, message] : cases) EXPECT_EQ(req.Validate().error().Message(), message);
  EXPECT_TRUE(
      (model::IssueTokenRequest{.GrantType = "password", .Username = "u", .Password = "p"}.Validate()));
}

// A right client secret passes whoever sprayed wrong ones at its client, from wherever, its own address too
// (which may stand for many callers); wrong ones count against their address alone, which is then told to
// wait.
TEST_F(ServiceTest, ClientSecretsCountPerAddressOnly) {
  svc = New(nullptr, ds, token::New(nullptr, {}, "https://idp.test").value(), repo, {},
            {.PerAccountAddress = 2, .PerAddress = 3, .PerAccount = 2, .Window = 1h})
            .value();
  const auto from = [&](const std::string& address) { return WithClientAddress(ctx, address); };
  for (int i = 0; i < 30; ++i)
    EXPECT_FALSE(svc->CheckClientSecret(from("10.1.0." + std::to_string(i)), [] { return false; }).value());
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(svc->CheckClientSecret(from("10.2.0.1"), [] { return false; }).value());
  auto barred = svc->CheckClientSecret(from("10.2.0.1"), [] { return false; });
  ASSERT_FALSE(barred);
  EXPECT_TRUE(platform::Is(barred.error(), ErrTooManyFailures));
  EXPECT_NE(platform::As<RetryLater>(barred.error()), nullptr);
  for (const char* address : {"10.1.0.1", "10.3.0.1"})
    EXPECT_TRUE(svc->CheckClientSecret(from(address), [] { return true; }).value()) << address;
  EXPECT_TRUE(svc->CheckClientSecret(from("10.2.0.1"), [] { return true; }).value());
  // The address's failures bar its password checks too; alice's account is not touched.
  std::string id = Open();
  EXPECT_TRUE(
      platform::Is(svc->LogonWay(from("10.2.0.1"), id, "alice", "secret").error(), ErrTooManyFailures));
  EXPECT_TRUE(svc->LogonWay(from("10.1.0.1"), id, "alice", "secret"));
  EXPECT_EQ(ds->logins, 1);
}

TEST_F(ServiceTest, KeySetHoldsTheIssuersKey) {
  const auto set = svc->GetKeySet(ctx);
  ASSERT_EQ(set.Keys.size(), 1u);
  EXPECT_EQ(set.Keys[0].KeyID.size(), 40u);
  EXPECT_EQ(svc->GetSignedKeyPub(ctx)->E, "65537");
}

}  // namespace
}  // namespace tambrel::oauth
