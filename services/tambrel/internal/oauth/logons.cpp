#include "tambrel/internal/oauth/logons.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/concurrency/keyed_limit.h"
#include "platform/fold.h"
#include "platform/text.h"

namespace tambrel::oauth {

using platform::Fail;
using platform::Result;
using Clock = std::chrono::steady_clock;

const platform::Error ErrTooManyFailures = platform::Error::New("too many failed logons");
const platform::Error ErrTooManyChecks = platform::Error::New("too many logons at once");

namespace {

platform::Error Later(const platform::Error& kind, Clock::duration after) {
  auto seconds = std::chrono::ceil<std::chrono::seconds>(after);
  return platform::Error::Make<RetryLater>(kind, std::max(seconds, std::chrono::seconds(1)));
}

// The recent failures of one kind of key (accounts, addresses, pairs of both), at most cap keys: the key
// that failed longest ago goes first.
class Kept {
 public:
  struct Entry {
    std::vector<Clock::time_point> failures;  // oldest first, the last `limit` only
    Clock::time_point nextCheck{};            // accounts: the earliest next check once spaced
    std::list<std::string>::iterator order;
  };

  Kept(std::size_t cap, std::size_t limit, Clock::duration window)
      : cap_(cap), limit_(limit), window_(window) {}

  // The key's entry with its failures older than the window gone; null when it has none.
  Entry* Find(const std::string& key, Clock::time_point now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    auto& f = it->second.failures;
    f.erase(f.begin(), std::find_if(f.begin(), f.end(), [&](auto at) { return at > now - window_; }));
    return &it->second;
  }
  // How long the key must wait before its next attempt: zero when it may go on.
  Clock::duration Wait(const std::string& key, Clock::time_point now) {
    const Entry* e = Find(key, now);
    if (e == nullptr || e->failures.size() < limit_) return Clock::duration::zero();
    return e->failures.front() + window_ - now;
  }
  Entry& Fail(const std::string& key, Clock::time_point now) {
    auto [it, added] = entries_.try_emplace(key);
    if (added) {
      if (entries_.size() > cap_) {
        entries_.erase(order_.front());
        order_.pop_front();
      }
      it->second.order = order_.insert(order_.end(), key);
    } else {
      order_.splice(order_.end(), order_, it->second.order);
    }
    auto& f = it->second.failures;
    f.push_back(now);
    if (f.size() > limit_) f.erase(f.begin());
    return it->second;
  }
  std::size_t Limit() const { return limit_; }

 private:
  std::size_t cap_;
  std::size_t limit_;
  Clock::duration window_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> order_;
};

// The account's key joined with an address or a device.
std::string PairKey(const std::string& account, std::string_view other) {
  return account + '\n' + std::string(other);
}

std::size_t AtLeastOne(std::size_t n) {
  return std::max<std::size_t>(n, 1);
}

}  // namespace

struct Logons::State {
  explicit State(const LogonLimits& l)
      : limits(l),
        places(AtLeastOne(l.ChecksPerAddress), AtLeastOne(l.Checks)),
        pairs(AtLeastOne(l.MaxKept), AtLeastOne(l.PerAccountAddress), l.Window),
        devices(AtLeastOne(l.MaxKept), AtLeastOne(l.PerAccountAddress), l.Window),
        addresses(AtLeastOne(l.MaxKept), AtLeastOne(l.PerAddress), l.Window),
        accounts(AtLeastOne(l.MaxKept), AtLeastOne(l.PerAccount), l.Window) {}

