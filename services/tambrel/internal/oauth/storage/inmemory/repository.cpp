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
  struct Entry {
    model::ExtendedAuthInfo ext;
    Clock::time_point lifeEnd;  // the expiry once the session has its user
    std::uint64_t seq = 0;      // arrival order while unfinished, 0 once it has its user
  };
  using Order = std::map<std::uint64_t, std::string>;  // seq -> request id

  Options options;
  mutable std::shared_mutex mu;
  using Sessions = std::map<std::string, Entry, std::less<>>;
  Sessions storage;                                       // by request id
  std::map<std::string, std::string, std::less<>> codes;  // code -> request id
  std::size_t bytes = 0;                                  // Footprint of every session
  // The unfinished sessions oldest first, in all and per client address.
  Order unfinished;
  std::map<std::string, Order, std::less<>> byClient;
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

  // Holding mu alone: the session no longer counts as unfinished.
  void UnlistLocked(Entry& e) {
    if (e.seq == 0) return;
    unfinished.erase(e.seq);
    if (auto c = byClient.find(e.ext.AuthInfo.ClientAddress); c != byClient.end()) {
      c->second.erase(e.seq);
      if (c->second.empty()) byClient.erase(c);
    }
    e.seq = 0;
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
  const bool finished = !info.UserID.empty();
  if (!finished) {
    if (auto c = st.byClient.find(info.ClientAddress);
        c != st.byClient.end() && c->second.size() >= st.options.perClient) {
      st.EvictOldestLocked(c->second);
    }
  }
  const std::size_t adding = Footprint(info);
  for (bool swept = false; st.FullLocked(adding);) {
    if (!std::exchange(swept, true)) {
      st.SweepLocked();
    } else if (!st.EvictOldestLocked(st.unfinished)) {
      return Fail(model::ErrTooManySessions);
    }
  }
  const auto now = Clock::now();
  State::Entry e{.ext = {.AuthInfo = info, .expireAt = now + ttl}, .lifeEnd = now + ttl};
  if (!finished) {
    e.ext.expireAt = now + std::min<Clock::duration>(ttl, st.options.unfinishedTTL);
    e.seq = ++st.lastSeq;
    st.unfinished.emplace(e.seq, info.RequestID);
    st.byClient[info.ClientAddress].emplace(e.seq, info.RequestID);
  }
  st.storage.emplace(info.RequestID, std::move(e));
  st.codes[info.AuthCode.Code] = info.RequestID;
  st.bytes += adding;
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
  auto* live = state_->Live(id);
  if (live == nullptr) return Fail(model::ErrAuthInfoNotExists);
  if (live->ext.AuthInfo.AuthCode.Used) return Fail(model::ErrAuthCodeUsed);
  live->ext.AuthInfo.AuthCode.Used = true;
  return {};
}

Result<void> Repository::SetUserID(const Context&, std::string_view id, std::string_view userID) {
  std::unique_lock lock(state_->mu);
  auto* live = state_->Live(id);
  if (live == nullptr) return Fail(model::ErrAuthInfoNotExists);
  auto& info = live->ext.AuthInfo;
  state_->bytes -= info.UserID.size();
  info.UserID = userID;
  state_->bytes += info.UserID.size();
  // A session with its user lives its whole lifetime.
  if (!info.UserID.empty() && live->seq != 0) {
    state_->UnlistLocked(*live);
    live->ext.expireAt = live->lifeEnd;
  }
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
