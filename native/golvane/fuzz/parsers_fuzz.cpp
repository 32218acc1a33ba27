// The address parsers, the password's Base64 reader and the unit file's port line on any input. The first byte picks the address
// defaults; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "dezudororo/brimwald/brimwald_helpers/brimwald_helpers.h"
#include "dezudororo/serialize/base64.h"
#include "golvane/server_address.h"
#include "golvane/simple_uri.h"
#include "golvane/url.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckParseUrl(const std::string& text, std::uint8_t selector) {
  const UrlDefaults defaults{(selector & 1) != 0, (selector & 2) != 0, static_cast<SchemeKind>((selector >> 2) & 3),
                             static_cast<std::uint16_t>((selector & 16) != 0 ? 9877 : 0)};
  UrlParts parts;
  try {
    parts = ParseUrl(text, defaults);
  } catch (const std::out_of_range&) {
    return;
  }
  if (parts.authority.empty()) {
    Require(parts == UrlParts{});
    return;
  }
  Require(parts.full == parts.authority + parts.path);
  Require(parts.base.ends_with(parts.host) && !parts.host.empty());
  Require(text.find(parts.host) != std::string::npos);
  Require(parts.path.empty() || text.ends_with(parts.path));
}

void CheckSimpleUri(const std::string& text) {
  const Http::SimpleUri uri(text);
  const Http::UriAuthority authority = uri.GetAuthority();
  Require(text.find(uri.GetScheme()) != std::string::npos);
  Require(text.find(authority.host) != std::string::npos);
  Require(authority.user.empty() && authority.password.empty());
  const std::string path = uri.GetPath().path;
  Require(path.empty() || (path[0] == '/' && text.find(path) != std::string::npos));
  Require(uri.GetQuery().empty() || text.ends_with(uri.GetQuery()));
}

void CheckBase64(const std::string& text) {
  std::vector<unsigned char> bytes;
  std::string reason;
  const bool ok = Serialization::detail::DecodeBase64(bytes, text, &reason);
  Require(ok == reason.empty());
  Require(bytes.size() <= (text.size() + 2) * 3 / 4);
}

void CheckServerAddress(const std::string& text) {
  const RegistrationRestApi::ServerAddressParts parts = RegistrationRestApi::SplitServerAddress(text);
  Require(parts.scheme.empty() || parts.scheme.ends_with("://"));
  Require(text.starts_with(parts.scheme + parts.host));
  Require(parts.host.find(':') == std::string::npos);
  Require(parts.has_port == (text.size() > parts.scheme.size() + parts.host.size()));
}

void CheckUnitFilePort(const std::string& text) {
  const std::uint32_t port = BrimwaldHelpers::PortFromUnitText(text.c_str());
  Require(port == BrimwaldHelpers::kDefaultPort || (port >= 1 && port <= 65535));
  Require(port == BrimwaldHelpers::kDefaultPort || text.find("port:") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  CheckParseUrl(text, data[0]);
  CheckSimpleUri(text);
  CheckBase64(text);
  CheckServerAddress(text);
  CheckUnitFilePort(text);
  return 0;
}
