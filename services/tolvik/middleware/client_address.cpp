/*
 * Works out the address and port to record for a request. The headers are tried in a fixed order,
 * each candidate has to pass IsValidIP, and the remote address supplies the port and, if no header
 * gave an address, the host.
 */
#include "tolvik/middleware/client_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/http/conn.h"

namespace tolvik::middleware {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The first element of the list that is a valid address; an element with exactly one colon is an IPv4
// address with a port.
std::string FromForwardedFor(std::string_view value) {
  while (true) {
    const auto comma = value.find(',');
    std::string_view element = Trim(value.substr(0, comma));
    if (std::ranges::count(element, ':') == 1) element = element.substr(0, element.find(':'));
    if (IsValidIP(element)) return std::string(element);
    if (comma == std::string_view::npos) return {};
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

bool IsValidIP(std::string_view text) {
  // Bounds the copy below: with the terminator that inet_pton needs, the text just fits into s.
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return false;
  char s[INET6_ADDRSTRLEN + 1];
  std::memcpy(s, text.data(), text.size());
  s[text.size()] = '\0';
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, s, buf) == 1 || inet_pton(AF_INET6, s, buf) == 1;
}

ClientAddress ClientAddressOf(const platform::http::Header& header, std::string_view remote_addr) {
  std::string found;
  // The order is the precedence: the loop does not stop at a match, so a later header replaces an
  // earlier one.
  for (const char* name : {"X-Client-Ip", "X-Forwarded-For", "X-Real-Ip", "X-Forwarded", "Forwarded-For", "Forwarded"}) {
    const auto& values = header.Values(name);
    if (values.empty() || values.front().empty()) continue;
    const std::string_view value = values.front();
    std::string address = std::string_view(name) == "X-Forwarded-For" ? FromForwardedFor(value)
                          : IsValidIP(value)                        ? std::string(value)
                                                                    : std::string();
    // An invalid value leaves the address found so far in place.
    if (!address.empty()) found = std::move(address);
  }
  ClientAddress out;
  auto host_port = platform::http::SplitHostPort(remote_addr);
  if (!host_port) {
    out.address = std::move(found);
    return out;
  }
  const auto& [host, port] = *host_port;
  out.address = !found.empty() ? std::move(found) : IsValidIP(host) ? host : std::string();
  std::int64_t p = 0;
  const char* end = port.data() + port.size();
  // The whole text must be a number: "80x" stops before the end and leaves the port at 0.
  if (auto [ptr, ec] = std::from_chars(port.data(), end, p); ec == std::errc() && ptr == end) out.port = p;
  return out;
}

}  // namespace tolvik::middleware
