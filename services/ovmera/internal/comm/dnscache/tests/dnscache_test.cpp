#include "ovmera/internal/comm/dnscache/dnscache.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace ovmera::comm::dnscache {
namespace {

using platform::Context;
using platform::Duration;
using Addresses = std::vector<std::string>;

// A resolver whose answers the test sets, counting its calls.
class Resolver {
 public:
  void Set(const std::string& host, std::optional<Addresses> answer) {
    std::lock_guard lock(mu_);
    answers_[host] = std::move(answer);
  }
  int Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The returned function keeps a pointer to this object, so the object must outlive the cache. It
  // runs on the test's thread and in background refreshes, hence the lock.
  dnscache::Resolver Func() {
    return [this](const Context&, std::string_view host) -> platform::Result<Addresses> {
      std::lock_guard lock(mu_);
      ++calls_;
      auto it = answers_.find(std::string(host));
      // A host never set and one set to nullopt fail alike. The call has been counted by then, so
      // failures show in Calls() too.
      if (it == answers_.end() || !it->second) return platform::Fail(platform::Error::New("no such host"));
      return *it->second;
    };
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::optional<Addresses>> answers_;
  int calls_ = 0;
};

// Sleeps that last until the test lets them end, one at a time, in the order they began.
class Sleeps {
 public:
  ~Sleeps() { ReleaseAll(); }
  Sleeper Func() {
    return [this](Duration d) {
      std::unique_lock lock(mu_);
      // Sleeps are numbered from 0 as they begin, and number n ends once released_ exceeds n. With
      // two under way, the first Release makes released_ 1, which wakes sleep 0 and leaves sleep 1
      // waiting.
      const std::size_t mine = begun_++;
      pending_.push_back(d);
      cv_.notify_all();
      cv_.wait(lock, [&] { return all_ || released_ > mine; });
    };
  }
  // Waits for the next sleep to begin and returns its duration.
  Duration Next() {
    std::unique_lock lock(mu_);
    // The limit turns a sleep that never begins into a zero duration, so the caller's comparison
    // fails instead of hanging.
    if (!cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !pending_.empty(); }))
      return Duration::zero();
    // The entry stays in the queue until Release takes it off. Calling Next twice without a
    // release therefore gives the same sleep again.
    const Duration d = pending_.front();
    return d;
  }
  // Ends the oldest sleep.
  void Release() {
    std::lock_guard lock(mu_);
    // Needs a sleep under way, since pop_front on an empty deque is undefined; the tests call Next
    // or Settled first.
    pending_.pop_front();
    ++released_;
    cv_.notify_all();
  }
  // The number of sleeps under way once the tasks have settled.
  std::size_t Settled() {
    // A released sleep leaves the queue at once, so the pause gives its task time to begin another
    // one that the count would then show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(mu_);
    return pending_.size();
  }
  void ReleaseAll() {
    std::lock_guard lock(mu_);
    // The flag stays set, so sleeps that begin later return at once as well.
    all_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Duration> pending_;
  std::size_t begun_ = 0;
  std::size_t released_ = 0;
  bool all_ = false;
};

class DNSCache : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so blocked tasks are let go while the cache still
  // exists.
  void TearDown() override { sleeps.ReleaseAll(); }

  std::string First(std::string_view host) {
    auto got = cache.lookup(Context::Background(), host);
    return got ? got->front() : "error: " + got.error().Message();
  }

  Resolver resolver;
  Sleeps sleeps;
  // Declared last and so destroyed first: the functions it is given point into resolver and
  // sleeps.
  Cache cache{resolver.Func(), sleeps.Func()};
};

