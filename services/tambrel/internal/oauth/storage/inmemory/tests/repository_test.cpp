#include <gtest/gtest.h>

#include <thread>

#include "tambrel/internal/oauth/storage/inmemory/repository.h"
#include "tambrel/internal/oops/errors.h"

namespace tambrel::oauth::storage::inmemory {
namespace {

using namespace std::chrono_literals;
using model::AuthInfo;

// A signed-in session of a user of its own.
AuthInfo Session(std::string id, std::string code) {
  AuthInfo info;
  info.UserID = "u-" + id;
  info.RequestID = std::move(id);
  info.AuthCode = model::NewAuthCode(std::move(code), {});
  info.LoginHint = "alice";
  return info;
}

const platform::Context ctx = platform::Context::Background();

TEST(Repository, Lifecycle) {
  Repository repo;
  ASSERT_EQ(repo.AddAuthInfo(ctx, Session("r1", "c1"), 1h).value(), "r1");
  EXPECT_EQ(repo.AddAuthInfo(ctx, Session("r1", "c2"), 1h).error().Message(),
            "auth info record already exists");
  EXPECT_EQ(repo.AddAuthInfo(ctx, Session("r2", "c1"), 1h).error().Message(),
            "auth code record already exists");
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "r1"));
  EXPECT_EQ(repo.AuthInfo(ctx, "nope").error().Message(), "auth info record not exists");
  EXPECT_EQ(repo.AuthInfoByAuthCode(ctx, "nope").error().Message(), "auth code record not exists");
  EXPECT_TRUE(platform::Is(repo.SetUserID(ctx, "nope", "u").error(), oops::ErrNotExists));

  ASSERT_TRUE(repo.SetUserID(ctx, "r1", "u1"));
  ASSERT_TRUE(repo.SetUserID(ctx, "r1", "u2"));
  EXPECT_EQ(repo.AuthInfoByAuthCode(ctx, "c1")->UserID, "u2");

  ASSERT_TRUE(repo.SetAuthCodeAsUsed(ctx, "r1"));
  EXPECT_EQ(repo.SetAuthCodeAsUsed(ctx, "r1").error().Message(), "auth code already used");
  EXPECT_TRUE(repo.AuthInfo(ctx, "r1")->AuthCode.Used);

  ASSERT_TRUE(repo.DeleteSession(ctx, "r1"));
  EXPECT_TRUE(repo.DeleteSession(ctx, "r1"));
  EXPECT_FALSE(repo.AuthInfoByAuthCode(ctx, "c1"));
  EXPECT_TRUE(repo.AddAuthInfo(ctx, Session("r3", "c1"), 1h));  // the code entry went with the session
}

TEST(Repository, ExpiredSessions) {
  Repository repo;
  ASSERT_TRUE(repo.AddAuthInfo(ctx, Session("old", "c-old"), 1ms));
  std::this_thread::sleep_for(5ms);
  for (auto err : {repo.AuthInfo(ctx, "old").error(), repo.AuthInfoByAuthCode(ctx, "c-old").error(),
                   repo.AuthInfoExists(ctx, "old").error(), repo.SetUserID(ctx, "old", "u").error(),
                   repo.SetAuthCodeAsUsed(ctx, "old").error()}) {
    EXPECT_EQ(err.Message(), "auth info record not exists");
  }
  // Present though expired: still taken until swept.
  EXPECT_EQ(repo.AddAuthInfo(ctx, Session("old", "c-new"), 1h).error().Message(),
            "auth info record already exists");
  EXPECT_EQ(repo.Sweep(), 1u);
  EXPECT_TRUE(repo.AddAuthInfo(ctx, Session("old", "c-old"), 1h));
}

AuthInfo From(std::string id, std::string client) {
  AuthInfo info = Session(id, "c-" + id);
  info.ClientAddress = std::move(client);
  return info;
}