  LogonLimits limits;
  platform::KeyedLimit places;  // by address
  std::mutex mu;
  Kept pairs, devices, addresses, accounts;  // guarded by mu
};

Logons::Logons(LogonLimits limits) : state_(std::make_unique<State>(limits)) {}
Logons::~Logons() = default;

Result<std::shared_ptr<void>> Logons::Enter(std::string_view account, std::string_view address,
                                            std::string_view device) {
  auto& st = *state_;
  const std::string key = AccountOf(account);
  const auto now = Clock::now();
  std::lock_guard lock(st.mu);
  // A device is its own count in place of its address's too: the address may stand for many callers.
  const auto wait = device.empty() ? std::max(st.pairs.Wait(PairKey(key, address), now),
                                              st.addresses.Wait(std::string(address), now))
                                   : st.devices.Wait(PairKey(key, device), now);
  if (wait > Clock::duration::zero()) return Fail(Later(ErrTooManyFailures, wait));
  Kept::Entry* spaced = device.empty() ? st.accounts.Find(key, now) : nullptr;
  if (spaced != nullptr && spaced->failures.size() < st.accounts.Limit()) spaced = nullptr;
  if (spaced != nullptr && now < spaced->nextCheck)
    return Fail(Later(ErrTooManyFailures, spaced->nextCheck - now));
  auto place = st.places.Take(std::string(address));
  if (!place) return Fail(Later(ErrTooManyChecks, std::chrono::seconds(1)));
  if (spaced != nullptr) spaced->nextCheck = now + st.limits.AccountSpacing;
  return place;
}

void Logons::Failed(std::string_view account, std::string_view address, std::string_view device) {
  auto& st = *state_;
  const std::string key = AccountOf(account);
  const auto now = Clock::now();
  std::lock_guard lock(st.mu);
  if (device.empty()) {
    st.pairs.Fail(PairKey(key, address), now);
    st.addresses.Fail(std::string(address), now);
  } else {
    st.devices.Fail(PairKey(key, device), now);
  }
  st.accounts.Fail(key, now);
}

Result<void> Logons::EnterAddress(std::string_view address) {
  auto& st = *state_;
  std::lock_guard lock(st.mu);
  const auto wait = st.addresses.Wait(std::string(address), Clock::now());
  if (wait > Clock::duration::zero()) return Fail(Later(ErrTooManyFailures, wait));
  return {};
}

void Logons::FailedAddress(std::string_view address) {
  auto& st = *state_;
  std::lock_guard lock(st.mu);
  st.addresses.Fail(std::string(address), Clock::now());
}

std::string AccountOf(std::string_view login) {
  // The directory takes the name after a domain's NetBIOS name or before a domain's name; a name with a
  // domain of another directory is no account of this one, and counting it as the bare name costs nobody.
  if (const auto slash = login.find('\\'); slash != std::string_view::npos) login.remove_prefix(slash + 1);
  if (const auto at = login.find('@'); at != std::string_view::npos) login = login.substr(0, at);
  std::string spaced;
  bool space = false;
  for (std::size_t i = 0; i < login.size();) {
    std::size_t len = 0;
    const char32_t r = platform::text::DecodeRune(login, i, len);
    const bool isSpace = !(r == platform::text::kRuneError && len == 1) && platform::text::IsSpace(r);
    if (!isSpace) {
      if (space && !spaced.empty()) spaced += ' ';
      spaced.append(login.substr(i, len));
    }
    space = isSpace;
    i += len;
  }
  return platform::text::FoldCase(spaced);
}

namespace {
const platform::ContextKey<std::string> kClientAddress{"tambrel client address"};
const platform::ContextKey<std::string> kDevice{"tambrel device"};
}  // namespace

platform::Context WithClientAddress(const platform::Context& ctx, std::string address) {
  return platform::WithValue(ctx, kClientAddress, std::move(address));
}

std::string ClientAddressOf(const platform::Context& ctx) {
  const std::string* address = ctx.Value(kClientAddress);
  return address == nullptr ? std::string() : *address;
}

platform::Context WithDevice(const platform::Context& ctx, std::string device) {
  return platform::WithValue(ctx, kDevice, std::move(device));
}

std::string DeviceOf(const platform::Context& ctx) {
  const std::string* device = ctx.Value(kDevice);
  return device == nullptr ? std::string() : *device;
}

}  // namespace tambrel::oauth
