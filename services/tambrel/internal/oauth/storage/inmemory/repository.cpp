#include "tambrel/internal/oauth/storage/inmemory/repository.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>

#include "platform/ip.h"

namespace tambrel::oauth::storage::inmemory {

using model::Clock;
using platform::Context;
using platform::Fail;
using platform::Result;

namespace {

// A session's texts and a fixed share for its map entries and record.
std::size_t Footprint(const model::AuthInfo& i) {
  constexpr std::size_t kOverhead = 512;
  return kOverhead + i.ClientID.size() + i.RequestID.size() + i.RedirectURI.size() + i.ResponseType.size() +
         i.Scope.size() + i.State.size() + i.Nonce.size() + i.LoginHint.size() + i.UserID.size() +
         2 * i.AuthCode.Code.size() + i.SwitchUserURI.size() + i.ClientAddress.size();
}

// The size class an eviction compares: sessions within a power of two of each other weigh the same, so that
// the youngest of them goes first.
unsigned SizeClass(std::size_t footprint) {
  return static_cast<unsigned>(std::bit_width(footprint));
}

// The group of callers whose unfinished sessions are bounded together: the /16 of a loopback IPv4 address
// ("127.5" of "127.5.6.7"), for any 127/8 address binds without privilege; or a caller that the agent core
// names without an address (a local account "uid:1000", a tunnel's peer), a group of its own. Empty for
// every other address.
std::string NetOf(std::string_view address) {
  if (!address.starts_with("127.")) {
    if (address.empty() || platform::ParseIP(address)) return {};
    return std::string(address);
  }
  const auto second = address.find('.', 4);
  if (second == std::string_view::npos || second == 4) return {};
  for (char c : address.substr(4, second - 4)) {
    if (c < '0' || c > '9') return {};
  }
  return std::string(address.substr(0, second));
}

}  // namespace

struct Repository::State {
  enum class Stage { kUnfinished, kFinished, kRedeemed };
  struct Entry {
    model::ExtendedAuthInfo ext;
    Clock::time_point lifeEnd;  // the expiry once the code is redeemed
    Stage stage = Stage::kUnfinished;
    std::uint64_t seq = 0;   // arrival in its stage's orders
    std::size_t listed = 0;  // its footprint when it entered them
  };
  using Order = std::map<std::uint64_t, std::string>;  // seq -> request id, oldest first
  // Unfinished sessions by (size class, seq): the last is the youngest of the largest.
  using BySize = std::set<std::pair<unsigned, std::uint64_t>>;
  struct Net {
    std::size_t bytes = 0;
    std::size_t count = 0;
    std::map<std::string, BySize, std::less<>> callers;  // by client address
  };
  // Orders of one stage by a key (a client address, a user): each key's sessions oldest first.
  using Groups = std::map<std::string, Order, std::less<>>;

  Options options;
  mutable std::shared_mutex mu;
  using Sessions = std::map<std::string, Entry, std::less<>>;
  Sessions storage;                                         // by request id
  std::map<std::string, std::string, std::less<>> codes;    // code -> request id
  std::size_t bytes = 0;                                    // Footprint of every session
  Order unfinished;                                         // all unfinished sessions
  BySize unfinishedBySize;                                  // and by size
  Groups unfinishedByClient;                                // by client address
  std::map<std::string, Net, std::less<>> unfinishedByNet;  // by NetOf
  Groups finishedByUser;                                    // finished, unredeemed sessions by user
  Groups finishedByClient;                                  // and by client address
  Order redeemed;                                           // all redeemed sessions
  std::uint64_t lastSeq = 0;

  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::thread sweeper;

  // Holding mu alone.
  std::size_t SweepLocked() {
    std::size_t removed = 0;
    const auto now = Clock::now();
    for (auto it = storage.begin(); it != storage.end();) {
      if (it->second.ext.expireAt < now) {
        it = EraseLocked(it);
        ++removed;
      } else {
        ++it;
      }
    }
    return removed;
  }

