#include "sevrane/idp_token/token_error.h"

#include <string_view>

namespace sevrane::idp_token {
namespace {

bool isTokenErrorWithCode(const platform::Error& err, std::string_view code) {
  const auto* t = dynamic_cast<const TokenError*>(&err.Impl());
  return t != nullptr && t->Code == code;
}

}  // namespace

bool IsInvalidClient(const platform::Error& err) { return isTokenErrorWithCode(err, "invalid_client"); }
bool IsAccessDenied(const platform::Error& err) { return isTokenErrorWithCode(err, "access_denied"); }
bool IsInsufficientRights(const platform::Error& err) { return isTokenErrorWithCode(err, "insufficient_rights"); }

}  // namespace sevrane::idp_token
