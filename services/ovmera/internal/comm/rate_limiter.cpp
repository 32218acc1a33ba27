#include "ovmera/internal/comm/rate_limiter.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "ovmera/internal/comm/context.h"
#include "platform/concurrency/blocking.h"
#include "platform/format.h"

namespace ovmera::comm {

namespace http = platform::http;
using platform::Context;
using platform::Result;

std::string formatRuleStr(const RateLimiterRule& rule) {
  std::string resources;
  if (rule.Locations) {
    for (const std::string& resource : *rule.Locations) {
      if (!resources.empty()) resources += ' ';
      resources += resource;
    }
  }
  std::string out = platform::Sprintf("%s [%s] [%d:%s]", rule.Name, resources, rule.Limit,
                                      platform::FormatDuration(rule.Interval));
  if (rule.Default) out += ", default";
  if (rule.Global) out += ", global";
  return out;
}

namespace {

// Ticks on the steady clock, one interval apart from the rule's start; missed ticks are dropped.
class clockTicker final : public rateTicker {
 public:
  explicit clockTicker(platform::Duration interval)
      : interval_(interval), next_(std::chrono::steady_clock::now() + interval) {}
  bool Next(const Context& stop) override {
    const auto now = std::chrono::steady_clock::now();
    if (next_ < now) next_ = now;
    if (stop.WaitFor(std::chrono::duration_cast<platform::Duration>(next_ - now))) return false;
    next_ += interval_;
    return true;
  }

 private:
  platform::Duration interval_;
  std::chrono::steady_clock::time_point next_;
};

// Blocks until a or b is done.
void waitEither(const Context& a, const Context& b) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  auto wake = [&] {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  };
  auto ra = a.OnDone(wake);
  auto rb = b.OnDone(wake);
  platform::BlockingSection waiting;
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
  lock.unlock();
  ra.Reset();
  rb.Reset();
}

struct barrier;

struct quota {
  bool isDefault = false;
  long long count = 0;
  long long limit = 0;
  bool global = false;  // one quota for every source
  std::vector<barrier*> barriers;
};

// One waiting request. The waiter and the waker each hand it back once; the second one returns it to the
// pool, so it is never reused while the other still holds it.
struct waitObject {
  std::mutex mu;
  std::condition_variable cv;
  bool signal = false;  // the one-slot signal: the waker let the request pass
  int ready = -1;       // index of the caller's channel that ended first
  bool exited = false;  // the request left through one of its own channels
  std::uint64_t generation = 0;
  std::atomic<int> done{0};
};

struct barrier : std::enable_shared_from_this<barrier> {
  std::string src;
  std::string dst;
  std::vector<std::shared_ptr<quota>> quotas;
  std::deque<waitObject*> waiters;

  // Nothing waits and the source's own quotas are full: made again, the barrier would be the same.
  bool idle() const {
    return waiters.empty() && std::all_of(quotas.begin(), quotas.end(), [](const auto& q) {
             return q->global || q->count == q->limit;
           });
  }

  bool open() const {
    return std::all_of(quotas.begin(), quotas.end(), [](const auto& q) { return q->count != 0; });
  }
  void take() {
    for (auto& q : quotas) --q->count;
  }
  bool holds(const quota* q) const {
    return std::any_of(quotas.begin(), quotas.end(), [&](const auto& held) { return held.get() == q; });
  }
};

// Adds q to b (at most once) and b to q.
void attach(barrier& b, const std::shared_ptr<quota>& q) {
  if (b.holds(q.get())) return;
  b.quotas.push_back(q);
  q->barriers.push_back(&b);
}

// Removes q from every barrier that holds it; gives those barriers.
std::vector<barrier*> detach(quota& q) {
  std::vector<barrier*> out = std::move(q.barriers);
  q.barriers.clear();
  for (barrier* b : out) std::erase_if(b->quotas, [&](const auto& held) { return held.get() == &q; });
  return out;
}

// A rule's kind: one quota per source, or one for all. Every operation runs under the limiter's mutex.
class ruleImpl {
 public:
  virtual ~ruleImpl() = default;
  virtual void link(barrier& b) = 0;
  // Sets the quotas back to the limit; gives the barriers to wake.
  virtual std::vector<barrier*> refresh() = 0;
  // Takes the rule's quotas out of every barrier; gives those barriers.
  virtual std::vector<barrier*> unlink() = 0;
};

class linkedRule final : public ruleImpl {
 public:
  linkedRule(bool isDefault, int limit) : isDefault_(isDefault), limit_(limit) {}
  void link(barrier& b) override {
    auto& q = quotas_[b.src];
    if (!q) q = std::make_shared<quota>(quota{.isDefault = isDefault_, .count = limit_, .limit = limit_});
    attach(b, q);
  }
  std::vector<barrier*> refresh() override {
    std::vector<barrier*> out;
    for (auto it = quotas_.begin(); it != quotas_.end();) {
      if (it->second->barriers.empty()) {
        it = quotas_.erase(it);
        continue;
      }
      it->second->count = limit_;
      out.insert(out.end(), it->second->barriers.begin(), it->second->barriers.end());
      ++it;
    }
    return out;
  }
  std::vector<barrier*> unlink() override {
    std::vector<barrier*> out;
    for (auto& [src, q] : quotas_) {
      auto held = detach(*q);
      out.insert(out.end(), held.begin(), held.end());
    }
    quotas_.clear();
    return out;
  }

