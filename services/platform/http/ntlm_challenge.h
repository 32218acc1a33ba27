// The NTLM challenge of a negotiate leg's 401 reply, as the clients that sign in with NTLM read it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform::http {

// The Base64 text after "NTLM " of the one WWW-Authenticate value of a reply (values: the header's values).
// Fails for no value, for several, for a value too short to hold a token (too_short, a format of the value,
// worded by the caller) and for one of another scheme.
Result<std::string> NTLMChallengeText(std::span<const std::string> values, std::string_view too_short);

}  // namespace platform::http
