// The password checks of the sign-ins and of the password grant. Each one is a call of the directory
// connector, which serves every unit from a bounded number of places, so tambrel runs only a share of them at
// once, and a client address only a share of that; a check beyond either waits for nobody: ErrTooManyChecks
// (503) with a time to try again.
//
// Every failed check counts (a name the directory does not know is a wrong password like any other):
// against its account from that address, against the address, and against the account from everywhere. The
// account is the one the login names as the directory matches it (AccountOf), so that the spellings the
// directory takes for one account share one count.
// An attempt whose account has failed too often of late from its address, or whose address has, is refused
// before its check with ErrTooManyFailures (429), until the oldest of those failures leaves the window. An
// account that failed too often from everywhere is never barred, only slowed: one check of it per spacing,
// whoever makes it, and guessing it from many addresses stays slow. A browser that signed in as the account
// before (its device, named by a signed cookie) passes that spacing, its account's count from its address and
// its address's count: its failures of the account are counted as its own, within the same bound, so that
// guesses from elsewhere, or from its own address that stands for many callers (loopback, the agent core),
// cannot keep the owner out. A client's wrong secret, which costs no check, counts against its address alone,
// and a right one is never refused for it.
//
//   auto place = PLATFORM_TRY(logons.Enter(login, address));   // a RetryLater refusal
//   auto user = ds->Login(ctx, login, password);
//   place.reset();
//   if (!user && platform::Is(user.error(), ErrInvalidCredentials)) logons.Failed(login, address);
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"

namespace tambrel::oauth {

// "too many failed logons": the caller must wait (429).
extern const platform::Error ErrTooManyFailures;
// "too many logons at once": every place of the checks is taken (503).
extern const platform::Error ErrTooManyChecks;

// A refusal of one of the two kinds above that tells when to try again; Is() finds its kind.
class RetryLater final : public platform::ErrorImpl {
 public:
  RetryLater(const platform::Error& kind, std::chrono::seconds after) : kind_(kind), after_(after) {}
  std::string Message() const override { return kind_.Message(); }
  bool Matches(const platform::Error& target) const override { return platform::Is(kind_, target); }
  // Whole seconds, at least one.
  std::chrono::seconds After() const { return after_; }

 private:
  platform::Error kind_;
  std::chrono::seconds after_;
};

struct LogonLimits {
  std::size_t Checks = 16;            // checks at once, in all
  std::size_t ChecksPerAddress = 4;   // of them for one client address
  std::size_t PerAccountAddress = 5;  // failures of one account from one address in a window
  std::size_t PerAddress = 30;        // failures from one address in a window
  std::size_t PerAccount = 50;        // failures of one account in a window before its checks are spaced
  platform::Duration AccountSpacing = std::chrono::seconds(2);
  platform::Duration Window = std::chrono::minutes(5);
  // Accounts, addresses and pairs remembered, each; the longest unfailed goes first beyond it.
  std::size_t MaxKept = 100000;
};

class Logons {
 public:
  explicit Logons(LogonLimits limits = {});
  ~Logons();
  Logons(const Logons&) = delete;
  Logons& operator=(const Logons&) = delete;

  // A place for one check of account (as AccountOf names it) from address, given back
  // when the handle goes; a RetryLater of ErrTooManyFailures or ErrTooManyChecks when refused. A device
  // that signed in as account before (not empty) is counted by itself in place of the account's spacing, of
  // the account's count from address and of address's count.
  platform::Result<std::shared_ptr<void>> Enter(std::string_view account, std::string_view address,
                                                std::string_view device = {});
  // Counts a failed check.
  void Failed(std::string_view account, std::string_view address, std::string_view device = {});

  // Whether address may have a failed attempt of another kind than a password check (a client's wrong
  // secret) answered as such: a RetryLater of ErrTooManyFailures when the address failed too often of late.
  platform::Result<void> EnterAddress(std::string_view address);
  // Counts such a failed attempt against address alone.
  void FailedAddress(std::string_view address);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The account login names as the directory matches it: without its domain ("CORP\alice" and
// "alice@corp.example" are "alice"), without the spaces around it, each run of spaces in it as one space,
// in one letter case (beyond ASCII). A login holding a control or format character is refused before it
// gets here.
std::string AccountOf(std::string_view login);

// The address the request came from, as the endpoints put it into the request's context.
platform::Context WithClientAddress(const platform::Context& ctx, std::string address);
// Empty when none was put there.
std::string ClientAddressOf(const platform::Context& ctx);
// The device that signed in before as the account the request names, as the sign-in endpoint puts it into
// the request's context; empty when none.
platform::Context WithDevice(const platform::Context& ctx, std::string device);
std::string DeviceOf(const platform::Context& ctx);

}  // namespace tambrel::oauth
