/*
 * Keeps issued tokens in an LRU cache keyed by scope set and renews them in the background. A
 * GetToken call that misses goes to Issue, where the first caller for a key asks the issuer and
 * later ones wait on its Flight. CacheToken stores a success with its times and wakes the loop
 * when the new refresh time is no later than the planned one. RefreshLoop turns signals and its
 * timer into RefreshTokens passes, which use the same Issue. Cache state is under mu_, loop
 * signals under loop_mu_, and neither is held while the other is taken.
 */
#include "sevrane/idp_token/provider.h"

#include <algorithm>
#include <set>

#include "platform/format.h"
#include "sevrane/idp_token/jwt.h"

namespace sevrane::idp_token {

using namespace std::chrono_literals;
using platform::Context;
using platform::Failf;
using platform::Result;
using platform::Time;

// One token, shared by the entries of its requested and its granted key. It is not changed once
// CacheToken has stored it, so RefreshTokens may read requested without mu_.
struct ProviderCache::Details {
  Token token;
  std::vector<std::string> requested;  // cleaned
  Time issued;
  Time next_refresh;
  Time invalidation;
};

// One issue in flight; its waiters read the result once done is set.
struct ProviderCache::Flight {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Result<Token>> result;
};

namespace {

std::vector<std::string> uniqAndSort(std::vector<std::string> scopes) {
  std::erase(scopes, std::string());
  std::sort(scopes.begin(), scopes.end());
  scopes.erase(std::unique(scopes.begin(), scopes.end()), scopes.end());
  return scopes;
}

// The emptiness test places commas correctly only because cleaned lists hold no empty item: {"b",
// "", "a", "b"} is cleaned to {"a", "b"} and gives "a,b".
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ',';
    out += s;
  }
  return out;
}

}  // namespace

std::string ScopeKey(std::vector<std::string> scopes) { return Join(uniqAndSort(std::move(scopes))); }

ProviderCache::ProviderCache(std::shared_ptr<Issuer> issuer, int cache_size, ErrorLogFunc error_log,
                             platform::Duration min_refresh_period, Clock now)
    : issuer_(std::move(issuer)),
      error_log_(std::move(error_log)),
      min_refresh_period_(min_refresh_period),
      cache_size_(cache_size > 0 ? std::size_t(cache_size) : 1),
      now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })) {}

ProviderCache::~ProviderCache() {
  {
    std::lock_guard lock(loop_mu_);
    stop_ = true;
  }
  // loop_mu_ is free again by now: the cancel handler of RefreshLoop takes it, and so does the
  // loop before it can see stop_ and let the join return.
  loop_cv_.notify_all();
  loop_cancel_();
  if (loop_.joinable()) loop_.join();
}

std::shared_ptr<ProviderCache> NewProviderCache(std::shared_ptr<Issuer> issuer, int cache_size, ErrorLogFunc error_log) {
  return std::make_shared<ProviderCache>(std::move(issuer), cache_size, std::move(error_log), 10s);
}

Result<Token> ProviderCache::GetToken(const Context& ctx, const std::vector<std::string>& scopes) {
  std::vector<std::string> cleaned = uniqAndSort(scopes);
  {
    std::lock_guard lock(mu_);
    if (auto details = Lookup(Join(cleaned))) {
      const Time now = now_();
      // The last test catches a clock that was set back to before the issue, when the stored times
      // mean nothing.
      if (now > details->token.Expires || now > details->invalidation || now < details->issued) {
        Remove(details);
      } else {
        return details->token;
      }
    }
  }
  // mu_ is released first, since Issue takes it itself and the request to the issuer must not
  // block other scope sets.
  return Issue(ctx, std::move(cleaned));
}

