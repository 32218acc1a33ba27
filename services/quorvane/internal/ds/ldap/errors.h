// The LDAP client's error vocabulary: protocol errors that carry a result code, the kinds callers branch on,
// and KnownError, which maps any failure of a directory call to one of those kinds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quorvane::ds::ldap {

extern const platform::Error ErrInvalidCredentials;       // "invalid credentials"
extern const platform::Error ErrNoSuchHost;               // "no such host"
extern const platform::Error ErrConnectionRefused;        // "connection refused"
extern const platform::Error ErrNetworkError;             // "network error"
extern const platform::Error ErrTimeout;                  // "timeout"
extern const platform::Error ErrResultSizeLimitExceeded;  // "result size limit exceeded"

// Result codes the client raises itself, beyond the protocol's.
inline constexpr int kResultNetworkError = 200;
inline constexpr int kResultEmptyPassword = 206;

// An error of the LDAP protocol layer: a result code and a cause. Prints as
// "LDAP Result Code 49 "Invalid Credentials": <cause>".
class ProtocolError final : public platform::ErrorImpl {
 public:
  ProtocolError(int result_code, platform::Error cause) : result_code_(result_code), cause_(std::move(cause)) {}
  std::string Message() const override;
  const platform::Error* Unwrap() const override { return &cause_; }
  int ResultCode() const { return result_code_; }

 private:
  int result_code_;
  platform::Error cause_;
};

platform::Error NewProtocolError(int result_code, platform::Error cause);
platform::Error NewProtocolError(int result_code, std::string cause);

// The name of a result code ("Invalid Credentials", "Network Error", "Unknown" for codes without one).
std::string_view ResultCodeName(int result_code);

// The kind of a failure: the dialer's ErrNoSuchHost or ErrConnectionRefused where it is in the chain (a
// refused dial is also a protocol error 200), else from the result code of the first protocol error in its
// chain; nothing for anything else.
std::optional<platform::Error> KnownError(const platform::Error& err);

// The distinguished name of a domain name: "corp.example.com" gives "dc=corp,dc=example,dc=com".
std::string BaseDN(std::string_view domain);
// An attribute value escaped for a distinguished name (RFC 4514).
std::string EscapeDNValue(std::string_view value);

}  // namespace quorvane::ds::ldap
