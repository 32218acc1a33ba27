// The package's text conversions, open to its tests and fuzz target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/url.h"

namespace ovmera::comm::httpproxy::detail {

// A proxy setting as a URL: none for an empty text; a text without one of the schemes "http", "https"
// and "socks5" is read again after "http://"; "invalid proxy address %q: %v" when neither reads.
platform::Result<std::optional<platform::http::URL>> parseProxy(std::string_view text);
// "host:port" of a request URL: the host in ASCII form, the URL's port or its scheme's default.
std::string canonicalAddr(const platform::http::URL& url);
// The ASCII form (UTS #46 lookup) of a host name; ASCII texts unchanged.
platform::Result<std::string> idnaASCII(std::string_view text);
bool isASCII(std::string_view text);

}  // namespace ovmera::comm::httpproxy::detail
