/*
 * Splits and joins "host:port" texts, treating the last colon as the separator. Brackets mark a
 * host that itself holds colons: splitting strips them and joining adds them back. The port stays
 * uninterpreted text except in PortOf, which parses it and ignores the host.
 */
#include "platform/hostport.h"

#include <charconv>

#include "platform/format.h"

namespace platform {

const Error ErrMissingPort = Error::New("missing port in address");

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  const auto bad = [&](std::string_view why) { return Failf("address %s: %s", address, why); };
  const auto colon = address.rfind(':');
  // %w makes ErrMissingPort the cause, so callers can test for it; the failures from bad carry
  // only text.
  if (colon == std::string_view::npos) return Failf("address %s: %w", address, ErrMissingPort);
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return bad("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return bad("too many colons in address");
  }
  // Runs after the outer pair is stripped, so "[a]b]:80" and "a]:80" both fail here.
  if (host.find_first_of("[]") != std::string_view::npos) return bad("unexpected bracket in address");
  return std::pair{std::string(host), std::string(port)};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  // The host must come without brackets, as "[::1]" would be bracketed a second time.
  const bool bracket = host.find(':') != std::string_view::npos;
  std::string out;
  out.reserve(host.size() + port.size() + (bracket ? 3 : 1));
  if (bracket) out += '[';
  out += host;
  if (bracket) out += ']';
  out += ':';
  out += port;
  return out;
}

std::string JoinHostPort(std::string_view host, std::uint16_t port) {
  return JoinHostPort(host, std::to_string(port));
}

std::optional<int> PortOf(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view text = address.substr(colon + 1);
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be digits in range: "a:80x" stops early at 'x', and "a:70000" parses but
  // exceeds 65535.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

}  // namespace platform
