// The check of a bearer token against a key set of the agent core: the key the token names by "kid" (or the
// first), its RS256 signature over the token's own text, its time window (60 s of leeway) and its scope
// entries, which the caller's callback accepts one by one.
#pragma once

#include <string>

#include "zarn/zarn.h"

namespace zarn {

// key_set is the reply of "/idp/keys". Throws ZarnErrorException: 4 for a key set it cannot use, 9 for a bad
// signature, 10 for an unknown "kid", a time outside the window or an entry the callback refuses, 6 for a
// missing or malformed scope; std::runtime_error with the texts "invalid token supplied", "Invalid json",
// "Invalid input" and "bad cast" for a token it cannot read, and for a key it cannot load.
void check_token(const std::string& key_set, const std::string& token, zarn_scope_callback callback,
                 void* context);

}  // namespace zarn
