/*
 * Parses the tenant tree service's replies and turns a resolved address into a websocket one. The
 * functions work on text alone and keep no connection state, so they can be run on any input
 * without a server.
 */
#include <regex>

#include "platform/format.h"
#include "sevrane/tenants/tenants.h"

namespace sevrane::tenants {

// " /c:acme/" gives Kind "c" and Name "acme"; ID stays empty.
platform::Result<Description> ParseNameReply(std::string_view payload) {
  const auto slash = payload.find('/');
  const auto colon = slash == std::string_view::npos ? slash : payload.find(':', slash);
  // At least one character must follow the colon, or the length computed below would wrap around.
  if (colon == std::string_view::npos || colon + 1 >= payload.size()) {
    return platform::Fail(platform::Error::New("tenants: protocol: malformed name reply"));
  }
  // The name runs up to the payload's last character, which is not part of it.
  return Description{.Name = std::string(payload.substr(colon + 1, payload.size() - colon - 2)),
                     .Kind = std::string(payload.substr(slash + 1, colon - slash - 1))};
}

// " /a:1/b:2/" gives kind a with ID 1 and kind b with ID 2. Each closing '/' also opens the next
// item. A payload with fewer than two slashes gives an empty list; name only serves the failure
// message.
platform::Result<std::vector<Description>> ParseListReply(std::string_view payload, std::string_view name) {
  std::vector<Description> out;
  auto pos = payload.find('/');
  while (pos != std::string_view::npos) {
    const auto next = payload.find('/', pos + 1);
    if (next == std::string_view::npos) break;  // text after the last '/'
    const std::string_view item = payload.substr(pos + 1, next - pos - 1);
    const auto colon = item.find(':');
    if (colon == std::string_view::npos)
      return platform::Failf("tenants: protocol: malformed %v reply", name);
    out.push_back(
        Description{.ID = std::string(item.substr(colon + 1)), .Kind = std::string(item.substr(0, colon))});
    pos = next;
  }
  return out;
}

std::string WebSocketAddress(const std::string& resolved) {
  static const std::regex ws("wss?://.+");
  static const std::regex http("(http)s?://.+");
  if (std::regex_search(resolved, ws)) return resolved;
  if (std::regex_search(resolved, http)) {
    std::string out = resolved;
    out.replace(out.find("http"), 4, "ws");
    return out;
  }
  return platform::Sprintf("ws://%s", resolved);
}

}  // namespace sevrane::tenants
