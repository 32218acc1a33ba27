#include "ovmera/internal/comm/detail/proxy_reply.h"

#include <algorithm>
#include <array>

#include "platform/format.h"

namespace ovmera::comm::detail {

namespace {
constexpr std::size_t kProxyReadBuffer = 4096;
constexpr std::size_t kProxyReplyLimit = 64 * 1024;
}  // namespace

// The proxy's reply head, read through a buffer of kProxyReadBuffer bytes; rest: what came after it.
platform::Result<std::string> readReplyHead(platform::io::Reader& c, std::string& rest) {
  std::string data;
  std::array<char, kProxyReadBuffer> buffer{};
  for (;;) {
    if (const auto end = data.find("\r\n\r\n"); end != std::string::npos) {
      rest = data.substr(end + 4);
      data.resize(end + 2);
      return data;
    }
    if (data.size() > kProxyReplyLimit)
      return platform::Fail(platform::Error::New("proxy reply header too large"));
    auto n = c.Read(buffer);
    if (!n) return platform::Fail(n.error());
    if (*n == 0) return platform::Fail(platform::Error::New("unexpected EOF"));
    data.append(buffer.data(), *n);
  }
}

// The reply's status text ("407 Proxy Authentication Required") after checking the head's form.
platform::Result<std::string> replyStatus(std::string_view head) {
  const auto eol = head.find("\r\n");
  const std::string_view line = head.substr(0, eol);
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos || !line.starts_with("HTTP/")) {
    return platform::Fail(platform::Errorf("malformed HTTP response %q", line));
  }
  const std::string_view status = line.substr(blank + 1);
  const std::string_view code = status.substr(0, status.find(' '));
  if (code.size() != 3 || !std::ranges::all_of(code, [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return platform::Fail(platform::Errorf("malformed HTTP status code %q", code));
  }
  for (std::string_view fields = head.substr(eol + 2); !fields.empty();) {
    const auto next = fields.find("\r\n");
    const std::string_view field = fields.substr(0, next);
    if (field.find(':') == std::string_view::npos) {
      return platform::Fail(platform::Errorf("malformed MIME header line: %s", field));
    }
    fields = next == std::string_view::npos ? std::string_view() : fields.substr(next + 2);
  }
  return std::string(status);
}

}  // namespace ovmera::comm::detail
