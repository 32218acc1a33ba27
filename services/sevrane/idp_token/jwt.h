// The compact JWT form: three base64url parts, header.claims.signature. Decoding checks the form only.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "sevrane/idp_token/claims.h"

namespace sevrane::idp_token {

struct DecodedToken {
  std::string Alg;           // header "alg"
  std::string Kid;           // header "kid", empty when absent
  idp_token::Claims Claims;
  std::string SigningInput;  // the first two parts with their dot
  std::string Signature;     // decoded
};

// Fails when the form, the header or the claims do not decode; a non-text "alg" or "kid" fails, and so does
// a "crit" header: no extension parameter is understood, so none may be marked critical.
platform::Result<DecodedToken> DecodeToken(std::string_view token);

}  // namespace sevrane::idp_token