 private:
  bool isDefault_;
  int limit_;
  std::map<std::string, std::shared_ptr<quota>, std::less<>> quotas_;
};

class globalRule final : public ruleImpl {
 public:
  globalRule(bool isDefault, int limit) : isDefault_(isDefault), limit_(limit) {}
  void link(barrier& b) override {
    if (!quota_)
      quota_ = std::make_shared<quota>(
          quota{.isDefault = isDefault_, .count = limit_, .limit = limit_, .global = true});
    attach(b, quota_);
  }
  std::vector<barrier*> refresh() override {
    if (!quota_) return {};
    quota_->count = limit_;
    return quota_->barriers;
  }
  std::vector<barrier*> unlink() override { return quota_ ? detach(*quota_) : std::vector<barrier*>{}; }

 private:
  bool isDefault_;
  int limit_;
  std::shared_ptr<quota> quota_;
};

struct ruleControl {
  RateLimiterRule rule;
  Context stop;
  platform::CancelFunc stopFn;
  Context done;
  platform::CancelFunc doneFn;
  std::unique_ptr<ruleImpl> impl;
  std::unique_ptr<rateTicker> ticker;

  bool covers(std::string_view destination) const {
    return std::any_of(rule.Locations->begin(), rule.Locations->end(), [&](const std::string& resource) {
      return !resource.empty() && destination.starts_with(resource);
    });
  }

  // The linking rule: a default rule only where no non-default rule holds a quota; a non-default rule
  // where it covers the barrier, in place of the default quotas there.
  void link(barrier& b) {
    if (rule.Default) {
      if (std::any_of(b.quotas.begin(), b.quotas.end(), [](const auto& q) { return !q->isDefault; })) return;
    } else {
      if (!covers(b.dst)) return;
      std::vector<std::shared_ptr<quota>> defaults;
      for (const auto& q : b.quotas)
        if (q->isDefault) defaults.push_back(q);
      for (const auto& q : defaults) {
        std::erase(q->barriers, &b);
        std::erase(b.quotas, q);
      }
    }
    impl->link(b);
  }
};

}  // namespace

class rateLimiterImpl final : public rateLimiter, public std::enable_shared_from_this<rateLimiterImpl> {
 public:
  rateLimiterImpl(std::shared_ptr<log::Logger> logger, tickerFactory ticker)
      : logger_(logger->WithField("module", "rate_limiter")), ticker_(std::move(ticker)) {
    if (!ticker_) ticker_ = [](platform::Duration d) { return std::make_unique<clockTicker>(d); };
  }
  // The refresh tasks end on their own once told to stop.
  ~rateLimiterImpl() override {
    for (const auto& rc : rules_) rc->stopFn();
  }

  Result<void> AddRule(const RateLimiterRule& rule) override {
    std::unique_lock lock(mx_);
    if (rule.Limit == 0) return platform::Failf("add new rule: %v", "limit is 0");
    if (rule.Interval.count() == 0) return platform::Failf("add new rule: %v", "interval is 0");
    // A negative period would make the refill loop spin.
    if (rule.Interval.count() < 0) return platform::Failf("add new rule: %v", "interval is negative");
    if (!rule.Locations) return platform::Failf("add new rule: %v", "resources are not specified");

    auto rc = std::make_shared<ruleControl>();
    rc->rule = rule;
    std::tie(rc->stop, rc->stopFn) = platform::WithCancel(Context::Background());
    std::tie(rc->done, rc->doneFn) = platform::WithCancel(Context::Background());
    logger_->Infof("add rule %s", formatRuleStr(rule));
    if (rule.Global) {
      rc->impl = std::make_unique<globalRule>(rule.Default, rule.Limit);
    } else {
      rc->impl = std::make_unique<linkedRule>(rule.Default, rule.Limit);
    }
    rc->ticker = ticker_(rule.Interval);
    std::thread(updateLoop, weak_from_this(), rc).detach();
    rules_.push_back(rc);
    for (auto& [key, b] : barriers_) rc->link(*b);
    return {};
  }