TEST_F(DNSCache, AddedHostsRotateWithoutAskingTheResolver) {
  resolver.Set("cloud.example", Addresses{"10.0.0.1", "10.0.0.2", "10.0.0.3"});
  ASSERT_TRUE(cache.AddFromURL("https://cloud.example:8443/api"));
  EXPECT_EQ(sleeps.Next(), std::chrono::hours(12));
  const int calls = resolver.Calls();
  EXPECT_EQ(First("cloud.example"), "10.0.0.1");
  EXPECT_EQ(First("cloud.example"), "10.0.0.2");
  EXPECT_EQ(First("cloud.example"), "10.0.0.3");
  // The fourth lookup wraps round to the first address. A lookup returns the whole list, and the
  // rotation only changes which address leads.
  EXPECT_EQ(*cache.lookup(Context::Background(), "cloud.example"),
            (Addresses{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(resolver.Calls(), calls);

  // Adding it again replaces the addresses at once and starts no second refresh.
  resolver.Set("cloud.example", Addresses{"10.0.0.9"});
  ASSERT_TRUE(cache.AddHost("cloud.example"));
  EXPECT_EQ(First("cloud.example"), "10.0.0.9");
  EXPECT_EQ(sleeps.Settled(), 1u);  // one refresh chain
  sleeps.Release();
  // A second sleep of the full lifetime shows that the chain goes on after a successful refresh.
  EXPECT_EQ(sleeps.Next(), std::chrono::hours(12));
  EXPECT_EQ(sleeps.Settled(), 1u);
}

TEST_F(DNSCache, UnknownHostsAndDisableGoToTheResolver) {
  resolver.Set("cached.example", Addresses{"10.0.0.1", "10.0.0.2"});
  resolver.Set("other.example", Addresses{"10.1.1.1"});
  ASSERT_TRUE(cache.AddHost("cached.example"));
  int calls = resolver.Calls();
  EXPECT_EQ(First("other.example"), "10.1.1.1");
  EXPECT_EQ(First("other.example"), "10.1.1.1");
  // A host that was never added costs one resolver call per lookup, as its answer is not kept.
  EXPECT_EQ(resolver.Calls(), calls + 2);
  EXPECT_EQ(First("missing.example"), "error: no such host");

  cache.Disable();
  calls = resolver.Calls();
  // With the cache disabled, even an added host is resolved afresh, and the resolver's own order
  // stands: the same address leads twice.
  EXPECT_EQ(First("cached.example"), "10.0.0.1");
  EXPECT_EQ(First("cached.example"), "10.0.0.1");
  EXPECT_EQ(resolver.Calls(), calls + 2);
}

TEST_F(DNSCache, FailedRefreshKeepsTheAddressesAndRetries) {
  cache.SetLifetime(std::chrono::minutes(5));
  // Zero and negative lifetimes are ignored, so the five minutes set before them must still hold
  // below.
  cache.SetLifetime(Duration::zero());
  cache.SetLifetime(-std::chrono::seconds(1));
  resolver.Set("cloud.example", Addresses{"10.0.0.1", "10.0.0.2", "10.0.0.3"});
  ASSERT_TRUE(cache.AddHost("cloud.example"));
  EXPECT_EQ(sleeps.Next(), std::chrono::minutes(5));
  First("cloud.example");
  First("cloud.example");  // the next one starts at the third

  resolver.Set("cloud.example", std::nullopt);
  sleeps.Release();
  // A failed refresh is tried again after ten seconds rather than a full lifetime. The new sleep
  // also shows that the attempt is over, so the lookup below sees its outcome.
  EXPECT_EQ(sleeps.Next(), std::chrono::seconds(10));
  EXPECT_EQ(First("cloud.example"), "10.0.0.3");

  // Fewer addresses than before: the rotation goes on over the new list.
  resolver.Set("cloud.example", Addresses{"10.0.1.1", "10.0.1.2"});
  sleeps.Release();
  EXPECT_EQ(sleeps.Next(), std::chrono::minutes(5));
  EXPECT_EQ(First("cloud.example"), "10.0.1.1");
  EXPECT_EQ(First("cloud.example"), "10.0.1.2");
}

TEST_F(DNSCache, ResetEndsRefreshAndRetries) {
  resolver.Set("cloud.example", Addresses{"10.0.0.1"});
  ASSERT_TRUE(cache.AddHost("cloud.example"));
  ASSERT_TRUE(cache.AddHost("late.example"));  // does not resolve yet: retried
  EXPECT_EQ(First("late.example"), "error: no such host");
  cache.Reset();
  resolver.Set("cloud.example", Addresses{"10.0.0.7"});
  const int calls = resolver.Calls();
  EXPECT_EQ(First("cloud.example"), "10.0.0.7");
  // The extra call shows that Reset dropped the stored addresses.
  EXPECT_EQ(resolver.Calls(), calls + 1);
  // Both chains wake once and end.
  EXPECT_EQ(sleeps.Settled(), 2u);
  sleeps.Release();
  sleeps.Release();
  // Neither task may sleep again: a chain that outlived Reset would leave a count above zero.
  EXPECT_EQ(sleeps.Settled(), 0u);
}

TEST_F(DNSCache, RetriedHostIsAddedOnceItResolves) {
  // Adding succeeds although the host does not resolve yet; the failure only starts the retries.
  ASSERT_TRUE(cache.AddHost("late.example"));
  EXPECT_EQ(sleeps.Next(), std::chrono::seconds(10));
  resolver.Set("late.example", Addresses{"10.2.2.2"});
  sleeps.Release();
  EXPECT_EQ(sleeps.Next(), std::chrono::hours(12));  // now the refresh chain
  const int calls = resolver.Calls();
  EXPECT_EQ(First("late.example"), "10.2.2.2");
  EXPECT_EQ(resolver.Calls(), calls);
  EXPECT_FALSE(cache.AddFromURL("http://[::1"));
}

TEST_F(DNSCache, DialTriesEachAddressInTurn) {
  auto listener = platform::http::ListenTCP("127.0.0.1:0");
  ASSERT_TRUE(listener);
  const auto port = platform::SplitHostPort((*listener)->Addr())->second;
  std::thread server([&] { (void)(*listener)->Accept(); });
  resolver.Set("two.example", Addresses{"127.0.0.2", "127.0.0.1"});
  std::vector<std::string> dialled;
  auto dial = cache.DialContext([&](const Context& ctx, std::string_view network, std::string_view address) {
    dialled.emplace_back(address);
    return platform::http::Dial(ctx, network, address);
  });
  auto conn = dial(Context::Background(), "tcp", "two.example:" + port);
  ASSERT_TRUE(conn) << conn.error().Message();
  EXPECT_EQ(dialled, (std::vector<std::string>{"127.0.0.2:" + port, "127.0.0.1:" + port}));
  server.join();

  const int calls = resolver.Calls();
  EXPECT_FALSE(dial(Context::Background(), "tcp", "two.example"));  // no port: nothing resolved
  EXPECT_EQ(resolver.Calls(), calls);
  resolver.Set("v6.example", Addresses{"::1"});
  dialled.clear();
  (void)dial(Context::Background(), "tcp", "v6.example:1");
  // An IPv6 address has to regain its brackets when joined with the port. The dial's own result
  // does not matter here.
  EXPECT_EQ(dialled, (std::vector<std::string>{"[::1]:1"}));
  EXPECT_EQ(cache.DialContext(nullptr), nullptr);
}

TEST(SystemLookup, ResolvesLocalhost) {
  auto got = SystemLookup(Context::Background(), "localhost");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_FALSE(got->empty());
}

}  // namespace
}  // namespace ovmera::comm::dnscache
