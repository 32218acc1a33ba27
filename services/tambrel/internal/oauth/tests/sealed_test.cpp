#include <gtest/gtest.h>

#include "sevrane/cryptox/base64.h"
#include "tambrel/internal/oauth/sealed.h"

namespace tambrel::oauth {
namespace {

using namespace std::chrono_literals;
using model::Clock;

model::AuthInfo Info() {
  return {.ClientID = "rp",
          .RequestID = "r1",
          .RedirectURI = "https://rp.test/cb?a=1",
          .ResponseType = "code",
          .Scope = "openid",
          .State = std::string("st\0ate.", 7),
          .Nonce = "",
          .LoginHint = "alice",
          .UserID = "ignored",
          .AuthCode = model::NewAuthCode("ignored", 10min),
          .SwitchUserURI = "/s",
          .ClientAddress = "127.0.0.1"};
}

TEST(Sealed, OpensWhatWasSealedUnderItsKey) {
  const std::string key = NewSealKey();
  const auto info = Info();
  const auto until = Clock::now() + 5min;
  const auto opened = OpenAuthInfo(key, SealAuthInfo(key, info, until, info.AuthCode.ExpireAt)).value();
  for (auto text : {&model::AuthInfo::ClientID, &model::AuthInfo::RequestID, &model::AuthInfo::RedirectURI,
                    &model::AuthInfo::ResponseType, &model::AuthInfo::Scope, &model::AuthInfo::State,
                    &model::AuthInfo::Nonce, &model::AuthInfo::LoginHint, &model::AuthInfo::SwitchUserURI,
                    &model::AuthInfo::ClientAddress}) {
    EXPECT_EQ(opened.info.*text, info.*text);
  }
  EXPECT_TRUE(opened.info.UserID.empty());
  EXPECT_TRUE(opened.info.AuthCode.Code.empty());
  EXPECT_LE(std::chrono::abs(opened.info.AuthCode.ExpireAt - info.AuthCode.ExpireAt), 1ms);
  EXPECT_LE(std::chrono::abs(opened.expireAt - until), 1ms);
  EXPECT_FALSE(opened.Expired());
  EXPECT_TRUE(OpenAuthInfo(key, SealAuthInfo(key, info, Clock::now() - 1ms, {}))->Expired());
}

// A value of another key, or changed anywhere, fails as an unknown session.
TEST(Sealed, RefusesAnotherKeyAndAnyChange) {
  const std::string key = NewSealKey();
  const std::string value = SealAuthInfo(key, Info(), Clock::now() + 5min, Clock::now());
  const auto dot = value.find('.');
  std::string fields = sevrane::cryptox::Base64URLDecode(value.substr(0, dot)).value();
  fields.back() = '2';  // the client address 127.0.0.2
  const std::string resealed = sevrane::cryptox::Base64URLEncode(fields) + value.substr(dot);
  std::string flipped = value;
  flipped[dot / 2] = flipped[dot / 2] == 'A' ? 'B' : 'A';
  const std::string cases[] = {resealed, flipped, value.substr(0, dot), value + "A", "", ".", "x.y"};
  for (const auto& v : cases) {
    auto opened = OpenAuthInfo(key, v);
    ASSERT_FALSE(opened) << v;
    EXPECT_EQ(opened.error().Message(), "auth info record not exists");
  }
  EXPECT_FALSE(OpenAuthInfo(NewSealKey(), value));
  EXPECT_TRUE(OpenAuthInfo(key, value));
}

}  // namespace
}  // namespace tambrel::oauth
