/*
 * Authenticates HTTP requests by their Authorization header and attaches the resulting claims
 * before the next handler runs. A wrapped handler goes through filter, which splits the header and
 * sends it to the NTLM, Basic or Bearer path; a failure ends in refuse or in a rate-limit reply.
 * NTLM needs several requests on one connection, so its state sits in a table keyed by remote
 * address, and connState must receive the server's connection events for entries to go away. Basic
 * checks run on a bounded worker pool, and failed password attempts wait at the shared rate
 * limiter before they are answered.
 */
#include "ovmera/internal/comm/authn.h"

#include <algorithm>
#include <atomic>

#include "ovmera/internal/comm/context.h"
#include "ovmera/internal/errors/errors.h"
#include "platform/concurrency/keyed_limit.h"
#include "platform/concurrency/task.h"
#include "platform/fold.h"
#include "platform/os/ntlm.h"
#include "sevrane/cryptox/base64.h"

namespace ovmera::comm {

namespace http = platform::http;
namespace ntlm = auth::sspi::ntlm;
using platform::Error;
using platform::Fail;
using platform::Result;

// Splits at the first blank only, so "basic dTpw" gives {"Basic", "dTpw"}. The three known schemes
// come back in the fixed spelling that filter compares exactly, while an unknown scheme keeps its
// own. A header without a blank, even a bare "NTLM", yields two empty strings and is handled as
// having no scheme.
std::pair<std::string, std::string> parseAuth(std::string_view header) {
  const auto blank = header.find(' ');
  if (blank == std::string_view::npos) return {};
  std::string scheme(header.substr(0, blank));
  for (std::string_view known : {"Basic", "Bearer", "NTLM"}) {
    if (platform::text::EqualFold(scheme, known)) scheme = known;
  }
  return {std::move(scheme), std::string(header.substr(blank + 1))};
}

// Both headers are whatever the client sent, so the result is a claimed name, not a proven one.
std::string unitNameFromRequest(const http::Request& r) {
  std::string name = r.header.Get("X-Unit-Name");
  return name.empty() ? r.header.Get("User-Agent") : name;
}

// Role names must match exactly, including case; an empty policy list or an empty role list gives
// false.
bool hasAnyRole(const std::vector<sevrane::idp_token::AccessPolicy>& policies,
                const std::vector<std::string_view>& roles) {
  return std::any_of(policies.begin(), policies.end(), [&](const auto& p) {
    return std::find(roles.begin(), roles.end(), p.Role) != roles.end();
  });
}

// The pool of the password checks, the count of checks that hold a place among them, and the places of the
// failed attempts that wait.
struct authn::passwordChecks {
  // One caller may hold a quarter of the waiting places, but at least one: failedWaits 10 gives 2,
  // and 3 gives 1. The retry time is rounded up to whole seconds with a minimum of 1, so 1500 ms
  // becomes "2". Members are initialized in declaration order, so waitsPerCaller must stay
  // declared before waits, which is built from it.
  explicit passwordChecks(const authnLimits& limits)
      : limit(limits.passwordChecks),
        waitsPerCaller(static_cast<std::size_t>(std::max(limits.failedWaits / 4, 1))),
        waits(waitsPerCaller, static_cast<std::size_t>(std::max(limits.failedWaits, 1))),
        retryAfter(std::to_string(std::max<std::int64_t>(
            std::chrono::ceil<std::chrono::seconds>(limits.failedLoginInterval).count(), 1))),
        pool(static_cast<std::size_t>(std::max(limits.passwordThreads, 1))) {}

  // A place, or null when every place is taken; the place is given back when the last copy goes.
  std::shared_ptr<void> enter() {
    // Counts itself in first and backs out if the earlier count had already reached the limit, so
    // two threads cannot both take the last place. With limit 2, callers that see 0 and 1 enter,
    // and one that sees 2 is refused.
    if (taken.fetch_add(1) >= limit) {
      taken.fetch_sub(1);
      return nullptr;
    }
    // The pointer owns no object; its deleter only gives the place back. It holds a bare this, so
    // no copy may outlive this object.
    return std::shared_ptr<void>(static_cast<void*>(this), [this](void*) { taken.fetch_sub(1); });
  }

