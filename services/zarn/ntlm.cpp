#include "zarn/ntlm.h"

#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/os/ntlm.h"
#include "sevrane/cryptox/base64.h"
#include "zarn/detail/body.h"
#include "zarn/detail/client.h"

namespace zarn {

using platform::Failf;

namespace {

// One leg: POST <location>/idp/clients without a body, with the NTLM token.
Result<http::Response> Leg(http::Client& client, const std::string& location, const std::string& token) {
  auto req =
      PLATFORM_TRY(http::NewRequest(platform::Context::Background(), "POST", location + "/idp/clients"));
  req.header.Set("Authorization", "NTLM " + sevrane::cryptox::Base64Encode(token));
  if (const std::string unit = UnitName(); !unit.empty()) req.header.Set("X-Unit-Name", unit);
  req.header.Set("User-Agent", std::string(kUserAgent));
  return client.Do(req);
}

// The challenge of the first leg's reply, decoded.
Result<std::string> Challenge(const http::Response& resp) {
  const auto& values = resp.header.Values("Www-Authenticate");
  if (values.empty()) return Failf("www-Authenticate not found");
  if (values.size() > 1) {
    std::string list = "[";
    for (std::size_t i = 0; i < values.size(); ++i) list += (i ? " " : "") + values[i];
    list += "]";
    return Failf("only one www-Authenticate header expected, but %d found: %v", values.size(), list);
  }
  const std::string& value = values[0];
  if (value.size() < 6) return Failf("www-Authenticate header is too short: %q", value);
  if (!value.starts_with("NTLM ")) {
    return Failf("www-Authenticate header is suppose to starts with \"NTLM \", but is %q", value);
  }
  return sevrane::cryptox::Base64Decode(std::string_view(value).substr(5));
}

}  // namespace

Result<OAuth2Client> AuthNTLM::authPerform(const std::string& location, const ClientOpts& opts) {
  auto creds = PLATFORM_TRY(platform::os::AcquireNtlmCurrentUserCredentials());
  auto host = PLATFORM_TRY(http::ParseURL(location)).host;
  auto ctx = PLATFORM_TRY(platform::os::NtlmContext::Initiate(creds, host));
  struct Release {
    platform::os::NtlmContext& ctx;
    ~Release() { (void)ctx.Release(); }
  } release{*ctx};

  auto client = PLATFORM_TRY(httpClient(opts));
  const auto negotiate = PLATFORM_TRY(ctx->Step(""));
  auto first = PLATFORM_TRY(Leg(*client, location, negotiate.output));
  std::unique_ptr<platform::io::Reader> body = std::move(first.body);
  drainAndClose(body);
  if (first.status_code != 401) return Failf("unauthorized expected, but got %v", first.status_code);
  const std::string challenge = PLATFORM_TRY(Challenge(first));
  const auto authenticate = PLATFORM_TRY(ctx->Step(challenge));

  auto second = PLATFORM_TRY(Leg(*client, location, authenticate.output));
  nlohmann::json reply;
  PLATFORM_TRY(parseResponse(second, reply));
  if (!reply.is_object()) return Failf("cannot decode the client registration: %s", reply.dump());
  return OAuth2Client{.ID = reply.value("client_id", ""), .Secret = reply.value("client_secret", "")};
}

}  // namespace zarn
