#include "tambrel/internal/oauth/storage/inmemory/repository.h"

#include <condition_variable>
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
         2 * i.AuthCode.Code.size() + i.SwitchUserURI.size();
}

}  // namespace

struct Repository::State {
  Options options;
  mutable std::shared_mutex mu;
  using Sessions = std::map<std::string, model::ExtendedAuthInfo, std::less<>>;
  Sessions storage;                                       // by request id
  std::map<std::string, std::string, std::less<>> codes;  // code -> request id
  std::size_t bytes = 0;                                  // Footprint of every session

  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::thread sweeper;

  // Holding mu alone.
  std::size_t SweepLocked() {
    std::size_t removed = 0;
    const auto now = Clock::now();
    for (auto it = storage.begin(); it != storage.end();) {
      if (it->second.expireAt < now) {
        it = EraseLocked(it);
        ++removed;
      } else {
        ++it;
      }
    }
    return removed;
  }

  // Holding mu alone.
  Sessions::iterator EraseLocked(Sessions::iterator it) {
    codes.erase(it->second.AuthInfo.AuthCode.Code);
    bytes -= Footprint(it->second.AuthInfo);
    return storage.erase(it);
  }
  bool FullLocked(std::size_t adding) const {
    return storage.size() >= options.maxLive || bytes + adding > options.maxBytes;
  }

  // Holding mu (either way): the live session of id, or null.
  model::ExtendedAuthInfo* Live(std::string_view id) {
    auto it = storage.find(id);
    if (it == storage.end() || it->second.Expired()) return nullptr;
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
  if (state_->storage.contains(info.RequestID)) return Fail(model::ErrAuthInfoAlreadyExists);
  if (state_->codes.contains(info.AuthCode.Code)) return Fail(model::ErrAuthCodeAlreadyExists);
  const std::size_t adding = Footprint(info);
  if (state_->FullLocked(adding)) {
    state_->SweepLocked();
    if (state_->FullLocked(adding)) return Fail(model::ErrTooManySessions);
  }
  state_->storage[info.RequestID] = model::ExtendedAuthInfo{.AuthInfo = info, .expireAt = Clock::now() + ttl};
  state_->codes[info.AuthCode.Code] = info.RequestID;
  state_->bytes += adding;
  return info.RequestID;
}

Result<model::AuthInfo> Repository::AuthInfo(const Context&, std::string_view id) {
  std::shared_lock lock(state_->mu);
  const auto* live = state_->Live(id);
  if (live == nullptr) return Fail(model::ErrAuthInfoNotExists);
  return live->AuthInfo;
}

Result<model::AuthInfo> Repository::AuthInfoByAuthCode(const Context&, std::string_view code) {
  std::shared_lock lock(state_->mu);
  auto it = state_->codes.find(code);
  if (it == state_->codes.end()) return Fail(model::ErrAuthCodeNotExists);
  const auto* live = state_->Live(it->second);
  if (live == nullptr) return Fail(model::ErrAuthInfoNotExists);
  return live->AuthInfo;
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
  if (live->AuthInfo.AuthCode.Used) return Fail(model::ErrAuthCodeUsed);
  live->AuthInfo.AuthCode.Used = true;
  return {};
}

Result<void> Repository::SetUserID(const Context&, std::string_view id, std::string_view userID) {
  std::unique_lock lock(state_->mu);
  auto* live = state_->Live(id);
  if (live == nullptr) return Fail(model::ErrAuthInfoNotExists);
  state_->bytes -= live->AuthInfo.UserID.size();
  live->AuthInfo.UserID = userID;
  state_->bytes += live->AuthInfo.UserID.size();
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