  const int limit;
  std::atomic<int> taken{0};
  const std::size_t waitsPerCaller;
  platform::KeyedLimit waits;    // by caller address
  const std::string retryAfter;  // seconds, for a refusal of the places
  // Last, so that it goes first: its threads end, and with them the places their tasks hold.
  platform::WorkerPool pool;
};

authn::authn(std::shared_ptr<log::Logger> logger, std::shared_ptr<rateLimiter> limiter,
             std::shared_ptr<ntlm::Credentials> creds, authnLimits limits)
    : logger_(std::move(logger)),
      serverCreds_(std::move(creds)),
      rateLimiter_(std::move(limiter)),
      checks_(std::make_shared<passwordChecks>(limits)) {}

// With failedLogins at zero or below, no rule is added here for kFailedLogin. The rules go in
// before the limiter is moved into the new object. The result must be owned by a shared_ptr
// because addFilter and makeWrapper call shared_from_this.
Result<std::shared_ptr<authn>> authn::newAuthn(std::shared_ptr<log::Logger> logger,
                                               std::shared_ptr<rateLimiter> limiter, authnLimits limits) {
  auto creds = ntlm::AcquireServerCredentials();
  if (!creds) return Fail(errors::NTLMError(creds.error()));
  if (limits.failedLogins > 0) {
    PLATFORM_TRY(limiter->AddRule({.Locations = {{std::string(kFailedLogin)}},
                                   .Limit = limits.failedLogins,
                                   .Interval = limits.failedLoginInterval}));
    // Beside it, one quota for all callers: addresses taken in turn do not multiply the guesses.
    PLATFORM_TRY(limiter->AddRule({.Locations = {{std::string(kFailedLogin)}},
                                   .Global = true,
                                   .Limit = limits.failedLogins * kFailedLoginsAllCallers,
                                   .Interval = limits.failedLoginInterval}));
  }
  return std::make_shared<authn>(std::move(logger), std::move(limiter), std::move(*creds), limits);
}

namespace {

Error tooManyRequests() {
  return errors::TooManyRequests(Error::New("too many requests"));
}

}  // namespace

// An entry must not outlive its connection: a later connection from the same address and port
// would find the earlier user's state.
void authn::connState(const http::ConnInfo& conn, http::ConnState state) {
  if (state == http::ConnState::kClosed || state == http::ConnState::kHijacked) dropConn(conn.remote_addr);
}

// Takes the entry out of the table under mu_, then lets go of that lock before taking the entry's
// own, so the table is not blocked while a running handshake step finishes. An unknown key is
// ignored, which makes repeated drops harmless. The caller must not hold the entry's mutex, since
// it is locked again here.
void authn::dropConn(const std::string& key) {
  std::shared_ptr<connContext> gone;
  {
    std::lock_guard lock(mu_);
    auto it = connCtx_.find(key);
    if (it == connCtx_.end()) return;
    gone = std::move(it->second);
    connCtx_.erase(it);
  }
  std::lock_guard lock(gone->mu);
  if (gone->sspiCtx) (void)gone->sspiCtx->Release();
  gone->sspiCtx.reset();
}

// Hands out shared ownership, so the state stays valid for a request even if dropConn removes it
// from the table meanwhile. Its fields still need the state's own mutex.
std::shared_ptr<connContext> authn::connContextOf(const http::Request& r) {
  std::lock_guard lock(mu_);
  auto it = connCtx_.find(r.remote_addr);
  return it == connCtx_.end() ? nullptr : it->second;
}

// The handler holds a shared reference to this object and so keeps it alive as long as the handler
// exists.
http::Handler authn::addFilter(std::shared_ptr<idp::ServerIdpAPI> provider, http::Handler next) {
  return [self = shared_from_this(), provider = std::move(provider), next = std::move(next)](
             http::ResponseWriter& w, http::Request& r) { self->filter(provider, next, w, r); };
}

http::Middleware authn::makeWrapper(std::shared_ptr<idp::ServerIdpAPI> provider) {
  return [self = shared_from_this(), provider = std::move(provider)](http::Handler next) -> http::Handler {
    // next is copied here because both paths need it: the filtered one, and the direct one for
    // requests with authentication disabled, which reach next without claims from this filter.
    auto filtered = self->addFilter(provider, next);
    return
        [next = std::move(next), filtered = std::move(filtered)](http::ResponseWriter& w, http::Request& r) {
          if (isAuthDisabled(r)) {
            next(w, r);
            return;
          }
          filtered(w, r);
        };
  };
}

// When this returns false the reply has already been written, so the caller must return without
// writing another.
bool authn::waitUnauthorized(http::ResponseWriter& w, http::Request& r) {
  if (rateLimiter_->Allow(callerName(r), kUnauthorized)) return true;
  (void)errors::WriteResponse(w, tooManyRequests());
  return false;
}

void authn::refuse(http::ResponseWriter& w, http::Request& r, const Error& err) {
  // Add rather than Set, so that all three schemes are offered as separate header values. They
  // must be in place before the response is written.
  for (const char* offer : {"NTLM", "Basic", "Bearer"}) w.Header().Add("WWW-Authenticate", offer);
  if (platform::Is(err, idp::ErrTokenInvalidated)) {
    warnf(r, "%v", err);
  } else {
    errorf(r, "%v", err);
  }
  (void)errors::WriteResponse(w, err);
}

void authn::filter(const std::shared_ptr<idp::ServerIdpAPI>& provider, const http::Handler& next,
                   http::ResponseWriter& w, http::Request& r) {
  const auto [scheme, credentials] = parseAuth(r.header.Get("Authorization"));
  Result<Claims> claims = Fail(Error::New("no scheme"));
  // Stays true for a missing or unknown scheme, whose refusals count against kUnauthorized. Bearer
  // failures clear it and are refused at once, and password failures use their own limit instead.
  bool waitFirst = true;
  // Whether the attempt was a password's: its failure waits at kFailedLogin.
  bool password = false;
  const auto busy = [&] { return (void)errors::WriteResponse(w, busyError()); };
  if (scheme.empty()) {
    claims = Fail(errors::BadCredsf("empty authorization scheme"));
  } else if (scheme == "NTLM") {
    // Three outcomes are possible: an error, an empty optional when a challenge has been written
    // and the request is finished, or the claims of a proven user.
    auto outcome = doNTLMAuth(*provider, w, r, credentials);
    if (outcome && !*outcome) return;  // the challenge is on its way
    if (outcome) {
      debugf(r, "NTLM auth: OK");
      claims = std::move(**outcome);
    } else {
      claims = Fail(outcome.error());
      // A failure at any NTLM step, even undecodable base64, is treated as a failed password
      // attempt.
      password = true;
    }
  } else if (scheme == "Basic") {
    // Checked before a place is taken, so a caller whose failed attempts already fill its share of
    // the waits costs no password check.
    if (auto refused = secretRefused(r)) return (void)errors::WriteResponse(w, *refused);
    auto slot = checks_->enter();
    if (!slot) return busy();
    claims = doBasicAuth(provider, r, std::move(slot));
    password = true;
  } else if (scheme == "Bearer") {
    claims = doBearerAuth(*provider, r, credentials);
    waitFirst = false;
  } else {
    claims = Fail(errors::BadCredsf("unknown authorization scheme '%v'", scheme));
  }
  if (!claims) {
    if (password) {
      // The wait happens before the refusal is sent, so a wrong password is answered only once the
      // limiter lets it through. If no waiting place is left or the wait fails, the busy reply
      // goes out instead.
      if (auto refused = secretFailed(r)) return (void)errors::WriteResponse(w, *refused);
    } else if (waitFirst && !waitUnauthorized(w, r)) {
      return;
    }
    refuse(w, r, claims.error());
    return;
  }
  const std::string unit = unitNameFromRequest(r);
  if (isUnit(unit) && hasAnyRole(claims->Scope, {"local_admin"})) {
    claims = provider->AuthTrustedLocalClient(r.ctx, unit);
  }
  requestWithClaims(r, std::move(*claims));
  next(w, r);
}

Error authn::busyError() const {
  return errors::WithHTTPHeader(tooManyRequests(), "Retry-After", checks_->retryAfter);
}

// Only looks at the number of waits held and takes none. With failedWaits 8 the share is 2, so a
// caller with two attempts waiting is turned away, whether or not its next password is right.
std::optional<Error> authn::secretRefused(const http::Request& r) const {
  if (checks_->waits.Held(callerName(r)) >= checks_->waitsPerCaller) return busyError();
  return std::nullopt;
}

std::optional<Error> authn::secretFailed(const http::Request& r, std::string_view client) const {
  const std::string caller = callerName(r);
  // Held in a local variable through both waits below, so the attempt occupies its place until
  // this function returns.
  const auto waiting = checks_->waits.Take(caller);
  if (!waiting || !rateLimiter_->Wait(r.ctx, caller, kFailedLogin)) return busyError();
  // A client's secret guessed from many addresses waits under the client as well.
  if (!client.empty() && !rateLimiter_->Wait(r.ctx, "client " + std::string(client), kFailedLogin))
    return busyError();
  return std::nullopt;
}

Result<Claims> authn::doBasicAuth(const std::shared_ptr<idp::ServerIdpAPI>& provider, http::Request& r,
                                  std::shared_ptr<void> slot) {
  // The standard Basic rule on the header as sent.
  const std::string header = r.header.Get("Authorization");
  std::optional<std::pair<std::string, std::string>> userPassword;
  // Requires at least one character after "Basic ", and the scheme matches in any case.
  if (header.size() > 6 && platform::text::EqualFold(std::string_view(header).substr(0, 6), "Basic ")) {
    if (auto decoded = sevrane::cryptox::Base64Decode(std::string_view(header).substr(6)); decoded) {
      // Splits at the first colon, so "u:a:b" is user "u" with password "a:b". A user name
      // therefore cannot contain a colon, while an empty name or password is still passed on to
      // the provider.
      if (auto colon = decoded->find(':'); colon != std::string::npos)
        userPassword.emplace(decoded->substr(0, colon), decoded->substr(colon + 1));
    }
  }
  // Returns before any task is started; filter still counts it as a failed password attempt.
  if (!userPassword) return Fail(errors::Wrap(errors::BadCredsf("invalid basic auth header"), "basic auth"));
  // The task owns what it uses: a caller that leaves lets it finish alone, its place still taken.
  auto claims = platform::RunTask(
      r.ctx, checks_->pool,
      [ctx = r.ctx, provider, credentials = std::move(*userPassword), slot = std::move(slot)] {
        return provider->AuthLocalUser(ctx, credentials.first, credentials.second);
      });
  if (!claims) return Fail(errors::Wrap(claims.error(), "basic auth"));
  return claims;
}

Result<Claims> authn::doBearerAuth(idp::ServerIdpAPI& provider, http::Request& r, std::string_view token) {
  auto claims = provider.AuthByBearerToken(r.ctx, token);
  if (!claims) return Fail(errors::Wrap(claims.error(), "bearer token auth"));
  return claims;
}

// On an authenticated connection a negotiate or authenticate message begins again: it never passes as the
// earlier user.
bool authn::startsHandshake(connContext& state, std::string_view token) {
  // An authenticated connection is one whose context is gone and whose uid is set. While a context
  // is still open the result is false, so the authenticate message that completes a handshake
  // continues it instead of starting over.
  const std::uint32_t type = platform::os::NtlmMessageType(token);
  if (type != 1 && type != 3) return false;
  std::lock_guard lock(state.mu);
  return !state.sspiCtx && !state.uid.empty();
}

// The first message creates a context and answers with a challenge; the next one completes it and
// stores the user's SID; later requests on the connection can use that stored SID. Errors passed
// through fail are reported as bad credentials, with the failed step named in the wrapping.
Result<std::optional<Claims>> authn::doNTLMAuth(idp::ServerIdpAPI& provider, http::ResponseWriter& w,
                                                http::Request& r, std::string_view credentials) {
  auto fail = [](const Error& cause, std::string_view step) {
    return Fail(errors::Wrap(errors::BadCreds(errors::Wrap(cause, step)), "NTLM auth"));
  };
  auto token = sevrane::cryptox::Base64Decode(credentials);
  if (!token) return fail(Error::New("illegal base64 data"), "invalid NTLM request");

  const std::string key = r.remote_addr;
  std::shared_ptr<connContext> state = connContextOf(r);
  if (state && startsHandshake(*state, *token)) {
    dropConn(key);
    state.reset();
  }
  if (!state) {
    // Created before the table is touched, so a message that is rejected here leaves no entry
    // behind.
    auto made = ntlm::NewServerContext(serverCreds_, *token);
    if (!made) return fail(made.error(), "create NTLM context");
    auto fresh = std::make_shared<connContext>();
    fresh->sspiCtx = std::move(made->first);
    {
      std::lock_guard lock(mu_);
      // After the swap, fresh holds whatever another request stored under this key in the
      // meantime, or null. That older context is released below, under its own lock and outside
      // mu_.
      std::swap(connCtx_[key], fresh);
    }
    if (fresh) {
      std::lock_guard lock(fresh->mu);
      if (fresh->sspiCtx) (void)fresh->sspiCtx->Release();
    }
    w.Header().Set("WWW-Authenticate", "NTLM " + sevrane::cryptox::Base64Encode(made->second));
    w.WriteHeader(401);
    // The empty optional tells filter that the reply is already written.
    return std::optional<Claims>();
  }

  std::string uid;
  {
    // Serializes requests that share the connection's state, so only one of them can advance the
    // handshake.
    std::unique_lock lock(state->mu);
    if (state->sspiCtx) {
      auto updated = state->sspiCtx->Update(*token);
      if (!updated) {
        // dropConn locks this same mutex, which is not recursive; calling it with the lock still
        // held would deadlock.
        lock.unlock();
        dropConn(key);
        return fail(updated.error(), "update NTLM context");
      }
      // The SID has to be read before the context is released. Clearing the context afterwards
      // marks the handshake as finished.
      auto sid = state->sspiCtx->UserSID();
      (void)state->sspiCtx->Release();
      state->sspiCtx.reset();
      if (!sid) {
        lock.unlock();
        dropConn(key);
        // Answered as a wrong password: the reply names no account that the handshake proved.
        logger_->Warnf("NTLM auth: get username for NTLM authorization: %v", sid.error());
        return fail(platform::os::ErrNtlmLogonDenied, "update NTLM context");
      }
      state->uid = std::move(*sid);
    }
    uid = state->uid;
  }
  // Runs on a copy of the uid with the lock released, so a slow provider does not hold up the
  // connection's state. The claims are not stored with the connection: each request that gets this
  // far asks the provider again.
  auto claims = provider.AuthTrustedLocalUser(r.ctx, uid);
  if (!claims) return Fail(errors::Wrap(claims.error(), "NTLM auth"));
  return std::optional<Claims>(std::move(*claims));
}

}  // namespace ovmera::comm