  void DeleteRules(std::string_view name) override {
    std::lock_guard lock(mx_);
    std::vector<std::shared_ptr<ruleControl>> deleted;
    for (const auto& rc : rules_)
      if (rc->rule.Name == name) deleted.push_back(rc);
    for (const auto& rc : deleted) {
      logger_->Infof("delete rule %s", formatRuleStr(rc->rule));
      std::erase(rules_, rc);
      std::vector<barrier*> held = rc->impl->unlink();
      rc->stopFn();
      for (auto& [key, b] : barriers_) {
        for (const auto& other : rules_)
          if (rc->rule.Default || other->rule.Default) other->link(*b);
      }
      // Requests held by the deleted quotas are judged again against what now covers them.
      for (barrier* b : held) wakeLocked(*b);
    }
  }

  int WaitOverChannels(std::string_view source, std::string_view destination,
                       const std::vector<Context>& channels) override {
    // Most requests meet no rule: they find that out side by side, without taking the lock alone.
    {
      std::shared_lock read(mx_);
      if (longestResource(destination).empty()) return 0;
    }
    std::unique_lock lock(mx_);
    const std::string_view best = longestResource(destination);
    if (best.empty()) return 0;
    barrier& b = barrierLocked(source, best);
    return pass(b, channels, lock);
  }

  bool Wait(const Context& ctx, std::string_view source, std::string_view destination) override {
    // A request that meets no rule makes no list of channels.
    {
      std::shared_lock read(mx_);
      if (longestResource(destination).empty()) return true;
    }
    return WaitOverChannels(source, destination, {ctx}) == 0;
  }

  bool Allow(std::string_view source, std::string_view destination) override {
    {
      std::shared_lock read(mx_);
      if (longestResource(destination).empty()) return true;
    }
    std::unique_lock lock(mx_);
    const std::string_view best = longestResource(destination);
    if (best.empty()) return true;
    barrier& b = barrierLocked(source, best);
    // Those already queued come first.
    if (!b.waiters.empty() || !b.open()) return false;
    b.take();
    return true;
  }

  http::Handler Wrap(http::Handler next) override {
    return [self = shared_from_this(), next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      if (!self->Wait(r.ctx, sourceFromRequest(r), r.url.path)) {
        w.WriteHeader(429);
        return;
      }
      next(w, r);
    };
  }

  http::Handler WrapSpecial(http::Handler next, std::string destination) override {
    return [self = shared_from_this(), next = std::move(next), destination = std::move(destination)](
               http::ResponseWriter& w, http::Request& r) {
      if (!self->Wait(r.ctx, sourceFromRequest(r), destination)) {
        w.WriteHeader(429);
        return;
      }
      next(w, r);
    };
  }

  void Shutdown(const Context& ctx) override {
    std::vector<std::shared_ptr<ruleControl>> rules;
    {
      std::lock_guard lock(mx_);
      rules.swap(rules_);
    }
    for (const auto& rc : rules) rc->stopFn();
    for (const auto& rc : rules) {
      if (ctx.Done()) return;
      waitEither(rc->done, ctx);
    }
  }

  std::size_t queued(std::string_view source, std::string_view resource) override {
    std::lock_guard lock(mx_);
    auto it = barriers_.find(std::make_pair(std::string(source), std::string(resource)));
    return it == barriers_.end() ? 0 : it->second->waiters.size();
  }
  std::size_t barriers() override {
    std::lock_guard lock(mx_);
    return barriers_.size();
  }

 private:
  // The barrier of a source and the destination rule it falls under, made and linked to the rules on first
  // use.
  barrier& barrierLocked(std::string_view source, std::string_view best) {
    auto& b = barriers_[std::make_pair(std::string(source), std::string(best))];
    if (!b) {
      b = std::make_shared<barrier>();
      b->src = source;
      b->dst = best;
      for (const auto& rc : rules_) rc->link(*b);
    }
    return *b;
  }

  // The longest resource of any rule that is a prefix of destination; empty when none is. Called with the
  // mutex held, shared or alone.
  std::string_view longestResource(std::string_view destination) const {
    std::string_view best;
    for (const auto& rc : rules_) {
      for (const std::string& resource : *rc->rule.Locations) {
        if (!resource.empty() && resource.size() > best.size() && destination.starts_with(resource))
          best = resource;
      }
    }
    return best;
  }

