#include "platform/sentry/dsn.h"

#include <algorithm>

#include "platform/format.h"
#include "platform/http/url.h"

namespace platform::sentry {

namespace {
std::unexpected<Error> Invalid(std::string_view reason) { return Failf("sentry: invalid DSN: %s", reason); }
}  // namespace

Result<DSN> ParseDSN(std::string_view text) {
  auto url = http::ParseURL(text);
  if (!url) return Invalid(url.error().Message());
  if (url->scheme != "http" && url->scheme != "https") return Invalid("scheme must be http or https");
  if (url->user.empty()) return Invalid("no public key");
  if (url->host.empty()) return Invalid("no host");
  DSN dsn;
  dsn.scheme = url->scheme;
  dsn.public_key = url->user;
  dsn.secret_key = url->password;
  dsn.host = url->host;
  dsn.port = url->port;
  std::string path = url->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return Invalid("no project id");
  dsn.project_id = path.substr(slash + 1);
  if (!std::all_of(dsn.project_id.begin(), dsn.project_id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Invalid("project id must be a number");
  }
  dsn.path = path.substr(0, slash);
  dsn.text = std::string(text);
  return dsn;
}

std::string DSN::EnvelopeURL() const {
  std::string host_port = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) host_port += ":" + port;
  return scheme + "://" + host_port + path + "/api/" + project_id + "/envelope/";
}

std::string DSN::AuthHeader(std::string_view client) const {
  std::string out = Sprintf("Sentry sentry_version=7, sentry_client=%s, sentry_key=%s", client, public_key);
  if (!secret_key.empty()) out += ", sentry_secret=" + secret_key;
  return out;
}

}  // namespace platform::sentry
