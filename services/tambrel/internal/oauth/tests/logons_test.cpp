#include "tambrel/internal/oauth/logons.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tambrel::oauth {
namespace {

using namespace std::chrono_literals;

// What Enter answered: "ok", "429" or "503".
std::string Outcome(Logons& logons, std::string_view account, std::string_view address) {
  auto place = logons.Enter(account, address);
  if (place) return "ok";
  EXPECT_NE(platform::As<RetryLater>(place.error()), nullptr);
  return platform::Is(place.error(), ErrTooManyChecks) ? "503" : "429";
}

void Fail(Logons& logons, std::string_view account, std::string_view address, int times) {
  for (int i = 0; i < times; ++i) logons.Failed(account, address);
}

// Polls cond for up to five seconds.
bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

TEST(Logons, FailuresSlowTheirAccountAtTheirAddressAndTheAddress) {
  Logons logons({.PerAccountAddress = 3, .PerAddress = 5, .PerAccount = 100, .Window = 1h});
  Fail(logons, "alice", "10.0.0.1", 3);
  auto refused = logons.Enter("Alice", "10.0.0.1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "too many failed logons");
  const auto* later = platform::As<RetryLater>(refused.error());
  ASSERT_NE(later, nullptr);
  EXPECT_GT(later->After(), 3590s);
  EXPECT_LE(later->After(), 3600s);
  // The owner elsewhere, and another account here, go on.
  EXPECT_EQ(Outcome(logons, "alice", "10.0.0.2"), "ok");
  EXPECT_EQ(Outcome(logons, "bob", "10.0.0.1"), "ok");
  // Five failures of the address, whatever the names, slow every name there.
  Fail(logons, "carol", "10.0.0.1", 1);
  Fail(logons, "no-such-name", "10.0.0.1", 1);
  EXPECT_EQ(Outcome(logons, "bob", "10.0.0.1"), "429");
  EXPECT_EQ(Outcome(logons, "bob", "10.0.0.3"), "ok");
}

TEST(Logons, FailuresLeaveTheWindow) {
  Logons logons({.PerAccountAddress = 2, .Window = 100ms});
  Fail(logons, "alice", "10.0.0.1", 2);
  EXPECT_EQ(Outcome(logons, "alice", "10.0.0.1"), "429");
  EXPECT_TRUE(Eventually([&] { return Outcome(logons, "alice", "10.0.0.1") == "ok"; }));
}

// Failures of one account from many addresses never bar it: its checks are spaced, whoever makes them.
TEST(Logons, AnAccountFailedFromEverywhereIsSpacedNotBarred) {
  Logons logons(
      {.PerAccountAddress = 100, .PerAddress = 100, .PerAccount = 4, .AccountSpacing = 200ms, .Window = 1h});
  for (int i = 0; i < 4; ++i) logons.Failed("alice", "10.0.1." + std::to_string(i));
  EXPECT_EQ(Outcome(logons, "alice", "10.0.2.1"), "ok");
  EXPECT_EQ(Outcome(logons, "alice", "10.0.2.2"), "429");
  EXPECT_EQ(Outcome(logons, "bob", "10.0.2.2"), "ok");
  EXPECT_TRUE(Eventually([&] { return Outcome(logons, "alice", "10.0.2.2") == "ok"; }));
}

TEST(Logons, PlacesOfTheChecks) {
  Logons logons({.Checks = 3, .ChecksPerAddress = 2});
  auto a1 = logons.Enter("u1", "10.0.0.1");
  auto a2 = logons.Enter("u2", "10.0.0.1");
  ASSERT_TRUE(a1 && a2);
  auto refused = logons.Enter("u3", "10.0.0.1");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(platform::Is(refused.error(), ErrTooManyChecks));
  EXPECT_EQ(platform::As<RetryLater>(refused.error())->After(), 1s);
  auto b1 = logons.Enter("u1", "10.0.0.2");
  ASSERT_TRUE(b1);
  EXPECT_EQ(Outcome(logons, "u1", "10.0.0.3"), "503");
  a1->reset();
  EXPECT_EQ(Outcome(logons, "u1", "10.0.0.3"), "ok");
}

TEST(Logons, AccountOfALogin) {
  const std::pair<const char*, const char*> cases[] = {
      {"alice", "alice"},
      {" Alice  ", "alice"},
      {"CORP\\alice", "alice"},
      {"alice@ipa.example", "alice"},
      {"ALICE@Other.Example", "alice"},
      {"corp\\ Alice @corp.example", "alice"},
      {"Anna  Maria   Lopez", "anna maria lopez"},
      {"\xE2\x84\xAA"
       "ate",
       "kate"},                                  // Kelvin sign
      {"\xC3\x89mile\xC2\xA0", "\xC3\xA9mile"},  // no-break space
      {"al\xFFice", "al\xFFice"},
      {"\u3000alice\u200A", "alice"},  // ideographic and hair spaces at the ends
  };
  for (const auto& [login, account] : cases) EXPECT_EQ(AccountOf(login), account) << login;
}

// Every spelling of an account counts against the account, also the device's pass and the spacing.
TEST(Logons, SpellingsOfOneAccountShareOneCount) {
  Logons logons(
      {.PerAccountAddress = 4, .PerAddress = 100, .PerAccount = 8, .AccountSpacing = 1h, .Window = 1h});
  for (const char* login : {"alice", " alice", "ALICE@ipa.example", "CORP\\alice"})
    logons.Failed(login, "10.0.0.1");
  EXPECT_EQ(Outcome(logons, "alice ", "10.0.0.1"), "429");
  EXPECT_EQ(Outcome(logons, "bob", "10.0.0.1"), "ok");
  for (const char* login : {"Alice", "alice@ipa.example", " alice ", "alice"})
    logons.Failed(login, "10.0.0.2");
  // Eight failures from everywhere: one check per spacing, whatever its spelling.
  EXPECT_EQ(Outcome(logons, "alice", "10.0.0.3"), "ok");
  EXPECT_EQ(Outcome(logons, "Alice@ipa.example", "10.0.0.4"), "429");
  for (int i = 0; i < 4; ++i) logons.Failed(i % 2 == 0 ? "alice" : "ALICE ", "10.0.0.5", "device-1");
  EXPECT_FALSE(logons.Enter(" alice", "10.0.0.5", "device-1"));
}

// Failed attempts of another kind count against their address: they bar it, for password checks too.
TEST(Logons, FailuresOfAnAddressAlone) {
  Logons logons({.PerAccountAddress = 100, .PerAddress = 3, .PerAccount = 100, .Window = 1h});
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(logons.EnterAddress("10.0.0.1"));
    logons.FailedAddress("10.0.0.1");
  }
  auto refused = logons.EnterAddress("10.0.0.1");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(platform::Is(refused.error(), ErrTooManyFailures));
  EXPECT_EQ(Outcome(logons, "alice", "10.0.0.1"), "429");
  EXPECT_TRUE(logons.EnterAddress("10.0.0.2"));
  EXPECT_EQ(Outcome(logons, "alice", "10.0.0.2"), "ok");
}

// An address may stand for many callers (loopback, the agent core): a browser that signed in before passes
// its address's count as it passes its account's, and its own failures are not the address's.
TEST(Logons, ADevicePassesItsAddressesCount) {
  Logons logons({.PerAccountAddress = 100, .PerAddress = 3, .PerAccount = 100, .Window = 1h});
  Fail(logons, "mallory", "127.0.0.1", 3);
  EXPECT_EQ(Outcome(logons, "alice", "127.0.0.1"), "429");
  EXPECT_TRUE(logons.Enter("alice", "127.0.0.1", "device-1"));
  for (int i = 0; i < 3; ++i) logons.Failed("bob", "127.0.0.2", "device-2");
  EXPECT_EQ(Outcome(logons, "carol", "127.0.0.2"), "ok");
}

// Remembered keys are bounded: the one that failed longest ago is forgotten first.
TEST(Logons, KeptKeysAreBounded) {
  Logons logons({.PerAccountAddress = 1, .PerAddress = 100, .PerAccount = 100, .Window = 1h, .MaxKept = 2});
  logons.Failed("a", "10.0.0.1");
  logons.Failed("b", "10.0.0.1");
  EXPECT_EQ(Outcome(logons, "a", "10.0.0.1"), "429");
  logons.Failed("c", "10.0.0.1");
  EXPECT_EQ(Outcome(logons, "a", "10.0.0.1"), "ok");
  EXPECT_EQ(Outcome(logons, "b", "10.0.0.1"), "429");
}

}  // namespace
}  // namespace tambrel::oauth
