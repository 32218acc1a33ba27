// The time a refused password check of a known account takes, so that a name the directory does not know
// is answered no sooner: the directory may answer an unknown name at once, where a wrong password costs it
// its password hash and its failure count, and the time taken would otherwise tell which names exist.
//
//   const auto start = CheckPace::Clock::now();
//   ... bind ...
//   if (known) pace.Refused(CheckPace::Clock::now() - start); else pace.Match(ctx, start);
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/context.h"
#include "quorvane/internal/ds/ldap/errors.h"

namespace quorvane::ds::ldap {

// Whether err is the directory's refusal of the password.
inline bool PasswordRefused(const platform::Error& err) {
  const auto kind = KnownError(err);
  return kind && platform::Is(*kind, ErrInvalidCredentials);
}

class CheckPace {
 public:
  using Clock = std::chrono::steady_clock;
  // The longest an unknown name waits.
  static constexpr Clock::duration kMostWait = std::chrono::seconds(5);

  // A known account's check that took took and was refused: the estimate moves an eighth of the way to it.
  void Refused(Clock::duration took) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    for (auto was = estimate_.load();
         !estimate_.compare_exchange_weak(was, was == 0 ? ns : was + (ns - was) / 8);) {
    }
  }
  // Waits, within ctx, until a check begun at start has taken as long as a known account's refused one does.
  void Match(const platform::Context& ctx, Clock::time_point start) const {
    const auto took = Clock::now() - start;
    const auto due = std::min<Clock::duration>(std::chrono::nanoseconds(estimate_.load()), kMostWait);
    if (due > took) (void)ctx.WaitFor(std::chrono::duration_cast<platform::Duration>(due - took));
  }

 private:
  std::atomic<long long> estimate_{0};  // nanoseconds; 0 until the first refusal
};

}  // namespace quorvane::ds::ldap
