// The caller of a REST request as the API gateway describes it in request headers, with the caller's
// verified token claims; passed on to the platform services called on the caller's behalf.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/http/header.h"
#include "platform/http/message.h"
#include "sevrane/idp_token/claims.h"

namespace sevrane::idp_token {

class AuthContext {
 public:
  std::string RequestID;      // "X-Request-Id"
  std::string SessionID;      // "X-Apigw-Session-Id"
  std::string UserLogin;      // "X-Apigw-Session-Login"
  std::string UserEmail;      // "X-Apigw-Session-Email"
  std::string TenantID;       // "X-Apigw-Tenant-Id"
  std::string TenantLocator;  // "X-Apigw-Tenant-Locator"

  // A copy of the claims, or empty claims.
  Claims GetClaims() const;
  // The claims' subject, or empty.
  std::string ClientID() const;
  // The claims' access policies, or none; valid as long as this context.
  const std::vector<AccessPolicy>& Scope() const;
  // The caller's "Authorization" value as it was sent.
  const std::string& SessionToken() const { return sessionToken_; }
  // Writes every non-empty field into req under its header, replacing what is there; with a session
  // identifier also adds the cookie "X-Apigw-Session".
  void Apply(platform::http::Request& req) const;

 private:
  friend AuthContext NewAuthContext(const platform::http::Header& header,
                                    std::shared_ptr<const Claims> claims);
  std::string originalToken_;  // "X-Apigw-Session-Token"
  std::string sessionToken_;   // "Authorization"
  std::shared_ptr<const Claims> claims_;
};

// Missing headers give empty texts; claims may be null.
AuthContext NewAuthContext(const platform::http::Header& header, std::shared_ptr<const Claims> claims);

}  // namespace sevrane::idp_token
