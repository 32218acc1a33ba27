// Places held at once per key (a caller, a unit) and in all: what keeps one caller from taking what
// every caller shares.
//
//   platform::KeyedLimit subscriptions(32, 256);
//   auto place = subscriptions.Take(caller);   // null past either bound
//   if (!place) return Refuse(429);
//   ...                                          // the place is given back when the last copy goes
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

class KeyedLimit {
 public:
  // total 0: no bound beyond the per-key one.
  KeyedLimit(std::size_t perKey, std::size_t total = 0);
  ~KeyedLimit();

  // A place for key, given back when the returned handle (and its copies) go, also after the limit has
  // gone; null when key holds perKey places or all keys total places.
  std::shared_ptr<void> Take(const std::string& key);
  // Places key holds now.
  std::size_t Held(const std::string& key) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
