// The sign-in sessions in this process's memory, under one reader-writer lock: reads share it, changes hold
// it alone, each for the whole operation. Sessions are lost at restart.
//
// Expired sessions (with their codes) are removed at least once a minute by a sweeper of the repository's
// own; a full store gives up its oldest unfinished or redeemed session first when that one expired. A session
// that has no user yet (unfinished) lives at most unfinishedTTL; once its user is set (finished) it lives
// until its code expires (and finishedGrace more, to answer that the code expired), and only once its code is
// redeemed the whole lifetime, its texts that the redemption no longer needs (state, nonce, scope, login
// hint, switch-user URI) given up.
//
// A new unfinished session past perClient unfinished sessions of its client address takes the place of that
// address's oldest; past perNet unfinished sessions or perNetBytes of their texts in its group (a loopback
// /16, for any 127/8 address binds without privilege; or a caller the agent core names without an address,
// a local account or a tunnel's peer), of the oldest session no smaller than it of the address in the group
// that holds the most of those (the new one counted with its own). A flood from one address gives way to
// itself, one from many addresses to its own oldest, and a sign-in begun during it stays. The /16s' bounds
// are shares of the store's such that all 256 of them together hold about half of it (of a store of 1024
// sessions or more): a flood from loopback addresses never fills the store, and sign-ins from elsewhere go
// on. A new session past maxLive sessions or maxBytes of their texts takes the
// place of the youngest of the largest unfinished sessions (sizes within a power of two weigh the same),
// failing that of the oldest redeemed one: a flood of new sessions gives way to itself, and a sign-in begun
// before it stays. A session that gets its user past finishedPerAccount finished sessions of that user, or
// finishedPerClient of its client address, takes the place of the oldest of them. Only a store full of
// finished, unredeemed sessions refuses new ones, with ErrTooManySessions.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "tambrel/internal/oauth/model/model.h"

namespace tambrel::oauth::storage::inmemory {

inline constexpr std::size_t kMaxLiveSessions = 100000;
inline constexpr std::size_t kMaxSessionBytes = std::size_t{256} << 20;
inline constexpr std::chrono::minutes kSweepInterval{1};
inline constexpr std::size_t kMaxUnfinishedPerClient = 64;
// The /16s of 127/8 whose unfinished sessions together stay within half the store's bounds.
inline constexpr std::size_t kLoopbackNets = 256;
inline constexpr std::chrono::minutes kUnfinishedTTL{5};
inline constexpr std::size_t kMaxFinishedPerAccount = 8;
inline constexpr std::size_t kMaxFinishedPerClient = 64;
inline constexpr std::chrono::minutes kFinishedGrace{1};

struct Options {
  std::size_t maxLive = kMaxLiveSessions;
  // The sessions' texts together, each session counted with a fixed overhead.
  std::size_t maxBytes = kMaxSessionBytes;
  std::chrono::milliseconds sweepInterval = kSweepInterval;
  std::size_t perClient = kMaxUnfinishedPerClient;
  // The unfinished sessions of one group (a loopback /16, a caller named without an address), and their
  // texts together counted as maxBytes counts them; 0: maxLive, or maxBytes, over twice kLoopbackNets (at
  // least two sessions).
  std::size_t perNet = 0;
  std::size_t perNetBytes = 0;
  std::chrono::milliseconds unfinishedTTL = kUnfinishedTTL;
  std::size_t finishedPerAccount = kMaxFinishedPerAccount;
  std::size_t finishedPerClient = kMaxFinishedPerClient;
  std::chrono::milliseconds finishedGrace = kFinishedGrace;
};

class Repository final : public model::AuthRepository {
 public:
  explicit Repository(Options options = {});
  ~Repository() override;
  Repository(const Repository&) = delete;
  Repository& operator=(const Repository&) = delete;

  platform::Result<std::string> AddAuthInfo(const platform::Context& ctx, const model::AuthInfo& info,
                                            model::Clock::duration ttl) override;
  platform::Result<model::AuthInfo> AuthInfo(const platform::Context& ctx, std::string_view id) override;
  platform::Result<model::AuthInfo> AuthInfoByAuthCode(const platform::Context& ctx,
                                                       std::string_view code) override;
  platform::Result<void> AuthInfoExists(const platform::Context& ctx, std::string_view id) override;
  platform::Result<void> DeleteSession(const platform::Context& ctx, std::string_view id) override;
  platform::Result<void> SetAuthCodeAsUsed(const platform::Context& ctx, std::string_view id) override;
  platform::Result<void> SetUserID(const platform::Context& ctx, std::string_view id,
                                   std::string_view userID) override;

  // Removes every expired session with its code now; returns how many went.
  std::size_t Sweep();
  // Sessions held, expired ones included.
  std::size_t Size() const;
  // What the sessions held count against maxBytes.
  std::size_t Bytes() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tambrel::oauth::storage::inmemory
