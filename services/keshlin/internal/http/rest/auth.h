// The caller of a request from its "Authorization" header.
#pragma once

#include <expected>
#include <memory>

#include "keshlin/internal/http/rest/errors.h"
#include "platform/http/message.h"
#include "sevrane/idp_token/claims.h"
#include "sevrane/idp_token/parser.h"

namespace keshlin::rest {

// The verified claims of the bearer token ("Bearer " or "bearer " dropped; any other value is taken as the
// token). Without a parser (no authorization) there are none and no failure. A token that does not parse is
// 401 "UnauthorizedRequest"; an expired or not yet valid one 419 "AuthenticationTimeout"; other invalid
// claims 401.
std::expected<std::shared_ptr<const sevrane::idp_token::Claims>, Error> ParseAuthorization(
    const platform::http::Request& r, sevrane::idp_token::Parser* parser);

}  // namespace keshlin::rest