  // Passes the barrier at once when every quota has a unit; else queues the request until a wake lets it
  // pass or one of its channels ends. Called with the mutex held; releases it.
  int pass(barrier& b, const std::vector<Context>& channels, std::unique_lock<std::shared_mutex>& lock) {
    if (b.open()) {
      b.take();
      return 0;
    }
    waitObject* wo = getWaitObject();
    b.waiters.push_back(wo);
    lock.unlock();

    std::uint64_t generation;
    {
      std::lock_guard l(wo->mu);
      generation = wo->generation;
    }
    std::vector<platform::DoneRegistration> registrations;
    registrations.reserve(channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
      registrations.push_back(channels[i].OnDone([wo, generation, i] {
        std::lock_guard l(wo->mu);
        if (wo->generation != generation || wo->ready >= 0) return;
        wo->ready = static_cast<int>(i);
        wo->cv.notify_all();
      }));
    }
    int result = 0;
    {
      platform::BlockingSection waiting;
      std::unique_lock l(wo->mu);
      wo->cv.wait(l, [&] { return wo->signal || wo->ready >= 0; });
      if (!wo->signal) {
        wo->exited = true;
        result = wo->ready + 1;
      }
    }
    for (auto& r : registrations) r.Reset();
    handBack(wo);
    return result;
  }

  // Lets queued requests through while every quota has a unit; requests that left cost nothing. Called with
  // the mutex held.
  void wakeLocked(barrier& b) {
    while (b.open() && !b.waiters.empty()) {
      waitObject* wo = b.waiters.front();
      b.waiters.pop_front();
      {
        std::lock_guard l(wo->mu);
        if (!wo->exited) {
          wo->signal = true;
          b.take();
          wo->cv.notify_all();
        }
      }
      handBack(wo);
    }
  }

  void handBack(waitObject* wo) {
    if (wo->done.fetch_add(1) + 1 != 2) return;
    {
      std::lock_guard l(wo->mu);
      wo->done = 0;
      wo->signal = false;
      wo->ready = -1;
      wo->exited = false;
      ++wo->generation;
    }
    std::lock_guard pool(poolMu_);
    waitObjects_.push_back(wo);
  }

  waitObject* getWaitObject() {
    std::lock_guard pool(poolMu_);
    if (waitObjects_.empty()) {
      allWaitObjects_.push_back(std::make_unique<waitObject>());
      return allWaitObjects_.back().get();
    }
    waitObject* wo = waitObjects_.back();
    waitObjects_.pop_back();
    return wo;
  }

  // The refresh task of one rule; it holds the limiter only while it refreshes.
  static void updateLoop(std::weak_ptr<rateLimiterImpl> limiter, std::shared_ptr<ruleControl> rc) {
    while (rc->ticker->Next(rc->stop)) {
      auto self = limiter.lock();
      if (!self) break;
      self->refresh(*rc);
    }
    rc->ticker.reset();
    rc->doneFn();
  }

  // Refills the rule's quotas, forgets the barriers that went idle (so that a source seen once costs
  // nothing after an interval), then wakes the others' requests. A barrier forgotten meanwhile by another
  // rule's refresh had nothing to wake; the reference keeps it until then.
  void refresh(ruleControl& rc) {
    std::vector<std::shared_ptr<barrier>> woken;
    {
      std::lock_guard lock(mx_);
      for (barrier* b : rc.impl->refresh()) {
        if (b->idle()) {
          forgetLocked(*b);
        } else {
          woken.push_back(b->shared_from_this());
        }
      }
    }
    for (const auto& b : woken) {
      std::lock_guard lock(mx_);
      wakeLocked(*b);
    }
  }
  // Called with the mutex held alone.
  void forgetLocked(barrier& b) {
    for (const auto& q : b.quotas) std::erase(q->barriers, &b);
    b.quotas.clear();
    barriers_.erase(std::make_pair(b.src, b.dst));
  }

  std::shared_ptr<log::Logger> logger_;
  tickerFactory ticker_;
  std::shared_mutex mx_;
  std::vector<std::shared_ptr<ruleControl>> rules_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<barrier>> barriers_;
  std::mutex poolMu_;
  std::vector<waitObject*> waitObjects_;
  std::vector<std::unique_ptr<waitObject>> allWaitObjects_;
};

std::shared_ptr<rateLimiter> newRateLimiter(std::shared_ptr<log::Logger> logger, tickerFactory ticker) {
  return std::make_shared<rateLimiterImpl>(std::move(logger), std::move(ticker));
}

}  // namespace ovmera::comm
