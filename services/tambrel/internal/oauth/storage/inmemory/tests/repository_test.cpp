#include <gtest/gtest.h>

#include <thread>

#include "tambrel/internal/oauth/storage/inmemory/repository.h"
#include "tambrel/internal/oops/errors.h"

namespace tambrel::oauth::storage::inmemory {
namespace {

using namespace std::chrono_literals;
using model::AuthInfo;

AuthInfo Session(std::string id, std::string code) {
  AuthInfo info;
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

// A full store makes room by expiry first, then by the youngest unfinished session of the largest, then by
// the oldest redeemed one; only signed-in sessions waiting for their redemption are never given up.
TEST(Repository, BoundOnLiveSessionsAndSweeper) {
  Repository repo({.maxLive = 3, .sweepInterval = 20ms});
  ASSERT_TRUE(repo.AddAuthInfo(ctx, Session("a", "ca"), 1h));
  ASSERT_TRUE(repo.AddAuthInfo(ctx, Session("b", "cb"), 1h));
  ASSERT_TRUE(repo.AddAuthInfo(ctx, Session("x", "cx"), 1ms));
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(repo.AddAuthInfo(ctx, Session("c", "cc"), 1h));  // x expired
  ASSERT_TRUE(repo.SetUserID(ctx, "a", "u"));
  ASSERT_TRUE(repo.AddAuthInfo(ctx, Session("d", "cd"), 1h));  // c was the youngest unfinished
  EXPECT_FALSE(repo.AuthInfoExists(ctx, "c"));
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "a"));
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "b"));
  ASSERT_TRUE(repo.SetUserID(ctx, "b", "u"));
  ASSERT_TRUE(repo.SetUserID(ctx, "d", "u"));
  EXPECT_TRUE(platform::Is(repo.AddAuthInfo(ctx, Session("e", "ce"), 1h).error(), model::ErrTooManySessions));
  ASSERT_TRUE(repo.SetAuthCodeAsUsed(ctx, "b"));
  ASSERT_TRUE(repo.AddAuthInfo(ctx, Session("e", "ce"), 1h));
  EXPECT_FALSE(repo.AuthInfoExists(ctx, "b"));

  Repository swept({.maxLive = 10, .sweepInterval = 10ms});
  ASSERT_TRUE(swept.AddAuthInfo(ctx, Session("x", "cx"), 1ms));
  for (int i = 0; i < 200 && swept.Size() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(swept.Size(), 0u);
}

TEST(Repository, BoundOnTheSessionsBytes) {
  Repository repo({.maxBytes = 64 * 1024});
  AuthInfo big = Session("", "");
  big.State.assign(10 * 1024, 's');
  for (int i = 0; i < 20; ++i) {
    big.RequestID = "r" + std::to_string(i);
    big.AuthCode = model::NewAuthCode("c" + std::to_string(i), {});
    ASSERT_TRUE(repo.AddAuthInfo(ctx, big, 1h));
  }
  // Six fit: the first five stay, and each newer one took the place of the one before it.
  EXPECT_EQ(repo.Size(), 6u);
  EXPECT_LE(repo.Bytes(), 64u * 1024);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(repo.AuthInfoExists(ctx, "r" + std::to_string(i))) << i;
  EXPECT_FALSE(repo.AuthInfoExists(ctx, "r18"));
  for (int i : {0, 1, 2, 3, 4, 19}) ASSERT_TRUE(repo.DeleteSession(ctx, "r" + std::to_string(i)));
  EXPECT_EQ(repo.Bytes(), 0u);
}

// Unfinished sessions of 8 KiB texts from rotating loopback addresses: each /16's texts are bounded, a full
// store gives up the youngest of the largest, and a small sign-in begun before them stays.
TEST(Repository, RotatingLoopbackFloodsLeaveABegunSignIn) {
  Repository repo({.maxBytes = 400 * 1024, .perNetBytes = 100 * 1024});
  ASSERT_TRUE(repo.AddAuthInfo(ctx, From("begun", "127.0.0.1"), 1h));
  AuthInfo big = Session("", "");
  big.State.assign(8192, 's');
  big.Nonce.assign(8192, 'n');
  const auto flood = [&](const std::string& prefix, int from, int count) {
    for (int i = from; i < from + count; ++i) {
      big.RequestID = prefix + std::to_string(i);
      big.AuthCode = model::NewAuthCode("c-" + big.RequestID, {});
      big.ClientAddress = prefix + std::to_string(i / 4 / 250) + "." + std::to_string(i / 4 % 250 + 1);
      ASSERT_TRUE(repo.AddAuthInfo(ctx, big, 1h));
    }
  };
  flood("127.0.", 0, 200);
  EXPECT_LE(repo.Bytes(), 101u * 1024);
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "begun"));
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "127.0.199"));
  for (int net = 1; net < 8; ++net) flood("127." + std::to_string(net) + ".", 0, 40);
  EXPECT_LE(repo.Bytes(), 400u * 1024);
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "begun"));
  // Other addresses are bounded by the store alone.
  flood("10.9.", 0, 40);
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "10.9.39"));
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "begun"));
}

