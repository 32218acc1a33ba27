/*
 * Keeps a process-wide map from names to shared atomic integers; the mutex guards the map, while
 * holders update their integer without taking it.
 */
#include "platform/vars.h"

#include <map>
#include <mutex>

namespace platform::vars {

namespace {

struct Registry {
  std::mutex mu;
  // std::less<> lets Int look up a string_view without building a string.
  std::map<std::string, std::shared_ptr<std::atomic<std::int64_t>>, std::less<>> ints;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::shared_ptr<std::atomic<std::int64_t>> PublishInt(std::string name) {
  auto v = std::make_shared<std::atomic<std::int64_t>>(0);
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.ints[std::move(name)] = v;
  return v;
}

std::optional<std::int64_t> Int(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.ints.find(name);
  if (it == r.ints.end()) return std::nullopt;
  return it->second->load();
}

}  // namespace platform::vars