  static void Unlist(Groups& groups, const std::string& key, std::uint64_t seq) {
    if (auto g = groups.find(key); g != groups.end()) {
      g->second.erase(seq);
      if (g->second.empty()) groups.erase(g);
    }
  }
  // Holding mu alone: the session leaves the orders of its stage.
  void UnlistLocked(Entry& e) {
    const auto& info = e.ext.AuthInfo;
    switch (e.stage) {
      case Stage::kUnfinished: {
        unfinished.erase(e.seq);
        unfinishedBySize.erase({SizeClass(e.listed), e.seq});
        Unlist(unfinishedByClient, info.ClientAddress, e.seq);
        if (auto n = unfinishedByNet.find(NetOf(info.ClientAddress)); n != unfinishedByNet.end()) {
          n->second.bytes -= e.listed;
          --n->second.count;
          if (auto c = n->second.callers.find(info.ClientAddress); c != n->second.callers.end()) {
            c->second.erase({SizeClass(e.listed), e.seq});
            if (c->second.empty()) n->second.callers.erase(c);
          }
          if (n->second.count == 0) unfinishedByNet.erase(n);
        }
        break;
      }
      case Stage::kFinished:
        Unlist(finishedByUser, info.UserID, e.seq);
        Unlist(finishedByClient, info.ClientAddress, e.seq);
        break;
      case Stage::kRedeemed:
        redeemed.erase(e.seq);
        break;
    }
  }
  // Holding mu alone: the session enters stage's orders.
  void ListLocked(Entry& e, Stage stage) {
    e.stage = stage;
    e.seq = ++lastSeq;
    const auto& info = e.ext.AuthInfo;
    e.listed = Footprint(info);
    switch (stage) {
      case Stage::kUnfinished: {
        unfinished.emplace(e.seq, info.RequestID);
        unfinishedBySize.emplace(SizeClass(e.listed), e.seq);
        unfinishedByClient[info.ClientAddress].emplace(e.seq, info.RequestID);
        if (std::string net = NetOf(info.ClientAddress); !net.empty()) {
          auto& n = unfinishedByNet[net];
          n.bytes += e.listed;
          ++n.count;
          n.callers[info.ClientAddress].emplace(SizeClass(e.listed), e.seq);
        }
        break;
      }
      case Stage::kFinished:
        finishedByUser[info.UserID].emplace(e.seq, info.RequestID);
        finishedByClient[info.ClientAddress].emplace(e.seq, info.RequestID);
        break;
      case Stage::kRedeemed:
        redeemed.emplace(e.seq, info.RequestID);
        break;
    }
  }
  // Holding mu alone.
  Sessions::iterator EraseLocked(Sessions::iterator it) {
    UnlistLocked(it->second);
    codes.erase(it->second.ext.AuthInfo.AuthCode.Code);
    bytes -= Footprint(it->second.ext.AuthInfo);
    return storage.erase(it);
  }
  // Holding mu alone: removes the oldest session of order; false when it is empty.
  bool EvictOldestLocked(const Order& order) {
    if (order.empty()) return false;
    const std::string id = order.begin()->second;
    EraseLocked(storage.find(id));
    return true;
  }
  // Holding mu alone: removes the youngest of the largest unfinished sessions of sessions; false when there
  // is none. A flood of new sessions then gives way to itself, and a sign-in begun before it stays.
  bool EvictYoungestLargestLocked(const BySize& sessions) {
    if (sessions.empty()) return false;
    const std::string id = unfinished.at(sessions.rbegin()->second);
    EraseLocked(storage.find(id));
    return true;
  }
  // Holding mu alone: makes room for one more session of adding bytes from address in its group (NetOf),
  // taking the places of sessions no smaller than it: of them, the oldest of the caller that holds the most,
  // the new one counted with its own caller's (of callers that hold as many, the one whose oldest is
  // oldest). A flood from one address gives way to itself; a flood from many, one session each, to its own
  // oldest, so that a sign-in begun during it stays as long as the group's share of the flood takes to pass
  // it. A large session never pushes out the small sign-ins beside it, and goes past the bound alone until
  // the next one of its size takes its place.
  void BoundNetLocked(const std::string& address, std::size_t adding) {
    const std::string net = NetOf(address);
    if (net.empty()) return;
    const unsigned size = SizeClass(adding);
    for (auto n = unfinishedByNet.find(net);
         n != unfinishedByNet.end() &&
         (n->second.count >= options.perNet || n->second.bytes + adding > options.perNetBytes);
         n = unfinishedByNet.find(net)) {
      std::size_t most = 0;
      std::uint64_t victim = 0;
      for (const auto& [caller, sessions] : n->second.callers) {
        std::size_t held = caller == address ? 1 : 0;
        std::uint64_t oldest = 0;
        for (auto it = sessions.lower_bound({size, 0}); it != sessions.end(); ++it) {
          ++held;
          if (oldest == 0 || it->second < oldest) oldest = it->second;
        }
        if (oldest != 0 && (held > most || (held == most && oldest < victim))) {
          most = held;
          victim = oldest;
        }
      }
      if (victim == 0) return;
      EraseLocked(storage.find(unfinished.at(victim)));
    }
  }
  // Holding mu alone: removes the oldest unfinished or redeemed session when it expired; false when neither
  // did. Each of the two orders is about the order of expiry, so that no sweep is needed to find one.
  bool EvictExpiredLocked() {
    for (const Order* order : {&unfinished, &redeemed}) {
      if (order->empty()) continue;
      auto it = storage.find(order->begin()->second);
      if (it->second.ext.Expired()) {
        EraseLocked(it);
        return true;
      }
    }
    return false;
  }
  // Holding mu alone: makes room in key's group for one more session when it holds bound.
  void BoundLocked(const Groups& groups, const std::string& key, std::size_t bound) {
    if (auto g = groups.find(key); g != groups.end() && g->second.size() >= bound)
      EvictOldestLocked(g->second);
  }
  bool FullLocked(std::size_t adding) const {
    return storage.size() >= options.maxLive || bytes + adding > options.maxBytes;
  }