Result<Token> ProviderCache::Issue(const Context& ctx, std::vector<std::string> scopes) {
  scopes = uniqAndSort(std::move(scopes));
  const std::string key = Join(scopes);
  std::shared_ptr<Flight> flight;
  bool waiter = false;
  {
    std::lock_guard lock(mu_);
    // Whoever inserts the key does the issuing; everyone else finds the flight and waits on it.
    auto [it, inserted] = in_flight_.try_emplace(key, nullptr);
    if (inserted) it->second = std::make_shared<Flight>();
    flight = it->second;
    waiter = !inserted;
  }
  if (waiter) {
    // A waiter gives up with its own context; the issue goes on for the others.
    auto registration = ctx.OnDone([flight] {
      // Taking the mutex before notifying keeps the wake-up from falling between a waiter's check
      // of ctx and its sleep.
      std::lock_guard lock(flight->mu);
      flight->cv.notify_all();
    });
    std::unique_lock lock(flight->mu);
    flight->cv.wait(lock, [&] { return flight->done || ctx.Done(); });
    if (!flight->done) return platform::Fail(*ctx.Err());
    return *flight->result;
  }

  Result<Token> result = issuer_->IssueToken(ctx, scopes);
  if (result) {
    if (result->Scope.empty()) {
      // When the token cannot be decoded, Scope stays empty and the token is cached under the
      // requested set alone.
      if (auto decoded = DecodeToken(result->Data)) result->Scope = AccessPoliciesToScopes(decoded->Claims.Scope);
    }
    std::vector<std::vector<std::string>> lists{scopes};
    if (!result->Scope.empty()) lists.push_back(result->Scope);
    // Cached before the flight is erased; the other way round, a new GetToken in between would
    // find neither and issue a second time. A failure is not cached, so the next call asks the
    // issuer again.
    CacheToken(*result, lists);
  }
  {
    std::lock_guard lock(mu_);
    in_flight_.erase(key);
  }
  {
    std::lock_guard lock(flight->mu);
    flight->result = result;
    flight->done = true;
  }
  flight->cv.notify_all();
  return result;
}

// The first list must be the requested scopes, because refreshes ask for those again. With 3600 s
// left, half is 1800 s: the refresh is due after 1800 s, and GetToken stops serving the token
// after 1800 + 900 = 2700 s.
void ProviderCache::CacheToken(const Token& token, const std::vector<std::vector<std::string>>& lists) {
  const Time now = now_();
  const auto lifetime = std::chrono::duration_cast<std::chrono::nanoseconds>(token.Expires - now);
  const auto half = lifetime / 2;
  auto details = std::make_shared<Details>();
  details->token = token;
  details->requested = uniqAndSort(lists.front());
  details->issued = now;
  details->next_refresh = now + half;
  details->invalidation = now + half + half / 2;
  bool signal = false;
  {
    std::lock_guard lock(mu_);
    for (const auto& list : lists) Add(ScopeKey(list), details);
    if (!next_refresh_ || *next_refresh_ >= details->next_refresh) {
      next_refresh_ = details->next_refresh;
      signal = true;
    }
  }
  if (signal) {
    {
      std::lock_guard lock(loop_mu_);
      reschedule_signal_ = true;
    }
    loop_cv_.notify_all();
  }
}

std::shared_ptr<ProviderCache::Details> ProviderCache::Lookup(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second.position);
  return it->second.details;
}

// Each key takes a place of its own, so a token stored under two keys counts twice against
// cache_size_.
void ProviderCache::Add(const std::string& key, std::shared_ptr<Details> details) {
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second.details = std::move(details);
    lru_.splice(lru_.begin(), lru_, it->second.position);
    return;
  }
  lru_.push_front(key);
  entries_.emplace(key, Entry{std::move(details), lru_.begin()});
  while (lru_.size() > cache_size_) {
    // The map entry goes first because its key is read from the list node that pop_back destroys.
    entries_.erase(lru_.back());
    lru_.pop_back();
  }
}

