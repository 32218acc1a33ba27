#include "tambrel/internal/oauth/storage/inmemory/repository.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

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

}  // namespace

struct Repository::State {
  enum class Stage { kFinished, kRedeemed };
  struct Entry {
    model::ExtendedAuthInfo ext;
    Clock::time_point lifeEnd;  // the expiry once the code is redeemed
    Stage stage = Stage::kFinished;
    std::uint64_t seq = 0;  // arrival in its stage's orders
  };
  using Order = std::map<std::uint64_t, std::string>;  // seq -> request id, oldest first
  // Orders of one stage by a key (a client address, a user): each key's sessions oldest first.
  using Groups = std::map<std::string, Order, std::less<>>;

  Options options;
  mutable std::shared_mutex mu;
  using Sessions = std::map<std::string, Entry, std::less<>>;
  Sessions storage;                                       // by request id
  std::map<std::string, std::string, std::less<>> codes;  // code -> request id
  std::size_t bytes = 0;                                  // Footprint of every session
  Order finished;                                         // all finished, unredeemed sessions
  Groups finishedByUser;                                  // and by user
  Groups finishedByClient;                                // and by client address
  Order redeemed;                                         // all redeemed sessions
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
      case Stage::kFinished:
        finished.erase(e.seq);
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
    switch (stage) {
      case Stage::kFinished:
        finished.emplace(e.seq, info.RequestID);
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
  // Holding mu alone: removes the oldest finished or redeemed session when it expired; false when neither
  // did. Each of the two orders is about the order of expiry, so that no sweep is needed to find one.
  bool EvictExpiredLocked() {
    for (const Order* order : {&finished, &redeemed}) {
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
  // Holding mu alone: makes room in the groups of a session that gets its user: one user's, or one
  // address's, signed-in sessions waiting for their redemption, the oldest giving way. info's own session is
  // in neither group.
  void BoundFinishedLocked(const model::AuthInfo& info) {
    BoundLocked(finishedByUser, info.UserID, options.finishedPerAccount);
    BoundLocked(finishedByClient, info.ClientAddress, options.finishedPerClient);
  }
  // Holding mu alone: lists e, which has its user, as finished. Unredeemed, it lives as long as its code,
  // and a little longer to say that the code expired.
  void FinishLocked(Entry& e) {
    const auto until = std::max(e.ext.AuthInfo.AuthCode.ExpireAt, Clock::now()) + options.finishedGrace;
    e.ext.expireAt = std::min(e.lifeEnd, until);
    ListLocked(e, Stage::kFinished);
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
  const std::size_t adding = Footprint(info);
  st.BoundFinishedLocked(info);
  // No sweep here: it would hold every request behind a walk over the whole store.
  while (st.FullLocked(adding)) {
    if (!st.EvictExpiredLocked() && !st.EvictOldestLocked(st.redeemed))
      return Fail(model::ErrTooManySessions);
  }
  const auto now = Clock::now();
  auto [it, added] = st.storage.emplace(
      info.RequestID, State::Entry{.ext = {.AuthInfo = info, .expireAt = now + ttl}, .lifeEnd = now + ttl});
  st.codes[info.AuthCode.Code] = info.RequestID;
  st.bytes += adding;
  st.FinishLocked(it->second);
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
  st.BoundFinishedLocked(info);
  st.FinishLocked(*live);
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