  // Holding mu (either way): the live session of id, or null.
  Entry* Live(std::string_view id) {
    auto it = storage.find(id);
    if (it == storage.end() || it->second.ext.Expired()) return nullptr;
    return &it->second;
  }
};

Repository::Repository(Options options) : state_(std::make_shared<State>()) {
  // At least two: with one, any newcomer would take the place of its /16's only session, begun or not.
  if (options.perNet == 0) options.perNet = std::max<std::size_t>(options.maxLive / (2 * kLoopbackNets), 2);
  if (options.perNetBytes == 0) options.perNetBytes = options.maxBytes / (2 * kLoopbackNets);
  state_->options = options;
  state_->sweeper = std::thread([st = state_.get()] {
    std::unique_lock lock(st->stop_mu);
    while (!st->stop_cv.wait_for(lock, st->options.sweepInterval, [st] { return st->stopping; })) {
      std::unique_lock store(st->mu);
      st->SweepLocked();
    }
  });
}

Repository::~Repository() {
  {
    std::lock_guard lock(state_->stop_mu);
    state_->stopping = true;
  }
  state_->stop_cv.notify_all();
  state_->sweeper.join();
}

Result<std::string> Repository::AddAuthInfo(const Context&, const model::AuthInfo& info,
                                            Clock::duration ttl) {
  std::unique_lock lock(state_->mu);
  auto& st = *state_;
  if (st.storage.contains(info.RequestID)) return Fail(model::ErrAuthInfoAlreadyExists);
  if (st.codes.contains(info.AuthCode.Code)) return Fail(model::ErrAuthCodeAlreadyExists);
  const bool finished = !info.UserID.empty();
  const std::size_t adding = Footprint(info);
  if (!finished) {
    st.BoundLocked(st.unfinishedByClient, info.ClientAddress, st.options.perClient);
    st.BoundNetLocked(info.ClientAddress, adding);
  }
  // No sweep here: it would hold every request behind a walk over the whole store.
  while (st.FullLocked(adding)) {
    if (!st.EvictExpiredLocked() && !st.EvictYoungestLargestLocked(st.unfinishedBySize) &&
        !st.EvictOldestLocked(st.redeemed)) {
      return Fail(model::ErrTooManySessions);
    }
  }
  const auto now = Clock::now();
  auto [it, added] = st.storage.emplace(
      info.RequestID, State::Entry{.ext = {.AuthInfo = info, .expireAt = now + ttl}, .lifeEnd = now + ttl});
  auto& e = it->second;
  st.codes[info.AuthCode.Code] = info.RequestID;
  st.bytes += adding;
  if (finished) {
    st.ListLocked(e, State::Stage::kFinished);
  } else {
    e.ext.expireAt = now + std::min<Clock::duration>(ttl, st.options.unfinishedTTL);
    st.ListLocked(e, State::Stage::kUnfinished);
  }
  return info.RequestID;
}

Result<model::AuthInfo> Repository::AuthInfo(const Context&, std::string_view id) {
  std::shared_lock lock(state_->mu);
  const auto* live = state_->Live(id);
  if (live == nullptr) return Fail(model::ErrAuthInfoNotExists);
  return live->ext.AuthInfo;
}

Result<model::AuthInfo> Repository::AuthInfoByAuthCode(const Context&, std::string_view code) {
  std::shared_lock lock(state_->mu);
  auto it = state_->codes.find(code);
  if (it == state_->codes.end()) return Fail(model::ErrAuthCodeNotExists);
  const auto* live = state_->Live(it->second);
  if (live == nullptr) return Fail(model::ErrAuthInfoNotExists);
  return live->ext.AuthInfo;
}

Result<void> Repository::AuthInfoExists(const Context&, std::string_view id) {
  std::shared_lock lock(state_->mu);
  if (state_->Live(id) == nullptr) return Fail(model::ErrAuthInfoNotExists);
  return {};
}

Result<void> Repository::DeleteSession(const Context&, std::string_view id) {
  std::unique_lock lock(state_->mu);
  auto it = state_->storage.find(id);
  if (it == state_->storage.end()) return {};
  state_->EraseLocked(it);
  return {};
}

Result<void> Repository::SetAuthCodeAsUsed(const Context&, std::string_view id) {
  std::unique_lock lock(state_->mu);
  auto& st = *state_;
  auto* live = st.Live(id);
  if (live == nullptr) return Fail(model::ErrAuthInfoNotExists);
  auto& info = live->ext.AuthInfo;
  if (info.AuthCode.Used) return Fail(model::ErrAuthCodeUsed);
  info.AuthCode.Used = true;
  // What is left to answer is that the code was used: the texts that only its redemption needed go.
  st.UnlistLocked(*live);
  st.bytes -= Footprint(info);
  for (auto* text : {&info.State, &info.Nonce, &info.Scope, &info.LoginHint, &info.SwitchUserURI}) {
    text->clear();
    text->shrink_to_fit();
  }
  st.bytes += Footprint(info);
  live->ext.expireAt = live->lifeEnd;
  st.ListLocked(*live, State::Stage::kRedeemed);
  return {};
}

Result<void> Repository::SetUserID(const Context&, std::string_view id, std::string_view userID) {
  std::unique_lock lock(state_->mu);
  auto& st = *state_;
  auto* live = st.Live(id);
  if (live == nullptr) return Fail(model::ErrAuthInfoNotExists);
  auto& info = live->ext.AuthInfo;
  const bool listed = live->stage != State::Stage::kRedeemed;
  if (listed) st.UnlistLocked(*live);
  st.bytes -= info.UserID.size();
  info.UserID = userID;
  st.bytes += info.UserID.size();
  if (!listed) return {};
  if (info.UserID.empty()) {
    st.ListLocked(*live, State::Stage::kUnfinished);
    return {};
  }
  // One user's, or one address's, signed-in sessions waiting for their redemption: the oldest give way.
  // Removing one never touches this session, which is in neither group now.
  st.BoundLocked(st.finishedByUser, info.UserID, st.options.finishedPerAccount);
  st.BoundLocked(st.finishedByClient, info.ClientAddress, st.options.finishedPerClient);
  // Unredeemed, it lives as long as its code, and a little longer to say that the code expired.
  const auto until = std::max(info.AuthCode.ExpireAt, Clock::now()) + st.options.finishedGrace;
  live->ext.expireAt = std::min(live->lifeEnd, until);
  st.ListLocked(*live, State::Stage::kFinished);
  return {};
}

std::size_t Repository::Sweep() {
  std::unique_lock lock(state_->mu);
  return state_->SweepLocked();
}

std::size_t Repository::Bytes() const {
  std::shared_lock lock(state_->mu);
  return state_->bytes;
}

std::size_t Repository::Size() const {
  std::shared_lock lock(state_->mu);
  return state_->storage.size();
}

}  // namespace tambrel::oauth::storage::inmemory
