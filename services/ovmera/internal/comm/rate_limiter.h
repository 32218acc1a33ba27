// The local API's rate limiter: requests are throttled by who sends them (the source: the caller's name)
// and where they go (the destination: a URL path or a special destination such as "UNAUTHORIZED").
//
// A rule gives a number of requests per interval for a set of resources (path prefixes). A request over the
// limit is not refused but queued, first in first out, until a refresh of the rule gives new units; it is
// refused (429) only when it ends first. A request is held at the barrier of its source and of the longest
// resource that is a prefix of its destination, and must find a unit in the quota of every rule that covers
// that resource: a non-default rule covers it when one of its resources is a prefix of it, and only where
// no non-default rule does, the default rules cover it. A rule keeps one quota per source, or with Global
// one quota for all sources.
//
//   auto limiter = comm::newRateLimiter(logger);
//   PLATFORM_TRY(limiter->AddRule({.Locations = {{"/api"}}, .Limit = 10, .Interval = 1s}));
//   router.Use([&](auto next) { return limiter->Wrap(next); });
//
// Each rule has a refresh task of its own, driven by a ticker; tests give the limiter a ticker of their own.
// A refresh forgets the barriers of sources whose own quotas it filled again and where nothing waits, so
// that sources met once (rotating addresses) cost nothing after an interval.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/internal/log/log.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/server.h"

namespace ovmera::comm {

// Destinations of requests that no route serves.
inline constexpr std::string_view kNoHandler = "NO_HANDLER";
inline constexpr std::string_view kUnauthorized = "UNAUTHORIZED";
inline constexpr std::string_view kNoNetwork = "NO_NETWORK";

struct RateLimiterRule {
  // The rule's owner (a unit's name; empty for configured rules): rules are deleted by name.
  std::string Name;
  // Path prefixes or special destinations; an empty resource matches nothing. None given is refused.
  std::optional<std::vector<std::string>> Locations;
  bool Global = false;
  bool Default = false;
  int Limit = 0;
  platform::Duration Interval{0};
};

// "%s %s [%d:%v]" of name, resources, limit and interval, then ", default" and ", global" when set.
std::string formatRuleStr(const RateLimiterRule& rule);

// The ticks of one rule's refresh task.
class rateTicker {
 public:
  virtual ~rateTicker() = default;
  // Blocks until the next tick (true) or until stop ends (false).
  virtual bool Next(const platform::Context& stop) = 0;
};
// Makes a rule's ticker when the rule is added: its first tick comes one interval later.
using tickerFactory = std::function<std::unique_ptr<rateTicker>(platform::Duration interval)>;

class rateLimiter {
 public:
  virtual ~rateLimiter() = default;

  // Refuses limit 0, interval 0 and no resource list, each as "add new rule: %v"; nothing changes then.
  virtual platform::Result<void> AddRule(const RateLimiterRule& rule) = 0;
  // Deletes every rule of that name; the requests its quotas held are woken to be judged again.
  virtual void DeleteRules(std::string_view name) = 0;
  // 0 when the request may go on (at once or after waiting); k >= 1 when the k-th channel ended first.
  virtual int WaitOverChannels(std::string_view source, std::string_view destination,
                               const std::vector<platform::Context>& channels) = 0;
  // True when the request may go on; false when ctx ended first.
  virtual bool Wait(const platform::Context& ctx, std::string_view source, std::string_view destination) = 0;
  // True when the request may go on now, taking its units; false, at once, when it would have to wait.
  virtual bool Allow(std::string_view source, std::string_view destination) = 0;
  // Waits with the request's context, source and URL path; a refused request gets 429 with an empty body.
  virtual platform::http::Handler Wrap(platform::http::Handler next) = 0;
  // The same with a fixed destination.
  virtual platform::http::Handler WrapSpecial(platform::http::Handler next, std::string destination) = 0;
  // Stops every rule's refresh task and waits for them, giving up when ctx ends. Waiting requests stay
  // queued and end only through their own channels.
  virtual void Shutdown(const platform::Context& ctx) = 0;

  // The requests queued at the barrier of (source, resource), those that left included: for tests.
  virtual std::size_t queued(std::string_view source, std::string_view resource) = 0;
  // The barriers held, one per source and resource met and not forgotten yet: for tests.
  virtual std::size_t barriers() = 0;
};

// The logger gets the field "module" = "rate_limiter". Without a ticker factory rules tick on the clock.
std::shared_ptr<rateLimiter> newRateLimiter(std::shared_ptr<log::Logger> logger, tickerFactory ticker = {});

}  // namespace ovmera::comm
