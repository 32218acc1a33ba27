// A ticker for the rate limiter's tests: ticks come when the test calls Tick, which returns once every
// rule's refresh has run.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "ovmera/internal/comm/rate_limiter.h"

namespace ovmera::comm::testing {

class manualTicks : public std::enable_shared_from_this<manualTicks> {
 public:
  static std::shared_ptr<manualTicks> make() { return std::shared_ptr<manualTicks>(new manualTicks()); }

  tickerFactory factory() {
    return [self = shared_from_this()](platform::Duration) -> std::unique_ptr<rateTicker> {
      return std::make_unique<ticker>(self);
    };
  }

  // One tick for every ticker; returns when each has finished its refresh (or ended).
  void Tick() {
    std::unique_lock lock(mu_);
    ++generation_;
    cv_.notify_all();
    cv_.wait(lock, [&] {
      for (const ticker* t : tickers_)
        if (!t->idle || t->seen != generation_) return false;
      return true;
    });
  }

 private:
  manualTicks() = default;

  struct ticker final : rateTicker {
    explicit ticker(std::shared_ptr<manualTicks> owner) : owner(std::move(owner)) {
      std::lock_guard lock(this->owner->mu_);
      seen = this->owner->generation_;
      this->owner->tickers_.insert(this);
    }
    ~ticker() override {
      std::lock_guard lock(owner->mu_);
      owner->tickers_.erase(this);
      owner->cv_.notify_all();
    }
    bool Next(const platform::Context& stop) override {
      auto wake = stop.OnDone([o = owner.get()] {
        std::lock_guard lock(o->mu_);
        o->cv_.notify_all();
      });
      std::unique_lock lock(owner->mu_);
      idle = true;
      owner->cv_.notify_all();
      owner->cv_.wait(lock, [&] { return owner->generation_ > seen || stop.Done(); });
      idle = false;
      if (stop.Done()) return false;
      ++seen;
      return true;
    }
    std::shared_ptr<manualTicks> owner;
    bool idle = false;
    std::uint64_t seen = 0;
  };

  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;
  std::set<ticker*> tickers_;
};

}  // namespace ovmera::comm::testing