// Small unfinished sessions from every loopback /16: each /16 holds its share of the store, all of them
// together half of it, so that sign-ins begun during the flood, from elsewhere or from a /16 of their own,
// stay; within a /16 whose addresses hold one session each the oldest give way.
TEST(Repository, LoopbackFloodsFromEveryNetLeaveTheStoreRoom) {
  Repository repo({.maxLive = 2048});
  ASSERT_TRUE(repo.AddAuthInfo(ctx, From("before", "127.0.0.1"), 1h));
  const auto flood = [&](int round) {
    for (int net = 1; net < 256; ++net) {
      const std::string id = "f" + std::to_string(round) + "-" + std::to_string(net);
      ASSERT_TRUE(
          repo.AddAuthInfo(ctx, From(id, "127." + std::to_string(net) + ".0." + std::to_string(round)), 1h));
    }
  };
  for (int round = 0; round < 5; ++round) flood(round);
  ASSERT_TRUE(repo.AddAuthInfo(ctx, From("during", "10.0.0.1"), 1h));
  ASSERT_TRUE(repo.AddAuthInfo(ctx, From("during-local", "127.0.0.2"), 1h));
  for (int round = 5; round < 20; ++round) flood(round);
  EXPECT_LE(repo.Size(), 2048u / 2 + 3);
  for (const char* id : {"before", "during", "during-local", "f16-1", "f19-255"})
    EXPECT_TRUE(repo.AuthInfoExists(ctx, id)) << id;
  EXPECT_FALSE(repo.AuthInfoExists(ctx, "f15-1"));
}

// Within a group the address that holds the most gives way, its oldest first: a sign-in begun during a
// flood of its own /16, from many addresses with one session each and then from one, stays. A caller that
// the agent core names without an address is a group of its own.
TEST(Repository, AFloodInTheSignInsOwnNetLeavesIt) {
  Repository repo({.perNet = 8});
  const auto add = [&](const std::string& id, const std::string& address) {
    ASSERT_TRUE(repo.AddAuthInfo(ctx, From(id, address), 1h)) << id;
  };
  for (int i = 0; i < 8; ++i) add("a" + std::to_string(i), "127.0.1." + std::to_string(i));
  add("begun", "127.0.0.1");
  for (int i = 8; i < 13; ++i) add("a" + std::to_string(i), "127.0.1." + std::to_string(i));
  for (int i = 0; i < 50; ++i) add("b" + std::to_string(i), "127.0.9.9");
  for (const char* id : {"begun", "a7", "a12", "b49"}) EXPECT_TRUE(repo.AuthInfoExists(ctx, id)) << id;
  for (const char* id : {"a6", "b48"}) EXPECT_FALSE(repo.AuthInfoExists(ctx, id)) << id;
  for (int i = 0; i < 20; ++i) add("u" + std::to_string(i), "uid:1000");
  EXPECT_FALSE(repo.AuthInfoExists(ctx, "u11"));
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "u12"));
  EXPECT_EQ(repo.Size(), 16u);
}

// One address's unfinished sessions give way to its own new ones, not to other addresses'; an unfinished
// session lives unfinishedTTL, one with its user the whole lifetime.
TEST(Repository, UnfinishedSessionsPerClientAndTheirLifetime) {
  Repository repo({.perClient = 2, .unfinishedTTL = 50ms});
  ASSERT_TRUE(repo.AddAuthInfo(ctx, From("other", "10.0.0.2"), 1h));
  for (const char* id : {"a1", "a2", "a3"}) ASSERT_TRUE(repo.AddAuthInfo(ctx, From(id, "10.0.0.1"), 1h));
  EXPECT_FALSE(repo.AuthInfoExists(ctx, "a1"));
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "a2"));
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "other"));
  // With its user, a2 no longer counts against the address.
  ASSERT_TRUE(repo.SetUserID(ctx, "a2", "u"));
  ASSERT_TRUE(repo.AddAuthInfo(ctx, From("a4", "10.0.0.1"), 1h));
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "a3"));
  std::this_thread::sleep_for(80ms);
  EXPECT_FALSE(repo.AuthInfoExists(ctx, "a3"));
  EXPECT_FALSE(repo.AuthInfoExists(ctx, "other"));
  EXPECT_TRUE(repo.AuthInfoExists(ctx, "a2"));
}

// Signed-in sessions waiting for their redemption: a user's, and an address's, give way to their own newer
// ones; each lives as long as its code (and the grace to say it expired); a redeemed one lives the whole
// lifetime with the texts only its redemption needed gone.
TEST(Repository, FinishedSessionsPerUserAndAddressAndTheirLifetime) {
  Repository repo({.finishedPerAccount = 2, .finishedPerClient = 3, .finishedGrace = 20ms});
  for (const char* id : {"a1", "a2", "a3"}) {
    ASSERT_TRUE(repo.AddAuthInfo(ctx, From(id, "10.0.0.1"), 1h));
    ASSERT_TRUE(repo.SetUserID(ctx, id, "alice"));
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
  ASSERT_TRUE(repo.AddAuthInfo(ctx, soon, 1h));
  ASSERT_TRUE(repo.SetUserID(ctx, "s", "dave"));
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
