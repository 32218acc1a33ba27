/*
 * Runs the NTLM handshake as two POSTs through one HTTP client and returns the OAuth2 client found
 * in the second reply. The security context produces the token for each leg: the first from empty
 * input, the second from the server's challenge. The order is fixed, because the context carries
 * the handshake's state between the two steps.
 */
#include "zarn/ntlm.h"

#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/http/ntlm_challenge.h"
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

}  // namespace

Result<OAuth2Client> AuthNTLM::authPerform(const std::string& location, const ClientOpts& opts) {
  auto creds = PLATFORM_TRY(platform::os::AcquireNtlmCurrentUserCredentials());
  auto host = PLATFORM_TRY(http::ParseURL(location)).host;
  auto ctx = PLATFORM_TRY(platform::os::NtlmContext::Initiate(creds, host));
  // Releases the context on every return below, including those inside PLATFORM_TRY. Declared
  // after ctx, it is destroyed first, while the context still exists.
  struct Release {
    platform::os::NtlmContext& ctx;
    ~Release() { (void)ctx.Release(); }
  } release{*ctx};

  auto client = PLATFORM_TRY(httpClient(opts));
  const auto negotiate = PLATFORM_TRY(ctx->Step(""));
  auto first = PLATFORM_TRY(Leg(*client, location, negotiate.output));
  std::unique_ptr<platform::io::Reader> body = std::move(first.body);
  // NTLM authenticates a connection, not a single request, so the first reply is read out and
  // closed to let the second leg reuse its connection.
  drainAndClose(body);
  // Only a 401 carries the challenge; even a 200 ends the handshake here.
  if (first.status_code != 401) return Failf("unauthorized expected, but got %v", first.status_code);
  const std::string text = PLATFORM_TRY(http::NTLMChallengeText(first.header.Values("Www-Authenticate"),
                                                                "www-Authenticate header is too short: %q"));
  const std::string challenge = PLATFORM_TRY(sevrane::cryptox::Base64Decode(text));
  const auto authenticate = PLATFORM_TRY(ctx->Step(challenge));

  auto second = PLATFORM_TRY(Leg(*client, location, authenticate.output));
  nlohmann::json reply;
  PLATFORM_TRY(parseResponse(second, reply));
  // value() throws on JSON that is not an object, so such a reply is turned into an error first.
  if (!reply.is_object()) return Failf("cannot decode the client registration: %s", reply.dump());
  return OAuth2Client{.ID = reply.value("client_id", ""), .Secret = reply.value("client_secret", "")};
}

}  // namespace zarn
