/*
 * Keeps the process-wide table of drivers by name, defines the shared error values and spells out
 * isolation levels. The table is built on first use, with the built-in drivers already in it, so a
 * caller's own registration can neither come before them nor take one of their names. Register,
 * Lookup and Drivers each hold the table's mutex for their whole access.
 */
#include "platform/sql/driver.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

#include "platform/format.h"

namespace platform::sql {

std::string IsolationLevelName(IsolationLevel level) {
  static constexpr std::string_view kNames[] = {"Default",         "Read Uncommitted", "Read Committed",
                                                "Write Committed", "Repeatable Read",  "Snapshot",
                                                "Serializable",    "Linearizable"};
  const int i = static_cast<int>(level);
  if (i >= 0 && i < static_cast<int>(std::size(kNames))) return std::string(kNames[i]);
  return Sprintf("IsolationLevel(%d)", i);
}

}  // namespace platform::sql

namespace platform::sql::driver {

const Error ErrSkip = Error::New("driver: skip fast-path; continue as if unimplemented");
const Error ErrBadConn = Error::New("driver: bad connection");
const Error ErrRemoveArgument = Error::New("driver: remove argument from query");
const Error ErrEndOfRows = Error::New("driver: end of rows");

// Defined with the built-in drivers; adds them to an empty registry.
void RegisterBuiltinDrivers(const std::function<void(std::string, std::shared_ptr<Driver>)>& add);

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Driver>, std::less<>> drivers;
};

// The built-in drivers are added during the static's initialisation, which C++ runs once even when
// threads race, so no lock is taken here. RegisterBuiltinDrivers must not call Register or Lookup,
// as that would re-enter this initialisation.
Registry& TheRegistry() {
  static Registry* registry = [] {
    auto* r = new Registry();  // lives as long as the process
    RegisterBuiltinDrivers([r](std::string name, std::shared_ptr<Driver> d) {
      r->drivers.emplace(std::move(name), std::move(d));
    });
    return r;
  }();
  return *registry;
}

}  // namespace

Result<void> Register(std::string name, std::shared_ptr<Driver> driver) {
  if (name.empty()) return Failf("sql: Register driver with an empty name");
  if (!driver) return Failf("sql: Register driver %q is missing", name);
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  if (!r.drivers.emplace(name, std::move(driver)).second) {
    return Failf("sql: Register called twice for driver %s", name);
  }
  return {};
}

Result<std::shared_ptr<Driver>> Lookup(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.drivers.find(name);
  if (it == r.drivers.end()) return Failf("sql: unknown driver %q", name);
  // The shared_ptr is copied under the lock, so the caller's driver stays alive without it.
  return it->second;
}

std::vector<std::string> Drivers() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  std::vector<std::string> names;
  // The map iterates in key order, which gives the sorted result.
  for (const auto& [name, d] : r.drivers) names.push_back(name);
  return names;
}

}  // namespace platform::sql::driver
