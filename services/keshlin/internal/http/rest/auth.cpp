#include "keshlin/internal/http/rest/auth.h"

#include "platform/format.h"

namespace keshlin::rest {

std::expected<std::shared_ptr<const sevrane::idp_token::Claims>, Error> ParseAuthorization(
    const platform::http::Request& r, sevrane::idp_token::Parser* parser) {
  std::string token = r.header.Get("Authorization");
  if (token.size() > 6 && (token.starts_with("bearer ") || token.starts_with("Bearer "))) token.erase(0, 7);
  if (parser == nullptr) return nullptr;
  auto claims = parser->Parse(token);
  // A parser that checks the validity period itself reports these two failures inside its own.
  if (!claims && (platform::Is(claims.error(), sevrane::idp_token::ErrTokenExpired) ||
                  platform::Is(claims.error(), sevrane::idp_token::ErrTokenNotValidYet))) {
    return std::unexpected(
        NewError(ReasonAuthenticationTimeout, "Authorization token timed out or not valid yet"));
  }
  if (!claims) {
    return std::unexpected(
        NewError(ReasonUnauthorizedRequest,
                 platform::Sprintf("Authorization token parse failed: %v", claims.error())));
  }
  if (auto valid = claims->Valid(); !valid) {
    const platform::Error& err = valid.error();
    if (err.SameAs(sevrane::idp_token::ErrTokenExpired) ||
        err.SameAs(sevrane::idp_token::ErrTokenNotValidYet)) {
      return std::unexpected(
          NewError(ReasonAuthenticationTimeout, "Authorization token timed out or not valid yet"));
    }
    return std::unexpected(NewError(ReasonUnauthorizedRequest,
                                    platform::Sprintf("Invalid authorization token claims: %v", err)));
  }
  return std::make_shared<const sevrane::idp_token::Claims>(std::move(*claims));
}

}  // namespace keshlin::rest
