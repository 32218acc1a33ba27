// The DSN that addresses a project of the error-reporting service:
// "{scheme}://{public key}[:{secret key}]@{host}[:{port}]{path}/{project id}".
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::sentry {

struct DSN {
  std::string scheme;  // "http" or "https"
  std::string public_key;
  std::string secret_key;
  std::string host;
  std::string port;  // empty: the scheme's default
  std::string path;  // before the project id, without a trailing slash
  std::string project_id;
  std::string text;  // as given

  // Where envelopes go: "{scheme}://{host}[:{port}]{path}/api/{project id}/envelope/".
  std::string EnvelopeURL() const;
  // The X-Sentry-Auth header's value for a client of this name and version.
  std::string AuthHeader(std::string_view client) const;
};

// Fails with "sentry: invalid DSN: <reason>".
Result<DSN> ParseDSN(std::string_view text);

}  // namespace platform::sentry
