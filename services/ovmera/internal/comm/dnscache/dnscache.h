// The DNS cache: the addresses of a few chosen hosts (the cloud endpoints of the registration) kept in
// memory, refreshed by tasks of their own at a fixed interval and handed out in rotating order. Hosts that
// were never added are resolved afresh on every lookup and not stored.
//
//   dnscache::SetLifetime(std::chrono::hours(1));
//   (void)dnscache::AddFromURL("https://cloud.example/api");       // resolves now, retries in the background
//   auto dial = dnscache::DialContext(plainDial);                   // tries each address of the host in turn
//
// The free functions act on the process-wide cache; a Cache of one's own takes its resolver and its sleep.
// Every operation may be called from any thread; the lock is never held while resolving or dialling.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/conn.h"

namespace ovmera::comm::dnscache {

// Host name to its IPv4 and IPv6 address texts, bounded by the context.
using Resolver = std::function<platform::Result<std::vector<std::string>>(const platform::Context& ctx,
                                                                          std::string_view host)>;
// Waits for the duration; returns early (and the cache's tasks end) when the cache is closed.
using Sleeper = std::function<void(platform::Duration)>;

// The system resolver.
platform::Result<std::vector<std::string>> SystemLookup(const platform::Context& ctx, std::string_view host);

class Cache {
 public:
  // A null resolver is the system's, a null sleeper waits for the time to pass.
  explicit Cache(Resolver resolver = nullptr, Sleeper sleep = nullptr);
  // Wakes the refresh and retry tasks and waits for them to end (a sleeper of one's own must return).
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Lookups ignore the stored hosts from now on (they are still added and refreshed).
  void Disable();
  // The refresh interval of hosts added from now on (12 hours at first); zero or less is ignored.
  void SetLifetime(platform::Duration lifetime);
  // AddHost of the URL's host name; only the URL's parse error is returned.
  platform::Result<void> AddFromURL(std::string_view text);
  // Resolves host and keeps it; when that fails, a task tries again every 10 seconds until it succeeds,
  // the host is present, or the cache is reset. Never fails.
  platform::Result<void> AddHost(std::string_view host);
  // Forgets every host; their refresh and retry tasks end at their next wake-up.
  void Reset();
  // The addresses of host: a stored host's in rotating order, any other host's from the resolver.
  platform::Result<std::vector<std::string>> lookup(const platform::Context& ctx, std::string_view host);
  // dial made resolving: the address's host is looked up and each address dialled in turn with its port
  // until one connects (else the last error). None for none.
  platform::http::DialFunc DialContext(platform::http::DialFunc dial);

  struct state;

 private:
  std::shared_ptr<state> s_;
};

// The process-wide cache.
Cache& Default();

void Disable();
void SetLifetime(platform::Duration lifetime);
platform::Result<void> AddFromURL(std::string_view text);
platform::Result<void> AddHost(std::string_view host);
void Reset();
platform::http::DialFunc DialContext(platform::http::DialFunc dial);

}  // namespace ovmera::comm::dnscache