// Compares by identity, so the token disappears under every key it was stored under.
void ProviderCache::Remove(const std::shared_ptr<Details>& details) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.details == details) {
      lru_.erase(it->second.position);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void ProviderCache::Invalidate() {
  std::lock_guard lock(mu_);
  lru_.clear();
  entries_.clear();
  // The loop is not signalled: a timer already armed still fires, finds no entries and is then
  // disarmed.
  next_refresh_.reset();
}

void ProviderCache::ForceRefresh() {
  {
    std::lock_guard lock(loop_mu_);
    force_signal_ = true;
  }
  loop_cv_.notify_all();
}

void ProviderCache::RunRefresh(const Context& ctx) {
  std::lock_guard lock(loop_mu_);
  if (loop_.joinable() || stop_) return;
  auto [loop_ctx, cancel] = platform::WithCancel(ctx);
  loop_cancel_ = cancel;
  loop_ = std::thread([this, loop_ctx] { RefreshLoop(loop_ctx); });
}

void ProviderCache::RefreshLoop(Context ctx) {
  using Steady = std::chrono::steady_clock;
  auto registration = ctx.OnDone([this] {
    std::lock_guard lock(loop_mu_);
    loop_cv_.notify_all();
  });
  // Counts as a refresh, so the first timed pass comes no sooner than the minimum period after the
  // start.
  Time last_refresh = now_();
  std::optional<Time> scheduled;
  std::optional<Steady::time_point> timer;  // armed when set

  const auto reschedule = [&] {
    {
      std::lock_guard lock(mu_);
      scheduled = next_refresh_;
    }
    if (!scheduled) {
      timer.reset();
      return;
    }
    const Time at = std::max(*scheduled, last_refresh + min_refresh_period_);
    // The wait runs on the steady clock, so the delay is worked out from now_ once. With a 10 s
    // minimum, a refresh due 3 s after the last pass is put off to 10 s after it.
    timer = Steady::now() + std::chrono::duration_cast<Steady::duration>(at - now_());
  };
  reschedule();

  for (;;) {
    enum { kStop, kForce, kReschedule, kTimer } event;
    {
      std::unique_lock lock(loop_mu_);
      const auto ready = [&] {
        return stop_ || ctx.Done() || force_signal_ || reschedule_signal_ || (timer && Steady::now() >= *timer);
      };
      if (timer) {
        loop_cv_.wait_until(lock, *timer, ready);
      } else {
        loop_cv_.wait(lock, ready);
      }
      if (stop_ || ctx.Done()) {
        event = kStop;
      } else if (force_signal_) {
        force_signal_ = false;
        event = kForce;
      } else if (reschedule_signal_) {
        reschedule_signal_ = false;
        event = kReschedule;
      } else if (timer && Steady::now() >= *timer) {
        event = kTimer;
      } else {
        continue;
      }
    }
    switch (event) {
      case kStop:
        return;
      case kReschedule: {
        std::optional<Time> next;
        {
          std::lock_guard lock(mu_);
          next = next_refresh_;
        }
        // Renewals inside a pass raise the signal too; by then the loop has already planned for
        // that time, and nothing is left to do.
        if (next == scheduled) break;
        if (!timer) last_refresh = now_();
        reschedule();
        break;
      }
      case kForce:
      case kTimer:
        last_refresh = now_();
        RefreshTokens(ctx, event == kForce);
        reschedule();
        break;
    }
  }
}

void ProviderCache::RefreshTokens(const Context& ctx, bool all) {
  const Time start = now_();
  std::vector<std::shared_ptr<Details>> due;
  {
    std::lock_guard lock(mu_);
    // A token under two keys is renewed once.
    std::set<Details*> seen;
    std::optional<Time> next;
    for (const auto& [key, entry] : entries_) {
      if (!seen.insert(entry.details.get()).second) continue;
      if (all || entry.details->next_refresh <= start) {
        due.push_back(entry.details);
      } else if (!next || entry.details->next_refresh < *next) {
        next = entry.details->next_refresh;
      }
    }
    // Set before the renewals, so that CacheToken can still move it forward for the new tokens.
    next_refresh_ = next;
  }
  for (const auto& details : due) {
    // Calls Issue and not GetToken, which would hand back the cached token while it is still
    // served.
    auto renewed = Issue(ctx, details->requested);
    if (!renewed) {
      {
        std::lock_guard lock(mu_);
        // A time already past makes the loop retry as soon as the minimum period allows; the
        // remaining due tokens wait for that pass.
        next_refresh_ = start;
      }
      if (error_log_) error_log_(platform::Sprintf("refresh token error: %v", renewed.error()));
      return;
    }
  }
}

}  // namespace sevrane::idp_token
