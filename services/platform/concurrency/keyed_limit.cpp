#include "platform/concurrency/keyed_limit.h"

#include <map>
#include <mutex>

namespace platform {

struct KeyedLimit::State {
  std::size_t perKey;
  std::size_t total;
  mutable std::mutex mu;
  std::map<std::string, std::size_t, std::less<>> held;
  std::size_t all = 0;

  void Give(const std::string& key) {
    std::lock_guard lock(mu);
    --all;
    if (auto it = held.find(key); it != held.end() && --it->second == 0) held.erase(it);
  }
};

KeyedLimit::KeyedLimit(std::size_t perKey, std::size_t total) : state_(std::make_shared<State>()) {
  state_->perKey = perKey;
  state_->total = total;
}

KeyedLimit::~KeyedLimit() = default;

std::shared_ptr<void> KeyedLimit::Take(const std::string& key) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->total != 0 && state_->all >= state_->total) return nullptr;
    auto it = state_->held.try_emplace(key, 0).first;
    if (it->second >= state_->perKey) return nullptr;
    ++it->second;
    ++state_->all;
  }
  // Any non-null pointer: the handle stands for the place, the deleter gives it back.
  return std::shared_ptr<void>(state_.get(), [st = state_, key](void*) { st->Give(key); });
}

std::size_t KeyedLimit::Held(const std::string& key) const {
  std::lock_guard lock(state_->mu);
  const auto it = state_->held.find(key);
  return it == state_->held.end() ? 0 : it->second;
}

}  // namespace platform
