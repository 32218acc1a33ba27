// The sign-in sessions in this process's memory, under one reader-writer lock: reads share it, changes hold
// it alone, each for the whole operation. Sessions are lost at restart.
//
// The service stores a session once its user is set (a begun sign-in is carried by the browser); one stored
// without a user counts as the user ""'s. Expired sessions (with their codes) are removed at least once a
// minute by a sweeper of the repository's own; a full store gives up its oldest finished or redeemed session
// first when that one expired. A finished (signed-in, unredeemed) session lives until its code expires (and
// finishedGrace more, to answer that the code expired), and only once its code is redeemed the whole
// lifetime, its texts that the redemption no longer needs (state, nonce, scope, login hint, switch-user URI)
// given up. A session that gets its user past finishedPerAccount finished sessions of that user, or
// finishedPerClient of its client address, takes the place of the oldest of them. A new session past maxLive
// sessions or maxBytes of their texts takes the place of the oldest redeemed one; only a store full of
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
inline constexpr std::size_t kMaxFinishedPerAccount = 8;
inline constexpr std::size_t kMaxFinishedPerClient = 64;
inline constexpr std::chrono::minutes kFinishedGrace{1};

struct Options {
  std::size_t maxLive = kMaxLiveSessions;
  // The sessions' texts together, each session counted with a fixed overhead.
  std::size_t maxBytes = kMaxSessionBytes;
  std::chrono::milliseconds sweepInterval = kSweepInterval;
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