// A full store makes room by expiry first, then by the oldest redeemed session; signed-in sessions waiting
// for their redemption are never given up for a new one.
TEST(Repository, BoundOnLiveSessionsAndSweeper) {
  Repository repo({.maxLive = 3, .sweepInterval = 20ms});
  ASSERT_TRUE(repo.AddAuthInfo(ctx, Session("x", "cx"), 1ms));
  ASSERT_TRUE(repo.AddAuthInfo(ctx, Session("a", "ca"), 1h));
  ASSERT_TRUE(repo.AddAuthInfo(ctx, Session("b", "cb"), 1h));
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(repo.AddAuthInfo(ctx, Session("c", "cc"), 1h));  // x, the oldest, expired
  EXPECT_TRUE(platform::Is(repo.AddAuthInfo(ctx, Session("d", "cd"), 1h).error(), model::ErrTooManySessions));
  ASSERT_TRUE(repo.SetAuthCodeAsUsed(ctx, "b"));
  ASSERT_TRUE(repo.SetAuthCodeAsUsed(ctx, "c"));
  ASSERT_TRUE(repo.AddAuthInfo(ctx, Session("d", "cd"), 1h));
  EXPECT_FALSE(repo.AuthInfoExists(ctx, "b"));
  for (const char* id : {"a", "c", "d"}) EXPECT_TRUE(repo.AuthInfoExists(ctx, id)) << id;

  Repository swept({.maxLive = 10, .sweepInterval = 10ms});
  ASSERT_TRUE(swept.AddAuthInfo(ctx, Session("x", "cx"), 1ms));
  for (int i = 0; i < 200 && swept.Size() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(swept.Size(), 0u);
}

// The texts of the sessions held stay within the bound; a redeemed session's texts shrink and make room.
TEST(Repository, BoundOnTheSessionsBytes) {
  Repository repo({.maxBytes = 64 * 1024});
  const auto big = [](int i) {
    AuthInfo info = Session("r" + std::to_string(i), "c" + std::to_string(i));
    info.State.assign(10 * 1024, 's');
    return info;
  };
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(repo.AddAuthInfo(ctx, big(i), 1h)) << i;
  EXPECT_TRUE(platform::Is(repo.AddAuthInfo(ctx, big(6), 1h).error(), model::ErrTooManySessions));
  EXPECT_LE(repo.Bytes(), 64u * 1024);
  ASSERT_TRUE(repo.SetAuthCodeAsUsed(ctx, "r0"));
  ASSERT_TRUE(repo.AddAuthInfo(ctx, big(6), 1h));
  EXPECT_EQ(repo.Size(), 7u);
  EXPECT_LE(repo.Bytes(), 64u * 1024);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(repo.DeleteSession(ctx, "r" + std::to_string(i)));
  EXPECT_EQ(repo.Bytes(), 0u);
}

// Signed-in sessions waiting for their redemption: a user's, and an address's, give way to their own newer
// ones; each lives as long as its code (and the grace to say it expired); a redeemed one lives the whole
// lifetime with the texts only its redemption needed gone. A session stored with its user counts as one
// that got it later.
TEST(Repository, FinishedSessionsPerUserAndAddressAndTheirLifetime) {
  Repository repo({.finishedPerAccount = 2, .finishedPerClient = 3, .finishedGrace = 20ms});
  for (const char* id : {"a1", "a2", "a3"}) {
    AuthInfo info = From(id, "10.0.0.1");
    info.UserID = "alice";
    ASSERT_TRUE(repo.AddAuthInfo(ctx, info, 1h));
  }
  EXPECT_FALSE(repo.AuthInfoExists(ctx, "a1"));
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "a2"));
  for (const char* id : {"b1", "b2"}) {
    ASSERT_TRUE(repo.AddAuthInfo(ctx, From(id, "10.0.0.1"), 1h));
    ASSERT_TRUE(repo.SetUserID(ctx, id, std::string("bob-") + id));
  }
  EXPECT_FALSE(repo.AuthInfoExists(ctx, "a2"));  // the address's oldest
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "a3"));

  AuthInfo big = From("r", "10.0.0.2");
  big.State.assign(8192, 's');
  big.Nonce.assign(8192, 'n');
  ASSERT_TRUE(repo.AddAuthInfo(ctx, big, 1h));
  ASSERT_TRUE(repo.SetUserID(ctx, "r", "carol"));
  const std::size_t before = repo.Bytes();
  ASSERT_TRUE(repo.SetAuthCodeAsUsed(ctx, "r"));
  EXPECT_LT(repo.Bytes() + 16000, before);
  const auto redeemed = repo.AuthInfo(ctx, "r").value();
  EXPECT_TRUE(redeemed.State.empty() && redeemed.Nonce.empty());
  EXPECT_EQ(redeemed.UserID, "carol");
  EXPECT_EQ(repo.SetAuthCodeAsUsed(ctx, "r").error().Message(), "auth code already used");

  AuthInfo soon = From("s", "10.0.0.3");
  soon.AuthCode = model::NewAuthCode("c-s", 30ms);
  soon.UserID = "dave";
  ASSERT_TRUE(repo.AddAuthInfo(ctx, soon, 1h));
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "s"));
  for (int i = 0; i < 500 && repo.AuthInfoExists(ctx, "s"); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(repo.AuthInfoExists(ctx, "s"));
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "r"));
}

TEST(Repository, CodeMarkedUsedOnceUnderRace) {
  Repository repo;
  ASSERT_TRUE(repo.AddAuthInfo(ctx, Session("r", "c"), 1h));
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (repo.SetAuthCodeAsUsed(ctx, "r")) ++won;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, 1);
}

}  // namespace
}  // namespace tambrel::oauth::storage::inmemory
