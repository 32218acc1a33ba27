#include "sevrane/idp_token/auth_context.h"

namespace sevrane::idp_token {

namespace {
constexpr const char* kRequestID = "X-Request-Id";
constexpr const char* kSessionID = "X-Apigw-Session-Id";
constexpr const char* kSessionToken = "X-Apigw-Session-Token";
constexpr const char* kAuthorization = "Authorization";
constexpr const char* kLogin = "X-Apigw-Session-Login";
constexpr const char* kEmail = "X-Apigw-Session-Email";
constexpr const char* kTenantID = "X-Apigw-Tenant-Id";
constexpr const char* kTenantLocator = "X-Apigw-Tenant-Locator";
constexpr const char* kSessionCookie = "X-Apigw-Session";
}  // namespace

AuthContext NewAuthContext(const platform::http::Header& header, std::shared_ptr<const Claims> claims) {
  AuthContext a;
  a.RequestID = header.Get(kRequestID);
  a.SessionID = header.Get(kSessionID);
  a.originalToken_ = header.Get(kSessionToken);
  a.sessionToken_ = header.Get(kAuthorization);
  a.UserLogin = header.Get(kLogin);
  a.UserEmail = header.Get(kEmail);
  a.TenantID = header.Get(kTenantID);
  a.TenantLocator = header.Get(kTenantLocator);
  a.claims_ = std::move(claims);
  return a;
}

Claims AuthContext::GetClaims() const {
  return claims_ ? *claims_ : Claims{};
}

std::string AuthContext::ClientID() const {
  return claims_ ? claims_->Subject : std::string();
}

const std::vector<AccessPolicy>& AuthContext::Scope() const {
  static const std::vector<AccessPolicy> none;
  return claims_ ? claims_->Scope : none;
}

void AuthContext::Apply(platform::http::Request& req) const {
  const std::pair<const char*, const std::string*> fields[] = {
      {kRequestID, &RequestID},
      {kSessionID, &SessionID},
      {kSessionToken, &originalToken_},
      {kAuthorization, &sessionToken_},
      {kLogin, &UserLogin},
      {kEmail, &UserEmail},
      {kTenantID, &TenantID},
      {kTenantLocator, &TenantLocator},
  };
  for (const auto& [name, value] : fields) {
    if (!value->empty()) req.header.Set(name, *value);
  }
  if (!SessionID.empty()) {
    std::string cookie = std::string(kSessionCookie) + "=" + SessionID;
    std::string existing = req.header.Get("Cookie");
    req.header.Set("Cookie", existing.empty() ? cookie : existing + "; " + cookie);
  }
}

}  // namespace sevrane::idp_token
