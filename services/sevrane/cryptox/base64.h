// Base64 in its standard (padded) and URL-safe unpadded alphabets.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace sevrane::cryptox {

std::string Base64Encode(std::string_view data);
// Base64Encode(data) appended to out.
void Base64Append(std::string& out, std::string_view data);
// Standard alphabet with padding; white space is not accepted.
platform::Result<std::string> Base64Decode(std::string_view text);

// URL-safe alphabet without padding, as JOSE writes it.
std::string Base64URLEncode(std::string_view data);
platform::Result<std::string> Base64URLDecode(std::string_view text);

}  // namespace sevrane::cryptox
