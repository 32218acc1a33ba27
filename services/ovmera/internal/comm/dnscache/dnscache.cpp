#include "ovmera/internal/comm/dnscache/dnscache.h"

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/concurrency/task.h"
#include "platform/format.h"
#include "platform/hostport.h"
#include "platform/http/url.h"
#include "platform/ip.h"

namespace ovmera::comm::dnscache {

namespace {

constexpr auto kRetryInterval = std::chrono::seconds(10);
constexpr auto kLookupTimeout = std::chrono::seconds(5);
constexpr auto kDefaultLifetime = std::chrono::hours(12);

struct entry {
  std::vector<std::string> values;  // never empty
  std::size_t cursor = 0;
  std::uint64_t generation = 0;  // the refresh chain that keeps this entry
};

}  // namespace

struct Cache::state {
  Resolver resolver;
  Sleeper sleep;

  std::mutex mx;
  std::condition_variable wake;
  bool closed = false;
  platform::Duration timeout = kDefaultLifetime;
  bool disabled = false;
  std::map<std::string, entry, std::less<>> entries;
  std::uint64_t generations = 0;  // counts adds and resets
  std::uint64_t resetCount = 0;
  int tasks = 0;  // refresh and retry tasks still running

  // Runs fn as a task of its own, counted until it ends.
  static void spawn(const std::shared_ptr<state>& s, std::function<void()> fn) {
    {
      std::lock_guard lock(s->mx);
      ++s->tasks;
    }
    std::thread([s, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(s->mx);
      --s->tasks;
      s->wake.notify_all();
    }).detach();
  }

  // Sleeps d; false when the cache was closed before or meanwhile.
  bool pause(platform::Duration d) {
    {
      std::lock_guard lock(mx);
      if (closed) return false;
    }
    if (sleep) {
      sleep(d);
    } else {
      std::unique_lock lock(mx);
      wake.wait_for(lock, d, [this] { return closed; });
    }
    std::lock_guard lock(mx);
    return !closed;
  }

  platform::Result<std::vector<std::string>> defLookup(std::string_view host) {
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kLookupTimeout);
    auto result = resolver(ctx, host);
    cancel();
    return result;
  }

  // Stores host's addresses; a new entry starts its refresh chain.
  static void add(const std::shared_ptr<state>& s, const std::string& host, std::vector<std::string> values) {
    std::uint64_t generation = 0;
    platform::Duration timeout{};
    {
      std::lock_guard lock(s->mx);
      if (auto it = s->entries.find(host); it != s->entries.end()) {
        it->second.values = std::move(values);
        return;
      }
      generation = ++s->generations;
      timeout = s->timeout;
      s->entries.emplace(host, entry{.values = std::move(values), .generation = generation});
    }
    spawn(s, [s, host, generation, timeout] { delayedUpdate(s, host, generation, timeout); });
  }

  // The refresh chain of one entry: it ends when the entry is gone or belongs to a newer chain.
  static void delayedUpdate(std::shared_ptr<state> s, std::string host, std::uint64_t generation,
                            platform::Duration timeout) {
    for (;;) {
      if (!s->pause(timeout)) return;
      auto values = s->defLookup(host);
      while (!values) {
        if (!s->pause(kRetryInterval)) return;
        values = s->defLookup(host);
      }
      std::lock_guard lock(s->mx);
      auto it = s->entries.find(host);
      if (it == s->entries.end() || it->second.generation != generation) return;
      it->second.values = std::move(*values);
      timeout = s->timeout;
    }
  }

  platform::Result<std::vector<std::string>> lookup(const platform::Context& ctx, std::string_view host) {
    {
      std::lock_guard lock(mx);
      auto it = entries.find(host);
      if (!disabled && it != entries.end()) {
        auto& e = it->second;
        const std::size_t n = e.values.size();
        std::vector<std::string> out;
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) out.push_back(e.values[(i + e.cursor) % n]);
        e.cursor = (e.cursor + 1) % n;
        return out;
      }
    }
    if (platform::ParseIP(host))
      return std::vector<std::string>{std::string(host)};  // an address stands for itself
    return resolver(ctx, host);
  }

  bool tryAddingHost(const std::shared_ptr<state>& s, const std::string& host) {
    auto values = defLookup(host);
    if (!values || values->empty()) return false;
    add(s, host, std::move(*values));
    return true;
  }
};

