#include "platform/concurrency/keyed_limit.h"

#include <map>
#include <mutex>

namespace platform {

struct KeyedLimit::State {
  using Counts = std::map<std::string, std::size_t, std::less<>>;

  std::size_t perKey;
  std::size_t total;
  mutable std::mutex mu;
  Counts held;
  // The node of the last key that gave back all its places, for the next key that has none: a place taken
  // and given back request after request costs no node of its own.
  Counts::node_type spare;
  std::size_t all = 0;

  // Called with mu held.
  Counts::iterator CountOf(const std::string& key) {
    if (auto it = held.find(key); it != held.end()) return it;
    if (spare.empty()) return held.try_emplace(key, 0).first;
    spare.key() = key;
    spare.mapped() = 0;
    return held.insert(std::move(spare)).position;
  }

  // it stays valid while a place of its key is held.
  void Give(Counts::iterator it) {
    std::lock_guard lock(mu);
    --all;
    if (--it->second != 0) return;
    if (spare.empty()) {
      spare = held.extract(it);
    } else {
      held.erase(it);
    }
  }
};

KeyedLimit::KeyedLimit(std::size_t perKey, std::size_t total) : state_(std::make_shared<State>()) {
  state_->perKey = perKey;
  state_->total = total;
}

KeyedLimit::~KeyedLimit() = default;

std::shared_ptr<void> KeyedLimit::Take(const std::string& key) {
  State::Counts::iterator it;
  {
    std::lock_guard lock(state_->mu);
    if (state_->total != 0 && state_->all >= state_->total) return nullptr;
    it = state_->CountOf(key);
    if (it->second >= state_->perKey) return nullptr;
    ++it->second;
    ++state_->all;
  }
  // Any non-null pointer: the handle stands for the place, the deleter gives it back.
  return std::shared_ptr<void>(state_.get(), [st = state_, it](void*) { st->Give(it); });
}

std::size_t KeyedLimit::Held(const std::string& key) const {
  std::lock_guard lock(state_->mu);
  const auto it = state_->held.find(key);
  return it == state_->held.end() ? 0 : it->second;
}

}  // namespace platform
