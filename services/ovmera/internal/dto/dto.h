// What the agent core's routing knows of a unit: its key and the routes, throttling rules and
// authorisation mode under which requests reach it. The unit manager builds one record per unit that enters
// its table and hands it to the notifier, which passes it on to the routing proxy.
//
//   dto::Unit route{.UnitKey = {.Name = "morlent"}, .Routes = {"/api/morlent"}};
//   notifier.Added(route);
#pragma once

#include <string>
#include <vector>

#include "platform/duration.h"

namespace ovmera::dto {

// A unit is named by its name together with its external flag.
struct UnitKey {
  std::string Name;
  bool External = false;
  auto operator<=>(const UnitKey&) const = default;
};

struct ThrottlingRule {
  std::vector<std::string> Locations;
  std::int64_t Limit = 0;
  platform::Duration Interval{};
  bool operator==(const ThrottlingRule&) const = default;
};

struct Unit {
  dto::UnitKey UnitKey;
  bool OnDemandStart = false;
  std::vector<std::string> Routes;  // URL path prefixes
  std::vector<ThrottlingRule> Throttling;
  bool AuthzPassThrough = false;
  bool operator==(const Unit&) const = default;
};

}  // namespace ovmera::dto
