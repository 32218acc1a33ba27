// Authentication of local API requests: the filter reads the Authorization header, identifies the caller
// by Basic (a local account and its password), Bearer (a token of the identity provider) or NTLM (a
// handshake over the requests of one connection), and gives the request the caller's claims. A local
// administrator that names a known unit (X-Unit-Name, else User-Agent) speaks for that unit and gets the
// unit's claims. A refused request is answered with the error reply and the offers "NTLM", "Basic" and
// "Bearer" in WWW-Authenticate; requests without a usable scheme first pass the rate limiter's destination
// "UNAUTHORIZED" under their caller's address (a rule there throttles them): one that finds no unit is
// answered 429 at once, never queued.
//
// Passwords are checked on a small pool of their own, so that a slow check (a logon's fail delay) holds no
// network thread; a bounded number of checks run at once, and a Basic attempt beyond that is answered 429 at
// once, so that guessing never takes every handler. A failed attempt waits at the destination kFailedLogin
// under its caller's address (the host of a TCP peer, the user of a local socket's peer) before its
// refusal: a rule there, built in with limits.failedLogins per limits.failedLoginInterval, slows guessing
// from one place, and a global one of kFailedLoginsAllCallers times as many slows guessing from many. A
// failure waits in a place of its own, not in one of the checks, so that failures held by the global quota
// never keep a right password from its check: limits.failedWaits of them at once, a quarter of those for
// one caller. A caller with its share waiting is refused (429) before its password is checked; a failure
// that finds every place taken is refused at once. Each such 429 carries Retry-After. A caller address is
// forgotten once its quota is full again.
//
//   auto a = PLATFORM_TRY(comm::authn::newAuthn(logger, limiter));    // NTLM_ERROR without credentials
//   server_config.conn_state = [a](auto& conn, auto state) { a->connState(conn, state); };
//   router.With({a->makeWrapper(idp)}).Get("/api/agent/v1/status", status);
//
// An NTLM handshake is kept per connection (by the request's remote address), from its first leg to the
// connection's close: on an authenticated connection every NTLM request is that user's, but for a new
// negotiate or authenticate message, which starts a handshake again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ovmera/internal/comm/context.h"
#include "ovmera/internal/comm/rate_limiter.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/pkg/auth/sspi/ntlm/ntlm.h"
#include "platform/http/router.h"
#include "platform/http/server.h"

namespace ovmera::comm {

// Where failed Basic and NTLM attempts wait; rules on "UNAUTHORIZED" cover it too.
inline constexpr std::string_view kFailedLogin = "UNAUTHORIZED/login";

// The failed attempts of all callers together that pass without waiting, in failedLogins of one caller.
inline constexpr int kFailedLoginsAllCallers = 10;

struct authnLimits {
  int passwordThreads = 4;  // threads of the password checks
  int passwordChecks = 32;  // checks at once
  int failedWaits = 32;     // failed attempts waiting at once
  int failedLogins = 10;    // failed attempts per caller address and interval that pass without waiting
  platform::Duration failedLoginInterval = std::chrono::seconds(10);
};

// The NTLM state of one connection: the pending handshake, or the authenticated user's SID.
struct connContext {
  std::mutex mu;
  std::unique_ptr<auth::sspi::ntlm::ServerContext> sspiCtx;
  std::string uid;
};

// The scheme (written "Basic", "Bearer" or "NTLM" when it is one of them in any case) and the credentials
// of an Authorization value; an empty scheme when the value has no blank.
std::pair<std::string, std::string> parseAuth(std::string_view header);
// X-Unit-Name, else User-Agent.
std::string unitNameFromRequest(const platform::http::Request& r);
// Whether some policy's role is exactly one of roles.
bool hasAnyRole(const std::vector<sevrane::idp_token::AccessPolicy>& policies,
                const std::vector<std::string_view>& roles);

class authn : public std::enable_shared_from_this<authn> {
 public:
  // Adds the rule of kFailedLogin to limiter (none when limits.failedLogins is 0).
  static platform::Result<std::shared_ptr<authn>> newAuthn(std::shared_ptr<log::Logger> logger,
                                                           std::shared_ptr<rateLimiter> limiter,
                                                           authnLimits limits = {});

  // The connection-state hook of the servers: a closed connection's state goes, its handshake released.
  void connState(const platform::http::ConnInfo& conn, platform::http::ConnState state);
  platform::http::Handler addFilter(std::shared_ptr<idp::ServerIdpAPI> provider,
                                    platform::http::Handler next);
  // Requests marked as sent without authentication pass untouched; the rest go through addFilter.
  platform::http::Middleware makeWrapper(std::shared_ptr<idp::ServerIdpAPI> provider);
  // The NTLM state of the request's connection; null when it has none.
  std::shared_ptr<connContext> connContextOf(const platform::http::Request& r);

  // A secret checked outside the filter (a client's at the token endpoint) counts as a password does. Before
  // its check: the refusal (429 with Retry-After) of a caller that has its share of failures waiting.
  std::optional<platform::Error> secretRefused(const platform::http::Request& r) const;
  // After a wrong one: the failure's wait at kFailedLogin under the caller's address and, when named, under
  // the client, or the refusal when it finds no place.
  std::optional<platform::Error> secretFailed(const platform::http::Request& r, std::string_view client = {}) const;

  // Whether a managed unit of that name exists; set before serving (false for every name until then).
  std::function<bool(std::string_view)> isUnit = [](std::string_view) { return false; };

  authn(std::shared_ptr<log::Logger> logger, std::shared_ptr<rateLimiter> limiter,
        std::shared_ptr<auth::sspi::ntlm::Credentials> creds, authnLimits limits);

 private:
  struct passwordChecks;

  void filter(const std::shared_ptr<idp::ServerIdpAPI>& provider, const platform::http::Handler& next,
              platform::http::ResponseWriter& w, platform::http::Request& r);
  // slot: the place among the checks at once that the check's task holds while it runs.
  platform::Result<Claims> doBasicAuth(const std::shared_ptr<idp::ServerIdpAPI>& provider,
                                       platform::http::Request& r, std::shared_ptr<void> slot);
  platform::Result<Claims> doBearerAuth(idp::ServerIdpAPI& provider, platform::http::Request& r,
                                        std::string_view token);
  // Claims, an error, or neither when the challenge has been sent.
  platform::Result<std::optional<Claims>> doNTLMAuth(idp::ServerIdpAPI& provider,
                                                     platform::http::ResponseWriter& w,
                                                     platform::http::Request& r,
                                                     std::string_view credentials);
  // Passes "UNAUTHORIZED" under the caller's address; false (and the 429 reply written) when no unit is
  // free now.
  bool waitUnauthorized(platform::http::ResponseWriter& w, platform::http::Request& r);
  void refuse(platform::http::ResponseWriter& w, platform::http::Request& r, const platform::Error& err);
  void dropConn(const std::string& key);
  platform::Error busyError() const;
  static bool startsHandshake(connContext& state, std::string_view token);

  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<connContext>> connCtx_;
  std::shared_ptr<log::Logger> logger_;
  std::shared_ptr<auth::sspi::ntlm::Credentials> serverCreds_;
  std::shared_ptr<rateLimiter> rateLimiter_;
  std::shared_ptr<passwordChecks> checks_;
};

}  // namespace ovmera::comm