platform::Result<std::vector<std::string>> SystemLookup(const platform::Context& ctx, std::string_view host) {
  return platform::RunTask(ctx, [host = std::string(host)]() -> platform::Result<std::vector<std::string>> {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) return platform::Fail(platform::Errorf("lookup %s: %s", host, gai_strerror(rc)));
    std::vector<std::string> out;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
      char text[NI_MAXHOST];
      if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        continue;
      if (std::ranges::find(out, std::string(text)) == out.end()) out.emplace_back(text);
    }
    freeaddrinfo(list);
    if (out.empty()) return platform::Fail(platform::Errorf("lookup %s: no such host", host));
    return out;
  });
}

Cache::Cache(Resolver resolver, Sleeper sleep) : s_(std::make_shared<state>()) {
  s_->resolver = resolver ? std::move(resolver) : Resolver(SystemLookup);
  s_->sleep = std::move(sleep);
}

Cache::~Cache() {
  std::unique_lock lock(s_->mx);
  s_->closed = true;
  s_->wake.notify_all();
  s_->wake.wait(lock, [this] { return s_->tasks == 0; });
}

void Cache::Disable() {
  std::lock_guard lock(s_->mx);
  s_->disabled = true;
}

void Cache::SetLifetime(platform::Duration lifetime) {
  if (lifetime <= platform::Duration::zero()) return;
  std::lock_guard lock(s_->mx);
  s_->timeout = lifetime;
}

platform::Result<void> Cache::AddFromURL(std::string_view text) {
  auto url = platform::http::ParseURL(text);
  if (!url) return platform::Fail(url.error());
  return AddHost(url->host);
}

platform::Result<void> Cache::AddHost(std::string_view hostText) {
  const std::string host(hostText);
  if (s_->tryAddingHost(s_, host)) return {};
  std::uint64_t resets = 0;
  {
    std::lock_guard lock(s_->mx);
    resets = s_->resetCount;
  }
  state::spawn(s_, [s = s_, host, resets] {
    for (;;) {
      if (!s->pause(kRetryInterval)) return;
      {
        std::lock_guard lock(s->mx);
        if (s->resetCount != resets || s->entries.contains(host)) return;
      }
      if (s->tryAddingHost(s, host)) return;
    }
  });
  return {};
}

void Cache::Reset() {
  std::lock_guard lock(s_->mx);
  s_->entries = {};
  ++s_->resetCount;
}

platform::Result<std::vector<std::string>> Cache::lookup(const platform::Context& ctx,
                                                         std::string_view host) {
  return s_->lookup(ctx, host);
}

platform::http::DialFunc Cache::DialContext(platform::http::DialFunc dial) {
  if (!dial) return nullptr;
  return [s = s_, dial = std::move(dial)](
             const platform::Context& ctx, std::string_view network,
             std::string_view address) -> platform::Result<std::unique_ptr<platform::http::Conn>> {
    auto split = platform::SplitHostPort(address);
    if (!split) return platform::Fail(split.error());
    auto addresses = s->lookup(ctx, split->first);
    if (!addresses) return platform::Fail(addresses.error());
    std::optional<platform::Error> last;
    for (const auto& ip : *addresses) {
      auto conn = dial(ctx, network, platform::JoinHostPort(ip, split->second));
      if (conn) return conn;
      last = conn.error();
    }
    return platform::Fail(last.value_or(platform::Errorf("lookup %s: no such host", split->first)));
  };
}

Cache& Default() {
  // Never destroyed: its tasks may run until the process ends.
  static Cache* const cache = std::make_unique<Cache>().release();
  return *cache;
}

void Disable() {
  Default().Disable();
}
void SetLifetime(platform::Duration lifetime) {
  Default().SetLifetime(lifetime);
}
platform::Result<void> AddFromURL(std::string_view text) {
  return Default().AddFromURL(text);
}
platform::Result<void> AddHost(std::string_view host) {
  return Default().AddHost(host);
}
void Reset() {
  Default().Reset();
}
platform::http::DialFunc DialContext(platform::http::DialFunc dial) {
  return Default().DialContext(std::move(dial));
}

}  // namespace ovmera::comm::dnscache
