// The identity provider's endpoints: discovery, key set, token (client credentials and JWT bearer),
// authorization and client registration.
#include <chrono>
#include <optional>
#include <sstream>
#include <utility>

#include "ovmera/internal/comm/routes.h"
#include "ovmera/internal/errors/errors.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "sevrane/cryptox/base64.h"

namespace ovmera::comm {

namespace {

constexpr std::string_view kClientCredentials = "client_credentials";
constexpr std::string_view kJwtBearer = "urn:ietf:params:oauth:grant-type:jwt-bearer";

struct basicCredentials {
  std::string id;
  std::string secret;
};

// The Basic credentials of the Authorization header, when it holds usable ones.
std::optional<basicCredentials> basicAuth(const platform::http::Request& r) {
  const std::string header = r.header.Get("Authorization");
  const auto blank = header.find(' ');
  if (blank == std::string::npos || !platform::http::EqualFold(header.substr(0, blank), "Basic")) {
    return std::nullopt;
  }
  auto decoded = sevrane::cryptox::Base64Decode(header.substr(blank + 1));
  if (!decoded) return std::nullopt;
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return basicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

std::vector<std::string> splitScopes(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string s; in >> s;) out.push_back(std::move(s));
  return out;
}

bool hasRole(const Claims& claims, std::string_view role) {
  for (const auto& p : claims.Scope) {
    if (p.Role == role) return true;
  }
  return false;
}

}  // namespace

handlerResult restApi::getIdpServerMetadata(ctx& c) const {
  return {jsonOf(apis.Idp->GetServerMetadata(c.r->ctx, baseAddr())), std::nullopt};
}

handlerResult restApi::getIdpJwks(ctx& c) const {
  auto jwks = apis.Idp->GetJwks(c.r->ctx);
  if (!jwks) return failed(std::move(jwks).error());
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(apis.Idp->GetMaxTokenAge(c.r->ctx));
  c.replyHeaders.Set("Cache-Control", platform::Sprintf("max-age=%d, must-revalidate", age.count()));
  return {jsonOf(std::move(*jwks)), std::nullopt};
}

handlerResult restApi::postIdpToken(ctx& c) const {
  const auto basic = basicAuth(*c.r);
  const std::string grant = basic ? std::string(kClientCredentials) : c.queryVar("grant_type");
  const std::vector<std::string> scopes = splitScopes(c.queryVar("scope"));
  platform::Result<OAuth2Token> token = platform::Fail(platform::Error::New(""));
  if (grant == kClientCredentials) {
    const std::string id = basic ? basic->id : c.queryVar("client_id");
    const std::string secret = basic ? basic->secret : c.queryVar("client_secret");
    // Wrong secrets are counted as wrong passwords are.
    if (auth) {
      if (auto refused = auth->secretRefused(*c.r)) return failed(std::move(*refused));
    }
    token = apis.Idp->IssueToken(c.r->ctx, id, secret, scopes);
    if (!token && auth && errors::HTTPStatus(token.error()) == 401) {
      if (auto refused = auth->secretFailed(*c.r, id)) return failed(std::move(*refused));
    }
  } else if (grant == kJwtBearer) {
    token = apis.Idp->UpstreamToken(c.r->ctx, c.queryVar("assertion"), scopes);
  } else {
    return failed(errors::OAuth2BadGrantf("unsupported grant_type %s", grant));
  }
  if (!token) return failed(std::move(token).error());
  c.replyHeaders.Set("Cache-Control", "no-store");
  c.replyHeaders.Set("Pragma", "no-cache");
  return {jsonOf(std::move(*token)), std::nullopt};
}

handlerResult restApi::getIdpAuthorize(ctx& c) const {
  const auto values = c.r->url.Query();
  const auto it = values.find("grant_type");
  const std::string grant = it != values.end() && !it->second.empty() ? it->second.front() : "";
  auto address = apis.Idp->AuthRequest(c.r->ctx, grant);
  if (!address) return failed(std::move(address).error());
  c.replyHeaders.Set("Location", std::move(*address));
  return {};
}

handlerResult restApi::postIdpClients(ctx& c) const {
  if (!c.claims) return failed(errors::OAuth2BadClient("claims is empty"));
  std::string clientID;
  if (hasRole(*c.claims, "local_unit")) {
    clientID = c.claims->Subject;
  } else {
    try {
      clientID = platform::NewUUID();
    } catch (const std::exception& e) {
      return failed(platform::Errorf("generate client ID: %s", e.what()));
    }
  }
  return resultOf(apis.Idp->RegisterLocalClient(c.r->ctx, *c.claims, clientID));
}

}  // namespace ovmera::comm
