// The claims that every token of the system carries, and their JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"
#include "sevrane/scopes/access_policy.h"
#include "sevrane/scopes/scope.h"

namespace sevrane::idp_token {

using scopes::AccessPolicy;
using scopes::AccessPoliciesToScopes;
using scopes::AccessPolicyToScope;

// "Authorization token expired" and "Token is not valid yet".
extern const platform::Error ErrTokenExpired;
extern const platform::Error ErrTokenNotValidYet;

// The registered JWT claims; seconds since the Unix epoch.
struct StandardClaims {
  std::string Audience;   // "aud", one text
  std::int64_t ExpiresAt = 0;  // "exp"
  std::string Id;         // "jti"
  std::int64_t IssuedAt = 0;   // "iat"
  std::string Issuer;     // "iss"
  std::int64_t NotBefore = 0;  // "nbf"
  std::string Subject;    // "sub"

  bool operator==(const StandardClaims&) const = default;

  // The checks of single claims against a given value; an absent claim passes unless required. The
  // audience and the issuer are compared in constant time.
  bool VerifyAudience(std::string_view cmp, bool required) const;
  bool VerifyExpiresAt(std::int64_t now, bool required) const;  // now <= exp
  bool VerifyIssuedAt(std::int64_t now, bool required) const;   // now >= iat
  bool VerifyIssuer(std::string_view cmp, bool required) const;
  bool VerifyNotBefore(std::int64_t now, bool required) const;  // now >= nbf
};

struct Claims : StandardClaims {
  std::string Uid;                  // "uid"
  std::string Aid;                  // "aid"
  std::vector<AccessPolicy> Scope;  // "scope"
  int Version = 0;                  // "ver", always written

  bool operator==(const Claims&) const = default;

  // The expiry check at the current time: an absent or past "exp" is ErrTokenExpired, a "nbf" still to
  // come ErrTokenNotValidYet. No clock skew is allowed for.
  platform::Result<void> Valid() const;
  platform::Result<void> ValidWithTime(platform::Time t) const;
};

// Keys in the order uid, aid, aud, exp, jti, iat, iss, nbf, sub, scope, ver; empty values left out but "ver".
std::string MarshalClaims(const Claims& claims);
// Keys match without regard to case; unknown keys are ignored. A listed "aud", a numeric claim that is not
// an integer or a value of the wrong type fails.
platform::Result<Claims> UnmarshalClaims(std::string_view json);

}  // namespace sevrane::idp_token
