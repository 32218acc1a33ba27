// How the local API client reads the server's replies: error replies as texts for the command line, and
// the NTLM challenge of the negotiate leg.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace ovmera::detail {

// Nothing for 200; "api error, code: N" for an empty body; the tenant text for the management server's
// tenant-change refusal; else "api error, code: N, reply: <body>".
std::optional<platform::Error> formatRestAPIError(int status, std::string_view body);
// err when given; "unit <name> not found" for 404; else formatRestAPIError.
std::optional<platform::Error> unitError(std::optional<platform::Error> err, int status,
                                         std::string_view body, std::string_view name);
// The challenge bytes of the negotiate leg's reply: its status must be 401 with one "NTLM <Base64>"
// WWW-Authenticate value.
platform::Result<std::string> ntlmChallenge(int status, std::span<const std::string> wwwAuthenticate);

}  // namespace ovmera::detail
