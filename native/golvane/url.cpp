#include "golvane/url.h"

#include <limits>
#include <regex>
#include <stdexcept>

namespace {

const std::regex& AddressPattern() {
  static const std::regex pattern(R"((https?://|)(([^:@]*):?([^:@]*)@|)([^/:\[\]]+|\[.*\]):?([0-9]*)(/?.*))",
                                  std::regex::ECMAScript);
  return pattern;
}

// The digits of the port as a 32-bit number; std::stoul would allow 64 bits where long is that wide.
std::uint32_t PortNumber(const std::string& digits) {
  if (digits.empty()) return 0;
  const unsigned long long value = std::stoull(digits);
  if (value > std::numeric_limits<std::uint32_t>::max()) throw std::out_of_range("port number out of range");
  return static_cast<std::uint32_t>(value);
}

}  // namespace

UrlParts ParseUrl(const std::string& text, const UrlDefaults& defaults) {
  // The regular expression engine recurses once per character or so: a few thousand characters exhaust a
  // thread's stack.
  if (text.size() > kLongestAddress) return {};
  std::smatch match;
  if (!std::regex_match(text, match, AddressPattern())) return {};
  const std::string prefix = match[1].str();
  const std::string user = match[3].str();
  const std::string password = match[4].str();
  // Credentials need an explicit scheme, and a password needs a user.
  if (prefix.empty() && (!user.empty() || !password.empty())) return {};
  if (!prefix.empty() && user.empty() && !password.empty()) return {};

  std::uint32_t port = PortNumber(match[6].str());
  SchemeKind scheme = kSchemeNone;
  if (prefix == "http://") {
    scheme = kSchemeHttp;
  } else if (prefix == "https://") {
    scheme = kSchemeHttps;
  } else if (defaults.has_default_scheme) {
    scheme = defaults.default_scheme;
  }
  bool port_shown = port != 0;
  if ((scheme == kSchemeHttp || scheme == kSchemeHttps) && port == 0 && defaults.has_default_port) {
    if (defaults.default_port != 0) {
      port = defaults.default_port;
      port_shown = true;
    } else {
      port = scheme == kSchemeHttp ? 80 : 443;
    }
  }

  const char* scheme_prefix = scheme == kSchemeHttp ? "http://" : scheme == kSchemeHttps ? "https://" : "";
  UrlParts parts;
  parts.scheme = scheme;
  parts.host = match[5].str();
  parts.port = static_cast<std::uint16_t>(port);
  parts.path = match[7].str();
  parts.user = user;
  parts.password = password;
  parts.base = scheme_prefix + parts.host;
  parts.authority = scheme_prefix + user;
  if (!password.empty()) parts.authority += ":" + password;
  if (!user.empty()) parts.authority += "@";
  parts.authority += parts.host;
  if (port_shown) parts.authority += ":" + std::to_string(port);
  parts.full = parts.authority + parts.path;
  return parts;
}
