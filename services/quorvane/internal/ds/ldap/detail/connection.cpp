/*
 * Turns libldap's handle life cycle, result waits and error codes into the client's own terms.
 * AwaitResult waits in short slices so that it can notice an ended context, and passes local
 * failures through ClientError. CloseLocked is shared by the destructor and the cancel path. Code
 * touching the handle must hold mu, and must expect ld to be null after a cancelled wait.
 */
#include "quorvane/internal/ds/ldap/detail/connection.h"

#include <ldap.h>

#include <algorithm>
#include <string>

#include "platform/format.h"
#include "quorvane/internal/ds/ldap/detail/stream_pump.h"
#include "quorvane/internal/ds/ldap/errors.h"

namespace quorvane::ds::ldap::detail {

using namespace std::chrono_literals;

namespace {
// How often a wait for a result looks at its context.
constexpr platform::Duration kCancelPoll = 50ms;
}  // namespace

Connection::Connection() = default;

Connection::~Connection() {
  std::lock_guard lock(mu);
  CloseLocked();
}

void Connection::CloseLocked() {
  if (ld != nullptr) {
    // The unbind comes before the pump goes: the pump's destructor waits for the end of libldap's
    // bytes, and that end comes only once this closes libldap's socket.
    ldap_unbind_ext(ld, nullptr, nullptr);  // also closes the socket
    ld = nullptr;
  }
  pump.reset();
}

platform::Error ClientError(int code) {
  switch (code) {
    case LDAP_SERVER_DOWN: return NewProtocolError(kResultNetworkError, "ldap: connection closed");
    case LDAP_TIMEOUT: return NewProtocolError(kResultNetworkError, "ldap: connection timed out");
    case LDAP_FILTER_ERROR: return NewProtocolError(201, "ldap: bad search filter");
    default: break;
  }
  // A positive code keeps its number: 32 becomes code 32 with "ldap: no such object".
  std::string text = ldap_err2string(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  // Local failures have negative codes; they are failures of the network side as far as callers care.
  return NewProtocolError(code < 0 ? kResultNetworkError : code, "ldap: " + text);
}

platform::Error ServerError(int code, const char* diagnostic) {
  // A std::string must not be built from a null pointer, so a missing diagnostic becomes empty
  // text.
  return NewProtocolError(code, diagnostic != nullptr ? diagnostic : "");
}

// Call with conn.mu held, since the cancel path runs CloseLocked. A limit of zero or less means no
// time limit.
platform::Result<LDAPMessage*> AwaitResult(const platform::Context& ctx, Connection& conn, int msgid) {
  const platform::Duration limit = conn.RequestTimeout();
  const auto deadline = platform::Context::Clock::now() + limit;
  while (true) {
    if (auto err = ctx.Err()) {
      // The abandon needs a live handle, so it precedes the close.
      ldap_abandon_ext(conn.ld, msgid, nullptr, nullptr);
      conn.CloseLocked();
      return platform::Fail(*err);
    }
    auto wait = kCancelPoll;
    if (limit > 0ns) {
      const auto left = deadline - platform::Context::Clock::now();
      if (left <= 0ns) {
        ldap_abandon_ext(conn.ld, msgid, nullptr, nullptr);
        return platform::Fail(NewProtocolError(kResultNetworkError, "ldap: connection timed out"));
      }
      wait = std::min(wait, std::chrono::duration_cast<platform::Duration>(left));
    }
    // With 120 ms left the waits are 50, 50 and 20 ms. The floor of 1 microsecond keeps a
    // remainder such as 300 ns from becoming a zero timeout, which would make ldap_result a mere
    // poll.
    const auto us = std::max<long long>(std::chrono::duration_cast<std::chrono::microseconds>(wait).count(), 1);
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    LDAPMessage* result = nullptr;
    // LDAP_MSG_ALL holds entries back until the final result is in, so a search comes back as one
    // chain. A return of 0 means this slice ran out, and the loop goes round.
    const int rc = ldap_result(conn.ld, msgid, LDAP_MSG_ALL, &tv, &result);
    if (rc > 0) return result;
    if (rc < 0) {
      // Stands if the handle cannot give its own code.
      int code = LDAP_OTHER;
      ldap_get_option(conn.ld, LDAP_OPT_RESULT_CODE, &code);
      return platform::Fail(ClientError(code));
    }
  }
}

}  // namespace quorvane::ds::ldap::detail
